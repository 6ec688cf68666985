/*
 * Runs one tunnel-mode relay. It binds a loopback listener on a kernel-chosen port, starts
 * cloudflared with that port as its --url, and reads cloudflared's stderr line by line until both
 * a quick-tunnel endpoint and a registered connection have appeared; it then publishes Ready with
 * that endpoint and a random pairing key. A shared TunnelState is used by four detached coroutines
 * (log reader, exit watcher, time-limit watcher, accept loop) and by the stop hook, and any of
 * them may end the run through finish, which keeps only the first result. tunnel_run sleeps on the
 * done timer until a result exists, then tears everything down and kills and reaps the child.
 */
#include "relay/tunnel.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <deque>
#include <vector>

#include "backend/child_spawn.h"
#include "relay/check_sockets.h"
#include "relay/serve.h"
#include "text/error_text.h"
#include "text/lossy_utf8.h"

// Read to give find_program the current environment for its PATH search.
extern char** environ;

namespace wendlow::relay {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Completion token that stores errors in ec instead of throwing, so every await here checks ec
// itself.
auto with(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// Letters, digits and hyphen. tunnel_endpoint also allows '.' while scanning a host, but uses this
// alone to check the label.
bool is_label_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The started `cloudflared`: killed and reaped when this goes, on every way out of the run.
class CloudflaredChild {
public:
    // Owns the pid and, until take_stderr, the read end of the stderr pipe.
    CloudflaredChild(pid_t pid, int stderr_fd) : pid_(pid), stderr_fd_(stderr_fd) {}
    // SIGKILL followed by a blocking waitpid, retried on EINTR, so the process is dead and reaped
    // before the destructor returns. This also reaps a zombie that exit_text left waitable.
    ~CloudflaredChild() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    CloudflaredChild(const CloudflaredChild&) = delete;
    CloudflaredChild& operator=(const CloudflaredChild&) = delete;

    // Hands the pipe's read end over once. Later calls get -1, which tunnel_run treats as a
    // failure.
    int take_stderr() { return std::exchange(stderr_fd_, -1); }

    // "exit status N" or "signal N" once the child has ended; it stays a zombie until the destructor.
    std::optional<std::string> exit_text() const {
        siginfo_t info{};
        // WNOWAIT leaves the child waitable for the destructor. With WNOHANG a running child gives
        // si_pid 0, which means nullopt.
        if (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return std::nullopt;
        // For CLD_EXITED, si_status is the exit code. For the other codes, such as killed or
        // dumped, it is the signal number.
        if (info.si_code == CLD_EXITED) return "exit status " + std::to_string(info.si_status);
        return "signal " + std::to_string(info.si_status);
    }

private:
    pid_t pid_;
    int stderr_fd_;
};

// Forks and execs `cloudflared` so that it dies with the thread that started it, even when this process is
// killed outright: a quick tunnel left behind would stay public. posix_spawn cannot set the parent-death
// signal, hence fork; the child makes only async-signal-safe calls and reports a failed exec's errno
// through a close-on-exec pipe.
std::expected<pid_t, int> spawn_with_parent_death(const std::string& file, char* const argv[], int stderr_fd) {
    // The PATH search happens here, before the fork, where allocating is allowed.
    std::vector<std::string> environment;
    // A null environ gives an empty list. The strings are copied here because the child must not
    // allocate after fork.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) environment.emplace_back(*entry);
    const auto found = backend::find_program(file, environment);
    if (!found) return std::unexpected(found.error());
    const std::string& program = *found;
    int report[2];
    // The report pipe is close-on-exec, so a successful execv closes the child's write end and the
    // parent reads EOF. A failure writes the errno instead.
    if (pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
    // Recorded before fork so the child can compare getppid against it.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return std::unexpected(error);
    }
    if (pid == 0) {
        int error = 0;
        // The parent may have died before the prctl took effect: then no signal ever comes.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) error = errno;
        // Exits with no report, because the parent it would report to is already gone.
        if (error == 0 && getppid() != parent) _exit(127);
        const int null_fd = error == 0 ? ::open("/dev/null", O_RDWR) : -1;
        // stdin and stdout go to /dev/null and stderr to the log pipe. dup2 clears close-on-exec
        // on the new descriptor, so fd 2 survives the exec while the pipe's own descriptor does
        // not.
        if (error == 0 && (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(stderr_fd, 2) < 0)) {
            error = errno;
        }
        if (error == 0) {
            execv(program.c_str(), argv);
            error = errno;
        }
        // Every failure on the way reaches the parent as one int.
        [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
        _exit(127);
    }
    close(report[1]);
    int child_errno = 0;
    ssize_t n;
    // Blocks until the child either execs (n == 0) or reports an errno (n == sizeof int).
    while ((n = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    // A full errno means the program never ran. The child has already called _exit, so it is
    // reaped here before the error is returned.
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(child_errno);
    }
    return pid;
}

// Tries the candidates in order. Each attempt gets its own close-on-exec pipe whose write end the
// child inherits as stderr. An ENOENT result moves on to the next candidate, any other error stops
// with that candidate's message, and running out of candidates gives the install hint.
std::expected<std::unique_ptr<CloudflaredChild>, std::string> start_cloudflared(
    const std::vector<std::filesystem::path>& candidates, unsigned short port) {
    for (const auto& candidate : candidates) {
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) return failure(std::strerror(errno));
        // --config /dev/null gives cloudflared an empty configuration file. The --url points the
        // quick tunnel at the loopback listener.
        std::vector<std::string> arguments = {candidate.string(), "tunnel", "--no-autoupdate", "--config",
                                              "/dev/null", "--url", "http://127.0.0.1:" + std::to_string(port)};
        std::vector<char*> argv;
        // argv points into arguments, so arguments must outlive the spawn call.
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // A bare name is looked up through PATH; a path is used as it is.
        const auto pid = spawn_with_parent_death(arguments[0], argv.data(), pipe_fds[1]);
        // The parent's write end is closed at once, so the read end reaches EOF when the child's
        // copies close.
        close(pipe_fds[1]);
        // On success the child object holds the read end until take_stderr.
        if (pid) return std::make_unique<CloudflaredChild>(*pid, pipe_fds[0]);
        close(pipe_fds[0]);
        if (pid.error() == ENOENT) continue;
        return failure("Could not start cloudflared (" + candidate.string() + "): " + std::strerror(pid.error()));
    }
    return failure(
        "cloudflared was not found. Install it with `brew install cloudflared` on macOS, or Cloudflare's package "
        "for Linux, then try again.");
}

// Whitespace is space plus '\t' through '\r' (tab, newline, vertical tab, form feed, carriage
// return).
std::string trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx) and cuts just before the lead
// byte of character count+1. For example, with count 300 a 400-byte ASCII line yields its first
// 300 bytes. A text of count characters or fewer comes back whole.
std::string first_characters(const std::string& text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == count) return text.substr(0, i);
    }
    return text;
}

// Held through shared_ptr by tunnel_run and each detached coroutine, so it lives until the last of
// them ends. done is set to expire at time_point::max, so it wakes only when finish cancels it.
struct TunnelState {
    explicit TunnelState(const asio::any_io_executor& executor)
        : listener(executor), done(executor, asio::steady_timer::time_point::max()) {}

