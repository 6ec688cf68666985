/*
 * Builds Unix socket addresses from paths and opens stream sockets on them. unix_address validates
 * the path, unix_stream_socket makes the socket, and then connect_unix connects it or listen_unix
 * binds and listens. For a non-blocking client, wait_connected is called after connect_unix
 * reports the connection still under way.
 */
#include "files/unix_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace wendlow::files {

std::expected<sockaddr_un, SocketPathProblem> unix_address(std::string_view path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A NUL inside the path would end it early when the kernel reads it as a C string.
    if (path.find('\0') != std::string_view::npos) return std::unexpected(SocketPathProblem::InteriorNul);
    // The address was zero-filled, so a path of up to sizeof sun_path - 1 bytes still leaves a
    // terminating NUL after it.
    if (path.size() >= sizeof address.sun_path) return std::unexpected(SocketPathProblem::TooLong);
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

std::expected<Descriptor, int> unix_stream_socket(Blocking blocking) {
    // SOCK_NONBLOCK is added only for Blocking::No; close-on-exec is always set.
    const int flags = SOCK_STREAM | SOCK_CLOEXEC | (blocking == Blocking::No ? SOCK_NONBLOCK : 0);
    Descriptor socket(::socket(AF_UNIX, flags, 0));
    if (!socket.is_open()) return std::unexpected(errno);
    return socket;
}

int connect_unix(int fd, const sockaddr_un& address) {
    // Repeats connect after each interruption; any other error, EINPROGRESS included, is returned
    // at once.
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int wait_connected(int fd, std::chrono::milliseconds limit) {
    // The deadline is fixed once, so retries after EINTR do not stretch the total wait.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        // The remainder is truncated to whole milliseconds, so less than 1 ms left already counts
        // as timed out.
        if (left <= 0) return ETIMEDOUT;
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return errno;
        // poll returning 0 means the timeout passed with the socket never writable.
        if (ready == 0) return ETIMEDOUT;
        int error = 0;
        socklen_t size = sizeof error;
        // Once writable, SO_ERROR holds the connect result: 0 for connected, otherwise the
        // connection's errno.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
        return error;
    }
}

std::expected<Descriptor, int> listen_unix(const sockaddr_un& address, Blocking blocking) {
    auto socket = unix_stream_socket(blocking);
    // Returns the same expected, carrying the errno from socket().
    if (!socket) return socket;
    if (::bind(socket->fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket->fd(), SOMAXCONN) != 0) {
        // Returning here destroys the socket's Descriptor, which closes it.
        return std::unexpected(errno);
    }
    return socket;
}

}  // namespace wendlow::files
