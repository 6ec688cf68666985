/*
 * Encodes and decodes the single JSON reply of the control protocol, and performs one request from
 * the client side. The daemon builds its reply with reply_json. request connects to control.sock,
 * sends the request byte and hands the text it reads to parse_reply, which checks every field
 * before accepting it.
 */
#include "headless/control.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "files/small_file.h"
#include "files/unix_socket.h"
#include "headless/paths.h"
#include "text/error_text.h"

namespace wendlow::headless {

std::string reply_json(const Reply& reply) {
    // ordered_json keeps keys in insertion order, so the text is always pid, socket, direct,
    // state.
    nlohmann::ordered_json object;
    object["pid"] = reply.pid;
    object["socket"] = reply.socket;
    object["direct"] = reply.direct;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, state::Starting>) object["state"] = "Starting";
            if constexpr (std::is_same_v<T, state::Stopped>) object["state"] = "Stopped";
            // Starting and Stopped are bare strings; Running and Failed are one-key objects
            // carrying the payload or the failure text.
            if constexpr (std::is_same_v<T, state::Running>) object["state"] = {{"Running", value.payload}};
            if constexpr (std::is_same_v<T, state::Failed>) object["state"] = {{"Failed", value.text}};
        },
        reply.state);
    // Invalid UTF-8 in the socket path or texts is replaced instead of making dump throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<Reply, std::string> parse_reply(std::string_view text) {
    try {
        const auto document = nlohmann::json::parse(text);
        Reply reply;
        const auto& pid = document.at("pid");
        // The pid must be a non-negative integer that fits 32 bits, so both -1 and 4294967296 are
        // rejected.
        if (!pid.is_number_unsigned() || pid.get<std::uint64_t>() > UINT32_MAX) {
            return std::unexpected(std::string("Invalid daemon process id"));
        }
        reply.pid = static_cast<std::uint32_t>(pid.get<std::uint64_t>());
        // at() and get() throw on a missing key or a wrong type, and the catch below turns that
        // into an error. Keys not read here are ignored.
        reply.socket = document.at("socket").get<std::string>();
        reply.direct = document.at("direct").get<bool>();
        const auto& value = document.at("state");
        if (value.is_string() && value == "Starting") {
            reply.state = state::Starting{};
        } else if (value.is_string() && value == "Stopped") {
            reply.state = state::Stopped{};
        } else if (value.is_object() && value.size() == 1 && value.contains("Running")) {
            reply.state = state::Running{value.at("Running").get<std::string>()};
        } else if (value.is_object() && value.size() == 1 && value.contains("Failed")) {
            reply.state = state::Failed{value.at("Failed").get<std::string>()};
        } else {
            return std::unexpected(std::string("Unknown daemon state"));
        }
        return reply;
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::expected<Reply, std::string> request(const std::filesystem::path& dir, char byte) {
    const auto address = files::unix_address((dir / "control.sock").string());
    if (!address) return std::unexpected(std::string("Control socket path is too long"));
    // EAGAIN or EWOULDBLOCK from any step means the daemon did not answer in time, which run
    // treats as busy rather than dead.
    const auto failed = [](int error) {
        if (error == EAGAIN || error == EWOULDBLOCK) return std::unexpected(std::string(kNoTimelyReply));
        return std::unexpected(system_error(error));
    };
    auto socket = files::unix_stream_socket(files::Blocking::Yes);
    if (!socket) return std::unexpected(system_error(socket.error()));
    // Half a second bounds both sending and receiving.
    const timeval limit{0, 500000};
    if (const int error = files::connect_unix(socket->fd(), *address); error != 0) return failed(error);
    if (::setsockopt(socket->fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(socket->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        return failed(errno);
    }
    ssize_t sent;
    // Retried only when interrupted. MSG_NOSIGNAL turns a closed peer into an error instead of
    // SIGPIPE.
    while ((sent = ::send(socket->fd(), &byte, 1, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (sent != 1) return failed(errno);
    const auto text = files::read_up_to(socket->fd(), kMaxReply);
    if (!text) return failed(text.error());
    // Text beyond kMaxReply (16384) bytes is refused rather than parsed.
    if (text->size() > kMaxReply) return std::unexpected(std::string("Oversized daemon reply"));
    return parse_reply(*text);
}

}  // namespace wendlow::headless
