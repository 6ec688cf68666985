/*
 * Pins the exact ssh argument list and the bootstrap script's shape. It then runs the real remote
 * command line through /bin/sh against a fake fennet written into a temporary directory. The fake
 * logs every call, so tests can check which subcommands ran and in what order, and its output goes
 * through parse_bootstrap end to end.
 */
#include "backend/ssh/ssh_command.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backend/ssh/bootstrap.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace wendlow::backend::ssh {
namespace {

using test_support::TempDir;
using namespace std::string_literals;

TEST(SshCommand, NeverPromptsSharesOrForwardsAnythingByItself) {
    const Command command = ssh_command("/usr/bin/ssh");
    EXPECT_EQ(command.program, "/usr/bin/ssh");
    const std::vector<std::string> expected = {"-T",
                                               "-o",
                                               "BatchMode=yes",
                                               "-o",
                                               "StrictHostKeyChecking=yes",
                                               "-o",
                                               "ConnectTimeout=10",
                                               "-o",
                                               "ConnectionAttempts=1",
                                               "-o",
                                               "ServerAliveInterval=15",
                                               "-o",
                                               "ServerAliveCountMax=3",
                                               "-S",
                                               "none",
                                               "-o",
                                               "ControlMaster=no",
                                               "-o",
                                               "ControlPersist=no",
                                               "-o",
                                               "ForkAfterAuthentication=no",
                                               "-o",
                                               "PermitLocalCommand=no",
                                               "-o",
                                               "RemoteCommand=none",
                                               "-o",
                                               "ForwardAgent=no",
                                               "-o",
                                               "ForwardX11=no"};
    EXPECT_EQ(command.arguments, expected);
}

TEST(BootstrapScript, IsFifteenLinesRunBySh) {
    const std::string_view script = bootstrap_script();
    // A leading line feed plus fourteen script lines.
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 15);
    EXPECT_TRUE(script.starts_with("\nfennet_exe=$(command -v fennet) || fennet_exe=\n"));
    EXPECT_TRUE(script.ends_with("\"${FENNET_SOCKET_PATH+x}\" \"${FENNET_CLIENT_SOCKET_PATH-}\"\n"));
    const std::string command = bootstrap_remote_command();
    EXPECT_TRUE(command.starts_with("sh -c '\nfennet_exe="));
    // Inside the single-quoted word, each quote of the script becomes '\'' as shell_quote writes
    // it.
    EXPECT_NE(command.find("printf '\\''%s\\n'\\'' "), std::string::npos);
}

// Runs the remote command line through a local shell, the way the remote login shell would.
class BootstrapRun : public ::testing::Test {
  protected:
    TempDir dir;

    // The fake appends its arguments to calls. As remote-client-bridge it exits 9 if it can read a
    // line from stdin, prints noise that must not reach the output, and exits with bridge_exit. As
    // status it prints a fixed running status for protocol 22.
    void write_fennet(const std::filesystem::path& where, std::string_view bridge_exit) {
        std::filesystem::create_directories(where.parent_path());
        std::ofstream script(where);
        script << "#!/bin/sh\n"
               << "printf '%s\\n' \"$*\" >> '" << dir.file("calls") << "'\n"
               << "case \"$1\" in\n"
               << "remote-client-bridge) read line && exit 9; echo noise; exit " << bridge_exit << " ;;\n"
               << "status) printf '%s\\n' '{\"running\":true,\"socket\":\"/r/fennet.sock\",\"protocol\":22}' "
                  ";;\n"
               << "esac\n";
        script.close();
        ::chmod(where.c_str(), 0755);
    }

    // PATH is replaced by the test's own value, and HOME points into the temporary directory so
    // the script's $HOME fallbacks resolve there.
    test_support::ChildResult run(const std::string& path, std::map<std::string, std::string> variables = {}) {
        variables["PATH"] = path;
        variables["HOME"] = dir.file("home");
        // The command line is run with sh -c, as the remote login shell would receive it.
        return test_support::run_child({"/bin/sh", "-c", bootstrap_remote_command()}, variables);
    }

    std::string calls() {
        std::ifstream in(dir.file("calls"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(BootstrapRun, FindsFennetInPathAndPrintsItsStatusAfterTheMarker) {
    write_fennet(dir.path() / "bin/fennet", "0");
    const auto result = run(dir.file("bin") + ":/usr/bin:/bin", {{"FENNET_SOCKET_PATH", "/r/fennet.sock"},
                                                                 {"FENNET_CLIENT_SOCKET_PATH", "/r/c.sock"}});
    // FENNET_SOCKET_PATH is set, so the flag field is x and parse_bootstrap derives the client
    // socket from the API socket instead of using /r/c.sock.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "\nWENDLOW_SSH_REMOTE_FENNET_V1\n"
              "{\"running\":true,\"socket\":\"/r/fennet.sock\",\"protocol\":22}\n"
              "\0x\0/r/c.sock\0"s);
    // The bridge must run before status.
    EXPECT_EQ(calls(), "remote-client-bridge\nstatus server --json\n");
    EXPECT_EQ(parse_bootstrap(result.out), (RemoteSockets{"/r/fennet.sock", "/r/fennet-client.sock"}));
}

TEST_F(BootstrapRun, FallsBackToTheHomeDirectoryAndReportsUnsetVariablesAsEmpty) {
    // PATH lacks fennet here, so only the $HOME/.local/bin fallback can find it.
    write_fennet(dir.path() / "home/.local/bin/fennet", "0");
    const auto result = run("/usr/bin:/bin", {{"FENNET_SOCKET_PATH", ""}, {"FENNET_CLIENT_SOCKET_PATH", ""}});
    EXPECT_EQ(result.status, 0) << result.err;
    // The JSON line must be followed by three NULs, with empty flag and client fields between
    // them.
    EXPECT_TRUE(result.out.ends_with("\n\0\0\0"s));
}

TEST_F(BootstrapRun, StopsWhenTheBridgeFailsOrFennetIsMissing) {
    write_fennet(dir.path() / "bin/fennet", "4");
    const auto failed = run(dir.file("bin") + ":/usr/bin:/bin");
    // || exit passes on the bridge's status 4 before the marker is printed.
    EXPECT_EQ(failed.status, 4);
    EXPECT_EQ(failed.out, "");  // the bridge's own output goes nowhere
    // status never ran.
    EXPECT_EQ(calls(), "remote-client-bridge\n");

    // The script checks these fixed paths whatever PATH and HOME say, so an installed fennet would
    // be found.
    if (std::filesystem::exists("/usr/local/bin/fennet") ||
        std::filesystem::exists("/opt/homebrew/bin/fennet")) {
        GTEST_SKIP() << "a fennet is installed on this machine";
    }
    const auto missing = run("/usr/bin:/bin");
    // With nothing found, the script exits 127 and prints the message on stderr.
    EXPECT_EQ(missing.status, 127);
    EXPECT_EQ(missing.err,
              "Fennet is not installed or cannot be found in PATH or common installation locations.\n");
}

}  // namespace
}  // namespace wendlow::backend::ssh
