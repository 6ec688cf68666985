/*
 * Converts scroll deltas into whole row and column steps. The steps are then reported to the
 * application as wheel buttons, sent as arrow keys on the alternate screen, or used to scroll the
 * viewport. accumulateScroll keeps sub-cell remainders in MouseState between calls.
 * Surface::mouseScroll computes steps before taking terminalMutex and holds it for every terminal
 * access after that.
 */
#include "surface/mouse_scroll.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "io/io_message.h"
#include "surface/surface.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace {

// No grid is taller or wider than this, so no single event needs more steps; the bound also keeps absurd
// host deltas from turning into billions of reports.
constexpr double kMostScrollSteps = 65535.0;

std::int64_t wholeSteps(double value) {
    // Truncates toward zero, then clamps: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<std::int64_t>(std::clamp(std::trunc(value), -kMostScrollSteps, kMostScrollSteps));
}

// Adds `amount` to `pending`; whole cells come out, the rest stays pending while it is below one cell.
std::int64_t takeWholeCells(double amount, double& pending, std::uint32_t cell) {
    const double total = amount + pending;
    const double size = static_cast<double>(cell);
    // Below one cell, or with a zero cell size, nothing is emitted and the sum is kept; a
    // non-finite sum is not stored.
    if (cell == 0 || std::fabs(total) < size) {
        if (std::isfinite(total)) pending = total;
        return 0;
    }
    const double cells = total / size;
    // cells is not truncated, so pending becomes total minus total, zero apart from rounding. With
    // cell 20, pending 15 and amount 30, the total 45 yields 2 steps, and the extra 5 is not
    // carried.
    pending = total - cells * size;
    return wholeSteps(cells);
}

}  // namespace

ScrollSteps accumulateScroll(MouseState& mouse, double dx, double dy, bool precise, std::uint32_t cellWidth,
                             std::uint32_t cellHeight, const MouseScrollMultiplier& multiplier) {
    // A delta that is no number at all would make the step count undefined.
    if (!std::isfinite(dx)) dx = 0.0;
    if (!std::isfinite(dy)) dy = 0.0;
    ScrollSteps steps;
    if (dy != 0.0) {
        double amount = 0.0;
        if (precise) {
            amount = dy * multiplier.precision;
        } else {
            // A discrete notch counts as at least one: dy 0.3 with cell height 20 and multiplier 1
            // becomes 20, one row.
            const double wheel = dy > 0.0 ? std::max(dy, 1.0) : std::min(dy, -1.0);
            amount = wheel * static_cast<double>(cellHeight) * multiplier.discrete;
        }
        steps.rows = takeWholeCells(amount, mouse.pendingScrollY, cellHeight);
    }
    if (dx != 0.0) {
        if (precise) {
            steps.columns = takeWholeCells(dx, mouse.pendingScrollX, cellWidth);
        } else {
            // Discrete horizontal scroll rounds dx directly, without a multiplier or a pending
            // remainder.
            steps.columns = wholeSteps(std::round(dx));
        }
    }
    return steps;
}

std::expected<void, Error> Surface::mouseScroll(double dx, double dy, int scrollMods) {
    // A scroll shows a hidden pointer again before anything else.
    if (mouse.hidden) {
        mouse.hidden = false;
        send(RuntimeActionTag::mouse_visibility, std::uint32_t{0});
    }
    // Runs before locking; it touches only mouse state and the given sizes.
    const ScrollSteps steps = accumulateScroll(mouse, dx, dy, (scrollMods & kScrollModsPrecise) != 0, size.cellWidth,
                                               size.cellHeight, config.mouse_scroll_multiplier);

    std::unique_lock lock(terminalMutex);
    const bool reporting = config.mouse_reporting;
    const bool applicationMode = terminal->flags.mouseEvent() != static_cast<std::uint8_t>(MouseEvent::None);
    const auto report = [&](bool force) {
        // Positive rows report button four and negative rows five; columns use six and seven; each
        // step is its own press report.
        const MouseButton vertical = steps.rows > 0 ? MouseButton::four : MouseButton::five;
        for (std::int64_t i = 0; i < std::abs(steps.rows); ++i) {
            reportMouseEvent(vertical, MouseAction::press, mouse.mods, force, cursorX, cursorY);
        }
        const MouseButton horizontal = steps.columns > 0 ? MouseButton::six : MouseButton::seven;
        for (std::int64_t i = 0; i < std::abs(steps.columns); ++i) {
            reportMouseEvent(horizontal, MouseAction::press, mouse.mods, force, cursorX, cursorY);
        }
    };

    // The selection is cleared whenever the scroll goes to the application, even with zero steps.
    if (reporting && (applicationMode || forcedScrollReporting)) {
        if (auto cleared = setSelection(std::nullopt); !cleared) return cleared;
    }
    // Forced reporting takes precedence over alternate scroll and the application's mode.
    if (reporting && forcedScrollReporting) {
        report(true);
        return {};
    }
    // Rows become arrow keys only when the application tracks no mouse; horizontal steps are
    // ignored here.
    if (terminal->activeKey == ScreenKey::Alternate && !applicationMode &&
        terminal->modes.get(mode::mouseAlternateScroll)) {
        if (steps.rows == 0) return {};
        if (auto cleared = setSelection(std::nullopt); !cleared) return cleared;
        const bool cursorKeys = terminal->modes.get(mode::cursorKeys);
        // Positive rows send up; cursorKeys mode selects the ESC O form, otherwise the ESC [ form.
        const std::string_view key = steps.rows > 0 ? (cursorKeys ? "\x1bOA" : "\x1b[A") : (cursorKeys ? "\x1bOB" : "\x1b[B");
        for (std::int64_t i = 0; i < std::abs(steps.rows) && !readOnly; ++i) {
            auto message = ioWriteMessage(key);
            if (!message) return std::unexpected(message.error());
            queueIo(std::move(*message), TerminalLock::held);
        }
        return {};
    }
    if (reporting && applicationMode) {
        report(false);
        return {};
    }
    // Positive rows scroll the viewport by a negative count.
    if (steps.rows != 0) terminal->screen().scrollViewport({ScreenScroll::Tag::ByRows, -steps.rows});
    // Released before the renderer is woken; without a renderer there is nothing to wake.
    lock.unlock();
    if (renderer == nullptr) return {};
    return renderer->wake();
}

}  // namespace vessa
