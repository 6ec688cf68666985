// Cursor movement, margins and tab stops.
#include <algorithm>

#include "os/log.h"
#include "terminal/terminal_state.h"

namespace vessa {
namespace {

// Log scope for the warning restoreCursor writes when a saved style cannot be applied.
constexpr LogScope kTerminalCursorLog{"terminal"};

}  // namespace

void TerminalState::cursorUp(std::size_t count) {
    ScreenCursor& c = cursor();
    c.pendingWrap = false;
    // At or below the top margin the cursor stops there, but above it the cursor can reach row 0.
    // A count of 0 moves one row, as in the other relative moves.
    const std::uint16_t limit = c.y >= scrollRegion.top ? scrollRegion.top : 0;
    const std::size_t n = std::min<std::size_t>(std::max<std::size_t>(count, 1), c.y - limit);
    if (n > 0) screen().cursorAbsolute(c.x, static_cast<std::uint16_t>(c.y - n));
}

void TerminalState::cursorDown(std::size_t count) {
    ScreenCursor& c = cursor();
    c.pendingWrap = false;
    // Inside or above the region the bottom margin limits the move, and below it the last row
    // does. With 4 rows, the bottom margin at row 1 and the cursor on row 2, room is 1.
    const std::size_t room = c.y <= scrollRegion.bottom ? scrollRegion.bottom - c.y : rows - 1 - c.y;
    const std::size_t n = std::min<std::size_t>(std::max<std::size_t>(count, 1), room);
    if (n > 0) screen().cursorAbsolute(c.x, static_cast<std::uint16_t>(c.y + n));
}

void TerminalState::cursorRight(std::size_t count) {
    ScreenCursor& c = cursor();
    c.pendingWrap = false;
    // The same rule applies across: the right margin bounds a cursor at or left of it, and the
    // last column bounds one already past it.
    const std::size_t room = c.x <= scrollRegion.right ? scrollRegion.right - c.x : cols - 1 - c.x;
    const std::size_t n = std::min<std::size_t>(std::max<std::size_t>(count, 1), room);
    if (n > 0) screen().cursorHorizontalAbsolute(static_cast<std::uint16_t>(c.x + n));
}

void TerminalState::cursorLeft(std::size_t count) {
    Screen& s = screen();
    ScreenCursor& c = s.cursor;
    count = std::max<std::size_t>(count, 1);
    const bool reverse = modes.get(mode::reverseWrap);
    const bool extended = modes.get(mode::reverseWrapExtended);
    // Without wraparound, or with neither reverse-wrap mode set, the move only clamps at column 0
    // and never changes row.
    if (!modes.get(mode::wraparound) || (!reverse && !extended)) {
        s.cursorHorizontalAbsolute(static_cast<std::uint16_t>(c.x - std::min<std::size_t>(count, c.x)));
        c.pendingWrap = false;
        return;
    }
    // A pending wrap uses up one step, so a single backspace right after filling a row leaves the
    // cursor on the last column.
    if (c.pendingWrap) {
        --count;
        c.pendingWrap = false;
    }
    const std::uint16_t leftLimit = c.x < scrollRegion.left ? 0 : scrollRegion.left;
    // From the left limit on or above the top margin, plain reverse wrap puts the cursor at the
    // left limit on the top margin row and stops.
    if (!extended && c.x == leftLimit && c.y <= scrollRegion.top) {
        s.cursorAbsolute(leftLimit, scrollRegion.top);
        return;
    }
    for (;;) {
        const std::size_t step = std::min<std::size_t>(c.x - std::min<std::uint16_t>(c.x, leftLimit), count);
        s.cursorHorizontalAbsolute(static_cast<std::uint16_t>(c.x - step));
        count -= step;
        if (count == 0) return;
        // On the top margin only the extended mode wraps, going to the region's bottom-right
        // corner and spending one step.
        if (c.y == scrollRegion.top) {
            if (!extended) return;
            s.cursorAbsolute(scrollRegion.right, scrollRegion.bottom);
            --count;
            continue;
        }
        if (c.y == 0) return;
        // Plain reverse wrap follows only a soft wrap. The row above must exist and carry its wrap
        // flag; otherwise the cursor stays at the row start.
        if (!extended) {
            const PinMove above = c.pagePin->up(1);
            if (above.overflow || !above.pin.node->page().row(above.pin.y).wrap()) return;
        }
        s.cursorAbsolute(scrollRegion.right, static_cast<std::uint16_t>(c.y - 1));
        --count;
    }
}

void TerminalState::setCursorPos(std::size_t row, std::size_t col) {
    const bool origin = modes.get(mode::origin);
    const std::size_t originY = origin ? scrollRegion.top : 0;
    const std::size_t originX = origin ? scrollRegion.left : 0;
    const std::size_t limitY = origin ? scrollRegion.bottom + 1u : rows;
    const std::size_t limitX = origin ? scrollRegion.right + 1u : cols;
    // Coordinates are 1-based, with 0 read as 1. In origin mode they are offset by the margins and
    // clamped to the region. With the region on 1-based rows 2 to 3 and columns 2 to 4, the
    // arguments 99;99 give x 3 and y 2.
    const auto y = static_cast<std::uint16_t>(std::min(std::max<std::size_t>(row, 1) + originY, limitY) - 1);
    const auto x = static_cast<std::uint16_t>(std::min(std::max<std::size_t>(col, 1) + originX, limitX) - 1);
    ScreenCursor& c = cursor();
    c.pendingWrap = false;
    if (y == c.y) {
        screen().cursorHorizontalAbsolute(x);
    } else {
        screen().cursorAbsolute(x, y);
    }
}

void TerminalState::carriageReturn() {
    ScreenCursor& c = cursor();
    c.pendingWrap = false;
    // In origin mode CR always goes to the left margin. Otherwise only a cursor at or right of
    // that margin goes there, and one left of it goes to column 0.
    const std::uint16_t x =
        modes.get(mode::origin) ? scrollRegion.left : (c.x >= scrollRegion.left ? scrollRegion.left : 0);
    screen().cursorHorizontalAbsolute(x);
}

void TerminalState::horizontalTab(std::size_t count) {
    ScreenCursor& c = cursor();
    // A count of 0 does nothing. Each tab steps right one column at a time until it reaches a stop
    // or the right margin. A tab that cannot move ends the loop and leaves any pending wrap
    // untouched.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t start = c.x;
        while (c.x < scrollRegion.right) {
            screen().cursorHorizontalAbsolute(static_cast<std::uint16_t>(c.x + 1));
            if (tabstops.get(c.x)) break;
        }
        if (c.x == start) return;
        // Once the cursor has left the last column a wrap is no longer pending.
        c.pendingWrap = false;
    }
}

