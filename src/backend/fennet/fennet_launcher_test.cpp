/*
 * Tests the fennet launcher against fake fennet executables, which are shell scripts written into
 * a temporary directory. The fixture writes each script with a chosen mode and names paths where
 * no file is ever written. Its environment holds a PATH that varies per case and a preset
 * FENNET_SOCKET_PATH of /old.sock, so the echoed socket in each report shows that the launcher set
 * its own value. Case tables cover the candidate search and the wording of the exit report. The
 * last test polls a started launcher until it reports, then until its thread has stopped.
 */
#include "backend/fennet/fennet_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace wendlow::backend::fennet {
namespace {

using namespace std::chrono_literals;

class FennetLauncherTest : public ::testing::Test {
protected:
    // Holds every fake script and also serves as the temp_dir of each environment.
    test_support::TempDir dir;
    // Only handed to the server as FENNET_SOCKET_PATH; the scripts here echo it and never open it.
    const std::string socket = "/tmp/wendlow-test-api.sock";

    // A fake fennet: a shell script at dir/<relative>.
    std::string script(const std::string& relative, const std::string& body, mode_t mode = 0755) {
        // The case name or directory becomes a subdirectory, so scripts of different cases never
        // overwrite each other.
        const auto path = dir.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        // The shebang line lets the launcher execute the file directly; the mode set next decides
        // whether it may.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), mode);
        return path.string();
    }
    // A path under the temporary directory at which no script is written, for candidates that must
    // not exist.
    std::string missing(const std::string& relative) const { return dir.file(relative); }

