/*
 * Tests the exec backend in two halves: ExecBackend::init, loginCommand and parentDirectory are
 * checked as pure preparation against a FakeSystem, and the running child's start and end are
 * checked against real processes through the ExecChild harness. FakeSystem hands init its
 * executable path, user entry, bash presence and home directory through lambdas that read its
 * fields at call time, so a test changes a field before calling init to model a failure.
 * LogCapture records what init and loginCommand log, so warnings are compared exactly or searched
 * for. The process tests watch SIGHUP delivery, open descriptors and zombies to show that ending a
 * child leaves nothing behind.
 */
#include "io/exec_backend.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/log_capture.h"
#include "support/child_process.h"
#include "support/exec_child.h"
#include "support/temp_dir.h"
#include "io/io_test_support.h"

namespace vessa {
namespace {

using test_support::shell;
using test_support::direct;

namespace fs = std::filesystem;

using Args = std::vector<std::string>;
using Variables = std::map<std::string, std::optional<std::string>>;


// Builds a user entry with shell "/bin/zsh"; a missing name models a user database entry without a
// user name, which loginCommand treats like a failed lookup.
UserEntry user(std::optional<std::string> name, std::optional<std::string> home = "/home/u") {
    return UserEntry{"/bin/zsh", std::move(home), std::move(name)};
}

// The defaults describe a working install: executable found, user "u", bash present, home found.
struct FakeSystem {
    std::expected<std::string, Error> executable = "/opt/vessa/bin/vessa";
    std::expected<UserEntry, Error> entry = user("u");
    bool bash = true;
    std::expected<std::string, Error> home = "/home/u";

