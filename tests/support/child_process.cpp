/*
 * Starts programs for tests in two ways. run_child spawns a program with stdin from the null
 * device and stdout and stderr on pipes. It drains both pipes with poll until each reaches end of
 * file, then reaps the child and folds how it ended into one status. PtyChild forks the program
 * onto a fresh pseudo-terminal and keeps the master side; wait_for and find pull output through
 * read_some into a growing buffer until the text appears or a deadline passes. Both paths build
 * the child's environment with child_environment and turn string lists into null-terminated
 * pointer arrays with pointers.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace wendlow::test_support {
namespace {

// Keeps every inherited entry whose name is not in `set`, then appends each non-empty value. So an
// empty value removes a variable and a non-empty one replaces it; for example, inheriting
// PATH=/bin with set {PATH: ""} leaves no PATH at all.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& set) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (!set.contains(name)) result.push_back(std::move(text));
    }
    for (const auto& [name, value] : set) {
        if (!value.empty()) result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers aim into `texts`, which must outlive the result and must not be resized. The
// trailing null ends the array as exec and spawn expect.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

ChildResult run_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& set) {
    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child, which only keeps the copies
    // dup2'd onto descriptors 1 and 2.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = child_environment(set);
    auto argument_pointers = pointers(arguments);
    auto environment_pointers = pointers(environment);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, argument_pointers.data(), environment_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write ends so that reads reach end of file once the child and anything
    // inheriting those descriptors are gone.
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error(std::string("spawn failed: ") + std::strerror(spawned));
    }

    ChildResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    // Both pipes are polled together so that a child blocked on a full stderr pipe cannot stall
    // while stdout is being read, or the reverse.
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal death is reported shell-style; for example, a child killed by SIGKILL (9) yields
    // 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> nul_terminated_fields(std::string_view output) {
    std::vector<std::string> fields;
    while (!output.empty()) {
        const auto nul = output.find('\0');
        fields.emplace_back(output.substr(0, nul));
        output.remove_prefix(nul == std::string_view::npos ? output.size() : nul + 1);
    }
    return fields;
}

PtyChild::PtyChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& set,
                   unsigned short rows, unsigned short cols) {
    // This form passes search_path as true, so the program name is looked up on PATH through
    // execvpe.
    start(PtyCommand{argv.at(0), argv, child_environment(set), {}, rows, cols}, true);
}

PtyChild::PtyChild(const PtyCommand& command) {
    start(command, false);
}

void PtyChild::start(const PtyCommand& command, bool search_path) {
    std::vector<std::string> arguments = command.argv;
    std::vector<std::string> environment = command.environment;
    auto argument_pointers = pointers(arguments);
    auto environment_pointers = pointers(environment);
    winsize size{};
    size.ws_row = command.rows;
    size.ws_col = command.cols;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error(std::string("forkpty failed: ") + std::strerror(errno));
    if (pid_ == 0) {
        // These run in the forked child: a failed chdir exits with 126 and a failed exec with 127,
        // without running this process's exit handlers.
        if (!command.directory.empty() && chdir(command.directory.c_str()) != 0) _exit(126);
        if (search_path) {
            execvpe(command.executable.c_str(), argument_pointers.data(), environment_pointers.data());
        } else {
            execve(command.executable.c_str(), argument_pointers.data(), environment_pointers.data());
        }
        _exit(127);
    }
    // The master is made close-on-exec so that programs started later by the test do not inherit
    // it.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
}

PtyChild::~PtyChild() {
    if (master_ >= 0) close(master_);
    if (pid_ > 0) {
        kill(pid_, SIGHUP);
        kill(-pid_, SIGKILL);  // the program leads its own session and group
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool PtyChild::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool PtyChild::read_some(std::chrono::milliseconds timeout) {
    pollfd fd{master_, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) {
        // EIO once the program has gone and no one holds its side open.
        if (n == 0 || errno != EINTR) closed_ = true;
        return false;
    }
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool PtyChild::wait_for(std::string_view text, std::chrono::milliseconds timeout, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The buffer is checked before each read, so text that has already arrived is found
        // without waiting.
        if (output_.size() >= from && output_.find(text, from) != std::string::npos) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || closed_) return false;
        // A read that returned nothing only ends the wait once the deadline has passed; otherwise
        // the loop checks again with the time that is left.
        if (!read_some(left) && std::chrono::steady_clock::now() >= deadline) return false;
    }
}

std::size_t PtyChild::find(std::string_view text, std::chrono::milliseconds timeout, std::size_t from) {
    if (!wait_for(text, timeout, from)) return std::string::npos;
    // wait_for has just seen the text at or after `from`, so this search finds it.
    return output_.find(text, from);
}

}  // namespace wendlow::test_support
