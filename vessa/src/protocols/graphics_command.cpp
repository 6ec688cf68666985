/*
 * Turns the control data and payload of a graphics command into a `GraphicsCommand`.
 * `GraphicsCommandParser::feedByte` runs a small state machine over the bytes. Single-letter keys
 * and their values are stored in a `GraphicsKeys` table with a presence bitmask until ';' starts
 * the payload, which is then appended up to a limit. `build` runs once at the end: it stores any
 * pending value, takes the action from key a, builds the matching control record from the stored
 * keys and decodes the base64 payload in place. Absent keys read as 0, so each builder's defaults
 * are zeros except where it tests `has`.
 */
#include "protocols/graphics_command.h"

#include <new>
#include <string_view>

#include "os/log.h"
#include "protocols/payload_limit.h"
#include "os/integer_text.h"
#include "vessa/simd.h"

namespace vessa {

namespace {

constexpr LogScope kGraphicsLog{"kitty_gfx"};

bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

std::optional<std::size_t> GraphicsKeys::slot(std::uint8_t key) {
    // Letters map to 52 slots: 'a'–'z' to 0–25 and 'A'–'Z' to 26–51, so 'T' is 26 + 19 = 45. Any
    // other byte has no slot.
    if (key >= 'a' && key <= 'z') return key - 'a';
    if (key >= 'A' && key <= 'Z') return 26 + (key - 'A');
    return std::nullopt;
}

bool GraphicsKeys::has(char key) const {
    const auto index = slot(static_cast<std::uint8_t>(key));
    // The presence bit tells a key set to 0 apart from a missing one.
    return index && (present >> *index & 1) != 0;
}

// Absent keys read as 0, so callers that must tell the two apart call has first.
std::uint32_t GraphicsKeys::get(char key) const { return has(key) ? values[*slot(static_cast<std::uint8_t>(key))] : 0; }

// index comes from slot, so it is below 52 and fits the 64-bit mask.
void GraphicsKeys::set(std::size_t index, std::uint32_t value) {
    values[index] = value;
    present |= std::uint64_t{1} << index;
}

// Only these three variants carry transmission data; any other control gives null.
const GraphicsTransmission* GraphicsCommand::transmission() const {
    if (const auto* transmission = std::get_if<GraphicsTransmission>(&control)) return transmission;
    if (const auto* both = std::get_if<GraphicsTransmitAndDisplay>(&control)) return &both->transmission;
    if (const auto* frame = std::get_if<GraphicsAnimationFrame>(&control)) return &frame->transmission;
    return nullptr;
}

const GraphicsDisplay* GraphicsCommand::display() const {
    if (const auto* display = std::get_if<GraphicsDisplay>(&control)) return display;
    if (const auto* both = std::get_if<GraphicsTransmitAndDisplay>(&control)) return &both->display;
    return nullptr;
}

std::expected<GraphicsTransmission, Error> GraphicsCommand::buildTransmission(const GraphicsKeys& keys) {
    GraphicsTransmission result;
    result.width = keys.get('s');
    result.height = keys.get('v');
    result.size = keys.get('S');
    result.offset = keys.get('O');
    result.imageId = keys.get('i');
    result.imageNumber = keys.get('I');
    result.placementId = keys.get('p');
    result.keyN = keys.get('N');
    // An absent f reads as 0 and means RGBA, the same as 32. An unknown format does not fail the
    // build; it is flagged in formatUnsupported instead.
    switch (keys.get('f')) {
        case 0:
        case 32: result.format = GraphicsTransmission::Format::Rgba; break;
        case 24: result.format = GraphicsTransmission::Format::Rgb; break;
        case 100: result.format = GraphicsTransmission::Format::Png; break;
        default: result.formatUnsupported = true; break;
    }
    if (keys.has('t')) {
        // storeValue keeps a lone letter as its character code, so t=f compares equal to 'f'.
        switch (keys.get('t')) {
            case 'd': result.medium = GraphicsTransmission::Medium::Direct; break;
            case 'f': result.medium = GraphicsTransmission::Medium::File; break;
            case 't': result.medium = GraphicsTransmission::Medium::TemporaryFile; break;
            case 's': result.medium = GraphicsTransmission::Medium::SharedMemory; break;
            default: return std::unexpected(Error::InvalidFormat);
        }
    }
    if (keys.has('o')) {
        // Only o=z is accepted. Any other present value fails, while an absent o leaves the
        // default compression.
        if (keys.get('o') != 'z') return std::unexpected(Error::InvalidFormat);
        result.compression = GraphicsTransmission::Compression::Zlib;
    }
    // m marks more chunks only for direct transmissions; for any other medium it is ignored.
    result.moreChunks = result.medium == GraphicsTransmission::Medium::Direct && keys.get('m') != 0;
    return result;
}

GraphicsDisplay GraphicsCommand::buildDisplay(const GraphicsKeys& keys) {
    GraphicsDisplay result;
    result.imageId = keys.get('i');
    result.imageNumber = keys.get('I');
    result.placementId = keys.get('p');
    result.sourceX = keys.get('x');
    result.sourceY = keys.get('y');
    result.sourceWidth = keys.get('w');
    result.sourceHeight = keys.get('h');
    result.cellOffsetX = keys.get('X');
    result.cellOffsetY = keys.get('Y');
    result.columns = keys.get('c');
    result.rows = keys.get('r');
    result.parentImageId = keys.get('P');
    result.parentPlacementId = keys.get('Q');
    result.parentOffsetH = keys.getSigned('H');
    result.parentOffsetV = keys.getSigned('V');
    result.z = keys.getSigned('z');
    // C counts only when it is exactly 1, while U counts for any non-zero value.
    result.suppressCursorMove = keys.get('C') == 1;
    result.virtualPlacement = keys.get('U') != 0;
    return result;
}

namespace {

std::expected<GraphicsDelete, Error> buildDelete(const GraphicsKeys& keys) {
    GraphicsDelete result;
    result.imageId = keys.get('i');
    result.imageNumber = keys.get('I');
    result.placementId = keys.get('p');
    const std::uint32_t letter = keys.has('d') ? keys.get('d') : 'a';
    const bool upper = letter >= 'A' && letter <= 'Z';
    result.deleteData = upper;
    switch (upper ? letter - 'A' + 'a' : letter) {
        case 'a': result.selector = GraphicsDelete::All{}; break;
        case 'i': result.selector = GraphicsDelete::ById{keys.get('i'), keys.get('p')}; break;
        case 'n': result.selector = GraphicsDelete::ByNumber{keys.get('I'), keys.get('p')}; break;
        case 'c': result.selector = GraphicsDelete::AtCursor{}; break;
        case 'f':
            result.selector = GraphicsDelete::AnimationFrames{keys.get('i'), keys.get('I'), keys.get('r')};
            break;
        case 'p': result.selector = GraphicsDelete::AtCell{keys.get('x'), keys.get('y')}; break;
        case 'q': result.selector = GraphicsDelete::AtCellZ{keys.get('x'), keys.get('y'), keys.getSigned('z')}; break;
        case 'r': result.selector = GraphicsDelete::IdRange{keys.get('x'), keys.get('y')}; break;
        case 'x': result.selector = GraphicsDelete::Column{keys.get('x')}; break;
        case 'y': result.selector = GraphicsDelete::Row{keys.get('y')}; break;
        case 'z': result.selector = GraphicsDelete::ZIndex{keys.getSigned('z')}; break;
        // An unknown selector letter fails the whole command.
        default: return std::unexpected(Error::InvalidFormat);
    }
    return result;
}

std::expected<GraphicsCommand::Control, Error> buildControl(GraphicsAction action, const GraphicsKeys& keys) {
    switch (action) {
        case GraphicsAction::Query:
        // A query reads the same keys as a transmit.
        case GraphicsAction::Transmit: return GraphicsCommand::buildTransmission(keys);
        case GraphicsAction::TransmitAndDisplay: {
            auto transmission = GraphicsCommand::buildTransmission(keys);
            if (!transmission) return std::unexpected(transmission.error());
            return GraphicsTransmitAndDisplay{*transmission, GraphicsCommand::buildDisplay(keys)};
        }
        case GraphicsAction::Display: return GraphicsCommand::buildDisplay(keys);
        case GraphicsAction::Delete: return buildDelete(keys);
        case GraphicsAction::AnimationFrame: {
            auto transmission = GraphicsCommand::buildTransmission(keys);
            if (!transmission) return std::unexpected(transmission.error());
            GraphicsAnimationFrame frame;
            frame.transmission = *transmission;
            frame.x = keys.get('x');
            frame.y = keys.get('y');
            frame.baseFrame = keys.get('c');
            frame.editFrame = keys.get('r');
            frame.gap = keys.getSigned('z');
            frame.background = keys.get('Y');
            frame.overwrite = keys.get('X') == 1;
            return frame;
        }
        case GraphicsAction::AnimationControl: {
            GraphicsAnimationControl control;
            control.imageId = keys.get('i');
            control.imageNumber = keys.get('I');
            control.placementId = keys.get('p');
            control.frame = keys.get('r');
            control.gap = keys.getSigned('z');
            control.currentFrame = keys.get('c');
            control.loops = keys.get('v');
            // States above 3 fall back to 0.
            control.state = keys.get('s') <= 3 ? static_cast<std::uint8_t>(keys.get('s')) : 0;
            return control;
        }
        case GraphicsAction::Compose: {
            GraphicsCompose compose;
            compose.imageId = keys.get('i');
            compose.imageNumber = keys.get('I');
            compose.placementId = keys.get('p');
            compose.destFrame = keys.get('c');
            compose.sourceFrame = keys.get('r');
            compose.destX = keys.get('x');
            compose.destY = keys.get('y');
            compose.width = keys.get('w');
            compose.height = keys.get('h');
            compose.sourceX = keys.get('X');
            compose.sourceY = keys.get('Y');
            // Any non-zero C becomes 1.
            compose.overwrite = keys.get('C') != 0 ? 1 : 0;
            return compose;
        }
    }
    return std::unexpected(Error::InvalidFormat);
}

std::expected<GraphicsAction, Error> actionOf(const GraphicsKeys& keys) {
    // Without a, the command is a transmit.
    if (!keys.has('a')) return GraphicsAction::Transmit;
    switch (keys.get('a')) {
        case 'q': return GraphicsAction::Query;
        case 't': return GraphicsAction::Transmit;
        case 'T': return GraphicsAction::TransmitAndDisplay;
        case 'p': return GraphicsAction::Display;
        case 'd': return GraphicsAction::Delete;
        case 'f': return GraphicsAction::AnimationFrame;
        case 'a': return GraphicsAction::AnimationControl;
        case 'c': return GraphicsAction::Compose;
        default: return std::unexpected(Error::InvalidFormat);
    }
}

}  // namespace

// When the buffer is full, the byte is dropped, the pending text is discarded and the parser
// switches to `ignoring`. An over-long key or value is thus skipped, not truncated.
void GraphicsCommandParser::appendPending(std::uint8_t byte, GraphicsParseState ignoring) {
    if (pendingLength_ == pending_.size()) {
        pendingLength_ = 0;
        state_ = ignoring;
        return;
    }
    pending_[pendingLength_++] = static_cast<char>(byte);
}

std::expected<void, Error> GraphicsCommandParser::feedByte(std::uint8_t byte) {
    using S = GraphicsParseState;
    switch (state_) {
        case S::Key:
            // ';' ends the control data, and a key with no '=' before it is never stored.
            if (byte == ';') {
                state_ = S::Payload;
            } else if (byte == '=') {
                // Only a single character before '=' makes a key; an empty or longer name sends
                // its value to ValueIgnore.
                if (pendingLength_ == 1) {
                    currentKey_ = static_cast<std::uint8_t>(pending_[0]);
                    state_ = S::Value;
                } else {
                    state_ = S::ValueIgnore;
                }
                pendingLength_ = 0;
            } else {
                appendPending(byte, S::KeyIgnore);
            }
            return {};
        case S::KeyIgnore:
            if (byte == '=') state_ = S::ValueIgnore;
            return {};
        case S::Value:
            // ';' stores the value and starts the payload, while ',' stores it and starts the next
            // key.
            if (byte == ';') return storeValue(S::Payload);
            if (byte == ',') return storeValue(S::Key);
            appendPending(byte, S::ValueIgnore);
            return {};
        case S::ValueIgnore:
            if (byte == ';') state_ = S::Payload;
            if (byte == ',') state_ = S::KeyIgnore;
            return {};
        // Payload is never left, so every later byte, including ';' and ',', belongs to the
        // payload.
        case S::Payload: return appendPayload(std::span(&byte, 1));
    }
    return {};
}

std::expected<void, Error> GraphicsCommandParser::appendPayload(std::span<const std::uint8_t> bytes) {
    return appendWithinLimit(payload_, bytes, payloadLimit_);
}

std::expected<void, Error> GraphicsCommandParser::storeValue(GraphicsParseState next) {
    // The state advances before parsing, so a value that fails to parse still leaves the parser
    // past it.
    state_ = next;
    std::uint32_t value = 0;
    const std::string_view text(pending_.data(), pendingLength_);
    // Any single non-digit is taken as its character code, whatever the key, so z=a stores 97.
    if (text.size() == 1 && !isDigit(static_cast<std::uint8_t>(text[0]))) {
        // A lone letter is its own code, so a=T stores 84.
        value = static_cast<std::uint8_t>(text[0]);
    } else if (currentKey_ == 'H' || currentKey_ == 'V' || currentKey_ == 'z') {
        const auto parsed = parseInteger<std::int32_t>(text, IntegerBase::Decimal);
        if (!parsed) return std::unexpected(parsed.error());
        value = static_cast<std::uint32_t>(*parsed);
    } else {
        const auto parsed = parseInteger<std::uint32_t>(text, IntegerBase::Decimal);
        if (!parsed) return std::unexpected(parsed.error());
        value = *parsed;
    }
    // A key byte that is not a letter has no slot, so its value is dropped.
    if (const auto index = GraphicsKeys::slot(currentKey_)) keys_.set(*index, value);
    pendingLength_ = 0;
    return {};
}

std::expected<GraphicsCommand, Error> GraphicsCommandParser::build() {
    switch (state_) {
        // Ending while a key is being read, as after "a=t,", fails the command.
        case GraphicsParseState::Key:
        case GraphicsParseState::KeyIgnore: return std::unexpected(Error::InvalidFormat);
        case GraphicsParseState::Value:
            // A value still pending when the data ends, as in "a=q" with no ';', is stored now.
            if (auto stored = storeValue(GraphicsParseState::Payload); !stored) return std::unexpected(stored.error());
            break;
        case GraphicsParseState::ValueIgnore:
        case GraphicsParseState::Payload: break;
    }
    const auto action = actionOf(keys_);
    if (!action) return std::unexpected(action.error());
    auto control = buildControl(*action, keys_);
    if (!control) return std::unexpected(control.error());

    GraphicsCommand command{.payload = {}, .control = std::move(*control), .action = *action, .quiet = 0};
    const std::uint32_t quiet = keys_.get('q');
    // q=0 and q=1 keep their value, and every larger value becomes 2.
    command.quiet = quiet == 0 ? 0 : quiet == 1 ? 1 : 2;
    if (!payload_.empty()) {
        // Decoding in place writes behind the read position, so the text never needs a second buffer.
        char* text = reinterpret_cast<char*>(payload_.data());
        const std::ptrdiff_t decoded = vessa_simd_base64_decode(text, payload_.size(), text);
        if (decoded < 0) {
            kGraphicsLog.warning("failed to decode base64 payload data: {}", Error::Base64Invalid);
            // An undecodable payload is discarded so the parser holds no leftover data.
            payload_ = {};
            return std::unexpected(Error::InvalidData);
        }
        // Decoded data is shorter than its text, so the buffer is cut to the decoded length.
        payload_.resize(static_cast<std::size_t>(decoded));
        command.payload = std::move(payload_);
        // A moved-from vector is left in an unspecified state, so it is reset to empty explicitly.
        payload_ = {};
    }
    return command;
}

}  // namespace vessa
