#pragma once

// The sprites the bench programs draw: every code point the sprite face draws, and the cell metrics
// they draw them with (decorations placed as a grid of that size places them).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "font/cell_metrics.h"
#include "font/sprite/sprite_face.h"

namespace vessa::bench {

inline font::CellMetrics spriteCellMetrics(std::uint32_t w, std::uint32_t h, std::uint32_t t) {
    font::CellMetrics m;
    m.cell_width = w;
    m.cell_height = h;
    m.box_thickness = t;
    m.underline_position = h - std::max(1u, h / 8);
    m.underline_thickness = t;
    m.strikethrough_position = h / 2;
    m.strikethrough_thickness = t;
    m.overline_position = 0;
    m.overline_thickness = t;
    m.cursor_thickness = t;
    m.cursor_height = h;
    return m;
}

// The sprites among [first, last], in code point order.
inline std::vector<std::uint32_t> spritesBetween(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> codepoints;
    for (std::uint32_t cp = first; cp <= last; ++cp)
        if (font::SpriteFace::drawFunction(cp) != nullptr) codepoints.push_back(cp);
    return codepoints;
}

// Every sprite: the characters (through plane 1, where the legacy-computing blocks are), then the
// decorations and cursors.
inline std::vector<std::uint32_t> allSprites() {
    std::vector<std::uint32_t> codepoints = spritesBetween(0, 0x1FFFF);
    for (std::uint32_t cp = 0x200000; cp <= 0x20000A; ++cp) codepoints.push_back(cp);
    return codepoints;
}

}  // namespace vessa::bench
