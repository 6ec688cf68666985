/*
 * Opens the bridge's connection to the Fennet terminal server and runs the hello exchange on it.
 * handshake connects through connect_to, puts receive and send time-outs on the socket, sends the
 * hello, then reads one reply frame with receive_exactly. receive_exactly waits through readable,
 * so a hang-up on the watched descriptor or a single shared deadline can end the wait. The frame's
 * length is checked before its payload is read, and the decoded reply must pass check_reply. The
 * socket is returned only when every step succeeds.
 */
#include "backend/bridge/handshake.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "backend/bridge/frame.h"
#include "backend/fennet/client_socket.h"
#include "files/unix_socket.h"
#include "text/error_text.h"

namespace wendlow::backend::bridge {
namespace {

using Clock = std::chrono::steady_clock;

// Used both for the socket options in set_timeouts and for the overall deadline that handshake
// computes for reading the reply.
constexpr int kTimeoutSeconds = 3;

std::expected<files::Descriptor, std::string> connect_to(const std::string& path) {
    const auto address = files::unix_address(path);
    // Only an interior NUL gets its own text; any other unix_address error is reported as a
    // too-long path, and every message starts with the path.
    if (!address && address.error() == files::SocketPathProblem::InteriorNul) {
        return std::unexpected(path + ": path contains a NUL byte");
    }
    if (!address) return std::unexpected(path + ": socket path is too long");
    // The socket stays blocking; receive_exactly still never blocks in recv, because it polls
    // first and passes MSG_DONTWAIT.
    auto socket = files::unix_stream_socket(files::Blocking::Yes);
    if (!socket) return std::unexpected(path + ": " + system_error(socket.error()));
    if (const int error = files::connect_unix(socket->fd(), *address); error != 0) {
        return std::unexpected(path + ": " + system_error(error));
    }
    return std::move(*socket);
}

std::expected<void, std::string> set_timeouts(int fd) {
    const timeval timeout{kTimeoutSeconds, 0};
    // Stops at the first option that fails, so the receive time-out may already be set when the
    // send one is refused.
    for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        if (::setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof timeout) != 0) {
            return std::unexpected(system_error());
        }
    }
    return {};
}

// Waits until `fd` has something to read, `watched` hangs up, or the time limit passes.
std::expected<void, std::string> readable(int fd, int watched, Clock::time_point until) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        // An expired deadline is reported with the text of EAGAIN, the same error a receive
        // time-out gives.
        if (left <= 0) return std::unexpected(std::string(std::strerror(EAGAIN)));
        // No events asked of the terminal: poll reports its hang-up and errors regardless.
        pollfd fds[2] = {{fd, POLLIN, 0}, {watched, 0, 0}};
        // Only the socket is polled when nothing is watched; the time-out is the milliseconds
        // left, so a retry after EINTR waits only for the remainder.
        const int ready = ::poll(fds, watched >= 0 ? 2 : 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::unexpected(system_error());
        // Checked before readability, so a hang-up wins even when reply bytes are already waiting.
        if (watched >= 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return std::unexpected(std::string(kHungUp));
        }
        if (fds[0].revents != 0) return {};
    }
}

// Reads exactly `size` bytes, growing the result only as bytes arrive.
std::expected<std::string, std::string> receive_exactly(int fd, std::size_t size, int watched,
                                                        Clock::time_point until) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < size) {
        if (auto ready = readable(fd, watched, until); !ready) return std::unexpected(ready.error());
        // Never asks for more than remains, so bytes beyond this frame stay in the socket.
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, size - bytes.size()), MSG_DONTWAIT);
        if (got < 0) {
            // EAGAIN after poll reported readiness just goes back to waiting, still bounded by
            // `until`.
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(system_error());
        }
        if (got == 0)
            return std::unexpected(std::string("Fennet closed the connection during the handshake"));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::expected<void, std::string> check_reply(const HelloReply& reply) {
    // A refusal text takes precedence and is returned as it is, whatever the other fields hold.
    if (reply.refusal) return std::unexpected(*reply.refusal);
    // All three must match: tag 0, this build's protocol and accepted equal to 1; a reply with
    // protocol 21 fails naming 21.
    if (reply.tag != 0 || reply.protocol != kProtocol || reply.accepted != 1) {
        return std::unexpected(fmt::format("Unsupported Fennet terminal protocol {}", reply.protocol));
    }
    return {};
}

}  // namespace

std::expected<files::Descriptor, std::string> handshake(std::string_view api_socket_path, const WindowSize& size, int watched) {
    // Taken before connecting, so the header and payload reads share one three-second limit
    // counted from the start, not three seconds each.
    const auto until = Clock::now() + std::chrono::seconds(kTimeoutSeconds);
    // Every early return drops `socket`, which closes it.
    auto socket = connect_to(fennet::client_socket(api_socket_path));
    if (!socket) return socket;
    // Set before the hello goes out, so the returned socket keeps these time-outs for all later
    // use.
    if (auto set = set_timeouts(socket->fd()); !set) return std::unexpected(set.error());
    if (auto sent = send_payload(socket->fd(), encode_hello(size)); !sent)
        return std::unexpected(sent.error());

    const auto header = receive_exactly(socket->fd(), kFrameHeader, watched, until);
    if (!header) return std::unexpected(header.error());
    const std::uint32_t length = frame_length(*header);
    // Rejected before any payload is read, so a header claiming a huge length never makes
    // receive_exactly wait for or buffer it.
    if (length > kMaxFramePayload) return std::unexpected(std::string("Oversized Fennet frame"));
    const auto payload = receive_exactly(socket->fd(), length, watched, until);
    if (!payload) return std::unexpected(payload.error());

    const auto reply = decode<HelloReply>(*payload);
    if (!reply) return std::unexpected(reply.error());
    if (auto accepted = check_reply(*reply); !accepted) return std::unexpected(accepted.error());
    return socket;
}

}  // namespace wendlow::backend::bridge