    // The lambdas capture `this`, so the FakeSystem must outlive the returned ExecSystem; fields
    // changed after this call are still seen by the next init.
    ExecSystem system() const {
        return ExecSystem{
            .executablePath = [this] { return executable; },
            .userEntry = [this] { return entry; },
            .bashExecutable = [this] { return bash; },
            .homeDir = [this] { return home; },
        };
    }
};

// Copies the looked-up value into an owned string so it compares directly with Variables entries;
// an absent variable gives nullopt.
std::optional<std::string> variable(const EnvMap& environment, std::string_view name) {
    const auto value = environment.get(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// Only the named variables are checked and others are ignored; an expected nullopt asserts the
// variable is absent. `context` labels failures from table rows.
void expectVariables(const EnvMap& environment, const Variables& expected, const std::string& context = {}) {
    for (const auto& [name, value] : expected) EXPECT_EQ(variable(environment, name), value) << context << " " << name;
}

// Resources laid out as the build lays them out: <share>/vessa/shell-integration/... beside <share>/terminfo.
class ExecBackendTest : public ::testing::Test {
  protected:
    // Only bash gets a script file; it is the path that ENV later names in the shell-integration
    // error test, while zsh's directory alone is what ZDOTDIR points to.
    ExecBackendTest() {
        fs::create_directories(temp_.path() / "share/vessa/shell-integration/bash");
        fs::create_directories(temp_.path() / "share/vessa/shell-integration/zsh");
        std::ofstream(temp_.path() / "share/vessa/shell-integration/bash/vessa.bash") << "# script\n";
    }
    std::string resources() const { return (temp_.path() / "share/vessa").string(); }
    std::string share() const { return (temp_.path() / "share").string(); }

    // Each test starts from the fixture's resources directory so shell integration finds its
    // directories; everything else keeps ExecBackendOptions' defaults, such as term "xterm-vessa"
    // and detect mode.
    ExecBackendOptions options(std::optional<CommandSpec> command = std::nullopt) const {
        ExecBackendOptions result;
        result.command = std::move(command);
        result.resourcesDir = resources();
        return result;
    }

    wendlow::test_support::TempDir temp_;
    FakeSystem fake_;
};

TEST_F(ExecBackendTest, WithoutResourcesTheChildGetsAPlainXterm) {
    ExecBackendOptions given = options(shell("/bin/zsh"));
    given.resourcesDir.reset();
    given.environment.put("XDG_DATA_DIRS", "/x");
    LogCapture log;
    // Without resources TERM falls back to xterm-256color, TERMINFO and the resources variables
    // stay unset, a parent XDG_DATA_DIRS is left alone, and no ZDOTDIR is injected;
    // VESSA_SHELL_FEATURES is still set from the default features, with "blink" because
    // cursorBlink is unset.
    const auto backend = ExecBackend::init(given, fake_.system());
    ASSERT_TRUE(backend);
    expectVariables(backend->environment, {{"TERM", "xterm-256color"},
                                           {"COLORTERM", "truecolor"},
                                           {"VESSA_RESOURCES_DIR", std::nullopt},
                                           {"TERMINFO", std::nullopt},
                                           {"XDG_DATA_DIRS", "/x"},
                                           {"MANPATH", std::nullopt},
                                           {"ZDOTDIR", std::nullopt},
                                           {"VESSA_SHELL_FEATURES", "cursor:blink,path,title"}});
    // Compared as a whole vector: these four warnings in this order and nothing else, so no
    // injection message is logged.
    const std::vector<LogEntry> expected = {
        {LogLevel::Warning, "io_exec", "vessa terminfo not found, using xterm-256color"},
        {LogLevel::Warning, "io_exec", "the terminfo SHOULD exist on macos, please ensure"},
        {LogLevel::Warning, "io_exec", "you're using a valid app bundle."},
        {LogLevel::Warning, "io_exec", "no resources dir set, shell integration disabled"},
    };
    EXPECT_EQ(log.entries(), expected);
}

TEST_F(ExecBackendTest, ResourcesNameTheTerminfoDataAndManualDirectories) {
    struct Case {
        std::string resources;
        Variables before;
        Variables after;
    };
    // TERMINFO is the parent of the resources directory plus "/terminfo": "/A/Resources/vessa"
    // gives "/A/Resources/terminfo", a trailing slash is ignored, "/vessa" gives "/" and so
    // "//terminfo", and "vessa" has no parent so only "/terminfo" remains. An absent XDG_DATA_DIRS
    // starts from "/usr/local/share:/usr/share"; an empty one gets just "<resources>/..". MANPATH
    // gains ":<resources>/../man" whether absent or empty, so the leading colon keeps man's
    // default search.
    const Case cases[] = {
        {"/A/Resources/vessa", {}, {{"TERM", "xterm-vessa"},
                                    {"COLORTERM", "truecolor"},
                                    {"VESSA_RESOURCES_DIR", "/A/Resources/vessa"},
                                    {"TERMINFO", "/A/Resources/terminfo"},
                                    {"XDG_DATA_DIRS", "/usr/local/share:/usr/share:/A/Resources/vessa/.."},
                                    {"MANPATH", ":/A/Resources/vessa/../man"}}},
        {"/A/Resources/vessa/", {}, {{"TERMINFO", "/A/Resources/terminfo"}}},
        {"/vessa", {}, {{"TERMINFO", "//terminfo"}}},
        {"vessa", {}, {{"TERMINFO", "/terminfo"}}},
        {"/r/vessa", {{"XDG_DATA_DIRS", ""}, {"MANPATH", ""}},
         {{"XDG_DATA_DIRS", "/r/vessa/.."}, {"MANPATH", ":/r/vessa/../man"}}},
        {"/r/vessa", {{"XDG_DATA_DIRS", "/opt/share"}, {"MANPATH", "/usr/man"}},
         {{"XDG_DATA_DIRS", "/opt/share:/r/vessa/.."}, {"MANPATH", "/usr/man:/r/vessa/../man"}}},
    };
    for (const auto& row : cases) {
        ExecBackendOptions given = options(shell("/bin/sh"));
        given.resourcesDir = row.resources;
        for (const auto& [name, value] : row.before) given.environment.put(name, *value);
        const auto backend = ExecBackend::init(given, fake_.system());
        ASSERT_TRUE(backend) << row.resources;
        expectVariables(backend->environment, row.after, row.resources);
    }
}

TEST_F(ExecBackendTest, OverlongResourcesPaths) {
    // 1022 bytes: the data and manual directories no longer fit (warnings), TERMINFO does.
    ExecBackendOptions given = options(shell("/bin/sh"));
    // 1 + 1021 = 1022 bytes. The parent is "/", so TERMINFO is the short "//terminfo", while
    // XDG_DATA_DIRS and MANPATH, which hold the whole path, fail with NoSpaceLeft and are left
    // unset after a warning.
    given.resourcesDir = "/" + std::string(1021, 'a');
    LogCapture log;
    const auto backend = ExecBackend::init(given, fake_.system());
    ASSERT_TRUE(backend);
    expectVariables(backend->environment, {{"TERMINFO", "//terminfo"}, {"XDG_DATA_DIRS", std::nullopt}, {"MANPATH", std::nullopt}});
    const auto entries = log.entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        LogEntry{LogLevel::Warning, "io_exec", "error building XDG_DATA_DIRS; err=error.NoSpaceLeft"}),
              entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        LogEntry{LogLevel::Warning, "io_exec",
                                 "error building MANPATH; man pages may not be available; err=error.NoSpaceLeft"}),
              entries.end());

