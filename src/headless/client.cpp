/*
 * Command-line side of the windowless relay: run serializes invocations with startup.lock, then
 * stops, reuses or replaces whatever process holds daemon.lock, and start_new launches a fresh
 * daemon. The daemon is spawned detached in its own session and polled over the control socket
 * until a reply with the new pid and socket reports Running or Failed. stop_daemon escalates from
 * a stop request to SIGTERM and then to a group-wide SIGKILL, checking before every signal that
 * the target still holds the lock. end_dead_daemon_session reads the pid a daemon wrote into
 * daemon.lock and ends what is left of that session when nobody holds the lock.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "backend/fennet/client_socket.h"
#include "headless/headless.h"
#include "relay/pairing.h"
#include "text/error_text.h"
#include "text/lossy_utf8.h"

// The current environment is copied from here for execve, minus one variable.
extern char** environ;

namespace wendlow::headless {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;


void pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// True only when owner reports the lock as held, and held by exactly `pid`. A lock now held by
// another process, or by nobody, gives false, so callers never act on a pid that has since let go.
std::expected<bool, std::string> held_by(int lock_fd, pid_t pid) {
    auto holder = owner(lock_fd);
    if (!holder) return std::unexpected(holder.error());
    return holder->locked && holder->pid == pid;
}

// Waits up to 5 s for `pid` to let go of the lock.
std::expected<bool, std::string> released(int lock_fd, pid_t pid) {
    // Polls every 50 ms, so about 100 checks before giving up with false. An error from owner ends
    // the wait at once and is passed on.
    const auto until = Clock::now() + 5s;
    for (;;) {
        auto held = held_by(lock_fd, pid);
        if (!held) return held;
        if (!*held) return true;
        if (Clock::now() >= until) return false;
        pause(50ms);
    }
}

// Renders a waitpid status for error text. exit(3) gives "exit status: 3", death by signal 9 gives
// "signal: 9", and anything else gives the raw number.
std::string exit_text(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// The daemon, detached in a session of its own, with every path it needs absolute.
std::expected<pid_t, std::string> spawn_daemon(const std::filesystem::path& config_dir, const std::string& socket,
                                               bool direct, int log_fd) {
    std::error_code error;
    // The daemon is this same executable started with an internal option. Resolving /proc/self/exe
    // gives an absolute path, so the child's chdir("/") cannot break it.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return failure(error.message());
    std::vector<std::string> arguments = {executable.string(), direct ? "--headless-direct-daemon" : "--headless-daemon",
                                          "--fennet-socket", socket};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // Any inherited XDG_CONFIG_HOME is dropped and replaced below, so the daemon resolves
        // exactly the configuration directory of this invocation.
        if (!std::string_view(*entry).starts_with("XDG_CONFIG_HOME=")) environment.emplace_back(*entry);
    }
    // The parent of config_dir is the configuration home: for /a/config/app, the daemon gets
    // XDG_CONFIG_HOME=/a/config.
    environment.push_back("XDG_CONFIG_HOME=" + config_dir.parent_path().string());
    // argv and envp point into the strings of arguments and environment, which must stay alive and
    // unchanged until execve.
    std::vector<char*> argv, envp;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    // The pipe reports a failure between fork and exec. With O_CLOEXEC, its write end closes on a
    // successful execve and the parent reads end of file, while a failing child writes its errno
    // first.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return failure(system_error());
    const pid_t pid = fork();
    if (pid < 0) return failure(system_error());
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        const int null_fd = ::open("/dev/null", O_RDWR);
        // The first failing step's errno is kept, and later steps are skipped, so the report names
        // the real cause.
        int failed_errno = 0;
        // setsid makes the daemon leader of a new session and process group, which daemon() checks
        // and stop_daemon's group kill relies on. Ignoring SIGHUP keeps it alive when the terminal
        // goes.
        if (setsid() < 0 || signal(SIGHUP, SIG_IGN) == SIG_ERR) failed_errno = errno;
        // Files the daemon creates become owner-only.
        umask(077);
        // The working directory moves to the root. Standard input and output go to /dev/null, and
        // standard error goes to the truncated daemon.log.
        if (failed_errno == 0 && (chdir("/") != 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 ||
                                  dup2(log_fd, 2) < 0)) {
            failed_errno = errno;
        }
        if (failed_errno == 0) {
            execve(argv[0], argv.data(), envp.data());
            failed_errno = errno;
        }
        [[maybe_unused]] auto written = ::write(report[1], &failed_errno, sizeof failed_errno);
        // _exit skips the atexit handlers and stdio flushing that belong to the parent's copy of
        // the process.
        _exit(127);
    }
    // The parent must close its own write end, or the read below would never see end of file.
    close(report[1]);
    int child_errno = 0;
    const ssize_t n = ::read(report[0], &child_errno, sizeof child_errno);
    close(report[0]);
    // A full errno means exec never happened: the child is reaped and its errno becomes the error
    // text. End of file counts as a successful start.
    if (n == sizeof child_errno) {
        waitpid(pid, nullptr, 0);
        errno = child_errno;
        return failure(system_error());
    }
    return pid;
}

// The process group and session of one process, from /proc/<pid>/stat (the name field may hold ')' itself).
std::optional<std::pair<pid_t, pid_t>> group_and_session(const std::filesystem::path& stat_path) {
    // After the name in /proc/<pid>/stat come state, parent pid, process group and session.
    // Splitting at the last ')' also handles a name such as "a) b".
    std::ifstream in(stat_path);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(name_end + 1));
    char state = 0;
    pid_t parent = 0, group = 0, session = 0;
    // For a line "42 (x) S 1 42 42 ...", this yields group 42 and session 42.
    if (!(fields >> state >> parent >> group >> session)) return std::nullopt;
    return std::pair(group, session);
}

// A daemon killed outright (SIGKILL, the out-of-memory killer) leaves the processes it started running in
// its session; they are ended before a new daemon starts. Only processes still in the dead daemon's own
// session and group are touched, and only while nobody holds the lock.
void end_dead_daemon_session(int lock_fd) {
    // daemon.lock holds the last daemon's pid as text followed by a newline. At most 31 bytes are
    // read, so the buffer stays null-terminated for strtol.
    char text[32] = {};
    const ssize_t n = pread(lock_fd, text, sizeof text - 1, 0);
    if (n <= 0) return;
    char* end = nullptr;
    const long recorded = std::strtol(text, &end, 10);
    // A missing or non-numeric record is left alone, as is 0, 1 or a value beyond pid_t.
    if (end == text || recorded <= 1 || recorded > std::numeric_limits<pid_t>::max()) return;
    const auto holder = owner(lock_fd);
    // A held lock means a live daemon still owns the session; only an unheld lock with a recorded
    // pid points to a dead one.
    if (!holder || holder->locked) return;
    const auto leader = static_cast<pid_t>(recorded);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only numeric /proc entries are processes. An entry that vanishes meanwhile fails to
        // parse and is skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto ids = group_and_session(entry.path() / "stat");
        // A daemon started with setsid has group and session equal to its pid. Its helpers keep
        // those ids unless they moved to a group or session of their own, and such processes are
        // spared.
        if (ids && ids->first == leader && ids->second == leader) kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
    }
    // The record is cleared so that a later call cannot match a reused pid.
    [[maybe_unused]] const int emptied = ftruncate(lock_fd, 0);
}

std::expected<void, std::string> start_new(const std::filesystem::path& dir, const std::filesystem::path& config_dir,
                                           const std::string& socket, bool direct) {
    // The log is truncated so that its tail, shown on failure, belongs only to this start.
    auto log = Paths::file(dir, "daemon.log");
    if (!log) return failure(log.error());
    if (ftruncate(log->get(), 0) != 0) return failure(system_error());
    const std::string log_path = (dir / "daemon.log").string();

    std::fputs(direct ? "Starting headless direct mobile relay\u2026\n"
                      : "Starting headless mobile relay (Cloudflare can take up to 90 seconds)\u2026\n",
               stderr);
    // The log descriptor becomes the daemon's standard error.
    auto child = spawn_daemon(config_dir, socket, direct, log->get());
    if (!child) return failure(child.error());
    // Waits up to 100 s in 100 ms steps, since the tunnel start alone may take 90 s.
    const auto until = Clock::now() + 100s;
    while (Clock::now() < until) {
        // Only a reply from the child just spawned, serving the same socket, counts. An answer
        // from an older daemon still bound to control.sock is ignored.
        if (auto reply = request(dir, '?'); reply && reply->pid == static_cast<std::uint32_t>(*child) &&
                                            reply->socket == socket) {
            if (std::holds_alternative<state::Running>(reply->state)) return print_connection(dir, *reply, false);
            if (const auto* failed = std::get_if<state::Failed>(&reply->state)) {
                // A daemon that reports failure is told to stop and then reaped, so it neither
                // lingers as a zombie nor keeps the lock.
                auto lock = Paths::file(dir, "daemon.lock");
                if (lock) (void)stop_daemon(dir, lock->get());
                waitpid(*child, nullptr, 0);
                return failure(failed->text);
            }
        }
        int status = 0;
        // WNOHANG checks without blocking. A child that has already exited is reaped here, and its
        // status plus the log tail explain why.
        if (waitpid(*child, &status, WNOHANG) == *child) {
            const auto tail = log_tail(dir);
            return failure("Daemon exited (" + exit_text(status) + "): " + tail.value_or("") + " (log: " + log_path + ")");
        }
        pause(100ms);
    }
    // On time-out, the daemon is stopped like any other; if it has still not exited, it is killed
    // and reaped.
    auto lock = Paths::file(dir, "daemon.lock");
    if (!lock) return failure(lock.error());
    if (auto stopped = stop_daemon(dir, lock->get()); !stopped) return stopped;
    if (waitpid(*child, nullptr, WNOHANG) == 0) {
        kill(*child, SIGKILL);
        waitpid(*child, nullptr, 0);
    }
    return failure("Timed out starting the headless relay; see " + log_path);
}

}  // namespace

std::expected<void, std::string> stop_daemon(const std::filesystem::path& dir, int lock_fd) {
    auto holder = owner(lock_fd);
    if (!holder) return failure(holder.error());
    // Nobody holding the lock means there is nothing to stop, which counts as success.
    if (!holder->locked) return {};
    // The holder's pid is fixed before the stop byte is sent. The request's outcome is ignored: a
    // daemon that obeys releases the lock, and the signals below are then skipped.
    const pid_t pid = holder->pid;
    (void)request(dir, 'x');
    // Each signal goes only to a process that holds the lock right then, never to a reused pid.
    auto held = held_by(lock_fd, pid);
    if (!held) return failure(held.error());
    // SIGTERM goes to the single process first, followed by up to 5 s for it to release the lock.
    if (*held) kill(pid, SIGTERM);
    auto gone = released(lock_fd, pid);
    if (!gone) return failure(gone.error());
    if (*gone) return {};
    // The group kill is allowed only when pid leads its own process group, as a daemon from
    // spawn_daemon does. A plain process that ignores SIGTERM is left running and reported.
    if (getpgid(pid) != pid) return failure("Refusing to kill a process that is not a headless session leader");
    held = held_by(lock_fd, pid);
    if (!held) return failure(held.error());
    // kill(-pid) sends SIGKILL to the whole group, so the daemon's helpers die with it.
    if (*held) kill(-pid, SIGKILL);
    gone = released(lock_fd, pid);
    if (!gone) return failure(gone.error());
    // Success requires the lock to be free at the end.
    auto after = owner(lock_fd);
    if (!after) return failure(after.error());
    if (after->locked) return failure("Could not stop the previous headless daemon");
    return {};
}

std::expected<std::string, std::string> log_tail(const std::filesystem::path& dir) {
    auto log = Paths::file(dir, "daemon.log");
    if (!log) return failure(log.error());
    struct stat status {};
    if (fstat(log->get(), &status) != 0) return failure(system_error());
    // Reads at most the last 8192 bytes. A 10000-byte log is read from offset 1808; a shorter one
    // is read from the start.
    const off_t start = status.st_size > 8192 ? status.st_size - 8192 : 0;
    std::string bytes(8192, '\0');
    const ssize_t n = pread(log->get(), bytes.data(), bytes.size(), start);
    if (n < 0) return failure(system_error());
    bytes.resize(static_cast<std::size_t>(n));
    // The cut may fall inside a multibyte character, so the bytes go through lossy_utf8 before
    // trimming.
    std::string text = text::lossy_utf8(bytes);
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    // An empty or whitespace-only log gives an empty string, not an error.
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

std::expected<void, std::string> print_connection(const std::filesystem::path& dir, const Reply& reply, bool reused) {
    const auto* running = std::get_if<state::Running>(&reply.state);
    // Output fails before any text is built if the reply is not Running, the payload is not JSON,
    // or the QR encoder refuses the payload.
    if (running == nullptr) return failure("Relay is not ready");
    nlohmann::json payload;
    try {
        payload = nlohmann::json::parse(running->payload);
    } catch (const nlohmann::json::exception& error) {
        return failure(error.what());
    }
    auto symbol = relay::encode_qr(running->payload);
    if (!symbol) return failure(symbol.error());
    // Returns the key's value only when the payload is an object whose key holds a string; any
    // other shape makes the printout fail.
    const auto field = [&](const char* key) -> std::optional<std::string> {
        if (!payload.is_object() || !payload.contains(key) || !payload[key].is_string()) return std::nullopt;
        return payload[key].get<std::string>();
    };
    // The endpoint label depends on the mode, and only direct mode adds the certificate
    // fingerprint.
    std::vector<std::pair<std::string, const char*>> labels = {
        {"Computer", "hostname"},        {"Operating system", "os_name"},
        {reply.direct ? "Direct endpoint" : "Public endpoint", "endpoint"},
        {"API stream", "api"},           {"Terminal stream", "client"},
        {"Noise protocol", "noise"},     {"Pairing key", "psk"}};
    if (reply.direct) labels.emplace_back("TLS certificate SHA-256", "tls_cert_sha256");
    // Every field is read before anything is printed, so a bad payload prints nothing.
    std::string text = std::string(reused ? "Reusing" : "Started") + " headless mobile relay (PID " +
                       std::to_string(reply.pid) + ").\nScan with fennet-mobile to pair:\n\n";
    // On a terminal the QR code gets colour escapes; piped output gets none.
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    text += relay::terminal_qr(*symbol, terminal);
    for (const auto& [label, key] : labels) {
        const auto value = field(key);
        if (!value) return failure("Invalid pairing data");
        text += label + ": " + *value + "\n";
    }
    text += "Local API: " + reply.socket + "\nLocal terminal: " + backend::fennet::client_socket(reply.socket) + "\n";
    text += "\nConnection data:\n" + running->payload + "\n\n";
    text += "Keep this QR code and key private: they grant access to this Fennet server.\n";
    text += "The relay keeps running after this terminal closes.\n";
    if (reply.direct) {
        text += "Run wendlow --headless-direct again to show this code; --headless-stop stops sharing.\n"
                "Direct pairing is saved for reconnecting after restart, as in the GUI.\n";
    } else {
        text += "Run wendlow --headless again to show this code; --headless-stop revokes it.\n";
    }
    text += "Daemon log: " + (dir / "daemon.log").string() + "\n";
    // Locking stdout keeps the whole printout in one piece against other threads of this process.
    // A short write or a failed flush is an error.
    flockfile(stdout);
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    funlockfile(stdout);
    if (!written) return failure("Could not write to standard output");
    return {};
}

std::expected<void, std::string> run(const std::filesystem::path& dir, const std::filesystem::path& config_dir,
                                     const std::string& socket, Mode mode) {
    // Concurrent invocations are serialized on startup.lock, polled every 100 ms. The 120 s wait
    // outlasts a 100 s start by another invocation.
    auto startup = Paths::file(dir, "startup.lock");
    if (!startup) return failure(startup.error());
    const auto give_up = Clock::now() + 120s;
    while (flock(startup->get(), LOCK_EX | LOCK_NB) != 0) {
        // Only contention or an interrupted call is retried; any other flock error is returned.
        if (errno != EWOULDBLOCK && errno != EINTR) return failure(system_error());
        if (Clock::now() >= give_up) return failure("Another headless startup is still busy; try again");
        pause(100ms);
    }
    auto lock = Paths::file(dir, "daemon.lock");
    if (!lock) return failure(lock.error());

    if (mode == Mode::Stop) {
        if (auto stopped = stop_daemon(dir, lock->get()); !stopped) return stopped;
        // After a stop the lock is free, so whatever a killed daemon left in its session is
        // cleaned up as well.
        end_dead_daemon_session(lock->get());
        std::fputs("Headless relay stopped. Fennet sessions keep running.\n", stdout);
        return {};
    }
    const bool direct = mode == Mode::StartDirect;
    auto holder = owner(lock->get());
    if (!holder) return failure(holder.error());
    // A live daemon is reused only when it answers with the holder's pid, the same server socket
    // and the same mode. A daemon still Starting is waited for, up to 100 s.
    if (holder->locked) {
        const auto until = Clock::now() + 100s;
        for (;;) {
            auto reply = request(dir, '?');
            // A slow answer is a busy control socket, not a dead daemon: replacing it would revoke the
            // pairing that phones hold, so it is asked again while it keeps the lock.
            if (!reply && reply.error() == kNoTimelyReply && Clock::now() < until) {
                auto held = held_by(lock->get(), holder->pid);
                if (held && *held) {
                    pause(100ms);
                    continue;
                }
            }
            // A missing reply, or a different pid, socket or mode, means this daemon cannot serve
            // the request and is replaced.
            if (!reply || reply->pid != static_cast<std::uint32_t>(holder->pid) || reply->socket != socket ||
                reply->direct != direct) {
                break;
            }
            if (std::holds_alternative<state::Running>(reply->state)) return print_connection(dir, *reply, true);
            // Failed or Stopped also leads to replacement, as does a start that runs past the
            // limit.
            if (!std::holds_alternative<state::Starting>(reply->state) || Clock::now() >= until) break;
            pause(100ms);
        }
        std::fputs("Replacing the previous headless relay\u2026\n", stderr);
        if (auto stopped = stop_daemon(dir, lock->get()); !stopped) return stopped;
    }
    // Reached with the lock free, either because it was never held or because it was just
    // released.
    end_dead_daemon_session(lock->get());
    return start_new(dir, config_dir, socket, direct);
}

}  // namespace wendlow::headless
