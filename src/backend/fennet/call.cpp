#include "backend/fennet/call.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "files/unix_socket.h"
#include "text/error_text.h"
#include "text/lossy_utf8.h"

namespace wendlow::backend::fennet {
namespace {

using Clock = std::chrono::steady_clock;

// The platform's socket path field holds 104 bytes on the systems we share files with; refusing longer
// paths everywhere keeps one path valid on every machine.
constexpr std::size_t kMaxSocketPath = 103;
// Replies nest a few levels; a limit keeps hostile nesting from exhausting the stack in later walks.
constexpr int kMaxReplyNesting = 256;

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

std::string timeout_text(std::string_view method, std::chrono::milliseconds deadline) {
    return fmt::format("Fennet did not answer {} within {} s", text::lossy_utf8(method),
                       static_cast<double>(deadline.count()) / 1000.0);
}

// Waits until the socket is ready for `events` or the deadline passes; false on time-out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    while (true) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return true;  // let the following call report the error
    }
}

}  // namespace

std::expected<Json, std::string> call(std::string_view socket_path, std::string_view method, OrderedJson params,
                                      std::chrono::milliseconds deadline_after) {
    const Clock::time_point deadline = Clock::now() + deadline_after;
    const std::string shown_path = text::lossy_utf8(socket_path);

    // 1. Socket: close-on-exec, non-blocking so that no step can outlast the deadline.
    auto socket = files::unix_stream_socket(files::Blocking::No);
    if (!socket) return std::unexpected(shown_path + ": " + system_error(socket.error()));

    // 2. Address, then connect.
    if (socket_path.find('\0') != std::string_view::npos) {
        return std::unexpected(shown_path + ": paths must not contain interior null bytes");
    }
    const auto address = files::unix_address(socket_path);
    if (socket_path.size() > kMaxSocketPath || !address) {
        return std::unexpected(shown_path + ": path must be shorter than 104 bytes");
    }
    for (;;) {
        const int error = files::connect_unix(socket->fd(), *address);
        if (error == 0) break;
        if (error == EINPROGRESS) {
            const int result = files::wait_connected(socket->fd(), std::chrono::milliseconds(remaining_ms(deadline)));
            if (result == ETIMEDOUT) return std::unexpected(timeout_text(method, deadline_after));
            if (result != 0) return std::unexpected(shown_path + ": " + system_error(result));
            break;
        }
        if (error == EAGAIN) {
            // A full listen backlog: the server is alive but busy, so try again until the deadline.
            if (remaining_ms(deadline) == 0) return std::unexpected(timeout_text(method, deadline_after));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        return std::unexpected(shown_path + ": " + system_error(error));
    }

    // 4. Request line.
    const OrderedJson request{{"id", "wendlow"}, {"method", std::string(method)}, {"params", std::move(params)}};
    std::string line;
    try {
        line = request.dump(-1, ' ', false, OrderedJson::error_handler_t::strict) + "\n";
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    for (std::size_t sent = 0; sent < line.size();) {
        if (!wait_for(socket->fd(), POLLOUT, deadline)) return std::unexpected(timeout_text(method, deadline_after));
        const ssize_t n = ::send(socket->fd(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(system_error(errno));
        }
        sent += static_cast<std::size_t>(n);
    }

    // 5. Reply: up to the first line feed or the end of the stream, one byte past the cap at most.
    std::string reply;
    char buffer[8192];
    while (reply.size() <= kMaxReplyBytes) {
        if (!wait_for(socket->fd(), POLLIN, deadline)) return std::unexpected(timeout_text(method, deadline_after));
        const std::size_t want = std::min(sizeof buffer, kMaxReplyBytes + 1 - reply.size());
        const ssize_t n = ::recv(socket->fd(), buffer, want, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(system_error(errno));
        }
        if (n == 0) break;
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        const std::size_t feed = chunk.find('\n');
        if (feed != std::string_view::npos) {
            reply.append(chunk.substr(0, feed + 1));
            break;
        }
        reply.append(chunk);
    }
    // 6. The connection closes here, before the reply is parsed.
    socket->close();
    if (reply.size() > kMaxReplyBytes) return std::unexpected("Fennet reply exceeds 16 MiB");

    // 7. Parse.
    Json value;
    try {
        value = Json::parse(reply, [](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxReplyNesting) throw std::length_error("nesting deeper than 256 levels");
            return true;
        });
    } catch (const std::exception& error) {
        return std::unexpected(std::string("Invalid Fennet response: ") + error.what());
    }

    // 8.-10. "error" before "result".
    const std::string method_text = text::lossy_utf8(method);
    if (value.is_object()) {
        if (const auto error = value.find("error"); error != value.end()) {
            if (error->is_object()) {
                const auto message = error->find("message");
                if (message != error->end() && message->is_string()) {
                    return std::unexpected(method_text + ": " + message->get<std::string>());
                }
            }
            return std::unexpected(method_text + ": request failed");
        }
        if (const auto result = value.find("result"); result != value.end()) return std::move(*result);
    }
    return std::unexpected(method_text + ": missing result");
}

}  // namespace wendlow::backend::fennet