    // A TERMINFO value over 1024 bytes fails, and the caller keeps the environment changed so far.
    ExecBackendOptions tooLong = options(shell("/bin/sh"));
    // 1 + 1020 + 2 = 1023 bytes; the parent is 1021 bytes and "/terminfo" adds 9, giving 1030,
    // over the 1024-byte limit, so init fails.
    tooLong.resourcesDir = "/" + std::string(1020, 'a') + "/v";
    const auto failed = ExecBackend::init(tooLong, fake_.system());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), Error::NoSpaceLeft);
    // TERM was written before TERMINFO failed, and the failed init leaves it in the caller's
    // environment.
    EXPECT_EQ(variable(tooLong.environment, "TERM"), "xterm-vessa");
}

TEST_F(ExecBackendTest, BinDirectoryJoinsPath) {
    struct Case {
        std::expected<std::string, Error> executable;
        std::optional<std::string> path;
        Variables after;
    };
    // The executable's directory joins PATH at the end unless one colon-separated piece equals it
    // exactly: absent or empty PATH becomes just "/opt/bin", "/opt/bin/" does not match "/opt/bin"
    // and is kept beside it, "/vessa" adds "/", and a path without "/" or a failed lookup leaves
    // PATH untouched and VESSA_BIN_DIR unset.
    const Case cases[] = {
        {"/opt/bin/vessa", std::nullopt, {{"PATH", "/opt/bin"}, {"VESSA_BIN_DIR", "/opt/bin"}}},
        {"/opt/bin/vessa", "", {{"PATH", "/opt/bin"}}},
        {"/opt/bin/vessa", "/usr/bin::/opt/bin", {{"PATH", "/usr/bin::/opt/bin"}}},
        {"/opt/bin/vessa", "/opt/bin:/usr/bin", {{"PATH", "/opt/bin:/usr/bin"}}},
        // Pieces compare byte for byte.
        {"/opt/bin/vessa", "/usr/bin:/opt/bin/", {{"PATH", "/usr/bin:/opt/bin/:/opt/bin"}}},
        {"/opt/bin/vessa", "/usr/bin", {{"PATH", "/usr/bin:/opt/bin"}}},
        {"/vessa", "/usr/bin", {{"PATH", "/usr/bin:/"}, {"VESSA_BIN_DIR", "/"}}},
        {"vessa", "/usr/bin", {{"PATH", "/usr/bin"}, {"VESSA_BIN_DIR", std::nullopt}}},
        {std::unexpected(Error::FileNotFound), "/usr/bin", {{"PATH", "/usr/bin"}, {"VESSA_BIN_DIR", std::nullopt}}},
    };
    for (const auto& row : cases) {
        fake_.executable = row.executable;
        ExecBackendOptions given = options(shell("/bin/sh"));
        if (row.path) given.environment.put("PATH", *row.path);
        LogCapture log;
        const auto backend = ExecBackend::init(given, fake_.system());
        ASSERT_TRUE(backend);
        // A failed lookup has no value, so the row is labelled "(none)".
        expectVariables(backend->environment, row.after, row.executable.value_or("(none)"));
        const auto entries = log.entries();
        const bool warned =
            std::find(entries.begin(), entries.end(),
                      LogEntry{LogLevel::Warning, "io_exec", "failed to get vessa exe path err=error.FileNotFound"}) !=
            entries.end();
        // The warning is logged exactly when the executable path lookup failed.
        EXPECT_EQ(warned, !row.executable.has_value());
    }
}

