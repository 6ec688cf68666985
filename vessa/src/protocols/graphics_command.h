#pragma once
// Graphics commands: key=value control data with single-letter keys, then an optional base64
// payload. `GraphicsCommandParser` takes the bytes of one APC string after its leading 'G' and,
// at the string's end, builds one `GraphicsCommand` or names the error.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "os/errors.h"
#include "protocols/graphics_response.h"
#include "screen/image_delete.h"
#include "screen/image_display.h"

namespace vessa {

class TerminalState;

// The values of the 52 single-letter keys: 'a'-'z' in slots 0-25, 'A'-'Z' in 26-51. A signed
// key keeps the two's-complement bits of its value.
struct GraphicsKeys {
    std::uint64_t present = 0;
    std::array<std::uint32_t, 52> values{};

    // The slot of a letter, or none for any other byte.
    static std::optional<std::size_t> slot(std::uint8_t key);
    bool has(char key) const;
    // 0 when absent.
    std::uint32_t get(char key) const;
    std::int32_t getSigned(char key) const { return static_cast<std::int32_t>(get(key)); }
    void set(std::size_t slot, std::uint32_t value);
};

enum class GraphicsAction : std::uint8_t {
    Query = 0,
    Transmit = 1,
    TransmitAndDisplay = 2,
    Display = 3,
    Delete = 4,
    AnimationFrame = 5,
    AnimationControl = 6,
    Compose = 7,
};

struct GraphicsTransmission {
    enum class Format : std::uint8_t { Rgb = 0, Rgba = 1, Png = 2 };
    enum class Medium : std::uint8_t { Direct = 0, File = 1, TemporaryFile = 2, SharedMemory = 3 };
    enum class Compression : std::uint8_t { None = 0, Zlib = 1 };

    std::uint32_t width = 0;        // s
    std::uint32_t height = 0;       // v
    std::uint32_t size = 0;         // S
    std::uint32_t offset = 0;       // O
    std::uint32_t imageId = 0;      // i
    std::uint32_t imageNumber = 0;  // I
    std::uint32_t placementId = 0;  // p
    std::uint32_t keyN = 0;         // N
    Format format = Format::Rgba;
    // f named a format we do not know; `format` then reads rgba and loading fails.
    bool formatUnsupported = false;
    Medium medium = Medium::Direct;
    Compression compression = Compression::None;
    // m != 0, read only for the direct medium.
    bool moreChunks = false;

    bool operator==(const GraphicsTransmission&) const = default;
};

struct GraphicsAnimationFrame {
    GraphicsTransmission transmission;
    std::uint32_t x = 0;          // x
    std::uint32_t y = 0;          // y
    std::uint32_t baseFrame = 0;  // c
    std::uint32_t editFrame = 0;  // r
    std::int32_t gap = 0;         // z
    std::uint32_t background = 0;  // Y
    // X == 1: the data replaces the base frame's pixels instead of being blended over them.
    bool overwrite = false;
};

struct GraphicsAnimationControl {
    std::uint32_t imageId = 0;       // i
    std::uint32_t imageNumber = 0;   // I
    std::uint32_t placementId = 0;   // p
    std::uint32_t frame = 0;         // r
    std::int32_t gap = 0;            // z
    std::uint32_t currentFrame = 0;  // c
    std::uint32_t loops = 0;         // v
    // s when at most 3, else 0.
    std::uint8_t state = 0;
};

struct GraphicsCompose {
    std::uint32_t imageId = 0;      // i
    std::uint32_t imageNumber = 0;  // I
    std::uint32_t placementId = 0;  // p
    std::uint32_t destFrame = 0;    // c
    std::uint32_t sourceFrame = 0;  // r
    std::uint32_t destX = 0;        // x
    std::uint32_t destY = 0;        // y
    std::uint32_t width = 0;        // w
    std::uint32_t height = 0;       // h
    std::uint32_t sourceX = 0;      // X
    std::uint32_t sourceY = 0;      // Y
    // 1 when C != 0: the source rectangle replaces the destination pixels.
    std::uint32_t overwrite = 0;
};

struct GraphicsTransmitAndDisplay {
    GraphicsTransmission transmission;
    GraphicsDisplay display;
};

// The terminal-state lock that the caller of a graphics command holds, if any. The command's slow
// steps (reading a file or shared-memory object, inflating, decoding) run between `release` and
// `reacquire`, so that the surface's other threads (keys, focus, drawing) reach the terminal
// meanwhile instead of waiting seconds for one image. The parse is paused at the command, so nothing
// of the stream moves on; what the other threads may change (a resize, an erase, a new limit) is
// read again after the step.
class HeldTerminalLock {
  public:
    virtual void release() = 0;
    virtual void reacquire() = 0;