    LauncherEnvironment environment(const std::string& path = "/usr/bin:/bin") const {
        // Home is /home/u and temp_dir is the test directory; the preset /old.sock must never show
        // up in a report.
        return LauncherEnvironment{{"PATH=" + path, "FENNET_SOCKET_PATH=/old.sock", "LANG=C"}, "/home/u", dir.path()};
    }
};

TEST_F(FennetLauncherTest, CandidatesInOrder) {
    // Without a home, the home-based entries start at the root, as if home were the empty string.
    EXPECT_EQ(fennet_candidates("/home/a"),
              (std::vector<std::string>{"fennet", "/home/a/.local/bin/fennet", "/home/a/.cargo/bin/fennet",
                                        "/opt/homebrew/bin/fennet", "/usr/local/bin/fennet"}));
    const auto without_home = fennet_candidates(std::nullopt);
    EXPECT_EQ(without_home[1], "/.local/bin/fennet");
    EXPECT_EQ(without_home[2], "/.cargo/bin/fennet");
}

TEST_F(FennetLauncherTest, SearchesTheCandidatesInOrder) {
    // The fifth field of /proc/$$/stat is the process group id, so "own-group" means the script
    // leads a group of its own. The script also prints its first argument, the socket variable and
    // what its stdin points to.
    const std::string reporting =
        "read -r a b c d pgrp rest < /proc/$$/stat\n"
        "[ \"$pgrp\" = \"$$\" ] && group=own-group || group=shared-group\n"
        "echo \"$1 $FENNET_SOCKET_PATH stdin=$(readlink /proc/$$/fd/0) $group\"";
    // Only e/fennet and bin2/fennet are executable; d/fennet and bin1/fennet have mode 0644.
    const std::string last = script("e/fennet", reporting);
    script("bin2/fennet", "echo via-path\n" + reporting);
    const std::string not_executable = script("d/fennet", "echo never", 0644);
    script("bin1/fennet", "echo never", 0644);
    const std::string not_found =
        "Could not start Fennet: executable 'fennet' was not found in PATH or common installation locations. "
        "Install Fennet and try again.";

    struct Case {
        const char* name;
        std::vector<std::string> candidates;
        std::string path;
        std::string report;
    };
    // "nothing anywhere" points PATH at a directory that was never made. "not executable stops the
    // search" shows that an existing but unrunnable candidate ends the search with its own error
    // instead of falling through to last. With bin1, an empty entry and bin2 on PATH, the lookup
    // passes bin1's unrunnable file and runs bin2's. With bin1 alone it reports Permission denied
    // under the name "fennet".
    const Case cases[] = {
        {"nothing anywhere", {"fennet", missing("a/fennet"), missing("b/fennet")}, dir.file("empty"), not_found},
        {"only the last",
         {"fennet", missing("a/fennet"), missing("b/fennet"), missing("c/fennet"), last},
         "/usr/bin:/bin",
         "Fennet server exited (exit status: 0): server " + socket + " stdin=/dev/null own-group"},
        {"not executable stops the search", {missing("a/fennet"), not_executable, last}, "/usr/bin:/bin",
         "Could not start Fennet (" + not_executable + "): Permission denied"},
        {"through PATH", {"fennet", last}, dir.file("bin1") + "::" + dir.file("bin2") + ":/usr/bin:/bin",
         "Fennet server exited (exit status: 0): via-path\nserver " + socket + " stdin=/dev/null own-group"},
        {"on PATH but not executable", {"fennet", last}, dir.file("bin1"),
         "Could not start Fennet (fennet): Permission denied"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_fennet_server(c.candidates, socket, environment(c.path)), c.report) << c.name;
    }
}

TEST_F(FennetLauncherTest, ReportsHowTheServerEnded) {
    // Worked example: stdout has 20000 x's and stderr adds "\n tail-marker \n\n" (16 bytes).
    // Keeping the last 8192 bytes leaves 8176 x's plus those 16 bytes. Trimming trailing white
    // space then gives this tail, so both streams share one output and only the end is kept.
    std::string tail(8192 - 16, 'x');
    tail += "\n tail-marker";
    struct Case {
        const char* name;
        std::string body;
        std::string report;
    };
    // Output that is empty after trimming ends the report with a period and no colon. A killed
    // server is reported by signal number and name. The invalid byte \377 comes back as the UTF-8
    // replacement character.
    const Case cases[] = {
        {"quiet success", "exit 0", "Fennet server exited (exit status: 0)."},
        {"white space only", "printf ' \\n\\t\\n'; exit 0", "Fennet server exited (exit status: 0)."},
        {"long output", "head -c 20000 /dev/zero | tr '\\0' x; printf '\\n tail-marker \\n\\n' >&2; exit 3",
         "Fennet server exited (exit status: 3): " + tail},
        {"already running", "echo 'Error: socket in use' >&2; exit 1",
         "Fennet server exited (exit status: 1): Error: socket in use"},
        {"killed", "kill -9 $$", "Fennet server exited (signal: 9 (SIGKILL))."},
        {"not UTF-8", "printf 'bad \\377 byte'; exit 2", "Fennet server exited (exit status: 2): bad \xef\xbf\xbd byte"},
    };
    for (const Case& c : cases) {
        const std::string program = script(std::string(c.name) + "/fennet", c.body);
        EXPECT_EQ(run_fennet_server({program}, socket, environment()), c.report) << c.name;
    }
}

TEST_F(FennetLauncherTest, StartReportsFromItsOwnThread) {
    script("bin/fennet", "echo \"up on $FENNET_SOCKET_PATH\"; exit 4");
    // The script exists only in dir/bin, so it can be found only through the PATH given here.
    auto launcher = FennetLauncher::start(socket, environment(dir.file("bin") + ":/usr/bin:/bin"));
    ASSERT_TRUE(launcher) << launcher.error();

    // Polls every 5 ms for up to 20 s. On timeout it returns a default Poll (Running, empty
    // report), so the expectations fail instead of hanging.
    const auto wait_for = [&](FennetLauncher::Progress wanted) {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < limit) {
            auto polled = launcher->poll();
            if (polled.progress == wanted) return polled;
            std::this_thread::sleep_for(5ms);
        }
        return FennetLauncher::Poll{};
    };
    const auto reported = wait_for(FennetLauncher::Progress::Reported);
    // The exit status and the echoed socket show that the report came from the script started with
    // this socket.
    EXPECT_EQ(reported.report, "Fennet server exited (exit status: 4): up on " + socket);
    // The thread ends right after its report.
    EXPECT_EQ(wait_for(FennetLauncher::Progress::Stopped).progress, FennetLauncher::Progress::Stopped);
}

}  // namespace
}  // namespace wendlow::backend::fennet