    // Only the first result counts; later calls from other watchers are ignored.
    void finish(RunResult result) {
        if (outcome) return;
        outcome = std::move(result);
        done.cancel();
    }

    RunInputs inputs;
    // Filled by getentropy in tunnel_run and copied into every bridged connection.
    PairingKey key{};
    asio::ip::tcp::acceptor listener;
    std::unique_ptr<CloudflaredChild> child;
    asio::steady_timer done;
    std::optional<RunResult> outcome;

    // The last four log lines, trimmed and cut to 300 characters, appended to failure texts.
    std::deque<std::string> recent;
    // Latest endpoint not yet published, so a later URL line replaces an earlier one.
    std::optional<std::string> candidate;
    bool registered = false;
    // Set once Ready has been sent. After that, endpoints are still stored but never published
    // again.
    bool ready = false;

    // Joins with single spaces; for example, lines "two" and "three" give "two three".
    std::string recent_text() const {
        std::string joined;
        for (const auto& line : recent) joined += (joined.empty() ? "" : " ") + line;
        return joined;
    }
};

// Decodes the line lossily to UTF-8, records any quick-tunnel endpoint and the registration
// message, and keeps the line in recent. An error result ends the run.
std::expected<void, std::string> handle_line(TunnelState& state, std::string_view bytes) {
    const std::string line = text::lossy_utf8(bytes);
    if (auto endpoint = tunnel_endpoint(line)) state.candidate = std::move(endpoint);
    if (line.find("Registered tunnel connection") != std::string::npos) state.registered = true;
    state.recent.push_back(first_characters(trimmed(line), 300));
    while (state.recent.size() > 4) state.recent.pop_front();

    // The endpoint and the registration may come in either order; readiness follows the later one.
    if (!state.ready && state.registered && state.candidate) {
        // The candidate is consumed whether or not with_tls succeeds; its error ends the run.
        auto info = ConnectionInfo::with_tls(std::move(*state.candidate), state.key, std::nullopt);
        state.candidate.reset();
        if (!info) return failure(info.error());
        // A false send means nobody receives status any more, which ends the run.
        if (!state.inputs.status->send(status::Ready{*info})) return failure("Relay controller is gone");
        state.ready = true;
    }
    return {};
}

// The stream descriptor takes ownership of fd. The dynamic buffer is capped at kMaxLogLine bytes,
// so a longer line without a newline fails with not_found.
asio::awaitable<void> read_log(std::shared_ptr<TunnelState> state, int fd) {
    asio::posix::stream_descriptor output(state->listener.get_executor(), fd);
    std::string buffer;
    for (;;) {
        error_code ec;
        const std::size_t n =
            co_await asio::async_read_until(output, asio::dynamic_buffer(buffer, kMaxLogLine), '\n', with(ec));
        // Another watcher may have ended the run while this read waited; that result stands.
        if (state->outcome) co_return;
        // n counts up to and including the newline, so a line of 16383 bytes plus its newline
        // gives n == kMaxLogLine and is rejected as well.
        if (n >= kMaxLogLine || ec == asio::error::not_found) {
            state->finish(failure("cloudflared produced an oversized log line."));
            co_return;
        }
        if (ec == asio::error::eof) {
            if (!buffer.empty()) {  // a last line without its newline
                // After this line is handled, the next read hits EOF on an empty buffer and goes
                // on to the exit check below.
                if (auto handled = handle_line(*state, buffer); !handled) state->finish(failure(handled.error()));
                buffer.clear();
                continue;
            }
            // Output closes as the process exits: give its exit a moment, since it tells more.
            asio::steady_timer pause(state->listener.get_executor());
            // Up to 10 pauses of 20 ms (about 200 ms) for the process to become waitable, so its
            // status can go into the message.
            for (int i = 0; i < 10 && !state->child->exit_text(); ++i) {
                pause.expires_after(std::chrono::milliseconds(20));
                co_await pause.async_wait(with(ec));
                if (state->outcome) co_return;
            }
            if (auto exit = state->child->exit_text()) {
                state->finish(failure("cloudflared exited (" + *exit + "). " + state->recent_text()));
            } else {
                state->finish(failure("cloudflared closed its output; restart the relay."));
            }
            co_return;
        }
        if (ec) {
            state->finish(failure(ec.message()));
            co_return;
        }
        // Only the first n bytes form this line. async_read_until may have read further, and that
        // rest stays in buffer for the next round.
        auto handled = handle_line(*state, std::string_view(buffer).substr(0, n));
        buffer.erase(0, n);
        if (!handled) {
            state->finish(failure(handled.error()));
            co_return;
        }
    }
}

// Polls the child every 50 ms, so an exit is caught even when its output stays open. Once it has
// exited, this waits up to 25 × 20 ms = 500 ms for read_log to report the exit first, with the
// last lines.
asio::awaitable<void> watch_exit(std::shared_ptr<TunnelState> state) {
    asio::steady_timer timer(state->listener.get_executor());
    while (!state->outcome) {
        if (auto exit = state->child->exit_text()) {
            // Its last lines may still sit in the pipe: the log reader reports the exit with them once it
            // reaches the end of the output; only a pipe some other process keeps open is not waited for.
            for (int i = 0; i < 25 && !state->outcome; ++i) {
                timer.expires_after(std::chrono::milliseconds(20));
                error_code ec;
                co_await timer.async_wait(with(ec));
            }
            if (!state->outcome) state->finish(failure("cloudflared exited (" + *exit + "). " + state->recent_text()));
            co_return;
        }
        timer.expires_after(std::chrono::milliseconds(50));
        error_code ec;
        co_await timer.async_wait(with(ec));
    }
}

// Fails the run if Ready has not been sent within tunnel_limit. A wait that ends with an error, or
// a tunnel already ready, ends this quietly.
asio::awaitable<void> watch_time_limit(std::shared_ptr<TunnelState> state) {
    asio::steady_timer timer(state->listener.get_executor());
    timer.expires_after(state->inputs.tunnel_limit);
    error_code ec;
    co_await timer.async_wait(with(ec));
    if (ec || state->ready) co_return;
    // duration_cast truncates, so a 1500 ms limit reads as "1 seconds".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(state->inputs.tunnel_limit).count();
    state->finish(failure("Cloudflare did not establish a tunnel in " + std::to_string(seconds) +
                          " seconds. Check the network and try again. " + state->recent_text()));
}

}  // namespace

