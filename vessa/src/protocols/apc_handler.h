#pragma once
// Every stream owns one `ApcHandler`: it tells from the first bytes of an APC string which
// protocol the string belongs to, collects it within a byte limit and, at the string's end,
// hands back one finished command. Every other APC string is dropped without a trace.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "os/errors.h"
#include "protocols/graphics_command.h"

namespace vessa {

enum class GlyphVerb : std::uint8_t { Support = 0, Query = 1, Register = 2, Clear = 3 };

// A glyph-protocol string after "25a1;": the verb letter, ';', then options (and for a
// registration a last ';' and the outline data).
struct GlyphProtocolCommand {
    GlyphVerb verb = GlyphVerb::Support;
    // The whole payload; empty for the support query.
    std::vector<std::uint8_t> payload;
    // For a registration, the index of the last ';' in the payload.
    std::size_t dataStart = 0;

    // InvalidFormat for a payload that has no verb of ours, or a registration without its data ';'.
    static std::expected<GlyphProtocolCommand, Error> fromPayload(std::vector<std::uint8_t> payload);

    // The option text: after the verb's ';' (and, for a registration, up to `dataStart`).
    std::string_view options() const;
    // The base64 outline of a registration.
    std::string_view data() const;
};

struct ApcCommand {
    std::variant<GraphicsCommand, GlyphProtocolCommand> command;
};

enum class ApcState : std::uint8_t { Inactive = 0, Ignore = 1, Identify = 2, Graphics = 3, Glyph = 4 };

class ApcHandler {
  public:
    // Payload bytes a string may hold: base64 text for graphics, the whole payload for glyphs.
    static constexpr std::uint64_t kDefaultGraphicsLimit = 0x4100000;
    static constexpr std::uint64_t kDefaultGlyphLimit = 0x100000;
    static constexpr std::uint8_t kGraphics = 1;
    static constexpr std::uint8_t kGlyph = 2;

    // A kind whose bit is clear in `limitsSet` uses its default limit.
    std::uint64_t graphicsLimit = kDefaultGraphicsLimit;
    std::uint64_t glyphLimit = kDefaultGlyphLimit;
    std::uint8_t limitsSet = kGraphics | kGlyph;
    std::uint8_t enabled = kGraphics | kGlyph;

    // A new string: frees whatever an unfinished one left behind.
    void start();
    void putByte(std::uint8_t byte);
    // A run of string bytes without a terminator; the same outcome as `putByte` on each byte,
    // with payload bytes stored by one capacity check and one copy.
    void feed(std::span<const std::uint8_t> bytes);
    // The finished command, if the string made one; leaves the handler inactive.
    std::optional<ApcCommand> finish();
    // Frees the buffers of the current string; the state stays.
    void reset();

    ApcState state() const { return state_; }

  private:
    std::uint64_t limitOf(std::uint8_t kind) const;
    void identify(std::uint8_t byte);
    void fail(std::string_view what, Error error);
    std::expected<void, Error> appendGlyph(std::span<const std::uint8_t> bytes);

    ApcState state_ = ApcState::Inactive;
    std::uint8_t identifierLength_ = 0;
    std::array<char, 4> identifier_{};
    std::optional<GraphicsCommandParser> graphics_;
    std::vector<std::uint8_t> glyphPayload_;
    std::uint64_t glyphPayloadLimit_ = 0;
};

}  // namespace vessa
