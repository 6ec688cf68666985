/*
 * Tests find_program's PATH search against a temporary tree whose "tool" entries are missing, not
 * runnable, runnable or a directory. It then starts real children (/bin/sh, /bin/sleep, /bin/cat),
 * each way once without and once with a parent-death signal, and checks what they write into memfd
 * descriptors: where output goes, the process group, standard input, argument zero, the
 * environment, the signal mask and ignored signals. Children the tests start are reaped through
 * wait_status. A last test checks that Descriptor closes once, hands its descriptor over on move
 * and gives it up on release.
 */
#include "backend/child_spawn.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace wendlow::backend {
namespace {

// Rewinds first because the child's writes share this file's offset and leave it at the end. A
// read error ends the loop as end of file would.
std::string file_text(int fd) {
    std::string bytes;
    char buffer[4096];
    ssize_t n = 0;
    ::lseek(fd, 0, SEEK_SET);
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

// Only EINTR is retried. On any other failure the -1 start value comes back, and that reads as
// neither an exit nor a signal, so the callers' status checks fail.
int wait_status(pid_t pid) {
    int status = -1;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

class ChildSpawnTest : public ::testing::Test {
protected:
    test_support::TempDir dir;

    // empty/ holds nothing, plain/tool cannot be run, run/tool can, folder/tool is a directory.
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "empty");
        std::filesystem::create_directories(dir.path() / "folder/tool");
        tool("plain", 0644);
        tool("run", 0755);
    }
    // Writes a shell script that exits 0 as <directory>/tool, creating the directory first, then
    // applies `mode`; 0644 gives a file exec refuses.
    void tool(const std::string& directory, mode_t mode) {
        std::filesystem::create_directories(dir.path() / directory);
        const std::string path = dir.file(directory + "/tool");
        // The temporary stream is flushed and closed at the end of this statement, before chmod
        // runs.
        std::ofstream(path) << "#!/bin/sh\nexit 0\n";
        ::chmod(path.c_str(), mode);
    }
    std::string at(const std::string& relative) const { return dir.file(relative); }
};

TEST_F(ChildSpawnTest, FindProgramSearchesPathLikeExec) {
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> environment;
        std::expected<std::string, int> expected;
    };
    // The expected paths show that the result is the entry, a slash and the name. In "first match
    // wins" the second entry would have given run/./tool.
    const std::vector<Case> cases = {
        {"found in a later entry", "tool", {"PATH=" + at("empty") + ":" + at("run")}, at("run/tool")},
        {"empty entries skipped", "tool", {"PATH=::" + at("run") + ":"}, at("run/tool")},
        {"first match wins", "tool", {"PATH=" + at("run") + ":" + at("run") + "/."}, at("run/tool")},
        {"a directory is skipped", "tool", {"PATH=" + at("folder") + ":" + at("run")}, at("run/tool")},
        {"only a directory", "tool", {"PATH=" + at("folder")}, std::unexpected(ENOENT)},
        {"non-executable skipped", "tool", {"PATH=" + at("plain") + ":" + at("run")}, at("run/tool")},
        {"non-executable only", "tool", {"PATH=" + at("plain")}, std::unexpected(EACCES)},
        {"EACCES kept past a miss", "tool", {"PATH=" + at("plain") + ":" + at("empty")}, std::unexpected(EACCES)},
        {"not found", "tool", {"PATH=" + at("empty")}, std::unexpected(ENOENT)},
        {"no PATH", "tool", {"HOME=" + at("run")}, std::unexpected(ENOENT)},
        {"only the exact variable", "tool", {"MYPATH=" + at("run"), "PATHS=" + at("run")}, std::unexpected(ENOENT)},
        {"slash name as is", "./missing/tool", {"PATH=" + at("run")}, std::string("./missing/tool")},
        {"slash name without PATH", at("plain/tool"), {}, at("plain/tool")},
    };
    // SCOPED_TRACE names the failing case in the test output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_program(c.program, c.environment), c.expected);
    }
}

