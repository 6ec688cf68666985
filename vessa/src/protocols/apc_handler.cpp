/*
 * Sorts APC strings by their first bytes and collects them. start enters identification; a first
 * byte 'G' hands the rest to a GraphicsCommandParser, while the identifier "25a1" followed by ';'
 * collects the rest as a glyph payload. Bytes arrive through putByte or feed, and fail logs a
 * failure once and turns the string to Ignore. finish builds the command from the state reached
 * and leaves the handler Inactive. The parser and the glyph buffer exist only while a string uses
 * them, and reset frees both.
 */
#include "protocols/apc_handler.h"

#include <algorithm>
#include <new>
#include <utility>

#include "os/log.h"
#include "protocols/payload_limit.h"

namespace vessa {

namespace {

constexpr LogScope kApcHandlerLog{"terminal_apc"};
constexpr std::string_view kGraphicsError = "kitty graphics protocol error: ";
constexpr std::string_view kGlyphError = "glyph protocol error: ";

}  // namespace

std::expected<GlyphProtocolCommand, Error> GlyphProtocolCommand::fromPayload(std::vector<std::uint8_t> payload) {
    // A lone verb letter such as "s" gets its ';' so it parses like "s;". The append may throw,
    // which comes back as OutOfMemory.
    if (payload.size() == 1) {
        try {
            payload.push_back(';');
        } catch (const std::bad_alloc&) {
            return std::unexpected(Error::OutOfMemory);
        }
    }
    // The verb's ';' must be at index 1, so "sx" and an empty payload are rejected.
    if (payload.size() < 2 || payload[1] != ';') return std::unexpected(Error::InvalidFormat);
    GlyphProtocolCommand command;
    switch (payload[0]) {
        case 's': command.verb = GlyphVerb::Support; break;
        case 'q': command.verb = GlyphVerb::Query; break;
        case 'r': command.verb = GlyphVerb::Register; break;
        case 'c': command.verb = GlyphVerb::Clear; break;
        default: return std::unexpected(Error::InvalidFormat);
    }
    if (command.verb == GlyphVerb::Register) {
        // Searches from the end. A ';' is always found, because payload[1] is one.
        const auto last = std::find(payload.rbegin(), payload.rend(), ';');
        // Turns the reverse iterator into a forward index: in "r;cp=e000;AAAA" the last ';' is at
        // 9.
        const std::size_t index = static_cast<std::size_t>(payload.rend() - last) - 1;
        // Index 1 means only the verb's ';' exists, so "r;AAAA" has no data separator.
        if (index < 2) return std::unexpected(Error::InvalidFormat);
        command.dataStart = index;
    }
    // The support query reads nothing of its payload.
    if (command.verb != GlyphVerb::Support) command.payload = std::move(payload);
    return command;
}

std::string_view GlyphProtocolCommand::options() const {
    if (payload.size() < 2) return {};
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    // For "r;cp=e000;AAAA" this is substr(2, 7), which is "cp=e000".
    if (verb == GlyphVerb::Register) return text.substr(2, dataStart - 2);
    // Any further ';' stays in the options: "q;cp=e000;x" gives "cp=e000;x".
    return text.substr(2);
}

std::string_view GlyphProtocolCommand::data() const {
    if (verb != GlyphVerb::Register) return {};
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    return text.substr(dataStart + 1);
}

std::uint64_t ApcHandler::limitOf(std::uint8_t kind) const {
    // A clear bit means the configured field is ignored, whatever value it holds.
    if ((limitsSet & kind) == 0) return kind == kGraphics ? kDefaultGraphicsLimit : kDefaultGlyphLimit;
    return kind == kGraphics ? graphicsLimit : glyphLimit;
}

void ApcHandler::start() {
    reset();
    state_ = ApcState::Identify;
    identifierLength_ = 0;
}

void ApcHandler::reset() {
    graphics_.reset();
    // Swapped out rather than cleared, so that the memory goes too.
    std::vector<std::uint8_t>().swap(glyphPayload_);
}

void ApcHandler::fail(std::string_view what, Error error) {
    // The error is logged only here; in Ignore, the rest of the string and finish add nothing
    // more.
    kApcHandlerLog.warning("{}{}", what, error);
    reset();
    state_ = ApcState::Ignore;
}

void ApcHandler::identify(std::uint8_t byte) {
    // 'G' counts only as the very first byte, so "xGa=q" is stored as an identifier and later
    // ignored.
    if (identifierLength_ == 0 && byte == 'G') {
        if ((enabled & kGraphics) == 0) {
            state_ = ApcState::Ignore;
            return;
        }
        // The limit is read when the string is identified, so changing it mid-string affects only
        // later strings.
        graphics_.emplace(limitOf(kGraphics));
        state_ = ApcState::Graphics;
    } else if (byte == ';') {
        // This is an exact, case-sensitive match of the bytes before ';'. "25A1" and the empty
        // identifier of ";Ga=q" are both ignored.
        const bool glyph = std::string_view(identifier_.data(), identifierLength_) == "25a1";
        // A disabled kind is dropped without a warning.
        if (!glyph || (enabled & kGlyph) == 0) {
            state_ = ApcState::Ignore;
            return;
        }
        glyphPayloadLimit_ = limitOf(kGlyph);
        state_ = ApcState::Glyph;
    } else if (identifierLength_ < identifier_.size()) {
        identifier_[identifierLength_++] = static_cast<char>(byte);
    } else {
        // A fifth byte other than ';', as in "25a1x;s", drops the string.
        state_ = ApcState::Ignore;
    }
}

std::expected<void, Error> ApcHandler::appendGlyph(std::span<const std::uint8_t> bytes) {
    // The limit covers every byte after the identifier's ';', the verb included.
    return appendWithinLimit(glyphPayload_, bytes, glyphPayloadLimit_);
}

void ApcHandler::putByte(std::uint8_t byte) {
    switch (state_) {
        case ApcState::Inactive:
        case ApcState::Ignore: return;
        case ApcState::Identify: identify(byte); return;
        case ApcState::Graphics:
            if (auto fed = graphics_->feedByte(byte); !fed) fail(kGraphicsError, fed.error());
            return;
        case ApcState::Glyph:
            if (auto appended = appendGlyph(std::span(&byte, 1)); !appended) fail(kGlyphError, appended.error());
            return;
    }
}

void ApcHandler::feed(std::span<const std::uint8_t> bytes) {
    // Only identification consumes a single byte and goes round the loop again; every other state
    // takes the rest of the run and returns.
    while (!bytes.empty()) {
        switch (state_) {
            case ApcState::Inactive:
            case ApcState::Ignore: return;
            case ApcState::Identify:
                identify(bytes.front());
                bytes = bytes.subspan(1);
                break;
            case ApcState::Graphics:
                // Control data goes byte by byte, the payload in one piece.
                while (!bytes.empty() && graphics_->parseState() != GraphicsParseState::Payload) {
                    if (auto fed = graphics_->feedByte(bytes.front()); !fed) {
                        fail(kGraphicsError, fed.error());
                        return;
                    }
                    bytes = bytes.subspan(1);
                }
                if (bytes.empty()) return;
                // The loop reaches here only after the parser reports Payload, so the whole
                // remainder goes in as payload in one call.
                if (auto appended = graphics_->appendPayload(bytes); !appended) fail(kGraphicsError, appended.error());
                return;
            case ApcState::Glyph:
                if (auto appended = appendGlyph(bytes); !appended) fail(kGlyphError, appended.error());
                return;
        }
    }
}

std::optional<ApcCommand> ApcHandler::finish() {
    std::optional<ApcCommand> result;
    // Only Graphics and Glyph can yield a command. A string left in Identify, such as "25a1"
    // without ';', gives none and no warning.
    if (state_ == ApcState::Graphics) {
        auto command = graphics_->build();
        if (command) {
            result = ApcCommand{std::move(*command)};
        } else {
            kApcHandlerLog.warning("{}{}", kGraphicsError, command.error());
        }
    } else if (state_ == ApcState::Glyph) {
        // exchange moves the buffer out and leaves glyphPayload_ empty.
        auto command = GlyphProtocolCommand::fromPayload(std::exchange(glyphPayload_, {}));
        if (command) {
            result = ApcCommand{std::move(*command)};
        } else {
            kApcHandlerLog.warning("{}{}", kGlyphError, command.error());
        }
    }
    reset();
    state_ = ApcState::Inactive;
    identifierLength_ = 0;
    return result;
}

}  // namespace vessa
