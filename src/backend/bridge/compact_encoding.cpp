/*
 * Implements the writer and reader for the compact encoding. The writer appends to one growing
 * string and returns itself so calls chain, and take moves the result out. The reader keeps a view
 * of what is still unread and a running total of byte-string lengths. A scalar read checks what it
 * needs first and leaves the view untouched when it fails. The three integer widths share one
 * routine that differs only in which markers it refuses.
 */
#include "backend/bridge/compact_encoding.h"

#include <fmt/format.h>

#include "text/lossy_utf8.h"

namespace wendlow::backend::bridge {
namespace {

constexpr std::uint8_t kMarker16 = 251;
constexpr std::uint8_t kMarker32 = 252;
constexpr std::uint8_t kMarker64 = 253;

// Writes the low `size` bytes of value, least significant first: 300 with size 2 gives 0x2C then
// 0x01.
void append_little_endian(std::string& out, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Rebuilds an integer from up to eight bytes, the first byte lowest; callers pass two, four or
// eight.
std::uint64_t little_endian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i])) << (8 * i);
    }
    return value;
}

}  // namespace

CompactWriter& CompactWriter::unsigned_integer(std::uint64_t value) {
    // 250 is the largest one-byte value because bytes 251 to 253 are markers, so 251 itself
    // becomes 0xFB 0xFB 0x00.
    if (value < kMarker16) {
        out_.push_back(static_cast<char>(value));
    } else if (value <= 0xFFFF) {
        out_.push_back(static_cast<char>(kMarker16));
        append_little_endian(out_, value, 2);
    } else if (value <= 0xFFFF'FFFF) {
        out_.push_back(static_cast<char>(kMarker32));
        append_little_endian(out_, value, 4);
    } else {
        out_.push_back(static_cast<char>(kMarker64));
        append_little_endian(out_, value, 8);
    }
    return *this;
}

CompactWriter& CompactWriter::boolean(bool value) {
    return byte(value ? 1 : 0);
}

CompactWriter& CompactWriter::byte(std::uint8_t value) {
    out_.push_back(static_cast<char>(value));
    return *this;
}

CompactWriter& CompactWriter::bytes(std::string_view value) {
    unsigned_integer(value.size());
    out_.append(value);
    return *this;
}

// Markers at or above first_refused_marker are errors, and so are 254 and 255 always. A value sent
// in a wider form than it needs, such as 0xFB 0x05 0x00 for 5, is accepted.
std::expected<std::uint64_t, std::string> CompactReader::integer(std::uint8_t first_refused_marker) {
    if (rest_.empty()) return std::unexpected(std::string(kEndOfPayload));
    const auto marker = static_cast<std::uint8_t>(rest_.front());
    if (marker < kMarker16) {
        rest_.remove_prefix(1);
        return marker;
    }
    if (marker >= first_refused_marker || marker > kMarker64) {
        return std::unexpected(fmt::format("Invalid Fennet integer marker {}", marker));
    }
    const std::size_t size = marker == kMarker16 ? 2 : marker == kMarker32 ? 4 : 8;
    // The marker and all of its bytes must be present, otherwise nothing is consumed.
    if (rest_.size() < 1 + size) return std::unexpected(std::string(kEndOfPayload));
    const std::uint64_t value = little_endian(rest_.substr(1, size));
    rest_.remove_prefix(1 + size);
    return value;
}

// The refused markers guarantee that the value fits the narrower type.
std::expected<std::uint16_t, std::string> CompactReader::u16() {
    const auto value = integer(kMarker32);
    if (!value) return std::unexpected(value.error());
    return static_cast<std::uint16_t>(*value);
}

std::expected<std::uint32_t, std::string> CompactReader::u32() {
    const auto value = integer(kMarker64);
    if (!value) return std::unexpected(value.error());
    return static_cast<std::uint32_t>(*value);
}

std::expected<std::uint64_t, std::string> CompactReader::u64() {
    return integer(kMarker64 + 1);
}

std::expected<bool, std::string> CompactReader::boolean() {
    if (rest_.empty()) return std::unexpected(std::string(kEndOfPayload));
    const auto value = static_cast<std::uint8_t>(rest_.front());
    // Anything but 0 or 1 fails without consuming the byte; option below applies the same rule
    // with its own message.
    if (value > 1) return std::unexpected(fmt::format("Invalid Fennet boolean {}", value));
    rest_.remove_prefix(1);
    return value == 1;
}

std::expected<bool, std::string> CompactReader::option() {
    if (rest_.empty()) return std::unexpected(std::string(kEndOfPayload));
    const auto value = static_cast<std::uint8_t>(rest_.front());
    if (value > 1) return std::unexpected(fmt::format("Invalid Fennet option tag {}", value));
    rest_.remove_prefix(1);
    return value == 1;
}

std::expected<std::string_view, std::string> CompactReader::bytes() {
    const auto length = u64();
    if (!length) return std::unexpected(length.error());
    // The budget is checked before the length is trusted, so a forged length never drives an allocation.
    if (*length > kMaxPayloadBytes - claimed_) {
        return std::unexpected(std::string("Fennet frame claims more than 32 MiB"));
    }
    // The claim counts even when the bytes then turn out to be missing. Because claimed_ never
    // exceeds kMaxPayloadBytes, the subtraction above cannot wrap. A failure on the next line
    // still leaves the length prefix consumed.
    claimed_ += *length;
    if (*length > rest_.size()) return std::unexpected(std::string(kEndOfPayload));
    const std::string_view value = rest_.substr(0, *length);
    rest_.remove_prefix(*length);
    return value;
}

std::expected<std::string, std::string> CompactReader::text() {
    const auto raw = bytes();
    if (!raw) return std::unexpected(raw.error());
    // The check runs on the view before the copy, so invalid text never allocates.
    if (!text::is_valid_utf8(*raw)) return std::unexpected(std::string("Invalid UTF-8 in Fennet text"));
    return std::string(*raw);
}

std::expected<void, std::string> CompactReader::finish() const {
    if (!rest_.empty()) return std::unexpected(std::string("Trailing Fennet frame bytes"));
    return {};
}

}  // namespace wendlow::backend::bridge
