#include "renderer/cell_lists.h"

#include <algorithm>

namespace vessa {

void CellLists::resize(std::uint16_t newCols, std::uint16_t newRows) {
    // Everything is made before anything is replaced: a failed allocation leaves the lists as they were.
    std::vector<std::vector<CellTextVertexIn>> lists(std::size_t{newRows} + 2);
    lists.front().reserve(1);
    lists.back().reserve(1);
    // A row rarely holds more than a glyph and two decorations per cell.
    for (std::size_t i = 1; i + 1 < lists.size(); ++i) lists[i].reserve(std::size_t{newCols} * 3);
    std::vector<Color> cleared(std::size_t{newCols} * newRows, Color{});
    std::vector<std::uint64_t> listVersions(lists.size(), 0);
    backgrounds = std::move(cleared);
    text = std::move(lists);
    versions = std::move(listVersions);
    cols = newCols;
    rows = newRows;
    // From the same counter as before: a frame slot that sent lists of the old size never finds their
    // versions again and takes them for these.
    for (std::size_t i = 0; i < text.size(); ++i) touch(i);
}

void CellLists::clear() {
    std::fill(backgrounds.begin(), backgrounds.end(), Color{});
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i].clear();
        touch(i);
    }
}

void CellLists::clearRow(std::uint16_t y) {
    std::ranges::fill(rowBackgrounds(y), Color{});
    text.at(y + 1u).clear();
    touch(y + 1u);
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> CellLists::backgroundRowRuns() const {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> runs;
    for (std::uint16_t y = 0; y < rows; ++y) {
        const bool shows = std::ranges::any_of(rowBackgrounds(y), [](const Color& color) { return color[3] != 0; });
        if (!shows) continue;
        if (!runs.empty() && runs.back().second + 1 == y) {
            runs.back().second = y;
        } else {
            runs.emplace_back(y, y);
        }
    }
    return runs;
}

}  // namespace vessa