TEST_F(ExecBackendTest, ProgramIdentityAndFeatures) {
    struct Case {
        ShellIntegrationFeatureSet features;
        std::optional<bool> blink;
        std::optional<std::string> expected;
    };
    // Enabled features are listed alphabetically and comma-joined; cursor gets ":blink" unless
    // cursorBlink is false, then ":steady", and no features leave the variable unset. In the last
    // row the aggregate order cursor, sudo, title, sshEnv, sshTerminfo, path turns sudo and
    // sshTerminfo on, giving "ssh-terminfo,sudo".
    const Case cases[] = {
        {{}, std::nullopt, "cursor:blink,path,title"},
        {{}, true, "cursor:blink,path,title"},
        {{}, false, "cursor:steady,path,title"},
        {{false, false, false, false, false, false}, std::nullopt, std::nullopt},
        {{true, true, true, true, true, true}, false, "cursor:steady,path,ssh-env,ssh-terminfo,sudo,title"},
        {{false, true, false, false, true, false}, std::nullopt, "ssh-terminfo,sudo"},
    };
    for (const auto& row : cases) {
        // Both modes give the same result: the features variable and the program identity do not
        // depend on whether shell integration is injected.
        for (const auto mode : {ShellIntegrationMode::none, ShellIntegrationMode::detect}) {
            ExecBackendOptions given = options(shell("/bin/zsh"));
            given.shellIntegration = mode;
            given.shellIntegrationFeatures = row.features;
            given.cursorBlink = row.blink;
            // Set beforehand to show init overwrites TERM_PROGRAM and removes VTE_VERSION.
            given.environment.put("VTE_VERSION", "7000");
            given.environment.put("TERM_PROGRAM", "other");
            const auto backend = ExecBackend::init(given, fake_.system());
            ASSERT_TRUE(backend);
            expectVariables(backend->environment, {{"VESSA_SHELL_FEATURES", row.expected},
                                                   {"TERM_PROGRAM", "vessa"},
                                                   {"TERM_PROGRAM_VERSION", "1.3.2-dev"},
                                                   {"VTE_VERSION", std::nullopt}});
        }
    }
}

TEST_F(ExecBackendTest, ShellIntegrationModes) {
    struct Case {
        CommandSpec command;
        ShellIntegrationMode mode;
        std::string lastArgument;  // of the login wrapper
        std::optional<std::string> zdotdir;
        LogEntry log;
    };
    const std::string zsh = resources() + "/shell-integration/zsh";
    // The last argument is the text bash runs after "-c". Detected bash gets "--posix" after its
    // executable and no ZDOTDIR; zsh, detected or forced on any program, gets ZDOTDIR pointing at
    // the zsh directory; a program not recognised in detect mode, here including "bash -c true",
    // is only warned about.
    const Case cases[] = {
        {shell("/bin/zsh -l"), ShellIntegrationMode::detect, "exec -l /bin/zsh -l", zsh,
         {LogLevel::Info, "io_exec", "shell integration automatically injected shell=.zsh"}},
        {shell("/bin/zsh -l"), ShellIntegrationMode::none, "exec -l /bin/zsh -l", std::nullopt,
         {LogLevel::Info, "io_exec", "shell integration disabled by configuration"}},
        {shell("/bin/bash -l"), ShellIntegrationMode::detect, "exec -l /bin/bash --posix -l", std::nullopt,
         {LogLevel::Info, "io_exec", "shell integration automatically injected shell=.bash"}},
        {shell("/opt/tool"), ShellIntegrationMode::zsh, "exec -l /opt/tool", zsh,
         {LogLevel::Info, "io_exec", "shell integration automatically injected shell=.zsh"}},
        {shell("/opt/tool"), ShellIntegrationMode::detect, "exec -l /opt/tool", std::nullopt,
         {LogLevel::Warning, "io_exec", "shell could not be detected, no automatic shell integration will be injected"}},
        {shell("bash -c true"), ShellIntegrationMode::detect, "exec -l bash -c true", std::nullopt,
         {LogLevel::Warning, "io_exec", "shell could not be detected, no automatic shell integration will be injected"}},
    };
    for (const auto& row : cases) {
        ExecBackendOptions given = options(row.command);
        given.shellIntegration = row.mode;
        LogCapture log;
        const auto backend = ExecBackend::init(given, fake_.system());
        ASSERT_TRUE(backend) << row.lastArgument;
        EXPECT_EQ(backend->command.arguments.back(), row.lastArgument);
        EXPECT_EQ(variable(backend->environment, "ZDOTDIR"), row.zdotdir) << row.lastArgument;
        const auto entries = log.entries();
        // Searched rather than compared in full, since init logs other entries too.
        EXPECT_NE(std::find(entries.begin(), entries.end(), row.log), entries.end()) << row.log.message;
    }
}

