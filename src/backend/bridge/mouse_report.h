#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace wendlow::backend::bridge {

// One SGR mouse report, ESC "[<" b ";" x ";" y followed by "M" (press or motion) or "m" (release).
struct MouseReport {
    enum class Kind : std::uint8_t {
        Press = 0,
        Release = 1,
        Drag = 2,
        Motion = 3,
        WheelUp = 4,
        WheelDown = 5,
        WheelLeft = 6,
        WheelRight = 7,
    };
    // The server's numbering, which differs from the report's low bits (middle and right swap).
    enum class Button : std::uint8_t { Left = 0, Right = 1, Middle = 2 };

    Kind kind = Kind::Press;
    Button button = Button::Left;  // meaningful for Press, Release and Drag
    std::uint16_t column = 0;      // from 0
    std::uint16_t row = 0;         // from 0
    std::uint8_t modifiers = 0;    // 1 shift, 2 alt, 4 control

    bool operator==(const MouseReport&) const = default;

    // The report, or none when the text is not exactly one valid SGR mouse report.
    static std::optional<MouseReport> parse(std::string_view text);
};

}  // namespace wendlow::backend::bridge
