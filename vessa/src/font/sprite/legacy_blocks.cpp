/*
 * Draws the block-mosaic sprites for code points U+1FB00 to U+1FB9F. Sextants and eighths go
 * through fillFraction, edge and shaded blocks through row and column fills, and wedges and
 * triangles through polygons filled by HandPath. Shapes are measured in the cell's width and
 * height, except U+1FB97, which uses the sprite box passed in. Rectangle fills return nothing, so
 * those functions return None. Polygon functions pass on the fill's error, and a double fill stops
 * at its first failure. Tables are indexed by the code point's offset, so each function needs code
 * points in its own range.
 */
#include "font/sprite/legacy_blocks.h"

#include <array>
#include <span>

namespace vessa::font {

namespace {

using F = Fraction;

// Entry k is k/8, so kEighths[k] to kEighths[k + 1] is the k-th eighth strip for k from 0 to 7.
constexpr std::array<Fraction, 9> kEighths = {F::zero,       F::one_eighth,     F::one_quarter,
                                              F::three_eighths, F::one_half,    F::five_eighths,
                                              F::three_quarters, F::seven_eighths, F::one};

// Parts of the cell measured from one edge: upper and left from the near edge, lower and right from
// the far one.
void upperPart(SpriteCanvas& canvas, std::uint32_t w, std::uint32_t h, double f, std::uint8_t v = 255) {
    // Rows 0 to round(h·f). For h 20 and f 1/4, that is rows 0 to 5.
    fillRows(canvas, w, 0, roundPixels(h * f), v);
}
void lowerPart(SpriteCanvas& canvas, std::uint32_t w, std::uint32_t h, double f, std::uint8_t v = 255) {
    // Rows h − round(h·f) to h, subtracted in int64. For h 20 and f 1/2, that is rows 10 to 20.
    fillRows(canvas, w, std::int64_t{h} - roundPixels(h * f), h, v);
}
// Takes the height before the width, in fillColumns' order, and covers columns 0 to round(w·f).
void leftPart(SpriteCanvas& canvas, std::uint32_t h, std::uint32_t w, double f, std::uint8_t v = 255) {
    fillColumns(canvas, h, 0, roundPixels(w * f), v);
}
void rightPart(SpriteCanvas& canvas, std::uint32_t h, std::uint32_t w, double f, std::uint8_t v = 255) {
    // Columns w − round(w·f) to w. For w 10 and f 1/2, that is columns 5 to 10.
    fillColumns(canvas, h, std::int64_t{w} - roundPixels(w * f), w, v);
}

using Point = WedgeCorner;

using Triple = std::array<Point, 3>;

// A closed polygon of up to five corners, filled in cell coordinates.
Error fillPolygon(SpriteCanvas& canvas, std::span<const Point> corners, std::uint8_t coverage = 255) {
    // The corners must not be empty. The first starts the path, the rest are joined by lines, and
    // close returns to the first.
    HandPath path(canvas);
    path.moveTo(corners[0].x, corners[0].y);
    for (const Point& p : corners.subspan(1)) path.lineTo(p.x, p.y);
    path.close();
    return path.fill(canvas, coverage);
}

// The four triangles with their apex on the rounded cell centre; only the apex is rounded.
enum class Triangle : std::uint8_t { left, upper, right, lower };

Error fillTriangle(SpriteCanvas& canvas, const CellMetrics& m, Triangle which) {
    const double w = m.cell_width, h = m.cell_height;
    // For a 10 × 20 cell the apex is (5, 10). The base corners are exact cell corners, so the four
    // triangles together tile the cell.
    const Point c{double(roundPixels(w / 2)), double(roundPixels(h / 2))};
    switch (which) {
    case Triangle::left: return fillPolygon(canvas, Triple{c, {0, 0}, {0, h}});
    case Triangle::upper: return fillPolygon(canvas, Triple{c, {w, 0}, {0, 0}});
    case Triangle::right: return fillPolygon(canvas, Triple{c, {w, h}, {w, 0}});
    case Triangle::lower: return fillPolygon(canvas, Triple{c, {0, h}, {w, h}});
    }
    // Reached only for a value outside the four enumerators, and then nothing is drawn.
    return Error::None;
}

// Wedge masks: bit n selects boundary point n, taken in ascending order.
constexpr std::array<std::uint16_t, 44> kWedgeMasks = {
    0x01C, 0x02C, 0x01A, 0x02A, 0x019, 0x32A, 0x12A, 0x32C, 0x12C, 0x328, 0x0AC,  // U+1FB3C
    0x070, 0x068, 0x0B0, 0x0A8, 0x130, 0x2A9, 0x0A9, 0x269, 0x069, 0x229, 0x06A,  // U+1FB47
    0x135, 0x125, 0x133, 0x123, 0x131, 0x203, 0x103, 0x205, 0x105, 0x209, 0x185,  // U+1FB52
    0x159, 0x149, 0x199, 0x189, 0x119, 0x380, 0x181, 0x340, 0x141, 0x320, 0x143,  // U+1FB5D
};

}  // namespace

// The offset plus one is the tile pattern, where bit b is column b & 1 and row b >> 1 in
// drawSextant. Adding i / 20 skips a value every 20 codes: U+1FB13 (i 19) gives 20 and U+1FB14
// gives 22. This skips 21, the full left column, and in the same way 42, the full right column.
std::uint8_t sextantPattern(std::uint32_t cp) {
    const std::uint32_t i = cp - 0x1FB00;
    return std::uint8_t((i + i / 20 + 1) & 0x3F);
}

Error drawSextant(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t, std::uint32_t, const CellMetrics& m) {
    static constexpr Fraction kColumns[3] = {F::zero, F::one_half, F::one};
    static constexpr Fraction kRows[4] = {F::zero, F::one_third, F::two_thirds, F::one};
    const std::uint8_t pattern = sextantPattern(cp);
    // Each set bit fills one of six tiles, split at half the width and at thirds of the height.
    // fillFraction returns nothing, so this never fails.
    for (unsigned bit = 0; bit < 6; ++bit) {
        if (!(pattern >> bit & 1)) continue;
        const unsigned column = bit & 1, row = bit >> 1;
        fillFraction(m.cell_width, m.cell_height, canvas, kColumns[column], kColumns[column + 1], kRows[row],
                     kRows[row + 1]);
    }
    return Error::None;
}

WedgeCorners wedgeCorners(std::uint32_t cp, std::uint32_t cell_width, std::uint32_t cell_height) {
    // Code points outside U+1FB3C to U+1FB67 get no corners.
    if (cp < 0x1FB3C || cp > 0x1FB67) return {};
    const double w = cell_width, h = cell_height;
    // Around the cell from the top-left corner, down the left edge and back along the top.
    const Point points[10] = {{0, 0}, {0, h / 3}, {0, 2 * h / 3}, {0, h}, {w / 2, h},
                              {w, h}, {w, 2 * h / 3}, {w, h / 3}, {w, 0}, {w / 2, 0}};
    // Each table row holds 11 codes starting at the code point in its comment, and the index is
    // the offset from U+1FB3C.
    const std::uint16_t mask = kWedgeMasks[cp - 0x1FB3C];
    WedgeCorners corners;
    // Ascending bits keep the chosen points in their order around the cell's border, so the
    // polygon is convex and never crosses itself.
    for (unsigned n = 0; n < 10; ++n)
        if (mask >> n & 1) corners.points[corners.count++] = points[n];
    return corners;
}

Error drawWedge(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t, std::uint32_t, const CellMetrics& m) {
    const WedgeCorners corners = wedgeCorners(cp, m.cell_width, m.cell_height);
    // The span covers only the count corners that were filled in.
    return fillPolygon(canvas, std::span(corners.points.data(), corners.count));
}

Error drawTriangularBlock(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                          const CellMetrics& m) {
    static constexpr Triangle kTriangles[4] = {Triangle::left, Triangle::upper, Triangle::right, Triangle::lower};
    // i % 4 picks the triangle, and i < 4 picks the inverted set. U+1FB68 (i 0) is the cell
    // without its left triangle, and U+1FB6C (i 4) is the left triangle alone.
    const std::uint32_t i = cp - 0x1FB68;
    const Error filled = fillTriangle(canvas, m, kTriangles[i % 4]);
    // The first four are the cell less their triangle; a failed fill leaves nothing to invert.
    if (filled == Error::None && i < 4) invertCanvas(canvas);
    return filled;
}

Error drawVerticalEighth(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                         const CellMetrics& m) {
    // k from 0 to 7 selects the full-height column strip k/8 to (k+1)/8. U+1FB70 gives k 1, the
    // second eighth from the left.
    const std::uint32_t k = cp - 0x1FB6F;
    fillFraction(m.cell_width, m.cell_height, canvas, kEighths[k], kEighths[k + 1], F::zero, F::one);
    return Error::None;
}

Error drawHorizontalEighth(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                           const CellMetrics& m) {
    // The same for rows: U+1FB76 gives k 1, rows 1/8 to 2/8 of the height.
    const std::uint32_t k = cp - 0x1FB75;
    fillFraction(m.cell_width, m.cell_height, canvas, F::zero, F::one, kEighths[k], kEighths[k + 1]);
    return Error::None;
}

Error drawEdgeBlock(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                    const CellMetrics& m) {
    const std::uint32_t w = m.cell_width, h = m.cell_height;
    // The edge thickness is one eighth of the cell, rounded. A 16 × 24 cell gives 2 columns and 3
    // rows.
    const std::int64_t ex = roundPixels(w / 8.0), ey = roundPixels(h / 8.0);
    // Indexed by the code point's offset within each run of five codes.
    static constexpr double kParts[5] = {1.0 / 4, 3.0 / 8, 5.0 / 8, 3.0 / 4, 7.0 / 8};
    // Where two steps overlap, the later one wins.
    switch (cp) {
    case 0x1FB7C: fillColumns(canvas, h, 0, ex), fillRows(canvas, w, h - ey, h); break;
    case 0x1FB7D: fillColumns(canvas, h, 0, ex), fillRows(canvas, w, 0, ey); break;
    case 0x1FB7E: fillColumns(canvas, h, w - ex, w), fillRows(canvas, w, 0, ey); break;
    case 0x1FB7F: fillColumns(canvas, h, w - ex, w), fillRows(canvas, w, h - ey, h); break;
    case 0x1FB80: fillRows(canvas, w, 0, ey), fillRows(canvas, w, h - ey, h); break;
    case 0x1FB81:
        // Four one-eighth rows: the first, third, fifth and last.
        for (unsigned k : {0u, 2u, 4u, 7u}) fillFraction(w, h, canvas, F::zero, F::one, kEighths[k], kEighths[k + 1]);
        break;
    case 0x1FB82: case 0x1FB83: case 0x1FB84: case 0x1FB85: case 0x1FB86:
        upperPart(canvas, w, h, kParts[cp - 0x1FB82]);
        break;
    case 0x1FB87: case 0x1FB88: case 0x1FB89: case 0x1FB8A: case 0x1FB8B:
        rightPart(canvas, h, w, kParts[cp - 0x1FB87]);
        break;
    // Coverage 128 draws the half-shaded versions of the same rectangles.
    case 0x1FB8C: leftPart(canvas, h, w, 0.5, 128); break;
    case 0x1FB8D: rightPart(canvas, h, w, 0.5, 128); break;
    case 0x1FB8E: upperPart(canvas, w, h, 0.5, 128); break;
    case 0x1FB8F: lowerPart(canvas, w, h, 0.5, 128); break;
    case 0x1FB90: fillRows(canvas, w, 0, h, 128); break;
    // The whole cell at 128, then the solid upper half over it, since the later step wins.
    case 0x1FB91: fillRows(canvas, w, 0, h, 128), upperPart(canvas, w, h, 0.5); break;
    case 0x1FB92: fillRows(canvas, w, 0, h, 128), lowerPart(canvas, w, h, 0.5); break;
    case 0x1FB93: break;  // not a shape: an empty glyph
    case 0x1FB94: fillRows(canvas, w, 0, h, 128), rightPart(canvas, h, w, 0.5); break;
    case 0x1FB95: fillCheckerboard(w, h, canvas, 0); break;
    case 0x1FB96: fillCheckerboard(w, h, canvas, 1); break;
    case 0x1FB97:
        // The only one drawn in the sprite box.
        fillRows(canvas, width, height / 4, height / 2);
        // Rows height/4 to height/2 and 3·height/4 to the bottom: for 20, rows 5 to 10 and 15 to
        // 20. The product is taken in 64 bits, so 3·height cannot overflow.
        fillRows(canvas, width, std::uint64_t{height} * 3 / 4, height);
        break;
    default: break;
    }
    return Error::None;
}

Error drawTriangularHalf(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                         const CellMetrics& m) {
    const double w = m.cell_width, h = m.cell_height;
    switch (cp) {
    case 0x1FB9A:
    case 0x1FB9B: {
        // U+1FB9A fills the upper and lower triangles, U+1FB9B the left and right ones, around the
        // rounded centre.
        const bool upright = cp == 0x1FB9A;
        const Error first = fillTriangle(canvas, m, upright ? Triangle::upper : Triangle::left);
        if (first != Error::None) return first;
        return fillTriangle(canvas, m, upright ? Triangle::lower : Triangle::right);
    }
    // Half-coverage triangles whose three corners are all cell corners, with no rounded apex.
    case 0x1FB9C: return fillPolygon(canvas, Triple{{{0, 0}, {0, h}, {w, 0}}}, 128);
    case 0x1FB9D: return fillPolygon(canvas, Triple{{{0, 0}, {w, h}, {w, 0}}}, 128);
    case 0x1FB9E: return fillPolygon(canvas, Triple{{{0, h}, {w, h}, {w, 0}}}, 128);
    case 0x1FB9F: return fillPolygon(canvas, Triple{{{0, 0}, {0, h}, {w, h}}}, 128);
    default: return Error::None;
    }
}

Error drawLeftTwoThirds(std::uint32_t, SpriteCanvas& canvas, std::uint32_t, std::uint32_t, const CellMetrics& m) {
    // Ignores the code point and fills columns 0 to round(2w/3) over the full cell height.
    leftPart(canvas, m.cell_height, m.cell_width, 0.6666666666666666);
    return Error::None;
}

Error drawLeftOneThird(std::uint32_t, SpriteCanvas& canvas, std::uint32_t, std::uint32_t, const CellMetrics& m) {
    // Columns 0 to round(w/3) over the full cell height.
    leftPart(canvas, m.cell_height, m.cell_width, 0.3333333333333333);
    return Error::None;
}

}  // namespace vessa::font