std::optional<std::string> tunnel_endpoint(std::string_view line) {
    const std::size_t start = line.find("https://");
    if (start == std::string_view::npos) return std::nullopt;
    std::string_view host = line.substr(start + 8);
    std::size_t length = 0;
    while (length < host.size() && (is_label_character(host[length]) || host[length] == '.')) ++length;
    host = host.substr(0, length);
    const std::string suffix = "." + std::string(kQuickTunnelDomain);
    if (!host.ends_with(suffix)) return std::nullopt;
    const std::string_view label = host.substr(0, host.size() - suffix.size());
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return std::nullopt;
    for (char c : label) {
        if (!is_label_character(c)) return std::nullopt;
    }
    return "wss://" + std::string(host);
}

// Setup runs as socket check, key, listener, then child. Each setup failure returns before any
// watcher starts, and a child already made is killed when the state is released.
asio::awaitable<RunResult> tunnel_run(RunInputs inputs) {
    if (auto sockets = check_sockets(inputs.api_socket_path); !sockets) co_return sockets;
    const auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<TunnelState>(executor);
    state->inputs = inputs;
    if (getentropy(state->key.data(), state->key.size()) != 0) {
        co_return failure(std::string("Could not generate pairing key: ") + std::strerror(errno));
    }

    error_code ec;
    const asio::ip::tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
    state->listener.open(loopback.protocol(), ec);
    if (!ec) state->listener.bind(loopback, ec);
    if (!ec) state->listener.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) co_return failure(ec.message());
    const unsigned short port = state->listener.local_endpoint().port();

    auto child = start_cloudflared(inputs.cloudflared_candidates, port);
    if (!child) co_return failure(child.error());
    state->child = std::move(*child);
    const int stderr_fd = state->child->take_stderr();
    if (stderr_fd < 0) co_return failure("Missing cloudflared output");

    // A stop request finishes with a default RunResult rather than a failure.
    inputs.stop->attach(executor, [state] { state->finish(RunResult{}); });
    asio::co_spawn(executor, read_log(state, stderr_fd), asio::detached);
    asio::co_spawn(executor, watch_exit(state), asio::detached);
    asio::co_spawn(executor, watch_time_limit(state), asio::detached);
    // Each accepted socket is bridged with the API socket path, the key, the shared counters and
    // limits, and the slot that serve uses to close connections still in their handshake.
    const auto connection = [inputs, key = state->key](asio::ip::tcp::socket socket,
                                                        std::shared_ptr<ConnectionSlot> slot) -> asio::awaitable<void> {
        BridgeInputs bridge_inputs{inputs.api_socket_path, key, inputs.counters, inputs.limits, std::move(slot)};
        co_await bridge(std::move(socket), std::move(bridge_inputs));
    };
    asio::co_spawn(executor, serve(state->listener, connection),
                   [state](std::exception_ptr, std::expected<void, std::string> result) {
                       // A value from serve is also turned into a failure, so that finish always
                       // receives one.
                       state->finish(result ? failure("Accept loop ended") : failure(result.error()));
                   });

    while (!state->outcome) co_await state->done.async_wait(with(ec));
    // The stop hook is detached first. Closing the listener then makes the pending accept fail, so
    // serve ends, and its finish call is ignored because outcome is already set.
    inputs.stop->detach();
    state->listener.close(ec);
    state->child.reset();  // SIGKILL and reap
    co_return *state->outcome;
}

}  // namespace wendlow::relay
