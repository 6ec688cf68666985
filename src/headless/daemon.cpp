#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "backend/fennet/client_socket.h"
#include "headless/headless.h"
#include "relay/relay.h"

namespace wendlow::headless {
namespace {

using Clock = std::chrono::steady_clock;

// Set by SIGTERM, SIGINT or a stop request; never cleared. Written from a signal handler.
volatile std::sig_atomic_t g_stop = 0;

void stop_signal(int) { g_stop = 1; }

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

bool fill_address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::copy(path.begin(), path.end(), address.sun_path);
    return true;
}

// One connection attempt that must finish by `until`.
bool connects(const std::string& path, Clock::time_point until) {
    sockaddr_un address;
    if (!fill_address(path, address)) return false;
    FileHandle socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) return false;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINPROGRESS && errno != EAGAIN) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd wait{socket.get(), POLLOUT, 0};
    if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) != 1) return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

State choose_state(relay::Relay& relay, const std::string& socket) {
    if (g_stop) return state::Stopped{};
    const auto& status = relay.status();
    if (std::holds_alternative<relay::status::Starting>(status)) return state::Starting{};
    if (const auto* ready = std::get_if<relay::status::Ready>(&status)) {
        if (sockets_available(socket)) return state::Running{ready->info->payload};
        return state::Failed{"Local Fennet sockets are unavailable; start Fennet and retry"};
    }
    if (const auto* failed = std::get_if<relay::status::Failed>(&status)) return state::Failed{failed->text};
    return state::Stopped{};
}

void answer(int connection, relay::Relay& relay, const std::string& socket, bool direct) {
    const timeval limit{0, 500000};
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte = 0;
    ssize_t n;
    while ((n = ::read(connection, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1 || (byte != '?' && byte != 'x')) return;
    if (byte == 'x') g_stop = 1;
    relay.poll();
    const Reply reply{static_cast<std::uint32_t>(::getpid()), socket, direct, choose_state(relay, socket)};
    const std::string text = reply_json(reply);
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t sent = ::send(connection, text.data() + written, text.size() - written, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        written += static_cast<std::size_t>(sent);
    }
}

std::expected<void, std::string> control_loop(relay::Relay& relay, int listener, const std::string& socket,
                                              bool direct) {
    for (;;) {
        if (g_stop) return {};
        relay.poll();
        if (const auto* failed = std::get_if<relay::status::Failed>(&relay.status())) return failure(failed->text);
        if (std::holds_alternative<relay::status::Stopped>(relay.status()) ||
            std::holds_alternative<relay::status::Closed>(relay.status())) {
            return {};
        }
        FileHandle connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.get() < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            if (errno == EINTR) continue;
            return failure(system_error_text());
        }
        answer(connection.get(), relay, socket, direct);
    }
}

}  // namespace

bool sockets_available(const std::string& api_socket_path) {
    const auto until = Clock::now() + std::chrono::milliseconds(200);
    return connects(api_socket_path, until) && connects(backend::fennet::client_socket(api_socket_path), until);
}

std::expected<void, std::string> daemon(const std::filesystem::path& dir, const std::string& socket, bool direct) {
    if (::getsid(0) != ::getpid()) {
        return failure(direct ? "--headless-direct-daemon is internal; use --headless-direct"
                              : "--headless-daemon is internal; use --headless");
    }
    auto lock = Paths::file(dir, "daemon.lock");
    if (!lock) return failure(lock.error());
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(lock->get(), F_SETLK, &whole) != 0) return failure(system_error_text());

    struct sigaction action {};
    action.sa_handler = stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    const std::string control_path = (dir / "control.sock").string();
    if (::unlink(control_path.c_str()) != 0 && errno != ENOENT) return failure(system_error_text());
    sockaddr_un address;
    if (!fill_address(control_path, address)) return failure("Control socket path is too long");
    FileHandle listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0 ||
        ::fcntl(listener.get(), F_SETFL, ::fcntl(listener.get(), F_GETFL) | O_NONBLOCK) != 0) {
        return failure(system_error_text());
    }

    std::expected<void, std::string> result;
    {
        relay::Relay relay(socket);
        if (direct) {
            relay.switch_mode();
        } else {
            relay.start();
        }
        result = control_loop(relay, listener.get(), socket, direct);
        relay.shutdown();
    }
    listener = FileHandle();
    ::unlink(control_path.c_str());
    return result;
}

}  // namespace wendlow::headless
