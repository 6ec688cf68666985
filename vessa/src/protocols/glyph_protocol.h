#pragma once
// The glyph protocol: a program registers `glyf` outlines for private-use code points, asks
// which are registered and clears them; the terminal keeps them in its `GlyphRegistry`.

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "os/errors.h"
#include "protocols/apc_handler.h"
#include "protocols/reply_buffer.h"
#include "terminal/terminal_state.h"

namespace vessa {

// Why a registration or a clear failed, as replies name it.
enum class GlyphReason : std::uint8_t {
    None,
    OutOfNamespace,
    CompositeUnsupported,
    HintingUnsupported,
    MalformedPayload,
    PayloadTooLarge,
    OutOfMemory,
};

struct GlyphReply {
    static constexpr std::uint8_t kGlyf = 1;
    static constexpr std::uint8_t kColrv0 = 2;
    static constexpr std::uint8_t kColrv1 = 4;

    struct Support {
        std::uint8_t formats = kGlyf;
    };
    struct Query {
        std::uint32_t codePoint = 0;
        bool registered = false;
    };
    struct Register {
        std::uint32_t codePoint = 0;
        // 0 success, 1 failure.
        std::uint8_t status = 0;
        GlyphReason reason = GlyphReason::None;
    };
    struct Clear {
        std::uint8_t status = 0;
        GlyphReason reason = GlyphReason::None;
    };

    std::variant<Support, Query, Register, Clear> reply;

    // ESC _ 25a1; ... ESC \; fails only when the buffer is full.
    std::expected<void, Error> encode(ReplyBuffer& out) const;
};

// The word a reply gives for an error of a registration.
GlyphReason glyphReasonFor(Error error);

namespace GlyphProtocol {

// Runs the verb on the terminal's registry. Registrations and clears, whatever their outcome,
// mark the registry changed for the renderer.
std::optional<GlyphReply> execute(TerminalState& terminal, const GlyphProtocolCommand& command);
// Checks the options, decodes the outline and stores it; the code point, or why not.
std::expected<std::uint32_t, Error> registerGlyph(GlyphRegistry& registry, const GlyphProtocolCommand& command);
// The value of cp, when present and valid.
std::optional<std::uint32_t> findCodepoint(const GlyphProtocolCommand& command);

}  // namespace GlyphProtocol

bool isPrivateUseCodePoint(std::uint32_t codePoint);

}  // namespace vessa
