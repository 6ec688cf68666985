/*
 * Keeps the state of a left-click series in MouseState: whether a new press continues it, counting
 * up to a triple click, starting it at a pin, and forgetting it. The series' pin belongs to a
 * screen's page list, so leftClickPinOwner confirms that the recorded screen is still one of the
 * terminal's and still tracks that exact pin before the pin is reused or untracked.
 * startClickSeries and countClick write the time, count and position that continuesClickSeries
 * reads; resetClickSeries clears all of them.
 */
#include "surface/click_series.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "screen/screen.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace {

// The screen whose page list still tracks the series' pin.
Screen* leftClickPinOwner(const MouseState& mouse, TerminalState& terminal) {
    if (mouse.leftClickPin == nullptr) return nullptr;
    // Only the screen the pin was tracked on is considered, and only while its page list still
    // holds that exact pointer; a reset screen no longer does.
    for (ScreenKey key : kScreenKeys) {
        TerminalScreen* screen = terminal.screenFor(key);
        if (screen == nullptr || screen->screen.get() != mouse.leftClickPinScreen) continue;
        const auto& pins = screen->screen->pages().trackedPins();
        if (std::find(pins.begin(), pins.end(), mouse.leftClickPin) != pins.end()) return screen->screen.get();
    }
    return nullptr;
}

}  // namespace

Pin* heldLeftClickPin(const MouseState& mouse, TerminalState& terminal) {
    return leftClickPinOwner(mouse, terminal) != nullptr ? mouse.leftClickPin : nullptr;
}

bool continuesClickSeries(const MouseState& mouse, const ClickPress& press) {
    // No time or a zero count means there is no press to continue.
    if (!mouse.leftClickTime || mouse.leftClickCount == 0) return false;
    // A failed clock reads 0, which is before any positive last time, so it starts a new series.
    if (press.now < *mouse.leftClickTime) return false;
    // Computed in 128 bits: max minus min of int64 is 2^64 - 1, which overflows int64 but fits
    // uint64 after the clamp.
    const __int128 elapsed = static_cast<__int128>(press.now) - *mouse.leftClickTime;
    const auto clamped = static_cast<std::uint64_t>(std::min<__int128>(elapsed, std::numeric_limits<std::uint64_t>::max()));
    // A press exactly one interval later still continues.
    if (clamped > press.interval) return false;
    // Measured from the series' first press, since countClick does not move the position.
    const double distance = std::hypot(press.x - mouse.leftClickX, press.y - mouse.leftClickY);
    // A NaN distance is not within the cell width either.
    if (!(distance <= press.cellWidth)) return false;
    return mouse.leftClickScreen == press.screen;
}

void countClick(MouseState& mouse, const ClickPress& press) {
    // The time moves to this press, so the interval counts from the latest press while the
    // distance counts from the first.
    mouse.leftClickTime = press.now;
    mouse.moved = false;
    mouse.selectionScroll = SelectionScrollDirection::none;
    // Capped at 3: a fourth click keeps count 3 and again picks line or command output.
    mouse.leftClickCount = static_cast<std::uint8_t>(std::min(mouse.leftClickCount + 1, 3));
    if (mouse.leftClickCount == 2) {
        mouse.leftClickGranularity = ClickGranularity::word;
    } else if (mouse.leftClickCount == 3) {
        mouse.leftClickGranularity = press.super ? ClickGranularity::command_output : ClickGranularity::line;
    }
}

std::expected<void, Error> startClickSeries(MouseState& mouse, TerminalState& terminal, const Pin& pin,
                                            const ClickPress& press) {
    Screen& screen = terminal.screen();
    Screen* owner = leftClickPinOwner(mouse, terminal);
    // The pin is already tracked on the active screen, so it is overwritten in place without
    // tracking a second one.
    if (owner == &screen) {
        *mouse.leftClickPin = pin;
    } else {
        // The old pin leaves its owner's list; both fields are cleared first so that a failed
        // track leaves no stale pin behind.
        if (owner != nullptr) owner->pages().untrackPin(mouse.leftClickPin);
        mouse.leftClickPin = nullptr;
        mouse.leftClickPinScreen = nullptr;
        Pin* tracked = screen.pages().trackPin(pin);
        if (tracked == nullptr) return std::unexpected(Error::OutOfMemory);
        mouse.leftClickPin = tracked;
        mouse.leftClickPinScreen = &screen;
    }
    mouse.leftClickScreen = press.screen;
    mouse.leftClickCount = 1;
    mouse.leftClickGranularity = ClickGranularity::cell;
    mouse.leftClickX = press.x;
    mouse.leftClickY = press.y;
    mouse.leftClickTime = press.now;
    mouse.moved = false;
    mouse.selectionScroll = SelectionScrollDirection::none;
    return {};
}

// The pin is untracked only when an owner still holds it, so a pin already dropped by a reset
// screen is not untracked again.
void resetClickSeries(MouseState& mouse, TerminalState& terminal) {
    mouse.leftClickTime.reset();
    mouse.leftClickCount = 0;
    mouse.leftClickGranularity = ClickGranularity::cell;
    mouse.moved = false;
    mouse.selectionScroll = SelectionScrollDirection::none;
    if (Screen* owner = leftClickPinOwner(mouse, terminal)) owner->pages().untrackPin(mouse.leftClickPin);
    mouse.leftClickPin = nullptr;
    mouse.leftClickPinScreen = nullptr;
}

}  // namespace vessa
