#include "font/sprite/geometric.h"

#include <algorithm>

namespace vessa::font {

BrailleLayout brailleLayout(std::uint32_t width, std::uint32_t height) {
    BrailleLayout l;
    l.x_gap = width / 4;
    l.y_gap = height / 8;
    l.dot = std::min(l.x_gap, l.y_gap);
    l.x_margin = width / 8;
    l.y_margin = height / 16;
    // Spare pixels, spent in turn on a dot, margins, gaps and a bigger dot.
    std::int64_t sx = std::int64_t{width} - 2 * std::int64_t{l.x_margin} - 2 * std::int64_t{l.dot} - l.x_gap;
    std::int64_t sy = std::int64_t{height} - 2 * std::int64_t{l.y_margin} - 4 * std::int64_t{l.dot} -
                      3 * std::int64_t{l.y_gap};
    if (l.dot == 0 && sx >= 2 && sy >= 4) {
        l.dot = 1;
        sx -= 2;
        sy -= 4;
    }
    if (sx >= 2 && width < 8) {
        l.x_margin = 1;
        sx -= 2;
    }
    if (sy >= 2 && height < 16) {
        l.y_margin = 1;
        sy -= 2;
    }
    if (sx >= 1) {
        l.x_gap += 1;
        sx -= 1;
    }
    if (sy >= 3) {  // three row gaps
        l.y_gap += 1;
        sy -= 3;
    }
    if (sx >= 2) {
        l.x_margin += 1;
        sx -= 2;
    }
    if (sy >= 2) {
        l.y_margin += 1;
        sy -= 2;
    }
    if (sx >= 2 && sy >= 4) l.dot += 1;
    return l;
}

Error drawBraille(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                  const CellMetrics&) {
    const BrailleLayout l = brailleLayout(width, height);
    if (l.dot == 0) return Error::None;
    const std::int64_t dot = l.dot;
    const std::int64_t columns[2] = {l.x_margin, std::int64_t{l.x_margin} + dot + l.x_gap};
    // Unicode dot numbering: bits 0-2 left rows 0-2, bits 3-5 right rows 0-2, bit 6 left row 3, bit 7 right row 3.
    static constexpr struct {
        int column, row;
    } kDots[8] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {0, 3}, {1, 3}};
    for (unsigned bit = 0; bit < 8; ++bit) {
        if (!(cp >> bit & 1)) continue;
        const std::int64_t x = columns[kDots[bit].column];
        const std::int64_t y = l.y_margin + kDots[bit].row * (dot + l.y_gap);
        fillRect(canvas, x, x + dot, y, y + dot);
    }
    return Error::None;
}

namespace {

// The three corners of the triangle of U+25E2 to U+25E5, U+25F8 to U+25FA and U+25FF in a w × h cell.
HandPath triangle(const SpriteCanvas& canvas, std::uint32_t cp, double w, double h) {
    HandPath path(canvas);
    switch (cp) {
    case 0x25E2:
    case 0x25FF:
        path.moveTo(0, h), path.lineTo(w, h), path.lineTo(w, 0);
        break;
    case 0x25E3:
    case 0x25FA:
        path.moveTo(0, 0), path.lineTo(0, h), path.lineTo(w, h);
        break;
    case 0x25E4:
    case 0x25F8:
        path.moveTo(0, 0), path.lineTo(0, h), path.lineTo(w, 0);
        break;
    default:  // U+25E5, U+25F9
        path.moveTo(0, 0), path.lineTo(w, h), path.lineTo(w, 0);
        break;
    }
    path.close();
    return path;
}

}  // namespace

Error drawFilledTriangle(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                         const CellMetrics& m) {
    return triangle(canvas, cp, m.cell_width, m.cell_height).fill(canvas);
}

Error drawOutlinedTriangle(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                           const CellMetrics& m) {
    // Centred on the cell edges: the outer half lies in the padding and stays part of the glyph.
    return triangle(canvas, cp, m.cell_width, m.cell_height).stroke(canvas, spriteStrokeOptions(m.box_thickness));
}

Error drawOutlinedLowerRightTriangle(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t width,
                                     std::uint32_t height, const CellMetrics& m) {
    return drawOutlinedTriangle(cp, canvas, width, height, m);
}

}  // namespace vessa::font
