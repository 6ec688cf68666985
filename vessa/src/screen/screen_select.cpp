// The screen's selection constructors: everything, a line, a word.
#include <algorithm>

#include "screen/screen.h"

namespace vessa {
namespace {

const Cell& cellAt(const Pin& pin) { return pin.node->page().cell(pin.y, pin.x); }
const Row& rowAt(const Pin& pin) { return pin.node->page().row(pin.y); }
// The column count comes from the node's page header, so each pin uses the width of its own page.
std::uint16_t lastColumn(const Pin& pin) { return static_cast<std::uint16_t>(pin.node->header().size.cols - 1); }

// Steps one cell forward, wrapping to column 0 of the next row. Returns nothing past the last row
// of the page list.
std::optional<Pin> nextCell(const Pin& pin) {
    if (pin.x < lastColumn(pin)) return Pin{pin.node, pin.y, static_cast<std::uint16_t>(pin.x + 1), false};
    const PinMove down = Pin{pin.node, pin.y, 0, false}.down(1);
    if (down.overflow) return std::nullopt;
    return Pin{down.pin.node, down.pin.y, 0, false};
}

// Steps one cell back, wrapping to the last column of the row above. Returns nothing before the
// first row.
std::optional<Pin> previousCell(const Pin& pin) {
    if (pin.x > 0) return Pin{pin.node, pin.y, static_cast<std::uint16_t>(pin.x - 1), false};
    const PinMove up = Pin{pin.node, pin.y, 0, false}.up(1);
    if (up.overflow) return std::nullopt;
    return Pin{up.pin.node, up.pin.y, lastColumn(up.pin), false};
}

// Compares position only: same node, row and column.
bool sameCell(const Pin& a, const Pin& b) { return a.node == b.node && a.y == b.y && a.x == b.x; }

// Tabs and spaces count as no visible text, so they never start or end a "select all".
bool visibleText(const Cell& cell) { return cell.hasText() && cell.codepoint() != '\t' && cell.codepoint() != ' '; }

bool inList(std::span<const std::uint32_t> list, std::uint32_t codepoint) {
    // Only the low 21 bits (the range of Unicode codepoints) are compared, so any higher bits in
    // the stored value do not affect matching.
    return std::find(list.begin(), list.end(), codepoint & 0x1F'FFFF) != list.end();
}

}  // namespace

// Returns the span from the first visible character, scanning forward from the top, to the last
// one, scanning back from the bottom. Returns nothing if no cell has visible text.
std::optional<Selection> Screen::selectAll() {
    CellIterator forward = pages_->cellIterator(Direction::Forward);
    std::optional<Pin> start;
    while (auto cell = forward.next()) {
        if (visibleText(cellAt(*cell))) {
            start = cell;
            break;
        }
    }
    if (!start) return std::nullopt;
    CellIterator backward = pages_->cellIterator(Direction::Backward);
    while (auto cell = backward.next()) {
        if (visibleText(cellAt(*cell))) return Selection::untracked(*start, *cell);
    }
    return std::nullopt;
}

// Selects the logical line around the pin: from the start of its first wrapped row to the end of
// its last one. With `semanticPromptBoundary` the selection also stops where the semantic content
// changes, such as prompt versus input. With `whitespace` set, whitespace and empty cells are
// trimmed from both ends.
std::optional<Selection> Screen::selectLine(const SelectLine& options) {
    const Pin pin = options.pin;
    const Cell::SemanticContent boundaryClass = cellAt(pin).semanticContent();
    auto differs = [&](const Cell& cell) {
        return options.semanticPromptBoundary && cell.semanticContent() != boundaryClass;
    };

    std::optional<Pin> start;
    if (options.semanticPromptBoundary) {
        // Runs `x` from `pin.x` down to 0. The pin's own cell never differs, so the first
        // differing cell to its left ends the search.
        for (std::uint16_t x = pin.x + 1; x-- > 0;) {
            if (differs(cellAt(Pin{pin.node, pin.y, x, false}))) {
                start = Pin{pin.node, pin.y, static_cast<std::uint16_t>(x + 1), false};
                break;
            }
        }
    }
    if (!start) {
        // Climbs through rows as long as the row above is soft-wrapped into the current one. It
        // stops at the top of the list or at a row that ends hard.
        Pin below{pin.node, pin.y, 0, false};
        for (;;) {
            const PinMove up = below.up(1);
            if (up.overflow) {
                start = below;
                break;
            }
            const Pin row{up.pin.node, up.pin.y, 0, false};
            if (!rowAt(row).wrap()) {
                start = below;
                break;
            }
            if (options.semanticPromptBoundary) {
                const std::uint16_t last = lastColumn(row);
                // If the last cell of the row above is already in another class, the boundary lies
                // exactly at the row break, so the start is column 0 of the current row.
                if (differs(cellAt(Pin{row.node, row.y, last, false}))) {
                    start = below;
                    break;
                }
                std::optional<std::uint16_t> rightmost;
                // Runs from `last - 1` down to 0, because the last column was just checked.
                for (std::uint16_t x = last; x-- > 0;) {
                    if (differs(cellAt(Pin{row.node, row.y, x, false}))) {
                        rightmost = x;
                        break;
                    }
                }
                if (rightmost) {
                    start = Pin{row.node, row.y, static_cast<std::uint16_t>(*rightmost + 1), false};
                    break;
                }
            }
            below = row;
        }
    }

    std::optional<Pin> end;
    Pin row{pin.node, pin.y, 0, false};
    std::uint16_t first = pin.x;
    for (;;) {
        if (options.semanticPromptBoundary) {
            for (std::uint16_t x = first; x <= lastColumn(row); ++x) {
                if (!differs(cellAt(Pin{row.node, row.y, x, false}))) continue;
                // A differing cell at column 0 can only occur on a continuation row, because the
                // pin's own cell never differs. That row always has a row above, so `up` cannot
                // overflow here.
                if (x == 0) {
                    const PinMove up = row.up(1);
                    end = Pin{up.pin.node, up.pin.y, lastColumn(up.pin), false};
                } else {
                    end = Pin{row.node, row.y, static_cast<std::uint16_t>(x - 1), false};
                }
                break;
            }
            if (end) break;
        }
        if (!rowAt(row).wrap()) {
            end = Pin{row.node, row.y, lastColumn(row), false};
            break;
        }
        const PinMove down = row.down(1);
        // A row marked as wrapped with nothing below it gives no selection.
        if (down.overflow) return std::nullopt;
        row = Pin{down.pin.node, down.pin.y, 0, false};
        first = 0;
    }

    if (options.whitespace) {
        // A cell is kept only if it has text that is not in the whitespace list, so blank cells
        // are trimmed along with whitespace. For example, "  ls  " with a space list keeps just
        // "ls".
        auto kept = [&](const Pin& cell) {
            return cellAt(cell).hasText() && !inList(*options.whitespace, cellAt(cell).codepoint());
        };
        std::optional<Pin> trimmedStart;
        for (std::optional<Pin> cell = start; cell; cell = nextCell(*cell)) {
            if (kept(*cell)) {
                trimmedStart = cell;
                break;
            }
            if (sameCell(*cell, *end)) break;
        }
        std::optional<Pin> trimmedEnd;
        for (std::optional<Pin> cell = end; cell; cell = previousCell(*cell)) {
            if (kept(*cell)) {
                trimmedEnd = cell;
                break;
            }
            if (sameCell(*cell, *start)) break;
        }
        // A line made only of whitespace or empty cells yields no selection.
        if (!trimmedStart || !trimmedEnd) return std::nullopt;
        start = trimmedStart;
        end = trimmedEnd;
    }
    return Selection::untracked(*start, *end);
}

// Grows a run of cells in the same class as the pin: in `boundary` or not, and always with text.
// The run spans soft wraps but never crosses a hard line end. For example, with a space boundary,
// clicking the 'a' of "foo bar" selects "bar".
std::optional<Selection> Screen::selectWord(const Pin& pin, std::span<const std::uint32_t> boundary) {
    if (!cellAt(pin).hasText()) return std::nullopt;
    const bool boundaryClass = inList(boundary, cellAt(pin).codepoint());
    auto sameClass = [&](const Cell& cell) { return cell.hasText() && inList(boundary, cell.codepoint()) == boundaryClass; };
    // A hard line end is the last column of a row that is not wrapped.
    auto hardLineEnd = [](const Pin& cell) { return cell.x == lastColumn(cell) && !rowAt(cell).wrap(); };

    Pin end = pin;
    // The loop stops after taking a hard-line-end cell, so a word can end at the edge but never
    // continues onto the next line.
    if (!hardLineEnd(pin)) {
        for (std::optional<Pin> cell = nextCell(pin); cell; cell = nextCell(*cell)) {
            if (!sameClass(cellAt(*cell))) break;
            end = *cell;
            if (hardLineEnd(*cell)) break;
        }
    }
    Pin start = pin;
    for (std::optional<Pin> cell = previousCell(pin); cell; cell = previousCell(*cell)) {
        // A hard line end on the left belongs to the previous line, so the backward walk stops
        // before it.
        if (hardLineEnd(*cell) || !sameClass(cellAt(*cell))) break;
        start = *cell;
    }
    return Selection::untracked(start, end);
}

// Selects the command output between the prompt found backward from the pin's row and the next
// prompt. It spans from the first output cell with text up to the last one before any non-output
// cell. If no prompt is found above, it selects from the top of the screen to the last text cell
// above the next prompt.
std::optional<Selection> Screen::selectOutput(const Pin& pin) {
    auto isOutput = [](const Pin& cell) { return cellAt(cell).semanticContent() == Cell::SemanticContent::Output; };
    if (!isOutput(pin)) return std::nullopt;
    const Pin row{pin.node, pin.y, 0, false};

    if (const std::optional<Pin> prompt = pages_->promptIterator(Direction::Backward, row, std::nullopt).next()) {
        PromptIterator forward = pages_->promptIterator(Direction::Forward, *prompt, std::nullopt);
        (void)forward.next();  // the prompt itself
        Pin bound;
        if (const std::optional<Pin> following = forward.next()) {
            const PinMove up = following->up(1);
            // The bound is the last cell of the row just before the next prompt, or the last cell
            // of the screen when there is no later prompt.
            bound = Pin{up.pin.node, up.pin.y, lastColumn(up.pin), false};
        } else {
            const Pin last = *pages_->bottomRight(PointTag::Screen);
            bound = Pin{last.node, last.y, lastColumn(last), false};
        }
        std::optional<Pin> start;
        std::optional<Pin> end;
        for (std::optional<Pin> cell = *prompt; cell; cell = nextCell(*cell)) {
            // Once output has started, the first non-output cell ends the scan. Empty output cells
            // continue the scan but never become the end.
            if (start && !isOutput(*cell)) break;
            if (isOutput(*cell) && cellAt(*cell).hasText()) {
                if (!start) start = cell;
                end = cell;
            }
            if (sameCell(*cell, bound)) break;
        }
        if (!start) return std::nullopt;
        return Selection::untracked(*start, *end);
    }

    const std::optional<Pin> below = pages_->promptIterator(Direction::Forward, row, std::nullopt).next();
    if (!below) return std::nullopt;
    const PinMove up = below->up(1);
    // If the next prompt is on the very first row, there is no output above it to select.
    if (up.overflow) return std::nullopt;
    const Pin first = pages_->topLeft(PointTag::Screen);
    for (std::optional<Pin> cell = Pin{up.pin.node, up.pin.y, lastColumn(up.pin), false}; cell;
         cell = previousCell(*cell)) {
        if (cellAt(*cell).hasText()) return Selection::untracked(Pin{first.node, first.y, 0, false}, *cell);
        if (sameCell(*cell, first)) break;
    }
    return std::nullopt;
}

// Walks from `start` toward `end` in either direction and returns the word around the first cell
// that has text. Returns nothing if every cell up to `end` is empty.
std::optional<Selection> Screen::selectWordBetween(const Pin& start, const Pin& end,
                                                   std::span<const std::uint32_t> boundary) {
    const bool forward = start.before(end);
    for (std::optional<Pin> cell = start; cell; cell = forward ? nextCell(*cell) : previousCell(*cell)) {
        if (auto word = selectWord(*cell, boundary)) return word;
        if (sameCell(*cell, end)) break;
    }
    return std::nullopt;
}

}  // namespace vessa
