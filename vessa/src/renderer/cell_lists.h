#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "renderer/shader_records.h"

namespace vessa {

// What the GPU draws of the grid: one background colour per cell (RGBA, not premultiplied; alpha 0
// lets the global background show) and rows + 2 text lists. List 0 is the cursor drawn beneath the
// text, list y + 1 everything of row y, the last list a cursor drawn over the text; they are
// uploaded in this order, which is also the drawing order.
struct CellLists {
    using Color = std::array<std::uint8_t, 4>;

    std::vector<Color> backgrounds;
    std::vector<std::vector<CellTextVertexIn>> text;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    // One version per list, new whenever the list may have changed (for list y + 1 also the backgrounds of
    // row y): what a frame compares to upload and show only what changed. Every version is new after a
    // resize, so versions of lists of another size never match.
    std::vector<std::uint64_t> versions;

    // A new version for list `index`.
    void touch(std::size_t index) { versions.at(index) = nextVersion_++; }

    // Lists for a new grid size, all empty and every background cleared, each with a new version. Throws
    // std::bad_alloc, leaving the lists as they were.
    void resize(std::uint16_t newCols, std::uint16_t newRows);
    // Zeroes every background and empties every list, keeping their memory.
    void clear();
    // The same for one row: its backgrounds and list y + 1.
    void clearRow(std::uint16_t y);
    Color& background(std::uint16_t x, std::uint16_t y) { return backgrounds[std::size_t{y} * cols + x]; }
    // Row y's backgrounds.
    std::span<Color> rowBackgrounds(std::uint16_t y) { return {backgrounds.data() + std::size_t{y} * cols, cols}; }
    std::span<const Color> rowBackgrounds(std::uint16_t y) const {
        return {backgrounds.data() + std::size_t{y} * cols, cols};
    }
    // The runs of neighbouring rows with a cell whose background shows (alpha above 0), top to bottom, as
    // first and last row: the only rows whose backgrounds change a frame.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> backgroundRowRuns() const;

private:
    std::uint64_t nextVersion_ = 1;
};

}  // namespace vessa
