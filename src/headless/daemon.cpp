/*
 * The daemon process claims daemon.lock, records its pid there, starts the relay and answers
 * control requests until stopped. control_loop alternates polling the relay with a 50 ms poll of
 * the listener and every pending connection. It reads one request byte from each connection within
 * half a second and replies through answer, whose state comes from choose_state. The g_stop flag,
 * set by a signal or an 'x' request, makes the next reply say Stopped and ends the loop on its
 * next round.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <vector>
#include <cstdio>

#include "backend/fennet/client_socket.h"
#include "files/unix_socket.h"
#include "headless/headless.h"
#include "relay/relay.h"
#include "text/error_text.h"

namespace wendlow::headless {
namespace {

using Clock = std::chrono::steady_clock;

// Set by SIGTERM, SIGINT or a stop request; never cleared. Written from a signal handler.
volatile std::sig_atomic_t g_stop = 0;

void stop_signal(int) { g_stop = 1; }


// One connection attempt that must finish by `until`.
bool connects(const std::string& path, Clock::time_point until) {
    // A non-blocking connect may finish at once or stay in progress; in the latter case, the time
    // remaining until `until` is waited for.
    const auto address = files::unix_address(path);
    if (!address) return false;
    auto socket = files::unix_stream_socket(files::Blocking::No);
    if (!socket) return false;
    const int error = files::connect_unix(socket->fd(), *address);
    if (error == 0) return true;
    if (error != EINPROGRESS && error != EAGAIN) return false;
    return files::wait_connected(socket->fd(),
                                 std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())) == 0;
}

State choose_state(relay::Relay& relay, const std::string& socket) {
    // g_stop takes precedence over the relay's status, so the reply to an 'x' request already says
    // Stopped.
    if (g_stop) return state::Stopped{};
    const auto& status = relay.status();
    if (std::holds_alternative<relay::status::Starting>(status)) return state::Starting{};
    if (const auto* ready = std::get_if<relay::status::Ready>(&status)) {
        // A ready relay counts as Running only while both server sockets accept connections;
        // otherwise the failure text asks for the server to be started.
        if (sockets_available(socket)) return state::Running{ready->info->payload};
        return state::Failed{"Local Fennet sockets are unavailable; start Fennet and retry"};
    }
    if (const auto* failed = std::get_if<relay::status::Failed>(&status)) return state::Failed{failed->text};
    return state::Stopped{};
}

void answer(int connection, char byte, relay::Relay& relay, const std::string& socket, bool direct) {
    // 'x' sets the flag before the state is chosen. The reply is still sent, and the loop ends on
    // its next round.
    if (byte == 'x') g_stop = 1;
    relay.poll();
    // The reply carries this process's pid so a client can match it against the lock holder.
    const Reply reply{static_cast<std::uint32_t>(::getpid()), socket, direct, choose_state(relay, socket)};
    const std::string text = reply_json(reply);
    // A reply fits in the socket's buffer; a client that leaves it full is not waited for.
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t sent =
            ::send(connection, text.data() + written, text.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        written += static_cast<std::size_t>(sent);
    }
}

// A control connection that has not sent its request byte yet.
struct Pending {
    files::Descriptor connection;
    Clock::time_point until;
};

// A silent connection is dropped after 500 ms, and at most 64 wait at once.
constexpr auto kRequestLimit = std::chrono::milliseconds(500);
constexpr std::size_t kMaxPending = 64;

// Serves every control connection at once: a client that connects and stays silent holds only its own
// slot for half a second, never the daemon's answers to anyone else.
std::expected<void, std::string> control_loop(relay::Relay& relay, int listener, const std::string& socket,
                                              bool direct) {
    std::deque<Pending> pending;
    std::vector<pollfd> watched;
    for (;;) {
        if (g_stop) return {};
        relay.poll();
        if (const auto* failed = std::get_if<relay::status::Failed>(&relay.status())) return failure(failed->text);
        if (std::holds_alternative<relay::status::Stopped>(relay.status()) ||
            std::holds_alternative<relay::status::Closed>(relay.status())) {
            return {};
        }
        // The listener is entry 0 and pending connection i is entry i + 1; the loop below relies
        // on this order.
        watched.assign(1, pollfd{listener, POLLIN, 0});
        for (const auto& waiting : pending) watched.push_back(pollfd{waiting.connection.get(), POLLIN, 0});
        // The 50 ms time-out keeps relay.poll running about 20 times a second even when nobody
        // connects. An interrupted poll is ignored.
        if (::poll(watched.data(), watched.size(), 50) < 0 && errno != EINTR) return failure(system_error());

        const auto now = Clock::now();
        std::deque<Pending> still;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            // With no data yet, a connection is kept until its deadline and then dropped
            // unanswered.
            if (watched[i + 1].revents == 0) {
                if (now < pending[i].until) still.push_back(std::move(pending[i]));
                continue;
            }
            char byte = 0;
            ssize_t n;
            while ((n = ::recv(pending[i].connection.get(), &byte, 1, MSG_DONTWAIT)) < 0 && errno == EINTR) {
            }
            // A wake-up without data is kept while time remains. End of file, any byte other than
            // '?' or 'x', or an expired deadline drops the connection with no reply.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && now < pending[i].until) {
                still.push_back(std::move(pending[i]));
            } else if (n == 1 && (byte == '?' || byte == 'x')) {
                answer(pending[i].connection.get(), byte, relay, socket, direct);
            }
        }
        // Connections that were answered or dropped were never moved into still, so they leave the
        // set here.
        pending = std::move(still);

        for (;;) {
            // Every waiting connection is accepted in one pass; accept4 is non-blocking, so the
            // pass ends at EAGAIN.
            files::Descriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (connection.get() < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE) break;  // tried again once a slot is free
                return failure(system_error());
            }
            // At the limit, the oldest pending connection gives way to the newest.
            if (pending.size() >= kMaxPending) pending.pop_front();
            pending.push_back(Pending{std::move(connection), Clock::now() + kRequestLimit});
        }
    }
}

}  // namespace

bool sockets_available(const std::string& api_socket_path) {
    // One 200 ms deadline covers both connections, so the second socket gets whatever time the
    // first left.
    const auto until = Clock::now() + std::chrono::milliseconds(200);
    return connects(api_socket_path, until) && connects(backend::fennet::client_socket(api_socket_path), until);
}

std::expected<void, std::string> daemon(const std::filesystem::path& dir, const std::string& socket, bool direct) {
    // Only a session leader may run as the daemon, as spawn_daemon's setsid makes it; a command
    // started from a shell is not one.
    if (::getsid(0) != ::getpid()) {
        return failure(direct ? "--headless-direct-daemon is internal; use --headless-direct"
                              : "--headless-daemon is internal; use --headless");
    }
    auto lock = Paths::file(dir, "daemon.lock");
    if (!lock) return failure(lock.error());
    // l_start and l_len stay zero, which locks the whole file. F_SETLK fails at once if another
    // process holds it.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(lock->get(), F_SETLK, &whole) != 0) return failure(system_error());
    // The pid outlives a killed daemon in the file, so that its successor can end what is left of its session.
    const std::string pid_text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lock->get(), 0) != 0 ||
        ::pwrite(lock->get(), pid_text.data(), pid_text.size(), 0) != static_cast<ssize_t>(pid_text.size())) {
        return failure(system_error());
    }

    // sa_flags stays zero, so there is no SA_RESTART: calls interrupted by these signals return
    // EINTR, which the loops tolerate.
    struct sigaction action {};
    action.sa_handler = stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    const std::string control_path = (dir / "control.sock").string();
    // A socket file left by a killed daemon is removed before binding; a missing one is fine.
    if (::unlink(control_path.c_str()) != 0 && errno != ENOENT) return failure(system_error());
    const auto address = files::unix_address(control_path);
    if (!address) return failure("Control socket path is too long");
    auto listener = files::listen_unix(*address, files::Blocking::No);
    if (!listener) return failure(system_error(listener.error()));

    std::expected<void, std::string> result;
    {
        // The relay lives in this block so that it is shut down and destroyed before the listener
        // closes and the socket file goes.
        relay::Relay relay(socket);
        // Direct mode is entered with switch_mode, the tunnel mode with start.
        if (direct) {
            relay.switch_mode();
        } else {
            relay.start();
        }
        result = control_loop(relay, listener->fd(), socket, direct);
        relay.shutdown();
    }
    listener->close();
    ::unlink(control_path.c_str());
    return result;
}

}  // namespace wendlow::headless
