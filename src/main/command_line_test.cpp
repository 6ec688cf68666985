/*
 * Checks the command-line decision, the default API socket path and the resource-directory search
 * against a fake launch environment. FakeEnvironment keeps plain maps and sets and hands out a
 * LaunchEnvironment whose lambdas read them, so each case sets variables, home, known directories
 * and executable without touching the process. The decide table compares whole Decision variants
 * with ==, so a case fails on any differing field, down to a message's trailing newline or its
 * exit status.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace wendlow::cli {
namespace {

using backend::FennetConfig;
using backend::ShellConfig;
using backend::SshRemoteFennetConfig;

// With FakeEnvironment's home "/home/u" and no variables set, decide and default_api_socket_path
// both give <home>/.config/fennet/fennet.sock.
constexpr const char* kDefaultSocket = "/home/u/.config/fennet/fennet.sock";
// Expected whole, newline included, both for an option-like destination and for an empty one.
constexpr const char* kBadDestination =
    "Invalid SSH destination: use an SSH config alias, user@host, or ssh:// URI (put SSH options in ~/.ssh/config)\n";

struct FakeEnvironment {
    // std::less<> makes the map transparent, so find accepts the string_view handed to variable
    // without building a std::string.
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<std::string> home = "/home/u";
    std::set<std::filesystem::path> directories;
    std::optional<std::filesystem::path> executable = "/opt/wendlow/bin/wendlow";
    std::optional<std::filesystem::path> build_resources = "/src/vessa/resources";

    // The returned lambdas capture this, so the LaunchEnvironment must not outlive this object;
    // every use below calls launch() on an environment that is still alive.
    LaunchEnvironment launch() const {
        LaunchEnvironment environment;
        environment.variable = [this](std::string_view name) -> std::optional<std::string> {
            auto found = variables.find(name);
            if (found == variables.end()) return std::nullopt;
            return found->second;
        };
        environment.home = home;
        environment.executable = executable;
        environment.build_resources = build_resources;
        // Only paths listed exactly count as directories; a parent of a listed path is not one
        // unless it is listed too.
        environment.is_directory = [this](const std::filesystem::path& path) { return directories.contains(path); };
        return environment;
    }
};

// Table expectations carry no resources directory, which holds because the default directories set
// is empty, so no candidate qualifies.
Decision gui(backend::WorkspaceGroupBackendConfig config) { return GuiRequest{std::move(config), std::nullopt}; }
// Usage errors end in a newline with status 2; the headless backend conflict exits with status 1
// and is written out in full.
Decision error2(std::string text) { return Failure{std::move(text) + "\n", 2}; }

struct Case {
    std::vector<std::string> arguments;
    Decision expected;
};

// As the cases show, a repeated option keeps its last value, --backend shell ignores
// --fennet-socket, and a value is taken verbatim even when empty or starting with a dash. --help
// or -h anywhere gives ShowUsage, except after --terminal-bridge, which accepts only a socket, an
// id and an optional --takeover. The first unknown option is the one reported, and the message
// does not carry the raw invalid byte.
TEST(Decide, CommandLineForms) {
    const Case cases[] = {
        {{}, gui(FennetConfig{kDefaultSocket})},
        {{"--backend", "shell"}, gui(ShellConfig{})},
        {{"--backend", "shell", "--fennet-socket", "/s"}, gui(ShellConfig{})},
        {{"--fennet-socket", "/s"}, gui(FennetConfig{"/s"})},
        {{"--fennet-socket", "/a", "--fennet-socket", "/b"}, gui(FennetConfig{"/b"})},
        {{"--backend", "shell", "--backend", "fennet"}, gui(FennetConfig{kDefaultSocket})},
        {{"--fennet-socket", ""}, gui(FennetConfig{""})},
        {{"--fennet-socket", "-weird"}, gui(FennetConfig{"-weird"})},
        {{"--backend", "ssh-remote-fennet-backend", "--ssh-remote", "alice@devbox"},
         gui(SshRemoteFennetConfig{"alice@devbox"})},
        // terminal-bridge form
        {{"--terminal-bridge", "/s.sock", "t1"}, TerminalBridgeRequest{"/s.sock", "t1", false}},
        {{"--terminal-bridge", "/s.sock", "t1", "--takeover"}, TerminalBridgeRequest{"/s.sock", "t1", true}},
        {{"--terminal-bridge", "/s.sock", "t1", "--help"}, Failure{"Invalid terminal bridge arguments\n", 2}},
        {{"--terminal-bridge", "/s.sock"}, Failure{"Invalid terminal bridge arguments\n", 2}},
        {{"--terminal-bridge", "/s", "t", "--takeover", "x"}, Failure{"Invalid terminal bridge arguments\n", 2}},
        // help wins anywhere else, even in a value position or beside errors
        {{"--help"}, ShowUsage{}},
        {{"--bogus", "-h"}, ShowUsage{}},
        {{"--ssh-remote", "-h"}, ShowUsage{}},
        {{"--headless", "--headless", "--help"}, ShowUsage{}},
        {{"--terminal-bridge", "-h"}, Failure{"Invalid terminal bridge arguments\n", 2}},
        // headless modes
        {{"--headless"}, HeadlessRequest{HeadlessMode::Start, kDefaultSocket}},
        {{"--headless-direct", "--fennet-socket", "/s"}, HeadlessRequest{HeadlessMode::StartDirect, "/s"}},
        {{"--headless-stop"}, HeadlessRequest{HeadlessMode::Stop, kDefaultSocket}},
        {{"--headless-daemon"}, HeadlessRequest{HeadlessMode::Daemon, kDefaultSocket}},
        {{"--headless-direct-daemon"}, HeadlessRequest{HeadlessMode::DirectDaemon, kDefaultSocket}},
        {{"--backend", "fennet", "--headless", "--backend", "fennet"},
         HeadlessRequest{HeadlessMode::Start, kDefaultSocket}},
        {{"--fennet-socket", "--headless", "/s"}, HeadlessRequest{HeadlessMode::Start, "/s"}},
        {{"--headless", "--headless"}, error2("Specify only one headless mode")},
        {{"--headless", "--headless-stop"}, error2("Specify only one headless mode")},
        {{"--headless", "--backend", "shell"},
         Failure{"Wendlow headless: Headless mode requires the local Fennet backend; omit --backend or use --backend "
                 "fennet\n",
                 1}},
        // option errors
        {{"--backend"}, error2("--backend expects fennet, shell, or ssh-remote-fennet-backend")},
        {{"--backend", "tmux"}, error2("--backend expects fennet, shell, or ssh-remote-fennet-backend")},
        {{"--ssh-remote"}, error2("--ssh-remote expects an SSH destination")},
        {{"--fennet-socket"}, error2("--fennet-socket expects a path")},
        {{"--verbose"}, error2("Unknown option: --verbose")},
        {{"--bogus", "--backend"}, error2("Unknown option: --bogus")},
        {{"bad\xFFname"}, error2("Unknown option: bad\xEF\xBF\xBDname")},
        // cross-checks
        {{"--ssh-remote", "devbox"}, error2("--ssh-remote requires --backend ssh-remote-fennet-backend")},
        {{"--backend", "shell", "--ssh-remote", "devbox"},
         error2("--ssh-remote requires --backend ssh-remote-fennet-backend")},
        {{"--backend", "ssh-remote-fennet-backend", "--fennet-socket", "/s"},
         error2("ssh-remote-fennet-backend discovers its sockets on the server; omit --fennet-socket")},
        {{"--backend", "ssh-remote-fennet-backend"}, error2("ssh-remote-fennet-backend requires --ssh-remote")},
        {{"--backend", "ssh-remote-fennet-backend", "--ssh-remote", "-oProxyCommand=x"},
         Failure{kBadDestination, 2}},
        {{"--backend", "ssh-remote-fennet-backend", "--ssh-remote", ""}, Failure{kBadDestination, 2}},
    };
    // Shared by all cases, since none of them depends on variables or directories.
    const FakeEnvironment environment;
    for (const auto& c : cases) {
        // Names the argument list in any failure, since the check below reports only true or
        // false.
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_TRUE(decide(c.arguments, environment.launch()) == c.expected);
    }
}

// The newline count and both ends are pinned, so any change to usage.txt must update these
// expectations.
TEST(Decide, UsageTextHasFifteenLines) {
    EXPECT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 15);
    EXPECT_TRUE(kUsage.starts_with("Wendlow \xE2\x80\x94 Fennet terminal workspace\n\nUsage: wendlow [--backend"));
    EXPECT_TRUE(kUsage.ends_with("SSH destinations use the remote Fennet environment and socket discovery.\n"));
}

struct SocketCase {
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<std::string> home;
    std::string expected;
};

// Precedence the cases trace: FENNET_SOCKET_PATH wins outright; otherwise the base is
// XDG_CONFIG_HOME when non-empty, else <home>/.config, or "/.config" with no home. FENNET_SESSION
// adds sessions/<name> only for a usable name; empty, "default", "..", a slash, a backslash or an
// invalid byte all fall back to the plain path.
TEST(DefaultApiSocketPath, HonoursEnvironmentInOrder) {
    const SocketCase cases[] = {
        {{}, "/home/u", "/home/u/.config/fennet/fennet.sock"},
        {{}, std::nullopt, "/.config/fennet/fennet.sock"},
        {{{"XDG_CONFIG_HOME", "/xdg"}}, "/home/u", "/xdg/fennet/fennet.sock"},
        {{{"XDG_CONFIG_HOME", ""}}, "/home/u", "/home/u/.config/fennet/fennet.sock"},
        {{{"FENNET_SESSION", "work"}}, "/home/u", "/home/u/.config/fennet/sessions/work/fennet.sock"},
        {{{"FENNET_SESSION", "default"}}, "/home/u", "/home/u/.config/fennet/fennet.sock"},
        {{{"FENNET_SESSION", ""}}, "/home/u", "/home/u/.config/fennet/fennet.sock"},
        {{{"FENNET_SESSION", ".."}}, "/home/u", "/home/u/.config/fennet/fennet.sock"},
        {{{"FENNET_SESSION", "a/b"}}, "/home/u", "/home/u/.config/fennet/fennet.sock"},
        {{{"FENNET_SESSION", "a\\b"}}, "/home/u", "/home/u/.config/fennet/fennet.sock"},
        {{{"FENNET_SESSION", "bad\xFF"}}, "/home/u", "/home/u/.config/fennet/fennet.sock"},
        {{{"FENNET_SESSION", "work"}, {"XDG_CONFIG_HOME", "/xdg"}}, "/home/u", "/xdg/fennet/sessions/work/fennet.sock"},
        {{{"FENNET_SOCKET_PATH", "/run/f.sock"}, {"XDG_CONFIG_HOME", "/xdg"}, {"FENNET_SESSION", "work"}},
         "/home/u",
         "/run/f.sock"},
    };
    for (const auto& c : cases) {
        // A fresh environment per case, so no variable from one case carries into the next.
        FakeEnvironment environment;
        environment.variables = c.variables;
        environment.home = c.home;
        EXPECT_EQ(default_api_socket_path(environment.launch()), c.expected);
    }
}

TEST(DefaultApiSocketPath, CommandLineSocketWinsOverEnvironment) {
    FakeEnvironment environment;
    environment.variables = {{"FENNET_SOCKET_PATH", "/env.sock"}};
    const std::vector<std::string> arguments{"--fennet-socket", "/arg.sock"};
    // Once --fennet-socket is given, FENNET_SOCKET_PATH no longer matters.
    EXPECT_TRUE(decide(arguments, environment.launch()) == gui(FennetConfig{"/arg.sock"}));
}

// For /opt/wendlow/bin/wendlow the installed candidate is /opt/wendlow/share/wendlow/vessa and the
// bundle's is /opt/wendlow/Resources/vessa; the build candidate comes from build_resources.
TEST(FindResourcesDir, TakesFirstCandidateWithShellIntegrationAndTerminfoBeside) {
    const std::filesystem::path bundle = "/opt/wendlow/Resources/vessa";
    const std::filesystem::path share = "/opt/wendlow/share/wendlow/vessa";
    const std::filesystem::path build = "/build/share/wendlow/vessa";
    // A qualifying candidate needs both marks: its own shell-integration and terminfo/x in its
    // parent, e.g. /opt/wendlow/share/wendlow/terminfo/x for the share candidate.
    const auto complete = [](const std::filesystem::path& resources) {
        return std::set<std::filesystem::path>{resources / "shell-integration",
                                               resources.parent_path() / "terminfo" / "x"};
    };
    const auto both = [](std::set<std::filesystem::path> a, const std::set<std::filesystem::path>& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    struct ResourceCase {
        const char* name;
        std::set<std::filesystem::path> directories;
        std::optional<std::filesystem::path> executable;
        std::optional<std::filesystem::path> expected;
    };
    // Without an executable only the build tree remains a candidate; terminfo alone, or an
    // installed tree lacking terminfo, is passed over.
    const ResourceCase cases[] = {
        {"bundle first", both(complete(bundle), complete(share)), "/opt/wendlow/bin/wendlow", bundle},
        {"installed tree before the build's", both(complete(share), complete(build)), "/opt/wendlow/bin/wendlow",
         share},
        {"build tree", complete(build), "/opt/wendlow/bin/wendlow", build},
        {"installed tree without terminfo", both({share / "shell-integration"}, complete(build)),
         "/opt/wendlow/bin/wendlow", build},
        {"terminfo alone", {share.parent_path() / "terminfo" / "x"}, "/opt/wendlow/bin/wendlow", std::nullopt},
        {"no executable", complete(build), std::nullopt, build},
        {"nothing", {}, "/opt/wendlow/bin/wendlow", std::nullopt},
    };
    for (const auto& c : cases) {
        FakeEnvironment environment;
        environment.directories = c.directories;
        environment.executable = c.executable;
        // Pinned to the build path so the third candidate is the same in every case; the fake's
        // default points elsewhere.
        environment.build_resources = build;
        EXPECT_EQ(find_resources_dir(environment.launch()), c.expected) << c.name;
        // With no arguments decide takes the GUI path, whose resources_dir must match
        // find_resources_dir.
        const auto decision = decide({}, environment.launch());
        // ASSERT stops the case before std::get could throw on another alternative.
        ASSERT_TRUE(std::holds_alternative<GuiRequest>(decision));
        EXPECT_EQ(std::get<GuiRequest>(decision).resources_dir, c.expected);
    }
}

}  // namespace
}  // namespace wendlow::cli
