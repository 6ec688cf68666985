// How many arrow presses bring the shell's cursor to a clicked cell of the input it is editing.
#include "screen/screen.h"

namespace vessa {

// Returns left and right arrow counts; every return sets at most one side, and {} is returned when
// no move applies.
Screen::PromptClickMoves Screen::promptClickMoves(const Pin& clicked) const {
    const Pin& cursorPin = *cursor.pagePin;
    auto isInput = [](const Pin& row, std::uint16_t x) {
        return row.node->page().cell(row.y, x).semanticContent() == Cell::SemanticContent::Input;
    };
    const bool cursorOnInput = isInput(cursorPin, cursorPin.x);
    // Counting needs three things: a cursor in input mode or standing on an input cell, a prompt
    // that chose arrow keys (tag cl), and a click off the cursor's own cell.
    if (cursor.semanticContent != Cell::SemanticContent::Input && !cursorOnInput) return {};
    if (semanticClick.tag != SemanticClick::Tag::cl) return {};
    if (clicked.sameCellAs(cursorPin)) return {};

    auto isClickedRow = [&](const Pin& row) { return row.node == clicked.node && row.y == clicked.y; };
    auto rowOf = [](const Pin& row) -> const Row& { return row.node->page().row(row.y); };
    std::uint64_t count = 0;

    // Leftward walk: the cursor row is scanned from cursor.x-1 down to 0, counting only input
    // cells, then each row it wraps from. On "$ echo hello" with the cursor at 12, a click at 9
    // counts 11, 10 and 9, giving 3 left. A click at 0 runs out after the 10 input cells and
    // returns 10, the start of the input.
    if (clicked.before(cursorPin)) {
        Pin row{cursorPin.node, cursorPin.y, 0, false};
        std::uint16_t from = cursorPin.x;  // columns below `from` are counted
        for (;;) {
            const bool last = isClickedRow(row);
            // x-- > 0 visits from-1 down to 0 and skips the loop entirely when from is 0, without
            // unsigned wrap-around.
            for (std::uint16_t x = from; x-- > 0;) {
                if (!isInput(row, x)) continue;
                ++count;
                if (last && x == clicked.x) return {count, 0};
            }
            // Stops at the clicked row even when the click was not on an input cell, and at a row
            // that does not continue a wrapped one.
            if (last || !rowOf(row).wrapContinuation()) return {count, 0};
            const PinMove up = row.up(1);
            if (up.overflow) return {count, 0};
            row = Pin{up.pin.node, up.pin.y, 0, false};
            from = row.node->header().size.cols;
        }
    }

    Pin row{cursorPin.node, cursorPin.y, 0, false};
    // Kept 32-bit so cursor.x + 1 cannot wrap around.
    std::uint32_t from = cursorPin.x + 1u;
    for (bool first = true;; first = false) {
        // Rows after the cursor's count only while marked as prompt continuations; an unmarked row
        // ends the walk with what was counted so far, and without the extra step.
        if (!first && rowOf(row).semanticPrompt() != Row::SemanticPrompt::PromptContinuation) return {0, count};
        const bool last = isClickedRow(row);
        for (std::uint32_t x = from; x < row.node->header().size.cols; ++x) {
            if (!isInput(row, static_cast<std::uint16_t>(x))) continue;
            ++count;
            if (last && x == clicked.x) return {0, count};
        }
        // The line of input ends here: the cursor goes past its last input cell.
        if (!rowOf(row).wrap()) return {0, count + (cursorOnInput ? 1 : 0)};
        // A click beyond the input on a row that still wraps gets no extra step past the end.
        if (last) return {0, count};
        const PinMove down = row.down(1);
        if (down.overflow) return {0, count};
        row = Pin{down.pin.node, down.pin.y, 0, false};
        from = 0;
    }
}

}  // namespace vessa
