/*
 * Frames payloads with a four-byte little-endian length. frame builds the framed string in memory,
 * and send_payload writes the header and the payload to a socket with two complete sends.
 * FrameBuffer collects incoming bytes and hands out views of whole payloads by moving a front
 * offset, then discards the handed-out part on the next append.
 */
#include "backend/bridge/frame.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace wendlow::backend::bridge {
namespace {

// send may write only part of the buffer, so the loop resends the rest. MSG_NOSIGNAL turns a
// closed peer into an EPIPE error instead of a signal, and a zero count counts as failure so the
// loop cannot spin.
std::expected<void, std::string> send_all(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        if (sent == 0) return std::unexpected(std::string("failed to write whole frame"));
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

}  // namespace

// Reads only the first four bytes; the caller must pass at least that many.
std::uint32_t frame_length(std::string_view header) {
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < kFrameHeader; ++i) {
        length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(header[i])) << (8 * i);
    }
    return length;
}

std::string frame(std::string_view payload) {
    std::string out;
    out.reserve(kFrameHeader + payload.size());
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (std::size_t i = 0; i < kFrameHeader; ++i)
        out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    out.append(payload);
    return out;
}

std::expected<void, std::string> send_payload(int socket, std::string_view payload) {
    char length[kFrameHeader];
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (std::size_t i = 0; i < kFrameHeader; ++i) length[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    if (auto sent = send_all(socket, std::string_view(length, kFrameHeader)); !sent) return sent;
    return send_all(socket, payload);
}

void FrameBuffer::append(std::string_view bytes) {
    // Drop what was handed out before growing, so the buffer holds only unfinished frames.
    if (front_ > 0) {
        bytes_.erase(0, front_);
        front_ = 0;
    }
    bytes_.append(bytes);
}

std::expected<std::optional<std::string_view>, std::string> FrameBuffer::next() {
    // The loop lets zero-length frames be stepped over without returning to the caller.
    while (buffered() >= kFrameHeader) {
        const std::string_view rest = std::string_view(bytes_).substr(front_);
        const std::uint32_t length = frame_length(rest);
        // The size is judged on the header alone, before the payload arrives. front_ does not
        // move, so every later call fails the same way.
        if (length > kMaxFramePayload) return std::unexpected(std::string("Oversized Fennet terminal frame"));
        if (rest.size() < kFrameHeader + length) break;
        front_ += kFrameHeader + length;
        if (length > 0) return rest.substr(kFrameHeader, length);
    }
    return std::optional<std::string_view>{};
}

}  // namespace wendlow::backend::bridge
