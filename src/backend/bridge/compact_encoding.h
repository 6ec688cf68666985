#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace wendlow::backend::bridge {

// The most a payload may hold, and the most its byte strings together may claim.
inline constexpr std::size_t kMaxPayloadBytes = 33'554'432;

// Writes the compact variable-length encoding the server's client socket speaks: integers up to 250 in one
// byte, larger ones after a marker (251: 2 bytes, 252: 4 bytes, 253: 8 bytes), little-endian throughout.
class CompactWriter {
  public:
    CompactWriter& unsigned_integer(std::uint64_t value);
    CompactWriter& boolean(bool value);
    CompactWriter& byte(std::uint8_t value);
    // A byte string or text: its length as an integer, then the bytes.
    CompactWriter& bytes(std::string_view value);
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
};

// Reads the same encoding from one payload. Every read fails with a text instead of reading past the end;
// byte strings may together claim at most kMaxPayloadBytes, checked before anything is copied.
class CompactReader {
  public:
    explicit CompactReader(std::string_view payload) : rest_(payload) {}

    std::expected<std::uint16_t, std::string> u16();
    std::expected<std::uint32_t, std::string> u32();
    std::expected<std::uint64_t, std::string> u64();
    std::expected<bool, std::string> boolean();
    // True when an optional value follows.
    std::expected<bool, std::string> option();
    // The bytes stay in the payload; the view lives as long as it.
    std::expected<std::string_view, std::string> bytes();
    std::expected<std::string, std::string> text();
    // Fails with "Trailing Fennet frame bytes" when anything is left.
    std::expected<void, std::string> finish() const;

    bool at_end() const { return rest_.empty(); }

  private:
    std::expected<std::uint64_t, std::string> integer(std::uint8_t first_refused_marker);

    std::string_view rest_;
    std::size_t claimed_ = 0;
};

// The text of a read that found the payload exhausted.
inline constexpr std::string_view kEndOfPayload = "unexpected end of Fennet frame";

}  // namespace wendlow::backend::bridge
