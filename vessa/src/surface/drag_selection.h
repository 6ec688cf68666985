#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "screen/pin.h"
#include "screen/selection.h"
#include "surface/mouse_state.h"

namespace vessa {

class Screen;

// Up at or above the first pixel row (y ≤ 1), down below the last one (y > height − 1).
SelectionScrollDirection selectionScrollDirection(double y, std::uint32_t screenHeight);

// The pixel geometry a cell drag measures the press and the pointer against.
struct CellDragGeometry {
    std::uint32_t columns = 1;
    std::uint32_t cellWidth = 1;
    std::uint32_t paddingLeft = 0;
};

// A drag at cell granularity: a cell is selected once the pointer covers 60% of it, from the side the drag
// comes from; in a rectangle (`rectangle`) by columns. None when the drag covers no whole cell yet.
std::optional<Selection> cellDragSelection(const Pin& clickPin, double clickX, const Pin& dragPin, double dragX,
                                           const CellDragGeometry& geometry, bool rectangle);

// A drag after a double click: from the word nearest the press towards the pointer to the word nearest
// the pointer towards the press; none when either side finds no word.
std::optional<Selection> wordDragSelection(Screen& screen, const Pin& clickPin, const Pin& dragPin,
                                           std::span<const std::uint32_t> boundary);

// A drag after a triple click: whole lines (trimmed, stopping at prompt boundaries) from the earlier to the
// later one; a blank line at the press is taken untrimmed.
std::optional<Selection> lineDragSelection(Screen& screen, const Pin& clickPin, const Pin& dragPin);

// A drag after a triple click with super: the command outputs at the press and at the pointer, or the
// press's alone.
std::optional<Selection> outputDragSelection(Screen& screen, const Pin& clickPin, const Pin& dragPin);

}  // namespace vessa
