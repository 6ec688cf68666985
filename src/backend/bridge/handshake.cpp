#include "backend/bridge/handshake.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "backend/bridge/frame.h"
#include "backend/fennet/client_socket.h"

namespace wendlow::backend::bridge {
namespace {

constexpr int kTimeoutSeconds = 3;

std::string system_error() {
    return std::strerror(errno);
}

std::expected<Socket, std::string> connect_to(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.find('\0') != std::string::npos) return std::unexpected(path + ": path contains a NUL byte");
    if (path.size() >= sizeof address.sun_path) return std::unexpected(path + ": socket path is too long");
    std::memcpy(address.sun_path, path.data(), path.size());

    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.is_open()) return std::unexpected(path + ": " + system_error());
    int connected;
    do {
        connected = ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) return std::unexpected(path + ": " + system_error());
    return socket;
}

std::expected<void, std::string> set_timeouts(int fd) {
    const timeval timeout{kTimeoutSeconds, 0};
    for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        if (::setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof timeout) != 0) {
            return std::unexpected(system_error());
        }
    }
    return {};
}

// Reads exactly `size` bytes, growing the result only as bytes arrive.
std::expected<std::string, std::string> receive_exactly(int fd, std::size_t size) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < size) {
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, size - bytes.size()), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error());
        }
        if (got == 0)
            return std::unexpected(std::string("Fennet closed the connection during the handshake"));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::expected<void, std::string> check_reply(const HelloReply& reply) {
    if (reply.refusal) return std::unexpected(*reply.refusal);
    if (reply.tag != 0 || reply.protocol != kProtocol || reply.accepted != 1) {
        return std::unexpected(fmt::format("Unsupported Fennet terminal protocol {}", reply.protocol));
    }
    return {};
}

}  // namespace

std::expected<Socket, std::string> handshake(std::string_view api_socket_path, const WindowSize& size) {
    // Every early return drops `socket`, which closes it.
    auto socket = connect_to(fennet::client_socket(api_socket_path));
    if (!socket) return socket;
    if (auto set = set_timeouts(socket->fd()); !set) return std::unexpected(set.error());
    if (auto sent = send_payload(socket->fd(), encode_hello(size)); !sent)
        return std::unexpected(sent.error());

    const auto header = receive_exactly(socket->fd(), kFrameHeader);
    if (!header) return std::unexpected(header.error());
    const std::uint32_t length = frame_length(*header);
    if (length > kMaxFramePayload) return std::unexpected(std::string("Oversized Fennet frame"));
    const auto payload = receive_exactly(socket->fd(), length);
    if (!payload) return std::unexpected(payload.error());

    const auto reply = decode<HelloReply>(*payload);
    if (!reply) return std::unexpected(reply.error());
    if (auto accepted = check_reply(*reply); !accepted) return std::unexpected(accepted.error());
    return socket;
}

}  // namespace wendlow::backend::bridge
