/*
 * Builds terminals and runs table-driven checks on them. Each Op is a closure that changes a
 * TerminalState. runOps applies a list of Ops in order and checks the screen's invariants after
 * every step. renderGrid turns the active area into one text grid, a row per line, in the notation
 * renderRow describes. checkGridCase joins these: it makes a fresh terminal of the case's size,
 * runs its ops, then compares the grid and the cursor with the expected ones.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "unicode/utf8.h"
#include "screen/screen_invariants.h"
#include "terminal/terminal_state.h"

namespace vessa::test_support {

using Op = std::function<void(TerminalState&)>;

inline Op margins(std::size_t top, std::size_t bottom) {
    return [=](TerminalState& t) { t.setTopAndBottomMargin(top, bottom); };
}
// Turns the left/right margin mode on inside the same Op, before the margins are set, so a case
// needs no separate setMode step for it.
inline Op sideMargins(std::size_t left, std::size_t right) {
    return [=](TerminalState& t) {
        t.modes.set(mode::leftRightMargins, true);
        t.setLeftAndRightMargin(left, right);
    };
}
// Writes the charset straight into the slot of the current screen's table, with no escape sequence
// parsed.
inline Op designate(CharsetSlot slot, Charset charset) {
    return [=](TerminalState& t) { charsetAt(t.screen().charsets, slot) = charset; };
}

inline std::unique_ptr<TerminalState> makeTerminal(PageMemory& memory, std::uint16_t cols, std::uint16_t rows,
                                                   std::optional<std::uint64_t> maxScrollback = std::nullopt) {
    TerminalOptions options;
    options.cols = cols;
    options.rows = rows;
    options.maxScrollbackBytes = maxScrollback;
    auto terminal = TerminalState::init(memory, options);
    EXPECT_TRUE(terminal.has_value());
    return std::move(*terminal);
}

inline std::unique_ptr<TerminalState> makeTerminal(
    std::uint16_t cols, std::uint16_t rows, std::optional<std::uint64_t> maxScrollback = std::nullopt) {
    return makeTerminal(PageMemory::system(), cols, rows, maxScrollback);
}


// One row of the active area (or of the area the tag names) in the grid notation: '.' empty, '~'
// spacer tail, '>' spacer head, '#' a background-colour cell, '!' before a protected cell, the text
// of a cell (with its grapheme code points), and a trailing '\' on a soft-wrapped row.
inline std::string renderRow(Screen& screen, std::uint32_t y, PointTag tag = PointTag::Active) {
    auto pin = screen.pages().pin(Point{tag, 0, y});
    if (!pin) return "<none>";
    Page& page = pin->node->page();
    const Row& row = page.row(pin->y);
    const Cell* cells = page.cells(row);
    std::string out;
    // Walks the page's full width, one symbol per cell, so a 3-column row holding "ab" reads
    // "ab.".
    for (std::uint16_t x = 0; x < page.size.cols; ++x) {
        const Cell& cell = cells[x];
        // The '!' comes before the cell's own symbol, a spacer's included, so a protected spacer
        // tail renders as "!~".
        if (cell.isProtected()) out += '!';
        switch (cell.wide()) {
            case Cell::Wide::SpacerTail:
                out += '~';
                continue;
            case Cell::Wide::SpacerHead:
                out += '>';
                continue;
            default:
                break;
        }
        // A background-colour cell shows '#' whatever else it holds.
        if (cell.contentTag() == Cell::ContentTag::BgPalette ||
            cell.contentTag() == Cell::ContentTag::BgRgb) {
            out += '#';
        } else if (!cell.hasText()) {
            out += '.';
        } else {
            appendUtf8(out, cell.codepoint());
            // Extra code points of a grapheme follow its first one, all within the same cell's
            // text.
            if (auto extra = page.lookupGrapheme(cell))
                for (std::uint32_t cp : *extra) appendUtf8(out, cp);
        }
    }
    if (row.wrap()) out += '\\';
    return out;
}

inline std::string renderGrid(TerminalState& terminal) {
    std::string out;
    // Rows are joined with '\n' and the grid has no trailing newline, the same form rowsOf builds.
    for (std::uint32_t y = 0; y < terminal.rows; ++y) {
        if (y > 0) out += '\n';
        out += renderRow(terminal.screen(), y);
    }
    return out;
}

// Joins expected rows the way renderGrid does, so {"a.", ".b"} becomes "a.\n.b".
inline std::string rowsOf(std::initializer_list<std::string> rows) {
    std::string out;
    for (const std::string& row : rows) {
        if (!out.empty()) out += '\n';
        out += row;
    }
    return out;
}

// Runs operations one at a time and checks the screen's invariants after each.
inline void runOps(TerminalState& terminal, const std::vector<Op>& ops, const std::string& name) {
    for (std::size_t i = 0; i < ops.size(); ++i) {
        ops[i](terminal);
        const auto violations = screenInvariantViolations(terminal.screen());
        // Every violation of the step is reported with the case name and the step's index counted
        // from zero.
        for (const std::string& violation : violations)
            ADD_FAILURE() << name << " step " << i << ": " << violation;
        // Stops at the first broken step so later steps add no failures that only follow from it.
        if (!violations.empty()) return;
    }
}

struct CursorAt {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool pendingWrap = false;
};

// One (state, operations) → expected grid and cursor case.
struct GridCase {
    const char* name;
    std::uint16_t cols;
    std::uint16_t rows;
    std::vector<Op> ops;
    std::string grid;
    CursorAt cursor;
};

inline void checkGridCase(const GridCase& c, std::optional<std::uint64_t> maxScrollback = std::nullopt) {
    auto terminal = makeTerminal(c.cols, c.rows, maxScrollback);
    runOps(*terminal, c.ops, c.name);
    EXPECT_EQ(renderGrid(*terminal), c.grid) << c.name;
    const ScreenCursor& cursor = terminal->cursor();
    EXPECT_EQ(cursor.x, c.cursor.x) << c.name << " cursor x";
    EXPECT_EQ(cursor.y, c.cursor.y) << c.name << " cursor y";
    EXPECT_EQ(cursor.pendingWrap, c.cursor.pendingWrap) << c.name << " pending wrap";
}

// The link of a cell of the active area: "URI #n" for an implicit id n, "URI id=ID" for an
// explicit one; nothing when the cell has no link.
inline std::optional<std::string> cellLinkAt(TerminalState& terminal, std::uint16_t x, std::uint32_t y) {
    const auto pin = terminal.screen().pages().pin(Point{PointTag::Active, x, y});
    if (!pin) return std::nullopt;
    Page& page = pin->node->page();
    const Cell& cell = page.cells(page.row(pin->y))[x];
    // A cell with no hyperlink id gives nothing, like a point with no pin.
    const std::optional<std::uint16_t> id = page.lookupHyperlink(cell);
    if (!id) return std::nullopt;
    const Hyperlink& link = page.hyperlinkSet.get(page.memory, *id);
    const std::string uri(page.stringOf(link.uri));
    // An explicit link prints its id string and an implicit one its number, so URI "a" with
    // implicit id 3 reads "a #3".
    if (link.kind == Hyperlink::Kind::Explicit) return uri + " id=" + std::string(page.stringOf(link.explicitId));
    return uri + " #" + std::to_string(link.implicitId);
}

// Common operations for the tables.
inline Op text(std::string utf8) {
    // ASSERT_TRUE inside the lambda only ends this Op on failure; runOps still checks invariants
    // and runs the steps after it.
    return [utf8](TerminalState& t) { ASSERT_TRUE(t.printString(utf8).has_value()); };
}
inline Op cp(std::uint32_t codepoint) {
    return [codepoint](TerminalState& t) { ASSERT_TRUE(t.print(codepoint).has_value()); };
}
// Takes the row first and the column second, the reverse of CursorAt's x, y order.
inline Op at(std::size_t row, std::size_t col) {
    return [row, col](TerminalState& t) { t.setCursorPos(row, col); };
}
inline Op setMode(ModeTag tag, bool on = true) {
    return [tag, on](TerminalState& t) { t.modes.set(tag, on); };
}

}  // namespace vessa::test_support
