/*
 * Turns a forked child into the requested program running on the terminal. The pty's slave end
 * becomes stdin, stdout and stderr. Then an optional working directory, resource limits and a
 * prepare hook are applied, every descriptor from 3 up is marked close-on-exec, and the program is
 * executed with a PATH-style search. Control comes back only when exec fails; the child then
 * writes a message and exits with status 1.
 */
#include "io/child_exec.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vessa {

namespace {

constexpr std::size_t kCandidateCapacity = 1024;

// Repeats the call while it fails with EINTR and returns the first other result.
int retryInterrupted(auto call) {
    int result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace

std::expected<void, Error> childSetupStdio(int fd, int target) {
    const int flags = retryInterrupted([&] { return ::fcntl(fd, F_GETFD); });
    // Clearing FD_CLOEXEC on the source matters when the slave is already the target descriptor:
    // dup2 with equal descriptors changes nothing, so the flag would otherwise close it at exec.
    if (flags >= 0 && retryInterrupted([&] { return ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC); }) >= 0 &&
        retryInterrupted([&] { return ::dup2(fd, target); }) >= 0) {
        return {};
    }
    // errno here comes from whichever of the three calls failed.
    switch (errno) {
        case EPERM: return std::unexpected(Error::PermissionDenied);
        case EBUSY: return std::unexpected(Error::FileBusy);
        case EMFILE: return std::unexpected(Error::ProcessFdQuotaExceeded);
        case EDEADLK: return std::unexpected(Error::DeadLock);
        case ENOLCK: return std::unexpected(Error::LockedRegionLimitExceeded);
        case EAGAIN:
        case EACCES: return std::unexpected(Error::Locked);
        default: return std::unexpected(Error::Unexpected);
    }
}

int execSearchingPath(const char* program, char* const* argv, char* const* envp, const char* searchPath) {
    // An empty or null program name fails with ENOENT before any exec is tried.
    if (program == nullptr || program[0] == '\0') return ENOENT;
    // A name containing a slash is executed as given, with no search.
    if (std::strchr(program, '/') != nullptr) {
        ::execve(program, argv, envp);
        return errno;
    }
    const std::size_t nameLength = std::strlen(program);
    bool sawAccessDenied = false;
    const char* component = searchPath != nullptr ? searchPath : kDefaultSearchPath;
    while (true) {
        const char* end = std::strchr(component, ':');
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - component) : std::strlen(component);
        // Empty components are skipped, so "/a::/b" with "sh" tries "/a/sh" and then "/b/sh".
        if (length != 0) {
            // The candidate needs length + 1 + nameLength + 1 bytes, so the sum of the two lengths
            // must be at most 1022; for example, "/usr/bin" (8) and "ls" (2) take 12 bytes.
            if (length + nameLength > kCandidateCapacity - 2) return ENAMETOOLONG;
            char candidate[kCandidateCapacity];
            std::memcpy(candidate, component, length);
            candidate[length] = '/';
            std::memcpy(candidate + length + 1, program, nameLength);
            candidate[length + 1 + nameLength] = '\0';
            ::execve(candidate, argv, envp);
            // execve returns only on failure. A missing file or a non-directory moves on to the
            // next component, while any other error stops the search.
            switch (errno) {
                case ENOENT:
                case ENOTDIR: break;
                case EACCES: sawAccessDenied = true; break;
                default: return errno;
            }
        }
        if (end == nullptr) break;
        component = end + 1;
    }
    // If any candidate was denied access, EACCES is reported in preference to ENOENT.
    return sawAccessDenied ? EACCES : ENOENT;
}

// _exit skips atexit handlers and stdio flushing, which in a forked child would run on the
// parent's copied state.
void exitFailedChild() {
    ::_exit(1);
}

void runChild(const ChildExec& exec) {
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
        // A child without working stdio exits at once with status 1.
        if (!childSetupStdio(exec.pty.slave, target)) exitFailedChild();
    }
    // Failures of chdir and setrlimit are ignored, and the program still runs.
    if (exec.workingDirectory != nullptr) (void)::chdir(exec.workingDirectory);
    if (exec.limits.stack) (void)::setrlimit(RLIMIT_STACK, &*exec.limits.stack);
    if (exec.limits.openFiles) (void)::setrlimit(RLIMIT_NOFILE, &*exec.limits.openFiles);
    if (exec.prepare != nullptr) {
        // When prepare returns a status, the child exits with it and the program is never
        // executed.
        if (const auto status = exec.prepare(exec.pty)) ::_exit(*status);
    }
    // The program gets the terminal and nothing else of ours, whatever another thread opened without
    // close-on-exec.
    (void)::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);

    const int failure = execSearchingPath(exec.program, exec.argv, exec.envp, exec.searchPath);
    // ENOENT gets a hint about PATH; every other errno is printed by name.
    if (failure == ENOENT) {
        writeInChild("Requested executable not found. Please verify the command is on\n"
                        "the PATH and try again.\n");
    } else {
        writeInChild("exec syscall failed with unexpected error: E");
        writeInChild(errnoName(failure));
        writeInChild("\n");
    }
    exitFailedChild();
}

}  // namespace vessa
