#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "terminal/terminal_state.h"

namespace vessa {

class Screen;
struct Pin;

// The buttons of the C interface's mouse events; wheel steps arrive as buttons 4 to 7.
enum class MouseButton : std::uint8_t {
    unknown = 0,
    left = 1,
    right = 2,
    middle = 3,
    four = 4,
    five = 5,
    six = 6,
    seven = 7,
    eight = 8,
    nine = 9,
    ten = 10,
};
inline constexpr std::size_t kMouseButtonCount = 11;

enum class MouseButtonState : std::uint32_t { released = 0, pressed = 1 };

// What a mouse event reports to the application.
enum class MouseAction : std::uint8_t { press = 0, release = 1, motion = 2 };

// The unit a click series selects.
enum class ClickGranularity : std::uint8_t { cell = 0, word = 1, line = 2, command_output = 3 };

// Where a drag past the grid's edge scrolls the selection.
enum class SelectionScrollDirection : std::uint8_t { none = 0, up = 1, down = 2 };

// The modifier bits the mouse handling keeps: shift, control, alt, super.
namespace mouse_mods {
inline constexpr std::uint16_t shift = 1;
inline constexpr std::uint16_t control = 2;
inline constexpr std::uint16_t alt = 4;
inline constexpr std::uint16_t super = 8;
inline constexpr std::uint16_t all = shift | control | alt | super;
}  // namespace mouse_mods

// A grid cell as the mouse code remembers it.
struct MouseCell {
    std::uint16_t column = 0;
    std::uint32_t row = 0;
    bool operator==(const MouseCell&) const = default;
};

// A surface's mouse state; written only on the host's thread.
struct MouseState {
    // Uptime nanoseconds of the last counted left press.
    std::optional<std::int64_t> leftClickTime;
    // The tracked pin of that press's cell, or null, and the screen it is tracked in.
    Pin* leftClickPin = nullptr;
    const Screen* leftClickPinScreen = nullptr;
    // Surface pixels of the first press of the current click series.
    double leftClickX = 0.0;
    double leftClickY = 0.0;
    ScreenKey leftClickScreen = ScreenKey::Primary;
    std::uint8_t leftClickCount = 0;
    ClickGranularity leftClickGranularity = ClickGranularity::cell;
    // The left button was released on another cell (or screen) than it was pressed on.
    bool moved = false;
    SelectionScrollDirection selectionScroll = SelectionScrollDirection::none;
    // Wheel amounts below one cell, in pixels, kept for the next event.
    double pendingScrollX = 0.0;
    double pendingScrollY = 0.0;
    std::array<MouseButtonState, kMouseButtonCount> buttons{};
    std::optional<MouseCell> lastReportedCell;
    std::optional<MouseCell> lastHoveredCell;
    std::uint16_t mods = 0;
    // The pointer is hidden (typing hides it).
    bool hidden = false;
    bool overLink = false;

    bool anyButtonPressed() const {
        for (MouseButtonState state : buttons) {
            if (state == MouseButtonState::pressed) return true;
        }
        return false;
    }
};

}  // namespace vessa