TEST_F(ExecBackendTest, ShellIntegrationErrorFailsAndLeavesTheEnvironmentWithTheCaller) {
    // A failing home lookup makes shell-integration setup fail; its error reaches the caller
    // unchanged.
    fake_.home = std::unexpected(Error::BufferTooSmall);
    ExecBackendOptions given = options(shell("bash"));
    const auto backend = ExecBackend::init(given, fake_.system());
    ASSERT_FALSE(backend);
    EXPECT_EQ(backend.error(), Error::BufferTooSmall);
    // The caller keeps the changes made before the failure: TERM and ENV pointing at the bash
    // script.
    expectVariables(given.environment, {{"TERM", "xterm-vessa"}, {"ENV", resources() + "/shell-integration/bash/vessa.bash"}});
}

TEST_F(ExecBackendTest, ConfiguredEnvironmentWinsAndQuietLoginIsConsumed) {
    struct Case {
        Variables before;
        EnvironmentMap configured;
        Variables after;
        bool quiet;
    };
    // The configured `env` is applied last and beats TERM, COLORTERM, TERM_PROGRAM and even the
    // injected ZDOTDIR. VESSA_QUIET_LOGIN, from either source and even empty, sets quietLogin and
    // is removed from the child's environment. A parent PWD survives when no working directory is
    // configured.
    const Case cases[] = {
        {{}, {{{"TERM", "xterm-256color"}, {"VESSA_QUIET_LOGIN", "1"}}},
         {{"TERM", "xterm-256color"}, {"VESSA_QUIET_LOGIN", std::nullopt}}, true},
        {{{"VESSA_QUIET_LOGIN", ""}}, {}, {{"VESSA_QUIET_LOGIN", std::nullopt}}, true},
        {{}, {{{"COLORTERM", "no"}, {"TERM_PROGRAM", "mine"}, {"ZDOTDIR", "/mine"}}},
         {{"COLORTERM", "no"}, {"TERM_PROGRAM", "mine"}, {"ZDOTDIR", "/mine"}}, false},
        {{{"PWD", "/from/parent"}}, {}, {{"PWD", "/from/parent"}}, false},
    };
    for (const auto& row : cases) {
        ExecBackendOptions given = options(shell("/bin/zsh"));
        // Every `before` row here holds a value, so dereferencing is fine.
        for (const auto& [name, value] : row.before) given.environment.put(name, *value);
        given.configuredEnvironment = row.configured;
        const auto backend = ExecBackend::init(given, fake_.system());
        ASSERT_TRUE(backend);
        expectVariables(backend->environment, row.after);
        EXPECT_EQ(backend->quietLogin, row.quiet);
        EXPECT_FALSE(backend->workingDirectory);
    }
}

TEST_F(ExecBackendTest, WorkingDirectoryAndDefaultCommand) {
    ExecBackendOptions given = options();
    given.workingDirectory = "/tmp/x";
    given.environment.put("PWD", "/elsewhere");
    const auto backend = ExecBackend::init(given, fake_.system());
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->workingDirectory, "/tmp/x");
    // A configured working directory also replaces the parent's PWD.
    EXPECT_EQ(variable(backend->environment, "PWD"), "/tmp/x");
    // No command means "sh"; with user "u" and bash present it runs through the bash login
    // wrapper.
    EXPECT_EQ(backend->command.arguments, (Args{"/bin/bash", "--noprofile", "--norc", "-c", "exec -l sh"}));
    EXPECT_TRUE(given.environment.entries().empty());  // handed over
}

