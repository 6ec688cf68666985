#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "screen/page_memory.h"
#include "stream/osc/osc_command.h"

namespace vessa {

// Where the recognition of an OSC number stands, named after the digits read so far. Only
// numbers that lead to a command we know (or to a longer one) have a state; any other digit
// makes the string `invalid`.
enum class OscParserState : std::uint8_t {
    start, invalid,
    osc_0, osc_1, osc_2, osc_3, osc_4, osc_5, osc_6, osc_7, osc_8, osc_9,
    osc_30, osc_300, osc_3008,
    osc_10, osc_11, osc_12, osc_13, osc_14, osc_15, osc_16, osc_17, osc_18, osc_19,
    osc_21, osc_22, osc_52, osc_55, osc_66, osc_72, osc_77, osc_99,
    osc_104, osc_110, osc_111, osc_112, osc_113, osc_114, osc_115, osc_116, osc_117, osc_118, osc_119,
    osc_133, osc_552, osc_777, osc_1337, osc_5522,
};

// "start", "invalid" or the digits: what log lines show.
std::string_view oscParserStateName(OscParserState state);

// Turns the bytes of one OSC string into one `OscCommand`. The number before the first ';' is
// recognised as it arrives; the payload after it is kept in a 2,048-byte buffer inside the
// parser or, for the commands that carry bulk data (52, 66, 72, 99, 5522) and when an allocator
// was given, in a heap buffer that doubles up to `max_bytes`. A payload over its limit loses the
// whole command. Texts in the command are views into the payload, NUL-terminated in place.
class OscParser {
  public:
    static constexpr std::size_t kFixedCapacity = 2048;
    // The bulk payload limit every terminal's stream is given: room for an 8 MiB clipboard.
    static constexpr std::size_t kTerminalMaxBytes = 8'388'608;

    OscParser() = default;
    ~OscParser() { reset(); }
    OscParser(const OscParser&) = delete;
    OscParser& operator=(const OscParser&) = delete;

    // Set by the stream's creator, for the parser's whole life: the terminal's allocator and the
    // bulk payload limit. Without an allocator the colour commands are refused and bulk
    // payloads stay within the fixed buffer.
    PageMemory* alloc = nullptr;
    std::size_t max_bytes = 0;

    // Frees what the last string and command hold and starts a new string.
    void reset();
    void next(std::uint8_t byte);
    // The same as `next` for each byte, with the payload appended in one piece. The bytes are
    // string data (none below 0x20).
    void nextSlice(std::span<const std::uint8_t> bytes);
    // Ends the string; `terminator` is the byte that ended it (BEL gives `bel`, anything else
    // `st`). Returns the command, valid until the next reset, or nothing.
    const OscCommand* end(std::optional<std::uint8_t> terminator);

    OscParserState state() const { return state_; }
    bool capturing() const { return capturing_; }
    bool growable() const { return growable_; }
    std::size_t limit() const { return limit_; }
    std::size_t capacity() const { return capacity_; }
    // The payload bytes collected so far.
    std::span<const char> payload() const { return {data(), fill_}; }

  private:
    char* data() const { return growable_ ? heap_ : const_cast<char*>(fixed_storage_.data()); }
    void startPayload();
    bool grow();
    // Appends the NUL after the payload; false when there is no room for it.
    bool terminateText();
    std::optional<OscCommand> dispatch(OscTerminator terminator);
    void releaseHeap();
    std::optional<OscCommand> colorOperation(std::string_view payload, OscTerminator terminator);
    std::optional<OscCommand> kittyColorProtocol(std::string_view payload, OscTerminator terminator);

    char* heap_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t fill_ = 0;
    bool growable_ = false;
    std::size_t limit_ = 0;
    bool capturing_ = false;
    OscCommand command_;
    osc::color::RequestList color_requests_;
    osc::kitty_color::RequestList kitty_color_requests_;
    OscParserState state_ = OscParserState::start;
    std::array<char, kFixedCapacity> fixed_storage_{};
};

}  // namespace vessa

template <>
struct fmt::formatter<vessa::OscParserState> : fmt::formatter<std::string_view> {
    auto format(vessa::OscParserState state, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(vessa::oscParserStateName(state), ctx);
    }
};
