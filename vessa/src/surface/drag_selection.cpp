/*
 * Maps a pointer drag to a selection at cell, word, line or command-output granularity, and gives
 * the direction to auto-scroll near the top or bottom edge. The cell variant works from pixel
 * offsets within cells, so a cell joins only once 60% of it is covered. The other three ask the
 * Screen for the unit at each end and join them from the earlier start to the later end. Each
 * result is an untracked Selection, and a missing unit at a required end yields none.
 */
#include "surface/drag_selection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "screen/page_list.h"
#include "screen/screen.h"

namespace vessa {

namespace {

// The characters a line selection trims at both ends.
constexpr std::array<std::uint32_t, 3> kLineTrim{0, ' ', '\t'};

// The negated comparison sends NaN, negative and zero values to 0; values at or past the type's
// maximum saturate instead of overflowing the cast.
std::uint32_t pixelU32(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

std::uint16_t lastColumnOf(const Pin& pin) {
    // A zero-column page has no last column; returning 0 keeps the subtraction from wrapping.
    const std::uint16_t cols = pin.node->header().size.cols;
    return cols == 0 ? 0 : static_cast<std::uint16_t>(cols - 1);
}

// One cell to the left (or right) of a pin: clamped to the row in a rectangle, else across rows; the pin
// itself when there is no such cell.
Pin besideCell(const Pin& pin, bool left, bool rectangle) {
    // Moving left off column 0 wraps to the last column of the previous row, except in a rectangle
    // or when there is no row above, where the pin comes back unchanged.
    if (left) {
        if (pin.x > 0) return Pin{pin.node, pin.y, static_cast<std::uint16_t>(pin.x - 1), false};
        if (rectangle) return pin;
        const PinMove up = Pin{pin.node, pin.y, 0, false}.up(1);
        if (up.overflow) return pin;
        return Pin{up.pin.node, up.pin.y, lastColumnOf(up.pin), false};
    }
    // Moving right off the last column wraps to column 0 of the next row, with the same rectangle
    // and no-row exceptions.
    if (pin.x < lastColumnOf(pin)) return Pin{pin.node, pin.y, static_cast<std::uint16_t>(pin.x + 1), false};
    if (rectangle) return pin;
    const PinMove down = Pin{pin.node, pin.y, 0, false}.down(1);
    if (down.overflow) return pin;
    return Pin{down.pin.node, down.pin.y, 0, false};
}

}  // namespace

SelectionScrollDirection selectionScrollDirection(double y, std::uint32_t screenHeight) {
    // With a height of 100, a y of 1.0 or less scrolls up, a y above 99 scrolls down, and 1.5
    // through 99.0 does not scroll.
    if (y <= 1.0) return SelectionScrollDirection::up;
    if (y > static_cast<double>(screenHeight) - 1.0) return SelectionScrollDirection::down;
    return SelectionScrollDirection::none;
}

std::optional<Selection> cellDragSelection(const Pin& clickPin, double clickX, const Pin& dragPin, double dragX,
                                           const CellDragGeometry& geometry, bool rectangle) {
    // A cell width of 0 cannot come from a font; it is taken as 1 so that no division is undefined.
    const std::uint32_t cellWidth = std::max<std::uint32_t>(geometry.cellWidth, 1);
    // A 10-pixel cell gives a threshold of 6: a position 6 or more pixels into a cell lies on its
    // right side.
    const auto threshold = static_cast<std::uint32_t>(std::lround(cellWidth * 0.6));
    // maxX is the last pixel of the cell area, 99 for ten 10-pixel columns; positions past it
    // measure within the last cell.
    const std::uint64_t maxX = std::uint64_t{std::max<std::uint32_t>(geometry.columns, 1)} * cellWidth - 1;
    auto fraction = [&](double x) {
        const std::uint32_t pixel = pixelU32(x);
        // Positions inside the left padding measure as 0; with a padding of 5, x = 32 is 27 in,
        // which is 7 into its cell.
        const std::uint64_t inside = pixel > geometry.paddingLeft ? pixel - geometry.paddingLeft : 0;
        return static_cast<std::uint32_t>(std::min(maxX, inside) % cellWidth);
    };
    const std::uint32_t clickFraction = fraction(clickX);
    const std::uint32_t dragFraction = fraction(dragX);

    const bool sameCell = dragPin.sameCellAs(clickPin);
    bool endsBeforeStart;
    if (sameCell) {
        endsBeforeStart = dragFraction < clickFraction;
    } else if (rectangle) {
        // In a rectangle the column decides direction, so dragging left onto a lower row still
        // ends before the start; within one column the row order decides.
        endsBeforeStart = dragPin.x == clickPin.x ? dragPin.before(clickPin) : dragPin.x < clickPin.x;
    } else {
        endsBeforeStart = dragPin.before(clickPin);
    }
    // A press on the far side of the threshold from the drag direction leaves its cell uncovered;
    // a press at 27 (7 into cell 2) dragging right starts the selection at cell 3.
    const bool includeClick = endsBeforeStart ? clickFraction >= threshold : clickFraction < threshold;
    const bool includeDrag = endsBeforeStart ? dragFraction < threshold : dragFraction >= threshold;

    const Pin start = includeClick ? clickPin : besideCell(clickPin, endsBeforeStart, rectangle);
    const Pin end = includeDrag ? dragPin : besideCell(dragPin, !endsBeforeStart, rectangle);

    // With the press cell left out, nothing is selected when the range would collapse onto that
    // cell or column: both ends in one cell or column, or the stepped end landing back on it.
    if (!includeClick && (sameCell || (rectangle && dragPin.x == clickPin.x) || end.sameCellAs(clickPin) ||
                          (rectangle && end.x == clickPin.x))) {
        return std::nullopt;
    }
    // Likewise with the pointer cell left out and the stepped start landing on it or on its
    // column.
    if (!includeDrag && (start.sameCellAs(dragPin) || (rectangle && start.x == dragPin.x))) return std::nullopt;
    return Selection::untracked(start, end, rectangle);
}

std::optional<Selection> wordDragSelection(Screen& screen, const Pin& clickPin, const Pin& dragPin,
                                           std::span<const std::uint32_t> boundary) {
    // Each end's word is looked up toward the other end, so the two calls swap the pins.
    const auto clickWord = screen.selectWordBetween(clickPin, dragPin, boundary);
    const auto dragWord = screen.selectWordBetween(dragPin, clickPin, boundary);
    if (!clickWord || !dragWord) return std::nullopt;
    if (dragPin.before(clickPin)) return Selection::untracked(dragWord->start(), clickWord->end());
    return Selection::untracked(clickWord->start(), dragWord->end());
}

std::optional<Selection> lineDragSelection(Screen& screen, const Pin& clickPin, const Pin& dragPin) {
    const auto dragLine = screen.selectLine({dragPin, kLineTrim, true});
    auto clickLine = screen.selectLine({clickPin, kLineTrim, true});
    // A trimmed blank line yields nothing, so the press's line retries without a trim set; the
    // pointer's line gets no retry, so a drag onto a blank line gives none.
    if (!clickLine) clickLine = screen.selectLine({clickPin, std::nullopt, true});
    if (!dragLine || !clickLine) return std::nullopt;
    // Lines are ordered by their starts rather than by the raw pins.
    if (dragLine->start().before(clickLine->start())) return Selection::untracked(dragLine->start(), clickLine->end());
    return Selection::untracked(clickLine->start(), dragLine->end());
}

std::optional<Selection> outputDragSelection(Screen& screen, const Pin& clickPin, const Pin& dragPin) {
    const auto clickOutput = screen.selectOutput(clickPin);
    // No output at the press means no selection, but no output at the pointer, as over a prompt,
    // keeps the press's output alone.
    if (!clickOutput) return std::nullopt;
    const auto dragOutput = screen.selectOutput(dragPin);
    if (!dragOutput) return clickOutput;
    if (dragOutput->start().before(clickOutput->start())) {
        return Selection::untracked(dragOutput->start(), clickOutput->end());
    }
    return Selection::untracked(clickOutput->start(), dragOutput->end());
}

}  // namespace vessa