// The login wrapper for each kind of command, user-database answer and presence of bash.
TEST(LoginCommand, Table) {
    struct Case {
        CommandSpec command;
        std::expected<UserEntry, Error> user;
        bool bash;
        ChildCommand expected;
        std::optional<std::string> warning;
    };
    const auto shellCommand = shell("/bin/zsh -l");
    const auto topCommand = direct({"/usr/bin/top", "-s", "2"});
    const std::string noName = "failed to get username, not using a login shell";
    const std::string failed = "failed to read passwd, not using a login shell err=error.OutOfMemory";
    const auto bashWrap = [](std::string text) {
        return ChildCommand{"/bin/bash", {"/bin/bash", "--noprofile", "--norc", "-c", std::move(text)}};
    };
    // Only the user name decides the wrapper; a missing home still gets it. Without bash the
    // program itself runs with "-" in front of argv[0], such as "-/bin/sh". Without a name or
    // after a failed lookup the command runs as it is, with one warning. Direct words go unquoted
    // when plain, while words holding "%|", spaces, "$" or nothing are single-quoted, and "it's"
    // becomes 'it'\''s'.
    const Case cases[] = {
        {shellCommand, user("u"), true, bashWrap("exec -l /bin/zsh -l"), std::nullopt},
        {shellCommand, user("u", std::nullopt), true, bashWrap("exec -l /bin/zsh -l"), std::nullopt},
        {shellCommand, user("u"), false, {"/bin/sh", {"-/bin/sh", "-c", "/bin/zsh -l"}}, std::nullopt},
        {shellCommand, user(std::nullopt), true, {"/bin/sh", {"/bin/sh", "-c", "/bin/zsh -l"}}, noName},
        {shellCommand, user(std::nullopt), false, {"/bin/sh", {"/bin/sh", "-c", "/bin/zsh -l"}}, noName},
        {shellCommand, std::unexpected(Error::OutOfMemory), true, {"/bin/sh", {"/bin/sh", "-c", "/bin/zsh -l"}}, failed},
        {shellCommand, std::unexpected(Error::OutOfMemory), false, {"/bin/sh", {"/bin/sh", "-c", "/bin/zsh -l"}}, failed},
        {topCommand, user("u"), true, bashWrap("exec -l /usr/bin/top -s 2"), std::nullopt},
        {direct({"/bin/printf", "%s|", "a b", "", "it's", "$(id)"}), user("u"), true,
         bashWrap("exec -l /bin/printf '%s|' 'a b' '' 'it'\\''s' '$(id)'"), std::nullopt},
        {topCommand, user("u"), false, {"/usr/bin/top", {"-/usr/bin/top", "-s", "2"}}, std::nullopt},
        {topCommand, user(std::nullopt), true, {"/usr/bin/top", {"/usr/bin/top", "-s", "2"}}, noName},
        {topCommand, std::unexpected(Error::OutOfMemory), false, {"/usr/bin/top", {"/usr/bin/top", "-s", "2"}}, failed},
    };
    for (const auto& row : cases) {
        LogCapture log;
        std::string description;
        // The printable command labels failures, since rows share commands.
        row.command.formatDebug(description);
        EXPECT_EQ(loginCommand(row.command, row.user, row.bash), row.expected) << description;
        std::vector<LogEntry> expectedLog;
        // Each row logs either nothing or exactly this one warning.
        if (row.warning) expectedLog.push_back({LogLevel::Warning, "io_exec", *row.warning});
        EXPECT_EQ(log.entries(), expectedLog) << description;
    }
}

// The wrapper really hands a direct command's arguments to the program unchanged.
TEST(LoginCommand, BashDeliversDirectArgumentsUnchanged) {
    // "%s\\0" is the text %s\0, so printf prints each remaining argument followed by a NUL byte,
    // letting the output split back into exact fields even around the newline, the glob, "--" and
    // the empty word.
    const Args arguments = {"/usr/bin/printf", "%s\\0", "a b", "", "it's", "$(id)", "*", "x\ny", "--"};
    const auto child = loginCommand(direct(arguments), user("u"), true);
    // Runs the real wrapper, so it needs /bin/bash and /usr/bin/printf on the machine.
    const auto result = wendlow::test_support::run_child(child.arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    const Args received = wendlow::test_support::nul_terminated_fields(result.out);
    EXPECT_EQ(received, (Args{"a b", "", "it's", "$(id)", "*", "x\ny", "--"}));
}

TEST(ParentDirectory, Table) {
    // Trailing slashes are dropped before the last component is cut, and the slashes before it
    // too: "/a//b" gives "/a", while "/" and "" give nothing.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/A/Resources/vessa", "/A/Resources"}, {"/A/Resources/vessa/", "/A/Resources"},
        {"/vessa", "/"}, {"vessa", std::nullopt}, {"/", std::nullopt}, {"", std::nullopt},
        {"a/b", "a"}, {"/a//b", "/a"},
    };
    for (const auto& [path, expected] : cases) {
        const auto parent = parentDirectory(path);
        EXPECT_EQ(parent ? std::optional<std::string>(*parent) : std::nullopt, expected) << path;
    }
}


// The running child's end.