void TerminalState::horizontalTabBack(std::size_t count) {
    ScreenCursor& c = cursor();
    // Outside origin mode, back tabs run to column 0 rather than to the left margin.
    const std::uint16_t limit = modes.get(mode::origin) ? scrollRegion.left : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t start = c.x;
        while (c.x > limit) {
            screen().cursorHorizontalAbsolute(static_cast<std::uint16_t>(c.x - 1));
            if (tabstops.get(c.x)) break;
        }
        if (c.x == start) return;
        // Once the cursor has left the last column a wrap is no longer pending.
        c.pendingWrap = false;
    }
}

void TerminalState::tabSet() {
    tabstops.set(cursor().x);
}
void TerminalState::tabClear(TabClearMode mode) {
    if (mode == TabClearMode::All) {
        tabstops.clearAll();
    } else {
        // Any mode other than All clears only the stop under the cursor.
        tabstops.unset(cursor().x);
    }
}
void TerminalState::tabReset() {
    tabstops.setDefaults();
}

void TerminalState::setTopAndBottomMargin(std::size_t top, std::size_t bottom) {
    top = std::max<std::size_t>(top, 1);
    if (bottom == 0 || bottom > rows) bottom = rows;
    // A region needs at least two rows, so 5;5 is ignored and the cursor stays put. An accepted
    // change homes the cursor, which lands in the region's corner in origin mode.
    if (top >= bottom) return;
    scrollRegion.top = static_cast<std::uint16_t>(top - 1);
    scrollRegion.bottom = static_cast<std::uint16_t>(bottom - 1);
    setCursorPos(1, 1);
}

void TerminalState::setLeftAndRightMargin(std::size_t left, std::size_t right) {
    if (!modes.get(mode::leftRightMargins)) return;
    left = std::max<std::size_t>(left, 1);
    if (right == 0 || right > cols) right = cols;
    if (left >= right) return;
    scrollRegion.left = static_cast<std::uint16_t>(left - 1);
    scrollRegion.right = static_cast<std::uint16_t>(right - 1);
    setCursorPos(1, 1);
}

void TerminalState::saveCursorOrResetMargins() {
    if (modes.get(mode::leftRightMargins)) {
        // The arguments 0;0 reset the side margins to the full width and home the cursor, and
        // nothing is saved.
        setLeftAndRightMargin(0, 0);
    } else {
        saveCursor();
    }
}

