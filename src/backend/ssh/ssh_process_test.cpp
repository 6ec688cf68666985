/*
 * Tests SshProcess with plain shell and sleep children instead of ssh. It covers separate output
 * and error, a standard input that reads empty, the cached exit status, group killing on drop,
 * start failures, signal reporting and the child ending with its starting thread. It also checks
 * that read_output rewinds and enforces its size cap, and, case by case, what diagnostic_text
 * removes and keeps. Child states are found by polling try_wait or the process list with short
 * sleeps, and the bounds on that polling only guard against a hang.
 */
#include "backend/ssh/ssh_process.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/process_list.h"

namespace wendlow::backend::ssh {
namespace {

// Waits (as a hang guard only) until the child has ended.
int wait_for(SshProcess& process) {
    // 2000 passes of 10 ms put the limit near 20 seconds.
    for (int i = 0; i < 2000; ++i) {
        auto state = process.try_wait();
        EXPECT_TRUE(state.has_value());
        // The outer check is for a read error and the inner one for the optional status; both must
        // hold before the status is used.
        if (state && *state) return **state;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "child did not end";
    return -1;
}

// True while the process exists and has not ended (a zombie has ended).
bool alive(pid_t pid) {
    // Looks the pid up in the system process list, because a grandchild cannot be waited for by
    // this process.
    const auto processes = test_support::list_processes();
    return std::any_of(processes.begin(), processes.end(),
                       [&](const test_support::ProcessInfo& p) { return p.pid == pid && p.running(); });
}

TEST(SshProcess, KeepsOutputAndErrorApartAndReportsTheExitStatus) {
    // read line fails because standard input is the null device, so the echo never runs and only
    // "out" reaches standard output.
    auto process = SshProcess::spawn({"sh",
                                      {"-c",
                                       "printf 'out\\n'; printf ' \\033[1mbad\\033[0m\\n' >&2; "
                                       "read line && echo stdin-was-not-empty; exit 3"}},
                                     process_environment());
    ASSERT_TRUE(process.has_value()) << process.error();
    const int status = wait_for(*process);
    EXPECT_EQ(exit_status_text(status), "exit status: 3");
    EXPECT_EQ(process->output(), "out\n");
    // The leading space and trailing newline are trimmed and both ESC bytes are removed; the
    // printable bracket codes remain.
    EXPECT_EQ(process->diagnostic(), "[1mbad[0m");
    EXPECT_EQ(process->try_wait().value(), status);  // the status stays known
}

TEST(SshProcess, RunsInItsOwnGroupAndDroppingItKillsTheWholeGroup) {
    pid_t child = -1;
    pid_t grandchild = -1;
    {
        // The shell prints the pid of its background sleep and then waits on it, so that
        // grandchild is in the child's group.
        auto process = SshProcess::spawn({"sh", {"-c", "sleep 30 & echo $!; wait"}}, process_environment());
        ASSERT_TRUE(process.has_value()) << process.error();
        child = process->pid();
        // The child leads a process group whose id is its own pid.
        EXPECT_EQ(::getpgid(child), child);
        for (int i = 0; i < 2000 && grandchild < 0; ++i) {
            // output() rereads the file from the start on each pass; the loop stops once a full
            // line holds the grandchild's pid.
            const std::string out = process->output().value_or("");
            if (out.find('\n') != std::string::npos) grandchild = std::stoi(out);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GT(grandchild, 0);
        EXPECT_TRUE(alive(grandchild));
        // The child is still running, so dropping the process at the end of this scope has to kill
        // the group.
        EXPECT_FALSE(process->try_wait().value().has_value());
    }
    // The destructor reaped the child, so it no longer shows as running.
    EXPECT_FALSE(alive(child));
    // The grandchild is not ours to reap; it must merely be dead soon.
    for (int i = 0; i < 2000 && alive(grandchild); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(alive(grandchild));
}

TEST(SshProcess, ReportsAProgramThatCannotBeStarted) {
    // A PATH naming a missing directory and an environment with no PATH at all both end in ENOENT
    // from the lookup, before any child starts.
    auto missing = SshProcess::spawn({"ssh", {}}, {"PATH=/nonexistent-wendlow-dir"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Could not start SSH: No such file or directory");
    auto no_path = SshProcess::spawn({"ssh", {}}, {});
    ASSERT_FALSE(no_path.has_value());
    EXPECT_EQ(no_path.error(), "Could not start SSH: No such file or directory");
}

TEST(SshProcess, ASignalledChildIsReportedWithItsSignal) {
    auto process = SshProcess::spawn({"sleep", {"30"}}, process_environment());
    ASSERT_TRUE(process.has_value()) << process.error();
    ::kill(process->pid(), SIGKILL);
    // The child was killed directly with SIGKILL, not through its group, and the stored wait
    // status must report that signal.
    EXPECT_EQ(exit_status_text(wait_for(*process)), "signal: 9 (SIGKILL)");
}

// A program killed outright never drops its ssh: the child ends on its own once the thread that started it
// is gone, rather than keep its connection open under init.
TEST(SshProcess, EndsWithTheThreadThatStartedIt) {
    std::optional<SshProcess> process;
    std::string failure;
    // The thread ends as soon as spawn returns; the header says the child then gets SIGTERM, and
    // the status must show it.
    std::thread([&] {
        auto started = SshProcess::spawn({"sleep", {"30"}}, process_environment());
        if (started) process.emplace(std::move(*started));
        else failure = started.error();
    }).join();
    ASSERT_TRUE(process.has_value()) << failure;
    EXPECT_EQ(exit_status_text(wait_for(*process)), "signal: 15 (SIGTERM)");
}

TEST(ReadOutput, ReadsFromTheStartAndRefusesMoreThanOneMebibyte) {
    const int fd = ::memfd_create("test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string full(kMaxOutputBytes, 'a');
    // After the write the file position is at the end, so the reads below show that read_output
    // starts from offset 0.
    ASSERT_EQ(::write(fd, full.data(), full.size()), static_cast<ssize_t>(full.size()));
    EXPECT_EQ(read_output(fd).value_or("").size(), kMaxOutputBytes);
    EXPECT_EQ(read_output(fd).value_or("").size(), kMaxOutputBytes);  // rewinds every time
    // This makes the file one byte longer than the cap.
    ASSERT_EQ(::write(fd, "b", 1), 1);
    EXPECT_EQ(read_output(fd), std::unexpected(std::string("SSH output exceeded 1 MiB")));
    ::close(fd);
    // An invalid descriptor gives an error, not an empty string.
    EXPECT_FALSE(read_output(-1).has_value());
}

TEST(DiagnosticText, RemovesControlCharactersAndTrims) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    // The escape sequence loses ESC and BEL but keeps its printable text. DEL and the C1 controls
    // U+0085 and U+009F are dropped. An invalid byte becomes the three-byte replacement character,
    // which is kept, and multi-byte letters and dashes pass unchanged. An embedded NUL, given with
    // an explicit length, is removed.
    const Case cases[] = {
        {"", ""},
        {"  \r\n Permission denied (publickey).\r\n", "Permission denied (publickey)."},
        {"a\tb\nc", "a\tb\nc"},
        {"\x1b]0;title\x07rest", "]0;titlerest"},
        {"x\x7fy\xc2\x85z\xc2\x9f", "xyz"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},
        {std::string_view("nul\0inside", 10), "nulinside"},
    };
    for (const auto& c : cases) {
        // Prints the input on failure so the failing case can be identified.
        SCOPED_TRACE(std::string(c.bytes));
        EXPECT_EQ(diagnostic_text(c.bytes), c.text);
    }
}

}  // namespace
}  // namespace wendlow::backend::ssh
