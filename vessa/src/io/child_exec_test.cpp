#include "io/child_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/log_capture.h"
#include "support/exec_child.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

using wendlow::test_support::ExecChild;
using ScratchDir = wendlow::test_support::TempDir;

void writeScript(const std::string& path, const std::string& body, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), mode);
}

// The exit status of a forked child that searches for `program` in `searchPath`: the program's own status
// when it ran, else the errno the search ended with.
int searchInChild(const char* program, const char* searchPath) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        char* argv[] = {const_cast<char*>(program), nullptr};
        char* envp[] = {nullptr};
        ::_exit(execSearchingPath(program, argv, envp, searchPath));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ExecSearchingPath, SearchesTheDirectoriesInOrderAndReportsWhyNothingRan) {
    ScratchDir first;
    ScratchDir second;
    writeScript(first.file("found"), "exit 41", 0755);
    writeScript(second.file("found"), "exit 42", 0755);
    writeScript(second.file("after-locked"), "exit 43", 0755);
    writeScript(first.file("after-locked"), "exit 44", 0644);
    writeScript(first.file("locked"), "exit 45", 0644);
    const std::string both = first.path().string() + ":" + second.path().string();
    const std::string emptyFirst = "::" + second.path().string();
    const std::string tooLong = std::string(1020, 'd');
    const struct {
        const char* program;
        std::string path;
        int status;
    } cases[] = {
        {"found", both, 41},
        {"found", emptyFirst, 42},   // empty components are skipped
        {"after-locked", both, 43},  // a non-executable match is passed over
        {"locked", both, EACCES},    // ... and is the reason when nothing else matched
        {"missing", both, ENOENT},
        {"", both, ENOENT},  // an empty name is never a directory's entry
        {"found", tooLong + ":" + second.path().string(), ENAMETOOLONG},
        {"found", first.file("found") + ":" + second.path().string(), 42},  // a file as directory: ENOTDIR
    };
    for (const auto& c : cases) {
        EXPECT_EQ(searchInChild(c.program, c.path.c_str()), c.status) << c.program << " in " << c.path;
    }
    // No PATH at all: the default directories, where sh lives.
    EXPECT_NE(searchInChild("sh", nullptr), ENOENT);
    EXPECT_EQ(searchInChild(first.file("found").c_str(), "/nonexistent"), 41);  // with "/": as it is
}

// A program that cannot be run leaves its reason on the terminal and a status of 1.
TEST(ChildStart, FailedExecutionShowsItsReasonAndExitsWithOne) {
    ScratchDir dir;
    writeScript(dir.file("not-executable"), "exit 0", 0644);
    const struct {
        std::string program;
        std::vector<std::string> lines;
    } cases[] = {
        {"wendlow-no-such-program",
         {"Requested executable not found. Please verify the command is on\r\n",
          "the PATH and try again.\r\n"}},
        {dir.file("not-executable"), {"exec syscall failed with unexpected error: EACCES\r\n"}},
    };
    for (const auto& c : cases) {
        ExecChild child;
        ASSERT_TRUE(child.start({c.program}));
        const auto exited = child.waitForExit();
        ASSERT_TRUE(exited) << c.program;
        EXPECT_EQ(exited->exitCode, 1u);
        child.runUntil([&] { return child.output().find(c.lines.back()) != std::string::npos; });
        std::string expected;
        for (const auto& line : c.lines) expected += line;
        EXPECT_EQ(child.output(), expected);
    }
}

std::string readFile(const std::string& path) {
    std::stringstream contents;
    contents << std::ifstream(path).rdbuf();
    return contents.str();
}

std::string statusField(const std::string& status, const std::string& name) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
    }
    return "";
}

