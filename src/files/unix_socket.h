#pragma once

#include <sys/un.h>

#include <chrono>
#include <expected>
#include <string_view>

#include "files/descriptor.h"

// Unix stream sockets by path. Errors are errno values, so that each caller words its own message.
namespace wendlow::files {

enum class SocketPathProblem {
    InteriorNul,  // the kernel would read a shorter path
    TooLong,      // no room for the path and its terminating NUL
};

// The address of a socket at `path`.
std::expected<sockaddr_un, SocketPathProblem> unix_address(std::string_view path);

enum class Blocking { Yes, No };

// A close-on-exec stream socket, not yet connected.
std::expected<Descriptor, int> unix_stream_socket(Blocking blocking);

// Connects, retrying on EINTR: 0, or the errno (EINPROGRESS and EAGAIN on a non-blocking socket
// mean "not yet"; see wait_connected).
int connect_unix(int fd, const sockaddr_un& address);

// Waits up to `limit` for a non-blocking connect to finish: 0 once connected, ETIMEDOUT when the
// time ran out, or the connection's own error.
int wait_connected(int fd, std::chrono::milliseconds limit);

// A socket bound to `address` and listening; the caller removes a stale socket file first.
std::expected<Descriptor, int> listen_unix(const sockaddr_un& address, Blocking blocking);

}  // namespace wendlow::files
