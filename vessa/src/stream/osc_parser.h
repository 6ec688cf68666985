#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vessa {

// How an OSC string ended; a reply to an OSC request ends the same way.
enum class OscTerminator : std::uint8_t { st, bel };

// One parsed OSC string. Only the window title and icon commands are
// recognised so far; the text points into the parser and is valid until the
// next OSC string starts.
struct OscCommand {
    enum class Kind : std::uint8_t { invalid = 0, change_window_title = 1, change_window_icon = 2 };
    Kind kind = Kind::invalid;
    std::string_view text;
};

// Collects the bytes of one OSC string: the number before the first ';' is
// recognised as it arrives and the payload after it is kept, up to 2,048 bytes.
class OscParser {
public:
    static constexpr std::size_t kPayloadLimit = 2048;

    void reset();
    void next(std::uint8_t byte);
    // Ends the string at `terminator` (the byte that ended it) and returns the
    // command, or nullptr when the string is not a command we know.
    const OscCommand* end(std::uint8_t terminator);

private:
    enum class State : std::uint8_t { start, invalid, osc_0, osc_1, osc_2 };

    State state_ = State::start;
    bool capturing_ = false;
    std::size_t length_ = 0;
    OscCommand command_;
    std::array<char, kPayloadLimit> payload_{};
};

}  // namespace vessa