TEST_F(ChildSpawnTest, FindProgramNeverSearchesTheWorkingDirectory) {
    const auto previous = std::filesystem::current_path();
    // The working directory holds a runnable tool, and PATH starts and ends with an empty entry.
    // Only ENOENT proves that neither empty entry meant the current directory.
    std::filesystem::current_path(at("run"));
    const auto found = find_program("tool", {"PATH=:" + at("empty") + ":"});
    // The directory is restored before the check, so a failure does not leave later tests running
    // in run/.
    std::filesystem::current_path(previous);
    EXPECT_EQ(found, std::unexpected(ENOENT));
}

// Both ways of starting a child: posix_spawn, and fork where the child must end with its parent.
const std::optional<int> kParentDeathSignals[] = {std::nullopt, SIGTERM};

// Labels each pass of the loops over kParentDeathSignals in the trace.
std::string way(std::optional<int> parent_death_signal) {
    return parent_death_signal ? "ending with its parent" : "independent";
}

TEST_F(ChildSpawnTest, ChildWritesIntoTheGivenDescriptorsInItsOwnGroup) {
    // sh -c takes the next argument as $0, so "zeroth" shows argv is passed whole. The fifth field
    // of /proc/$$/stat is the process group, which must equal the pid when the child leads a group
    // of its own.
    const std::string script =
        "echo out; echo err >&2\n"
        "read -r a b c d pgrp rest < /proc/$$/stat\n"
        "echo \"pid=$$ group=$pgrp stdin=$(readlink /proc/$$/fd/0) arg=$0 env=$ONLY\"";
    for (const auto parent_death_signal : kParentDeathSignals) {
        for (const bool shared : {false, true}) {
            SCOPED_TRACE(way(parent_death_signal) + (shared ? ", one descriptor for both" : ", two descriptors"));
            const Descriptor out(::memfd_create("child-spawn-out", MFD_CLOEXEC));
            // In the shared case `err` owns nothing (-1), and both streams go to out's descriptor.
            const Descriptor err(shared ? -1 : ::memfd_create("child-spawn-err", MFD_CLOEXEC));
            ASSERT_GE(out.fd(), 0);
            const int err_fd = shared ? out.fd() : err.fd();
            ASSERT_GE(err_fd, 0);

            const auto pid = spawn_child("/bin/sh", {"sh", "-c", script, "zeroth"}, {"ONLY=this"}, out.fd(), err_fd,
                                         ChildSignals::Inherited, parent_death_signal);
            ASSERT_TRUE(pid) << std::strerror(pid.error());
            const int status = wait_status(*pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

            const std::string id = std::to_string(*pid);
            const std::string last = "pid=" + id + " group=" + id + " stdin=/dev/null arg=zeroth env=this\n";
            if (shared) {
                // Both streams land in one file in the order written, so "err" sits between "out"
                // and the last line.
                EXPECT_EQ(file_text(out.fd()), "out\nerr\n" + last);
            } else {
                EXPECT_EQ(file_text(out.fd()), "out\n" + last);
                EXPECT_EQ(file_text(err.fd()), "err\n");
            }
        }
    }
}

TEST_F(ChildSpawnTest, FailureGivesTheErrno) {
    for (const auto parent_death_signal : kParentDeathSignals) {
        SCOPED_TRACE(way(parent_death_signal));
        // Nothing is run, so descriptors 1 and 2 are never written. empty/tool does not exist
        // (ENOENT), and plain/tool has mode 0644 (EACCES).
        EXPECT_EQ(spawn_child(at("empty/tool"), {"tool"}, {}, 1, 2, ChildSignals::Reset, parent_death_signal),
                  std::unexpected(ENOENT));
        EXPECT_EQ(spawn_child(at("plain/tool"), {"tool"}, {}, 1, 2, ChildSignals::Reset, parent_death_signal),
                  std::unexpected(EACCES));
    }
}

// A child that must end with its parent gets the signal once the thread that started it ends, as it
// would when this whole process is killed; an independent child started beside it goes on.
TEST_F(ChildSpawnTest, AChildThatEndsWithItsParentGetsItsSignal) {
    std::expected<pid_t, int> bound = std::unexpected(0), independent = std::unexpected(0);
    // The thread ends at join. The bound child should then receive SIGTERM, while the independent
    // one, started by the same thread, keeps sleeping.
    std::thread([&] {
        bound = spawn_child("/bin/sleep", {"sleep", "30"}, {}, 1, 2, ChildSignals::Reset, SIGTERM);
        independent = spawn_child("/bin/sleep", {"sleep", "30"}, {}, 1, 2, ChildSignals::Reset);
    }).join();
    ASSERT_TRUE(bound) << std::strerror(bound.error());
    ASSERT_TRUE(independent) << std::strerror(independent.error());
    // Bounded: a child still there after ten seconds is killed.
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 1000 && done == 0; ++i) {
        done = ::waitpid(*bound, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        ::kill(*bound, SIGKILL);
        status = wait_status(*bound);
    }
    // If the ten-second fallback had to kill the child, WTERMSIG is SIGKILL and this check fails.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // WNOHANG returning 0 means the independent child is still alive. It is killed and reaped
    // afterwards.
    EXPECT_EQ(::waitpid(*independent, &status, WNOHANG), 0);
    ::kill(*independent, SIGKILL);
    wait_status(*independent);
}

// The signal set a /proc/<pid>/status line shows, as a bit mask (bit n-1 for signal n).
unsigned long long status_mask(const std::string& status, const std::string& field) {
    // Parses the hex digits after "Field:", and stoull skips the leading tab. For example,
    // "SigIgn:\t0000000000000001" gives 1, bit 0, which is signal 1, SIGHUP.
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    }
    ADD_FAILURE() << "no " << field << " in " << status;
    return 0;
}

