/*
 * Draws the Legacy Computing Supplement glyphs into a sprite canvas. Block families fill
 * rectangles with fillRect or fillFraction. The separated quadrants and sextants derive gapped
 * rectangles from gapUnit and the width and height they are given. Curved pieces become
 * QuarterEllipse descriptors; quarterEllipsePath turns each into one cubic curve, and
 * strokeQuarterEllipse clips to the cell and strokes it. kOctantPatterns is built at compile time
 * and indexed by code point offset.
 */
#include "font/sprite/legacy_supplement.h"

#include <algorithm>

#include "font/sprite/box_drawing.h"
#include "font/sprite/legacy_lines.h"

namespace vessa::font {

namespace {

using F = Fraction;

// The 26 distinct values here are removed from the 256 possible octant patterns, which leaves the
// 230 that size the tables below.
constexpr std::array<std::uint8_t, 26> kPatternsShownElsewhere = {
    0, 1, 2, 3, 5, 10, 15, 20, 40, 63, 64, 80, 85, 90, 95, 128, 160, 165, 170, 175, 192, 240, 245, 250, 252, 255,
};

// Walks p upward from 0, so the table comes out sorted. Because 0 to 3 are excluded, the first
// entry kept is 4. Since every excluded value is distinct and below 256, count ends at exactly
// 230.
constexpr std::array<std::uint8_t, 230> octantPatterns() {
    std::array<std::uint8_t, 230> patterns{};
    std::size_t count = 0;
    for (unsigned p = 0; p < 256; ++p)
        if (std::find(kPatternsShownElsewhere.begin(), kPatternsShownElsewhere.end(), p) ==
            kPatternsShownElsewhere.end())
            patterns[count++] = std::uint8_t(p);
    return patterns;
}

// The gap unit of the separated blocks: one pixel below 24 pixels of width, a twelfth above.
std::int64_t gapUnit(std::uint32_t width) {
    const std::int64_t g = width / 12;
    // For example, width 30 gives 2 and width 36 gives 3.
    return g < 2 ? 1 : g;
}

}  // namespace

// Evaluated at compile time, so the table is filled before any drawing code can read it.
constinit const std::array<std::uint8_t, 230> kOctantPatterns = octantPatterns();

Error drawCornerPiece(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                      const CellMetrics& m) {
    using S = BoxLineStyle;
    // middle is the floor of half the height: 18 gives 9.
    const std::int64_t W = width, H = height, t = m.box_thickness, middle = H >> 1;
    switch (cp) {
    case 0x1CC1B:
    case 0x1CC1C:
        // Draws the light horizontal line; the right-edge stub below then covers either the upper
        // or the lower half of the height.
        drawBoxLines(m, canvas, BoxLines::of(S::none, S::light, S::none, S::light));
        if (cp == 0x1CC1B) fillRect(canvas, W - t, W, 0, middle);
        else fillRect(canvas, W - t, W, middle, H);
        break;
    case 0x1CC1D:
        // Top edge line plus a left stub down to the middle; 0x1CC1E mirrors it at the bottom.
        fillRect(canvas, 0, W, 0, t);
        fillRect(canvas, 0, t, 0, middle);
        break;
    case 0x1CC1E:
        fillRect(canvas, 0, W, H - t, H);
        fillRect(canvas, 0, t, middle, H);
        break;
    default: break;
    }
    return Error::None;
}

Error drawSeparatedQuadrant(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                            const CellMetrics&) {
    const std::int64_t W = width, H = height, g = gapUnit(width);
    const std::int64_t odd_x = W & 1, odd_y = H & 1;
    // Takes the four outer and inner gaps and any odd pixel off the size, then halves what
    // remains. At 8 × 16 with g = 1 this gives bw 2 and bh 6. At width 9, odd_x moves the second
    // column to start at 6, so the spare pixel widens the middle gap.
    const std::int64_t bw = (W - 4 * g - odd_x) >> 1, bh = (H - 4 * g - odd_y) >> 1;
    const std::int64_t columns[2][2] = {{g, g + bw}, {3 * g + bw + odd_x, 3 * g + 2 * bw + odd_x}};
    const std::int64_t rows[2][2] = {{g, g + bh}, {3 * g + bh + odd_y, 3 * g + 2 * bh + odd_y}};
    // Bit 0 is upper-left, 1 upper-right, 2 lower-left and 3 lower-right; 0x1CC26 has pattern 6
    // and fills upper-right and lower-left.
    const unsigned pattern = cp & 0xF;
    for (unsigned bit = 0; bit < 4; ++bit) {
        if (!(pattern >> bit & 1)) continue;
        const auto& x = columns[bit & 1];
        const auto& y = rows[bit >> 1];
        fillRect(canvas, x[0], x[1], y[0], y[1]);
    }
    return Error::None;
}

QuarterEllipse largeCirclePiece(std::uint32_t cp) {
    // i runs from 0 to 15 over the four by four block, with r as its row and c as its column. Rows
    // 2 and 3 pick a lower quarter and columns 2 and 3 a right one, which matches the enum order.
    const std::uint32_t i = cp - 0x1CC30, r = i >> 2 & 3, c = i & 3;
    const Quarter quarter = Quarter(2 * unsigned(r >= 2) + unsigned(c >= 2));
    // The four middle cells hold the small ellipse, the twelve around them the large one; both are
    // centred on the middle of the four by four block.
    const bool inner = (r == 1 || r == 2) && (c == 1 || c == 2);
    // For example, 0x1CC35 has i 5, r 1 and c 1, so it takes the upper-left quarter of a
    // one-cell-radius ellipse whose box starts at this cell.
    if (inner) return {quarter, double(c) - 1, double(r) - 1, 1, 1};
    // For example, 0x1CC3F has r 3 and c 3, so it takes the lower-right quarter of the
    // two-cell-radius ellipse, seen from three cells right and down.
    return {quarter, double(c), double(r), 2, 2};
}

HandPath quarterEllipsePath(const SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                            std::uint32_t t, const QuarterEllipse& e) {
    // The circle constant of a cubic quarter; the powerline curves use their own.
    constexpr double k = 0.5522847498307935;
    // X and Y are the radii in pixels, and v insets the curve by half a line.
    const double X = e.rx * width, Y = e.ry * height, v = double(t) / 2;
    const double dx = e.fx * width, dy = e.fy * height;
    struct P {
        double x, y;
    };
    P p[4]{};
    switch (e.quarter) {
    // Runs from the top midpoint to the left midpoint, pulling the control points k of the radius
    // toward the corner. For U+1CC30 at 9 × 18 with t 1, X is 18, so the first control x is 18 −
    // 0.5523·18 ≈ 8.06.
    case Quarter::upper_left: p[0] = {X, v}, p[1] = {X - k * X, v}, p[2] = {v, Y - k * Y}, p[3] = {v, Y}; break;
    case Quarter::upper_right:
        p[0] = {X, v}, p[1] = {X + k * X, v}, p[2] = {2 * X - v, Y - k * Y}, p[3] = {2 * X - v, Y};
        break;
    case Quarter::lower_left:
        p[0] = {v, Y}, p[1] = {v, Y + k * Y}, p[2] = {X - k * X, 2 * Y - v}, p[3] = {X, 2 * Y - v};
        break;
    case Quarter::lower_right:
        p[0] = {2 * X - v, Y}, p[1] = {2 * X - v, Y + k * Y}, p[2] = {X + k * X, 2 * Y - v}, p[3] = {X, 2 * Y - v};
        break;
    }
    HandPath path(canvas);
    // Subtracting dx and dy moves the ellipse box so that this cell sits at the origin; the parts
    // of the curve that fall in other cells lie outside it.
    path.moveTo(p[0].x - dx, p[0].y - dy);
    path.curveTo(p[1].x - dx, p[1].y - dy, p[2].x - dx, p[2].y - dy, p[3].x - dx, p[3].y - dy);
    return path;
}

Error strokeQuarterEllipse(SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height, std::uint32_t t,
                           const QuarterEllipse& quarter) {
    // Clipping first keeps those other-cell parts of the curve out of the canvas padding.
    clipToCell(canvas);
    return quarterEllipsePath(canvas, width, height, t, quarter).stroke(canvas, spriteStrokeOptions(t));
}

Error drawLargeCirclePiece(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                           const CellMetrics& m) {
    return strokeQuarterEllipse(canvas, width, height, m.box_thickness, largeCirclePiece(cp));
}

Error drawOctant(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t, std::uint32_t, const CellMetrics& m) {
    static constexpr Fraction kColumns[3] = {F::zero, F::one_half, F::one};
    static constexpr Fraction kRows[5] = {F::zero, F::one_quarter, F::one_half, F::three_quarters, F::one};
    // Expects cp within 0x1CD00 to 0x1CDE5, so that the offset indexes the 230 entries.
    const std::uint8_t pattern = kOctantPatterns[cp - 0x1CD00];
    for (unsigned bit = 0; bit < 8; ++bit) {
        if (!(pattern >> bit & 1)) continue;
        // Bit 2r + c selects column c (halves) and row r (quarters); it always uses the metrics'
        // single cell, not width and height. Pattern 4 sets bit 2, giving column 0, row 1: {0, 5,
        // 5, 10} at 10 × 20.
        const unsigned column = bit & 1, row = bit >> 1;
        fillFraction(m.cell_width, m.cell_height, canvas, kColumns[column], kColumns[column + 1], kRows[row],
                     kRows[row + 1]);
    }
    return Error::None;
}

Error drawLeftAndRightHalfCircles(std::uint32_t, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                                  const CellMetrics& m) {
    (void)strokeEdgeCircle(m, canvas, EdgeMidpoint::left);
    (void)strokeEdgeCircle(m, canvas, EdgeMidpoint::right);
    // The strokes' errors are discarded, so both paired glyphs report Error::None even if a circle
    // was not drawn.
    return Error::None;
}

Error drawUpperAndLowerHalfCircles(std::uint32_t, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                                   const CellMetrics& m) {
    (void)strokeEdgeCircle(m, canvas, EdgeMidpoint::top);
    (void)strokeEdgeCircle(m, canvas, EdgeMidpoint::bottom);
    return Error::None;
}

std::array<QuarterEllipse, 2> halfEllipseQuarters(std::uint32_t cp) {
    // rx 1 and ry 0.5 give an ellipse box two cells wide and one cell tall, whose left half fills
    // this cell.
    if (cp == 0x1CE0B) return {{{Quarter::upper_left, 0, 0, 1, 0.5}, {Quarter::lower_left, 0, 0, 1, 0.5}}};
    // Any other code point gets fx 1, which shifts the box one cell left so that its right half
    // shows.
    return {{{Quarter::upper_right, 1, 0, 1, 0.5}, {Quarter::lower_right, 1, 0, 1, 0.5}}};
}

namespace {

Error drawHalfEllipse(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                      std::uint32_t t) {
    const auto [first, second] = halfEllipseQuarters(cp);
    // A failed first quarter stops the glyph.
    if (const Error error = strokeQuarterEllipse(canvas, width, height, t, first); error != Error::None) return error;
    return strokeQuarterEllipse(canvas, width, height, t, second);
}

}  // namespace

Error drawLeftHalfEllipse(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                          const CellMetrics& m) {
    // The fixed code point chooses the half; the codepoint argument is ignored.
    return drawHalfEllipse(0x1CE0B, canvas, width, height, m.box_thickness);
}

Error drawRightHalfEllipse(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                           const CellMetrics& m) {
    return drawHalfEllipse(0x1CE0C, canvas, width, height, m.box_thickness);
}

Error drawVerticalLineWithEdgePiece(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t width,
                                    std::uint32_t height, const CellMetrics& m) {
    using S = BoxLineStyle;
    // A light vertical line down the middle; at width 9 it lands in column 4.
    drawBoxLines(m, canvas, BoxLines::of(S::light, S::none, S::light, S::none));
    const std::int64_t W = width, H = height, t = m.box_thickness, middle = W >> 1;
    const bool top = cp == 0x1CE16 || cp == 0x1CE18;
    const bool right = cp == 0x1CE16 || cp == 0x1CE17;
    // top covers 0x1CE16 and 0x1CE18, right covers 0x1CE16 and 0x1CE17. For example, 0x1CE19 at 9
    // × 18 with t 2 fills x 0–4 and y 16–18.
    fillRect(canvas, right ? middle : 0, right ? W : middle, top ? 0 : H - t, top ? t : H);
    return Error::None;
}

Error drawSeparatedSextant(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                           const CellMetrics&) {
    const std::int64_t W = width, H = height, g = gapUnit(width);
    const std::int64_t gx = 2 * g + (W & 1);
    // At 8 × 16 with g 1: gx is 2 and m is 2, giving columns {1, 3} and {5, 7}.
    const std::int64_t m = (W - 2 * g - gx) >> 1;
    // A height of 3n + 2 puts its spare pixel into the row gaps, so that the three rows stay equal.
    const std::int64_t gy = 2 * g + (H % 3 == 2 ? 1 : 0);
    // b is the height left for the three rows. At H 16 it is 10, so l is 3 and the middle row gets
    // b − 2l = 4, giving rows {1, 4}, {6, 10} and {12, 15}.
    const std::int64_t b = H - 2 * g - 2 * gy;
    // Floors rather than truncates when b turns negative on very small cells.
    const std::int64_t l = b >= 0 ? b / 3 : -((-b + 2) / 3);  // floor
    const std::int64_t columns[2][2] = {{g, g + m}, {g + m + gx, g + 2 * m + gx}};
    const std::int64_t rows[3][2] = {{g, g + l}, {g + l + gy, g + l + gy + (b - 2 * l)}, {H - g - l, H - g}};
    // Six bits, two per row: 0x1CE54 has pattern 4, which fills the left column of the middle row.
    const unsigned pattern = cp - 0x1CE50;
    for (unsigned bit = 0; bit < 6; ++bit) {
        if (!(pattern >> bit & 1)) continue;
        const auto& x = columns[bit & 1];
        const auto& y = rows[bit >> 1];
        fillRect(canvas, x[0], x[1], y[0], y[1]);
    }
    return Error::None;
}

Error drawSixteenthBlock(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                         const CellMetrics& m) {
    static constexpr Fraction kQuarters[5] = {F::zero, F::one_quarter, F::one_half, F::three_quarters, F::one};
    const std::uint32_t w = m.cell_width, h = m.cell_height;
    if (cp < 0x1CEA0) {
        // Sixteenths: i & 3 is the column and i >> 2 the row. 0x1CE96 has i 6, giving x ½–¾ and y
        // ¼–½, which is {4, 6, 4, 8} at 8 × 16.
        const std::uint32_t i = cp - 0x1CE90, column = i & 3, row = i >> 2 & 3;
        fillFraction(w, h, canvas, kQuarters[column], kQuarters[column + 1], kQuarters[row], kQuarters[row + 1]);
        return Error::None;
    }
    // Edge blocks: x from, x to, y from, y to, in quarters.
    static constexpr std::uint8_t kEdges[16][4] = {
        {2, 4, 3, 4}, {1, 4, 3, 4}, {0, 3, 3, 4}, {0, 2, 3, 4}, {0, 1, 2, 4}, {0, 1, 1, 4}, {0, 1, 0, 3}, {0, 1, 0, 2},
        {0, 2, 0, 1}, {0, 3, 0, 1}, {1, 4, 0, 1}, {2, 4, 0, 1}, {3, 4, 0, 2}, {3, 4, 0, 3}, {3, 4, 1, 4}, {3, 4, 2, 4},
    };
    // The & 15 keeps the index inside the table. 0x1CEA5 takes entry 5, {0, 1, 1, 4}, which fills
    // x 0–2 and y 4–16 at 8 × 16.
    const auto& e = kEdges[(cp - 0x1CEA0) & 15];
    fillFraction(w, h, canvas, kQuarters[e[0]], kQuarters[e[1]], kQuarters[e[2]], kQuarters[e[3]]);
    return Error::None;
}

}  // namespace vessa::font