// Whatever the parent ignores or blocks, and whatever it has open, the child starts clean: default signals,
// nothing blocked, only the terminal on 0-2, its own session with the terminal as its controlling terminal,
// UTF-8 input, and the limits the process found at start-up.
TEST(ChildStart, ChildStartsCleanInItsOwnSessionWithTheRecordedLimits) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousPipe {};
    ::sigaction(SIGPIPE, &ignore, &previousPipe);
    sigset_t usr1, previousMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &previousMask);
    const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec

    rlimit stack{}, files{};
    ::getrlimit(RLIMIT_STACK, &stack);
    ::getrlimit(RLIMIT_NOFILE, &files);
    stack.rlim_cur = 3 * 1024 * 1024;
    files.rlim_cur = 777;
    ExecChild child;
    child.backend.limits = ChildLimits{stack, files};
    ASSERT_TRUE(child.startShell("stty -a; echo limits: $(ulimit -s) $(ulimit -n); exec sleep 1000"));
    ASSERT_TRUE(child.runUntil([&] {
        const std::string out = child.output();
        const auto limits = out.find("limits: ");
        return limits != std::string::npos && out.find('\n', limits) != std::string::npos;
    }));
    // The program itself is inspected from outside: a look from inside would see its own descriptors.
    const pid_t pid = *child.data.pid;
    const std::string proc = "/proc/" + std::to_string(pid);
    ASSERT_TRUE(child.runUntil([&] { return readFile(proc + "/comm") == "sleep\n"; }));
    // The program's own start-up (the dynamic loader) opens and closes files: a descriptor of ours would
    // stay for good.
    std::vector<std::string> descriptors;
    child.runUntil([&] {
        descriptors.clear();
        for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
            descriptors.push_back(entry.path().filename().string());
        }
        std::sort(descriptors.begin(), descriptors.end());
        return descriptors == std::vector<std::string>{"0", "1", "2"};
    });
    const std::string status = readFile(proc + "/status");
    std::istringstream stat(readFile(proc + "/stat"));
    std::string pidField, name, state;
    long parent = 0, group = 0, session = 0, terminal = 0;
    stat >> pidField >> name >> state >> parent >> group >> session >> terminal;
    std::string text = child.output();
    child.stop();
    ::close(leaked);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);

    EXPECT_EQ(statusField(status, "SigBlk"), "\t0000000000000000");
    EXPECT_EQ(statusField(status, "SigIgn"), "\t0000000000000000");
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(session, pid);
    EXPECT_EQ(group, pid);
    EXPECT_NE(terminal, 0);
    std::erase(text, '\r');
    EXPECT_NE(text.find(" iutf8"), std::string::npos);
    EXPECT_EQ(text.find("-iutf8"), std::string::npos);
    EXPECT_NE(text.find("limits: 3072 777\n"), std::string::npos) << text;
}

TEST(ChildStart, MissingWorkingDirectoryWarnsAndTheChildStartsInOurs) {
    LogCapture log;
    ExecChild child;
    child.backend.workingDirectory = "/nonexistent/wendlow-cwd";
    ASSERT_TRUE(child.startShell("pwd"));
    ASSERT_TRUE(child.waitForExit());
    EXPECT_TRUE(child.waitForOutput(std::filesystem::current_path().string() + "\r\n"));
    bool warned = false;
    for (const auto& entry : log.entries()) {
        warned |= entry == LogEntry{LogLevel::Warning, "io_exec",
                                    "cannot access cwd, ignoring: /nonexistent/wendlow-cwd"};
    }
    EXPECT_TRUE(warned);
    const std::string started = "started subcommand path=/bin/sh pid=" + std::to_string(*child.data.pid);
    bool logged = false;
    for (const auto& entry : log.entries()) logged |= entry == LogEntry{LogLevel::Info, "io_exec", started};
    EXPECT_TRUE(logged) << started;

    ScratchDir dir;
    ExecChild inDirectory;
    inDirectory.backend.workingDirectory = dir.path().string();
    ASSERT_TRUE(inDirectory.startShell("pwd"));
    EXPECT_TRUE(inDirectory.waitForOutput(dir.path().string() + "\r\n"));
}

}  // namespace
}  // namespace vessa