TEST_F(ChildSpawnTest, ResetClearsTheMaskAndIgnoredSignals) {
    // This thread blocks SIGUSR1 and the process ignores SIGHUP, as a host application might.
    sigset_t blocked, previous_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
    struct sigaction ignore {}, previous_action {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous_action), 0);

    struct Case {
        ChildSignals signals;
        bool inherited;
    };
    for (const auto parent_death_signal : kParentDeathSignals) {
        // Inherited must show SIGUSR1 blocked and SIGHUP ignored in the child, and Reset must show
        // neither.
        for (const Case c : {Case{ChildSignals::Inherited, true}, Case{ChildSignals::Reset, false}}) {
            SCOPED_TRACE(way(parent_death_signal) + (c.inherited ? ", inherited" : ", reset"));
            const Descriptor out(::memfd_create("child-spawn-status", MFD_CLOEXEC));
            ASSERT_GE(out.fd(), 0);
            // cat prints its own /proc/self/status, so the masks seen are the child's after exec.
            const auto pid = spawn_child("/bin/cat", {"cat", "/proc/self/status"}, {}, out.fd(), out.fd(), c.signals,
                                         parent_death_signal);
            ASSERT_TRUE(pid) << std::strerror(pid.error());
            // A clean exit with status 0 encodes as a wait status of exactly 0.
            EXPECT_EQ(wait_status(*pid), 0);
            const std::string status = file_text(out.fd());
            EXPECT_EQ((status_mask(status, "SigBlk") >> (SIGUSR1 - 1)) & 1, c.inherited ? 1u : 0u);
            EXPECT_EQ((status_mask(status, "SigIgn") >> (SIGHUP - 1)) & 1, c.inherited ? 1u : 0u);
        }
    }

    ::sigaction(SIGHUP, &previous_action, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
}

// A pipe's read end serves as a descriptor to own; its write end is closed at once.
TEST(DescriptorTest, ClosesOnceAndMovesOwnership) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[1]);
    {
        Descriptor first(fds[0]);
        Descriptor second(std::move(first));
        EXPECT_EQ(first.fd(), -1);
        EXPECT_EQ(second.fd(), fds[0]);
        Descriptor third(-1);
        // third owns -1, so taking second's descriptor closes nothing, and fds[0] must still be
        // open with FD_CLOEXEC below.
        third = std::move(second);
        EXPECT_EQ(::fcntl(fds[0], F_GETFD), FD_CLOEXEC);
    }
    // Leaving the scope closed fds[0] through third, the only owner left, so fcntl now fails with
    // EBADF.
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);

    int other[2];
    ASSERT_EQ(::pipe2(other, O_CLOEXEC), 0);
    ::close(other[1]);
    // release returns the descriptor and stops owning it, so the closing by hand below must
    // succeed.
    Descriptor released(other[0]);
    EXPECT_EQ(released.release(), other[0]);
    EXPECT_EQ(released.fd(), -1);
    EXPECT_EQ(::close(other[0]), 0);  // still open: release gave it away
}

}  // namespace
}  // namespace wendlow::backend