  protected:
    ~HeldTerminalLock() = default;
};

// Runs `step` with `held` released, or straight away when there is none.
template <typename Step>
auto whileReleased(HeldTerminalLock* held, Step&& step) {
    if (held == nullptr) return step();
    struct Reacquire {
        HeldTerminalLock* held;
        ~Reacquire() { held->reacquire(); }
    };
    held->release();
    const Reacquire reacquire{held};
    return step();
}

struct GraphicsCommand {
    // The query and transmit actions carry a transmission.
    using Control = std::variant<GraphicsTransmission, GraphicsTransmitAndDisplay, GraphicsDisplay, GraphicsDelete,
                                 GraphicsAnimationFrame, GraphicsAnimationControl, GraphicsCompose>;

    // Decoded; empty, without allocation, when none was sent.
    std::vector<std::uint8_t> payload;
    Control control;
    GraphicsAction action = GraphicsAction::Transmit;
    // 0, 1 or 2.
    std::uint8_t quiet = 0;

    // The transmission of the query, transmit, transmit-and-display and animation-frame actions.
    const GraphicsTransmission* transmission() const;
    // The display part of the display and transmit-and-display actions.
    const GraphicsDisplay* display() const;

    // InvalidFormat when t or o names no known value.
    static std::expected<GraphicsTransmission, Error> buildTransmission(const GraphicsKeys& keys);
    static GraphicsDisplay buildDisplay(const GraphicsKeys& keys);

    // Runs the command against the active screen's image store; the reply the program is owed
    // under the quiet rules, if any. The command itself is only read.
    std::optional<GraphicsResponse> execute(TerminalState& terminal, HeldTerminalLock* held = nullptr) const;
};

enum class GraphicsParseState : std::uint8_t { Key = 0, KeyIgnore = 1, Value = 2, ValueIgnore = 3, Payload = 4 };

class GraphicsCommandParser {
  public:
    // The payload never holds more than `payloadLimit` bytes of base64 text.
    explicit GraphicsCommandParser(std::uint64_t payloadLimit) : payloadLimit_(payloadLimit) {}

    // One step of the control-data state machine, or one payload byte.
    std::expected<void, Error> feedByte(std::uint8_t byte);
    // Payload bytes in one piece: one capacity check and one copy. Only in the payload state.
    std::expected<void, Error> appendPayload(std::span<const std::uint8_t> bytes);
    // Finishes the pending value and moves to `next`.
    std::expected<void, Error> storeValue(GraphicsParseState next);
    // At the end of the string: the command, which takes the payload, or the error that
    // rejects the string.
    std::expected<GraphicsCommand, Error> build();

    GraphicsParseState parseState() const { return state_; }
    const GraphicsKeys& keys() const { return keys_; }
    std::size_t payloadSize() const { return payload_.size(); }

  private:
    // Stores a byte of key or value text; past the 11th the text is dropped and `ignoring` entered.
    void appendPending(std::uint8_t byte, GraphicsParseState ignoring);

    GraphicsKeys keys_;
    std::vector<std::uint8_t> payload_;
    std::uint64_t payloadLimit_;
    // Enough for any 32-bit decimal number with its sign.
    std::array<char, 11> pending_{};
    std::uint8_t pendingLength_ = 0;
    std::uint8_t currentKey_ = 0;
    GraphicsParseState state_ = GraphicsParseState::Key;
};

}  // namespace vessa
