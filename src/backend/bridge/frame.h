#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace wendlow::backend::bridge {

// Every message travels as a 4-byte little-endian payload length followed by the payload.
inline constexpr std::uint32_t kMaxFramePayload = 33'554'432;
inline constexpr std::size_t kFrameHeader = 4;

// The length prefix followed by the payload.
std::string frame(std::string_view payload);

// Writes one frame to a socket: the length with one send, then the payload, both completely. An interrupted
// send is repeated; SIGPIPE is never raised.
std::expected<void, std::string> send_payload(int socket, std::string_view payload);

// Collects bytes read from a socket and hands out whole frame payloads. Keeps only incomplete frames.
class FrameBuffer {
  public:
    void append(std::string_view bytes);

    // The next complete non-empty payload (empty frames are skipped), none when more bytes are needed, or
    // "Oversized Fennet terminal frame" as soon as a header announces more than kMaxFramePayload bytes. The
    // view stays valid until the next append.
    std::expected<std::optional<std::string_view>, std::string> next();

    std::size_t buffered() const { return bytes_.size() - front_; }

  private:
    std::string bytes_;
    std::size_t front_ = 0;
};

// The length announced by a frame header.
std::uint32_t frame_length(std::string_view header);

}  // namespace wendlow::backend::bridge
