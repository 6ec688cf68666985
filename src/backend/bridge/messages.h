#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wendlow::backend::bridge {

inline constexpr std::uint32_t kProtocol = 22;

// The size of the bridge's terminal as the server wants it: cells, and the pixel size of one cell.
struct WindowSize {
    std::uint16_t columns = 1;
    std::uint16_t rows = 1;
    std::uint32_t cell_width = 0;
    std::uint32_t cell_height = 0;
    bool operator==(const WindowSize&) const = default;
};

// Payloads the bridge sends.
std::string encode_hello(const WindowSize& size);
std::string encode_resize(const WindowSize& size);
std::string encode_attach(std::string_view terminal_id, bool takeover);
std::string encode_attach_read_only(std::string_view terminal_id);

// Payloads the bridge understands. Each is decoded from the whole payload, tag included.
struct HelloReply {
    std::uint32_t tag = 0;
    std::uint32_t protocol = 0;
    std::uint32_t accepted = 0;
    std::optional<std::string> refusal;
};

struct Output {
    std::string_view bytes;  // points into the decoded payload
};

struct Closed {
    std::optional<std::string> reason;
};

struct MouseMode {
    bool wants_reports = false;
};

template <class Message>
std::expected<Message, std::string> decode(std::string_view payload);

template <>
std::expected<HelloReply, std::string> decode<HelloReply>(std::string_view payload);
template <>
std::expected<Output, std::string> decode<Output>(std::string_view payload);
template <>
std::expected<Closed, std::string> decode<Closed>(std::string_view payload);
template <>
std::expected<MouseMode, std::string> decode<MouseMode>(std::string_view payload);

// A message whose tag the bridge does not act on; it is skipped whole.
struct Ignored {
    std::uint8_t tag = 0;
};

using ServerMessage = std::variant<Output, Closed, MouseMode, Ignored>;

// Decodes one payload received after the handshake by its tag. An empty payload is Ignored.
std::expected<ServerMessage, std::string> decode_server_message(std::string_view payload);

}  // namespace wendlow::backend::bridge
