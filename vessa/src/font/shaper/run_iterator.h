#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "font/font_collection.h"
#include "os/errors.h"
#include "screen/cell.h"
#include "screen/style.h"

namespace vessa::font {

class Shaper;
class SharedGrid;

// A stretch of a row that one face shapes in one call, with one font style and one set of colours. The hash
// covers the run's text, clusters, width and face: the renderer keys its cache of shaped runs with it.
struct TextRun {
    std::uint64_t hash = 0;
    SharedGrid* grid = nullptr;
    std::uint16_t offset = 0;  // first column
    std::uint16_t cells = 0;   // columns covered
    FontIndex font_index;
};

// The first and last selected column of a row.
struct RowSelection {
    std::uint16_t start = 0;
    std::uint16_t end = 0;
};

// Cuts one row into text runs. The renderer fills the fields, then calls next until it gives nothing and
// shapes each run right away: next writes the run's text into the shaper's run buffers.
class RunIterator {
  public:
    RunIterator(Shaper& shaper, SharedGrid& grid, std::span<const Cell> cells,
                std::span<const std::span<const std::uint32_t>> graphemes, std::span<const Style> styles)
        : shaper(shaper), grid(grid), cells(cells), graphemes(graphemes), styles(styles) {}

    // The next run, or nothing past the row's last cell with content. Errors: those of SharedGrid::getIndex,
    // OutOfMemory from the run buffers, IndexOutOfBounds when the row's arrays are shorter than `cells`.
    std::expected<std::optional<TextRun>, Error> next();

    // Appends a code point of the cell at `cluster` (relative to the run's offset) to the run buffers, as one
    // or two UTF-16 units, and to the run's hash. Throws only std::bad_alloc.
    void addCodepoint(std::uint32_t codepoint, std::uint32_t cluster);

    Shaper& shaper;
    SharedGrid& grid;
    std::span<const Cell> cells;
    // Per cell, the further code points of its grapheme cluster (bits 0-20 of each); read for grapheme cells.
    std::span<const std::span<const std::uint32_t>> graphemes;
    // Per cell, its resolved style; read only for cells whose style id is not 0.
    std::span<const Style> styles;
    // Set only when the cursor is on this row and runs break around it.
    std::optional<std::uint16_t> cursor_x;
    // Set only when the row holds part of the selection.
    std::optional<RowSelection> selection;
    // Where the next run starts.
    std::uint16_t i = 0;
};

}  // namespace vessa::font