std::atomic<int> hangupsReceived{0};

// Counts SIGHUP delivered to the test process: ending a child must never signal us.
struct HangupWatch {
    // Resets the counter and installs a counting handler; the captureless lambda converts to the
    // plain function pointer sa_handler needs, and the previous action is saved for the
    // destructor.
    HangupWatch() {
        hangupsReceived = 0;
        struct sigaction count {};
        count.sa_handler = [](int) { hangupsReceived.fetch_add(1); };
        ::sigaction(SIGHUP, &count, &previous);
    }
    ~HangupWatch() { ::sigaction(SIGHUP, &previous, nullptr); }
    struct sigaction previous {};
};

std::size_t openDescriptors() {
    std::size_t count = 0;
    // The iterator's own descriptor is listed too, so counts taken the same way before and after
    // still compare.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Ended: no such process, or a zombie that is not ours to reap (an orphan waits for whoever adopted it).
bool processGone(pid_t pid) {
    // Polls until the harness's hang guard runs out and then reports the process as still present.
    const auto deadline = std::chrono::steady_clock::now() + wendlow::test_support::ExecChild::kHangGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        // ESRCH from signal 0 means no process with this pid exists.
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidField, name, state;
        // A zombie still parented by us is not gone: we have not reaped it.
        if (stat >> pidField >> name >> state && state == "Z") {
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("PPid:", 0) == 0) {
                    if (std::stoi(line.substr(5)) != ::getpid()) return true;
                    break;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A preparation that leaves the child in our session and process group.
std::optional<std::uint8_t> prepareWithoutSession(const PtyPair& pty) {
    // Closes the pseudo-terminal descriptors above 2 but starts no new session, so the child stays
    // in the test's process group; 0 to 2 are left as they are.
    if (pty.slave > 2) ::close(pty.slave);
    if (pty.master > 2) ::close(pty.master);
    return std::nullopt;
}

// Children that resist the hang-up (ignoring it, or still in our own group) are ended all the same, within
// the kill bounds, without our process being signalled, and leave no descriptor and no zombie.
TEST(KillProcessGroup, EndsChildrenThatIgnoreTheHangupOrStayInOurGroup) {
    const struct {
        std::string name;
        std::vector<std::string> argv;
        ChildPrepareHook prepare;
    } cases[] = {
        {"ignores SIGHUP", {"/bin/sh", "-c", "trap '' HUP; sleep 1000 & echo sleeper:$!; wait"}, Pty::childPrepare},
        {"in our group", {"/bin/sh", "-c", "echo sleeper:$$; exec sleep 1000"}, prepareWithoutSession},
    };
    for (const auto& c : cases) {
        HangupWatch hangups;
        const std::size_t descriptorsBefore = openDescriptors();
        pid_t child = -1;
        pid_t sleeper = -1;
        {
            wendlow::test_support::ExecChild run;
            run.backend.childPrepare = c.prepare;
            ASSERT_TRUE(run.start(c.argv)) << c.name;
            // Waits for the newline after the pid so stoi reads the whole number.
            ASSERT_TRUE(run.runUntil([&] {
                const std::string out = run.output();
                const auto at = out.find("sleeper:");
                return at != std::string::npos && out.find('\n', at) != std::string::npos;
            })) << c.name;
            const std::string out = run.output();
            // 8 is the length of "sleeper:".
            sleeper = std::stoi(out.substr(out.find("sleeper:") + 8));
            child = *run.data.pid;
            run.stop();
            // stop clears the backend's child once it is ended.
            EXPECT_FALSE(run.backend.child.has_value());
        }
        EXPECT_EQ(hangupsReceived.load(), 0) << c.name;
        // Reaped by us: not even a zombie is left.
        EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1) << c.name;
        EXPECT_TRUE(processGone(child)) << c.name;
        EXPECT_TRUE(processGone(sleeper)) << c.name;
        // Checked after the harness left its scope: pseudo-terminal, pipes and reader are all
        // closed.
        EXPECT_EQ(openDescriptors(), descriptorsBefore) << c.name;
    }
}

// The pseudo-terminal starts at the backend's size; pixel sizes past 16 bits are clamped, not wrapped.
TEST(ThreadEnter, OpensThePseudoTerminalAtTheBackendsSize) {
    wendlow::test_support::ExecChild run;
    run.backend.columns = 132;
    run.backend.rows = 43;
    run.backend.textAreaWidth = 70'000;
    // winsize pixel fields are 16-bit, so 70000 and 65636 must clamp to 65535 rather than wrap to
    // 4464 and 100.
    run.backend.textAreaHeight = 65'536 + 100;
    ASSERT_TRUE(run.start({"/bin/sleep", "1000"}));
    winsize size{};
    ASSERT_EQ(::ioctl(run.backend.pty.master, TIOCGWINSZ, &size), 0);
    EXPECT_EQ(size.ws_col, 132);
    EXPECT_EQ(size.ws_row, 43);
    EXPECT_EQ(size.ws_xpixel, 65'535);
    EXPECT_EQ(size.ws_ypixel, 65'535);
}

TEST(ThreadEnter, FailedPtyOpeningStartsNothing) {
    wendlow::test_support::ExecChild run;
    // The failing opener shows threadEnter stops before forking.
    run.backend.openPty = [](const winsize&) -> std::expected<PtyPair, Error> {
        return std::unexpected(Error::OpenptyFailed);
    };
    EXPECT_EQ(run.startShell("exit 0"), std::unexpected(Error::OpenptyFailed));
    EXPECT_FALSE(run.backend.ptyOpen);
    EXPECT_FALSE(run.backend.child.has_value());
}

// The configured input: a missing path fails before any pseudo-terminal is taken; a FIFO is refused
// without blocking; a file of exactly 10 MiB is typed and one byte more is refused. The input is used up
// whatever the outcome.
TEST(ThreadEnter, ConfiguredInputIsCheckedAndTypedOnce) {
    wendlow::test_support::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string limit = dir.file("limit");
    const std::string over = dir.file("over");
    // The temporary ofstream creates the empty file, then the comma yields the path to resize; 10
    // × 1024 × 1024 = 10,485,760 bytes, the second file one more.
    fs::resize_file((std::ofstream(limit), limit), kMaxInputFileBytes);
    fs::resize_file((std::ofstream(over), over), kMaxInputFileBytes + 1);
    using Kind = InitialInput::Kind;
    const struct {
        std::string name;
        std::vector<InitialInput> input;
        std::expected<void, Error> result;
        bool ptyOpened;
        std::optional<std::string> warning;
    } cases[] = {
        {"missing path", {{Kind::text, "first"}, {Kind::path, dir.file("missing")}},
         std::unexpected(Error::InputNotFound), false,
         "failed to open input file=" + dir.file("missing") + " err=error.FileNotFound"},
        {"fifo", {{Kind::path, fifo}}, std::unexpected(Error::InputFailed), true,
         "failed to read input file err=error.AccessDenied"},
        {"10 MiB", {{Kind::text, "typed"}, {Kind::path, limit}}, {}, true, std::nullopt},
        {"10 MiB and one byte", {{Kind::path, over}}, std::unexpected(Error::InputFailed), true,
         "failed to read input file err=error.FileTooBig"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const std::size_t descriptorsBefore = openDescriptors();
        {
            wendlow::test_support::ExecChild run;
            int opened = 0;
            // Wraps the real opener only to count how often threadEnter opens one.
            run.backend.openPty = [&](const winsize& size) {
                ++opened;
                return openPty(size);
            };
            run.input = c.input;
            EXPECT_EQ(run.start({"/bin/sleep", "1000"}), c.result) << c.name;
            EXPECT_EQ(opened, c.ptyOpened ? 1 : 0) << c.name;
            // The input is used up whatever the outcome, so a later start never types it again.
            EXPECT_FALSE(run.input.has_value()) << c.name;
            if (c.result) {
                // After success the typed input waits in the write queue.
                EXPECT_NE(run.data.queueHead, nullptr) << c.name;
            }
        }
        std::vector<std::string> warnings;
        for (const auto& entry : log.entries()) {
            // Ending a child that has just been forked may also wait for it to leave our group.
            if (entry.level == LogLevel::Warning && entry.scope == "io_exec" &&
                entry.message != "pgid is our own, retrying") {
                warnings.push_back(entry.message);
            }
        }
        EXPECT_EQ(warnings, c.warning ? std::vector<std::string>{*c.warning} : std::vector<std::string>{})
            << c.name;
        // Also after failures, everything opened for the start is closed again.
        EXPECT_EQ(openDescriptors(), descriptorsBefore) << c.name;
    }
}

}  // namespace
}  // namespace vessa
