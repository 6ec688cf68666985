/*
 * Starts child processes and describes their results. find_program resolves a name against PATH
 * from a given environment. spawn_child starts a program with standard input from /dev/null, the
 * given output and error descriptors, its own process group, and optionally reset signals. It uses
 * posix_spawn unless a parent-death signal is requested, in which case fork_child forks and sets
 * that signal with prctl. exit_status_text and read_output_file describe the outcome.
 */
#include "backend/child_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "files/small_file.h"

namespace wendlow::backend {
namespace {

std::optional<std::string> variable(const std::vector<std::string>& environment, std::string_view name) {
    for (const std::string& entry : environment) {
        // The entry must be the name followed by '=', so "PATH" never matches "PATHEXT=…"; the
        // first match wins.
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// posix_spawn wants mutable C strings ending in a null pointer; the vector points into `strings`.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    // The pointers stay valid only while `strings` is neither resized nor destroyed.
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The signals a Reset child gets back at their defaults.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP};

// Makes `fd` the descriptor `target` of a child about to exec, open across the exec.
bool place(int fd, int target) {
    // dup2 onto the same descriptor would leave close-on-exec set, so the flag is cleared instead.
    if (fd == target) return ::fcntl(target, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

// posix_spawn cannot set the parent-death signal, hence fork. The child makes only async-signal-safe calls
// and reports a failure's errno through a close-on-exec pipe, which the exec closes unwritten.
std::expected<pid_t, int> fork_child(const char* program, char* const argv[], char* const envp[], int out, int err,
                                     ChildSignals signals, int parent_death_signal) {
    int report[2];
    // Close-on-exec, so a successful exec leaves the parent reading end of file.
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
    sigset_t none;
    sigemptyset(&none);
    // Taken before forking, so the child can compare it with getppid.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(error);
    }
    if (pid == 0) {
        int error = 0;
        // Defaults first: a parent-death signal that came while it was still ignored would be lost.
        if (signals == ChildSignals::Reset) {
            struct sigaction default_action {};
            default_action.sa_handler = SIG_DFL;
            for (const int signal_number : kDefaultSignals) ::sigaction(signal_number, &default_action, nullptr);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
        }
        if (::prctl(PR_SET_PDEATHSIG, parent_death_signal) != 0) error = errno;
        // The parent may have ended before the prctl took effect: then no signal would ever come.
        if (error == 0 && ::getppid() != parent) ::_exit(127);
        // setpgid(0, 0) gives the child a new group whose id is its own pid.
        if (error == 0 && ::setpgid(0, 0) != 0) error = errno;
        if (error == 0) {
            const int null_fd = ::open("/dev/null", O_RDONLY);
            if (null_fd < 0 || !place(null_fd, STDIN_FILENO)) error = errno;
            // A /dev/null that landed on 0–2 is kept, since those descriptors are placed or
            // replaced next.
            if (null_fd > STDERR_FILENO) ::close(null_fd);
        }
        if (error == 0 && (!place(out, STDOUT_FILENO) || !place(err, STDERR_FILENO))) error = errno;
        if (error == 0) {
            ::execve(program, argv, envp);
            error = errno;
        }
        // Reached only on failure; the parent reads this errno.
        [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int child_errno = 0;
    ssize_t n = 0;
    while ((n = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // A full errno means the child failed and has exited, so it is reaped before the error is
    // returned; end of file means the exec succeeded.
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(child_errno);
    }
    return pid;
}

}  // namespace

std::expected<std::string, int> find_program(const std::string& name, const std::vector<std::string>& environment) {
    // A name containing a slash is used as given, without searching.
    if (name.find('/') != std::string::npos) return name;
    const auto path = variable(environment, "PATH");
    if (!path) return std::unexpected(ENOENT);
    int error = ENOENT;
    std::size_t start = 0;
    // Using <= also visits the empty segment after a trailing ':'; PATH "/bin::/usr/bin" tries
    // /bin and /usr/bin and skips the empty segment.
    while (start <= path->size()) {
        // find returns npos on the last segment, which min turns into the end of the string.
        const std::size_t end = std::min(path->find(':', start), path->size());
        const std::string directory = path->substr(start, end - start);
        start = end + 1;
        if (directory.empty()) continue;  // never the working directory
        const std::string full = directory + "/" + name;
        struct stat info {};
        if (::stat(full.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        if (::access(full.c_str(), X_OK) == 0) return full;
        // A file that exists but is not executable turns the final error into EACCES, while the
        // search goes on.
        error = EACCES;
    }
    return std::unexpected(error);
}

std::expected<pid_t, int> spawn_child(const std::string& program, const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& environment, int out, int err,
                                      ChildSignals signals, std::optional<int> parent_death_signal) {
    // The copies give c_strings mutable storage that lasts through the spawn.
    std::vector<std::string> argument_strings = arguments;
    std::vector<std::string> environment_strings = environment;
    const std::vector<char*> argv = c_strings(argument_strings);
    const std::vector<char*> envp = c_strings(environment_strings);
    if (parent_death_signal) {
        return fork_child(program.c_str(), argv.data(), envp.data(), out, err, signals, *parent_death_signal);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null in both branches.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETPGROUP;
    if (signals == ChildSignals::Reset) {
        flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal_number : kDefaultSignals) sigaddset(&defaults, signal_number);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
    }
    posix_spawnattr_setflags(&attributes, flags);
    // Process group 0 makes the child's pid its group id, as setpgid(0, 0) does in fork_child.
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number instead of setting errno.
    if (error != 0) return std::unexpected(error);
    return pid;
}

std::string exit_status_text(int status) {
    // Example: exit 3 gives "exit status: 3", and death by signal 9 gives "signal: 9 (SIGKILL)".
    if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int signal_number = WTERMSIG(status);
        std::string text = fmt::format("signal: {}", signal_number);
        if (const char* name = ::sigabbrev_np(signal_number)) text += fmt::format(" (SIG{})", name);
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    // Any other status, such as a stopped child, is shown as the raw number.
    return fmt::format("wait status: {}", status);
}

std::expected<std::string, std::string> read_output_file(int fd, off_t offset, std::size_t max_bytes) {
    // Reading starts at `offset` and moves the file position; errors come back as strerror text.
    if (::lseek(fd, offset, SEEK_SET) < 0) return std::unexpected(std::string(std::strerror(errno)));
    auto bytes = files::read_up_to(fd, max_bytes);
    if (!bytes) return std::unexpected(std::string(std::strerror(bytes.error())));
    return std::move(*bytes);
}

}  // namespace wendlow::backend