void TerminalState::saveCursor() {
    TerminalScreen& entry = active();
    const ScreenCursor& c = entry.screen->cursor;
    // The position is stored as absolute cells. The charsets go in the TerminalScreen entry rather
    // than in the Screen.
    entry.screen->savedCursor =
        SavedCursor{true, c.x, c.y, c.style, c.protectedMode, c.pendingWrap, modes.get(mode::origin)};
    entry.savedCharsets = entry.screen->charsets;
}

void TerminalState::restoreCursor() {
    TerminalScreen& entry = active();
    Screen& s = *entry.screen;
    // With no save, the defaults home the cursor and reset origin mode and the charsets. A present
    // save is not consumed, so it can be restored again.
    const SavedCursor saved = s.savedCursor.present ? s.savedCursor : SavedCursor{};
    const CharsetState charsets = s.savedCursor.present ? entry.savedCharsets : CharsetState{};
    s.cursor.style = saved.style;
    if (auto updated = s.manualStyleUpdate(); !updated) {
        kTerminalCursorLog.warning("restoreCursor error updating style err={}", updated.error());
        s.cursor.style = Style{};
        (void)s.manualStyleUpdate();
    }
    entry.screen->charsets = charsets;
    modes.set(mode::origin, saved.originMode);
    s.cursor.pendingWrap = saved.pendingWrap;
    s.cursor.protectedMode = saved.protectedMode;
    // The position is clamped so that a saved spot past the current grid lands on its last row or
    // column. It is placed absolutely, without the origin offset.
    s.cursorAbsolute(std::min<std::uint16_t>(saved.x, cols - 1), std::min<std::uint16_t>(saved.y, rows - 1));
}

void TerminalState::reverseIndex() {
    const ScreenCursor& c = cursor();
    // The region scrolls down only when the cursor is on the top margin and inside the side
    // margins. Elsewhere cursorUp moves up, or stays put at the top margin or at row 0.
    if (c.y == scrollRegion.top && c.x >= scrollRegion.left && c.x <= scrollRegion.right) {
        scrollDown(1);
    } else {
        cursorUp(1);
    }
}

// setCursorPos adds the origin offset itself, so the coordinate that stays goes in relative to
// the margins; otherwise a column-only move would jump by the top margin in origin mode.
void TerminalState::setCursorCol(std::size_t column) {
    const ScreenCursor& c = cursor();
    const bool origin = modes.get(mode::origin);
    // The min keeps the row from dropping below 1 when the cursor sits above the top margin. With
    // the top margin at row 2 and the cursor at row 4 (0-based), row is 3 and setCursorPos adds
    // the 2 back.
    const std::size_t row = c.y + 1 - (origin ? std::min<std::size_t>(c.y, scrollRegion.top) : 0);
    setCursorPos(row, column);
}

void TerminalState::setCursorRow(std::size_t row) {
    const ScreenCursor& c = cursor();
    const bool origin = modes.get(mode::origin);
    const std::size_t column = c.x + 1 - (origin ? std::min<std::size_t>(c.x, scrollRegion.left) : 0);
    setCursorPos(row, column);
}

void TerminalState::cursorColRelative(std::size_t count) {
    const ScreenCursor& c = cursor();
    const bool origin = modes.get(mode::origin);
    const std::size_t left = origin ? std::min<std::size_t>(c.x, scrollRegion.left) : 0;
    // The count is added to the 1-based column and capped at 65535, then made relative to the left
    // margin. setCursorPos clamps the result to the grid or the region.
    setCursorCol(std::min<std::size_t>(c.x + 1 + count, 65535) - left);
}

void TerminalState::cursorRowRelative(std::size_t count) {
    const ScreenCursor& c = cursor();
    const bool origin = modes.get(mode::origin);
    const std::size_t top = origin ? std::min<std::size_t>(c.y, scrollRegion.top) : 0;
    setCursorRow(std::min<std::size_t>(c.y + 1 + count, 65535) - top);
}

TerminalState::ReportedCursor TerminalState::reportedCursorPos() {
    const ScreenCursor& c = cursor();
    std::size_t y = c.y;
    std::size_t x = c.x;
    if (modes.get(mode::origin)) {
        // In origin mode the report is relative to the region's corner, and on each axis a cursor
        // above or left of the region reports 1.
        y -= std::min<std::size_t>(y, scrollRegion.top);
        x -= std::min<std::size_t>(x, scrollRegion.left);
    }
    return {y + 1, x + 1};
}

std::expected<void, Error> TerminalState::linefeed() {
    // A failed index returns before the carriage return that new-line mode adds.
    if (auto indexed = index(); !indexed) return indexed;
    if (modes.get(mode::lineFeedNewLine)) carriageReturn();
    return {};
}

}  // namespace vessa
