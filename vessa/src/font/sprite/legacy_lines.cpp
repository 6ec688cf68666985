/*
 * Strokes and fills the line-style Legacy Computing glyphs: diagonals, diagonal fills, negative
 * (inverted) diagonals, circles and centred quarter blocks. Pure geometry helpers give the
 * coordinates (segment tables, fill-line positions, circle centres and radii), and the tests call
 * these directly; the draw functions pass their results to strokeSegment or withCircle on the
 * caller's canvas. The fills and circles clip the canvas to the cell before drawing, and the
 * negative glyphs invert the canvas only after their strokes. Every draw function here returns
 * Error::None, whatever its strokes and fills report.
 */
#include "font/sprite/legacy_lines.h"

#include <algorithm>
#include <numbers>

#include "font/sprite/box_drawing.h"

namespace vessa::font {

namespace {

// Each segment is a path of its own, so two segments that meet at a point get no join between
// them. The stroke's result is dropped, which is why the callers can return Error::None.
void strokeSegment(SpriteCanvas& canvas, const CellMetrics& m, const Segment& s) {
    HandPath path(canvas);
    path.moveTo(s.x0, s.y0);
    path.lineTo(s.x1, s.y1);
    (void)path.stroke(canvas, spriteStrokeOptions(m.box_thickness));
}

void strokeSegments(SpriteCanvas& canvas, const CellMetrics& m, const Segments& segments) {
    for (std::size_t i = 0; i < segments.count; ++i) strokeSegment(canvas, m, segments.items[i]);
}

// The integer half rounded up, so that a midpoint line of odd cells leans the same way in every cell.
double halfUp(std::uint32_t n) { return double(n / 2 + (n & 1)); }

// Segments between the light-diagonal points T (top), L (left), R (right) and B (bottom).
enum Ends : std::uint8_t { TL = 1, TR = 2, BL = 4, BR = 8 };

// Picks segments in bit order: bit 0 is T→L, bit 1 T→R, bit 2 B→L and bit 3 B→R, so a mask with
// all four bits fills the four-item array exactly. T and B sit at x = halfUp(w) and L and R at y =
// halfUp(h); for 9 × 13 that gives T (5, 0) and L (0, 7).
Segments midpointSegments(unsigned ends, std::uint32_t w, std::uint32_t h) {
    const Segment all[4] = {
        {halfUp(w), 0, 0, halfUp(h)},
        {halfUp(w), 0, double(w), halfUp(h)},
        {halfUp(w), double(h), 0, halfUp(h)},
        {halfUp(w), double(h), double(w), halfUp(h)},
    };
    Segments segments;
    for (unsigned i = 0; i < 4; ++i)
        if (ends >> i & 1) segments.items[segments.count++] = all[i];
    return segments;
}

// Draws a full circle as one arc, closed only when the arc left a current point, then filled or
// stroked with the box thickness. Each step runs only if the one before it succeeded, so the
// returned error is the first one met.
Error withCircle(SpriteCanvas& canvas, const CellMetrics& m, const Circle& circle, bool filled) {
    raster::DrawContext context = spriteDrawContext(canvas, opaquePattern());
    context.line_width = m.box_thickness;
    context.miter_limit = 10.0;
    auto done = context.arc(circle.cx, circle.cy, circle.radius, 0, 2 * std::numbers::pi);
    if (done && context.path.currentPoint) done = context.closePath();
    if (done) done = filled ? context.fill() : context.stroke();
    return errorOf(done);
}

}  // namespace

// Maps U+1FBA0..U+1FBAE through kEnds to an end mask. Anything outside that range gives zero
// segments, so the stroke loop draws nothing. For U+1FBAA the index is 10, which is TR | BL | BR,
// giving T→R, B→L and B→R in that order.
Segments lightDiagonalSegments(std::uint32_t cp, std::uint32_t w, std::uint32_t h) {
    static constexpr std::uint8_t kEnds[15] = {
        TL, TR, BL, BR, TL | BL, TR | BR, BL | BR, TL | TR, TL | BR, TR | BL,
        TR | BL | BR, TL | BL | BR, TL | TR | BR, TL | TR | BL, TL | TR | BL | BR,
    };
    if (cp < 0x1FBA0 || cp > 0x1FBAE) return {};
    return midpointSegments(kEnds[cp - 0x1FBA0], w, h);
}

// Unlike the light diagonals, these use the exact halves, so in a 9 × 13 cell the centre is (4.5,
// 6.5). The sixteen entries follow the codepoints in order. The two-segment entries draw a bent
// line as two separate strokes through their shared point.
Segments boxDiagonalSegments(std::uint32_t cp, std::uint32_t cell_width, std::uint32_t cell_height) {
    if (cp < 0x1FBD0 || cp > 0x1FBDF) return {};
    const double w = cell_width, h = cell_height;
    struct P {
        double x, y;
    };
    const P UL{0, 0}, UC{w / 2, 0}, UR{w, 0}, ML{0, h / 2}, MC{w / 2, h / 2}, MR{w, h / 2}, LL{0, h},
        LC{w / 2, h}, LR{w, h};
    const auto line = [](P a, P b) { return Segment{a.x, a.y, b.x, b.y}; };
    const Segments table[16] = {
        {{line(MR, LL)}, 1},
        {{line(UR, ML)}, 1},
        {{line(UL, MR)}, 1},
        {{line(ML, LR)}, 1},
        {{line(UL, LC)}, 1},
        {{line(UC, LR)}, 1},
        {{line(UR, LC)}, 1},
        {{line(UC, LL)}, 1},
        {{line(UL, MC), line(MC, UR)}, 2},
        {{line(UR, MC), line(MC, LR)}, 2},
        {{line(LL, MC), line(MC, LR)}, 2},
        {{line(UL, MC), line(MC, LL)}, 2},
        {{line(UL, LC), line(LC, UR)}, 2},
        {{line(UR, ML), line(ML, LR)}, 2},
        {{line(LL, UC), line(UC, LR)}, 2},
        {{line(UL, MR), line(MR, LL)}, 2},
    };
    return table[cp - 0x1FBD0];
}

// With g = w ÷ 2t in integer division, there are g lines on each side of the central one. A 9-wide
// cell with t = 1 gives g = 4 and nine lines; t = 5 gives g = 0 and no lines. The zero-thickness
// check comes first because g divides by the thickness, and the 64-bit product keeps 2t from
// overflowing.
std::uint32_t diagonalFillLineCount(const CellMetrics& m) {
    if (m.box_thickness == 0) return 0;
    const std::uint64_t g = m.cell_width / (2 * std::uint64_t{m.box_thickness});
    return std::uint32_t(g == 0 ? 0 : 2 * g + 1);
}

// Line i starts at x = s·(i − g) with spacing s = round(w ÷ g), so index g is the cell's own
// diagonal and the others sit symmetrically about it. For 9 × 13 with t = 1: g = 4 and s =
// round(2.25) = 2, so the top ends run −8, −6, …, 8. U+1FB98 runs down to the right; any other
// codepoint gets the mirrored line from x + w down to x. The max with 1 keeps a zero thickness
// from dividing by zero.
Segment diagonalFillLine(std::uint32_t cp, const CellMetrics& m, std::uint32_t index) {
    const std::uint64_t g = m.cell_width / (2 * std::uint64_t{std::max(m.box_thickness, 1u)});
    if (g == 0) return {};
    const double w = m.cell_width, h = m.cell_height;
    const double s = roundPixels(w / double(g));
    // The outer lines start left of the cell and end right of it; the cell clip cuts them.
    const double x = s * (double(index) - double(g));
    if (cp == 0x1FB98) return {x, 0, x + w, h};
    return {x + w, 0, x, h};
}

namespace {

// Clipping before any stroke is what keeps the fill inside the cell. When g is 0 the loop draws
// nothing, and the cell stays empty but still clipped.
Error drawDiagonalFill(std::uint32_t cp, SpriteCanvas& canvas, const CellMetrics& m) {
    clipToCell(canvas);
    // Separate strokes, so that no path has to grow with the cell.
    for (std::uint32_t i = 0, n = diagonalFillLineCount(m); i < n; ++i)
        strokeSegment(canvas, m, diagonalFillLine(cp, m, i));
    return Error::None;
}

}  // namespace

Error drawUpperLeftToLowerRightFill(std::uint32_t, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                                    const CellMetrics& m) {
    return drawDiagonalFill(0x1FB98, canvas, m);
}

Error drawUpperRightToLowerLeftFill(std::uint32_t, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                                    const CellMetrics& m) {
    return drawDiagonalFill(0x1FB99, canvas, m);
}

Error drawLightDiagonal(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                        const CellMetrics& m) {
    strokeSegments(canvas, m, lightDiagonalSegments(cp, m.cell_width, m.cell_height));
    return Error::None;
}

Error drawLightHorizontalHeavyVertical(std::uint32_t, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                                       const CellMetrics& m) {
    using S = BoxLineStyle;
    // With these arguments the vertical arms come out heavy: in a 10 × 20 cell with t = 1 the
    // tests expect a two-pixel column and a one-pixel row.
    drawBoxLines(m, canvas, BoxLines::of(S::heavy, S::light, S::heavy, S::light));
    return Error::None;
}

// Both box diagonals are stroked first and the canvas is inverted last, so the lines end up clear
// on a solid cell. The tests check that the result is the exact complement of U+2573.
Error drawNegativeDiagonalCross(std::uint32_t, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                                const CellMetrics& m) {
    drawDiagonalUpperRightToLowerLeft(m, canvas);
    drawDiagonalUpperLeftToLowerRight(m, canvas);
    invertCanvas(canvas);
    return Error::None;
}

Error drawNegativeMiddleRightToLowerCentre(std::uint32_t, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                                           const CellMetrics& m) {
    // BR selects the single segment from the bottom midpoint to the right midpoint.
    strokeSegments(canvas, m, midpointSegments(BR, m.cell_width, m.cell_height));
    invertCanvas(canvas);
    return Error::None;
}

Error drawNegativeDiamond(std::uint32_t, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                          const CellMetrics& m) {
    // All four midpoint segments together trace the diamond, which the inversion then leaves
    // clear.
    strokeSegments(canvas, m, midpointSegments(TL | TR | BL | BR, m.cell_width, m.cell_height));
    invertCanvas(canvas);
    return Error::None;
}

Error drawBoxDiagonal(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                      const CellMetrics& m) {
    strokeSegments(canvas, m, boxDiagonalSegments(cp, m.cell_width, m.cell_height));
    return Error::None;
}

Circle edgeCircle(const CellMetrics& m, EdgeMidpoint centre) {
    const double w = m.cell_width, h = m.cell_height;
    // The stroke is centred on the radius, so subtracting half the thickness puts its outer edge
    // at min(w, h)/2. For 9 × 13 with t = 1 that is 4.5 − 0.5 = 4.
    const double radius = std::min(w, h) / 2 - double(m.box_thickness) / 2;
    switch (centre) {
    case EdgeMidpoint::left: return {0, h / 2, radius};
    case EdgeMidpoint::right: return {w, h / 2, radius};
    case EdgeMidpoint::top: return {w / 2, 0, radius};
    case EdgeMidpoint::bottom: return {w / 2, h, radius};
    }
    // Reached only for a value outside the four enumerators; it returns a zero circle.
    return {};
}

Error strokeEdgeCircle(const CellMetrics& m, SpriteCanvas& canvas, EdgeMidpoint centre) {
    // The clip keeps the part of the circle beyond the edge out of the padding.
    clipToCell(canvas);
    return withCircle(canvas, m, edgeCircle(m, centre), false);
}

Circle filledCircle(std::uint32_t cp, const CellMetrics& m) {
    const double w = m.cell_width, h = m.cell_height;
    const double radius = std::min(w, h) / 2;
    // Edge midpoints come first (top, right, bottom, left), then corners (upper right, lower left,
    // lower right, upper left), in codepoint order. So U+1FBEC, at index 4, is the circle about
    // the upper-right corner.
    const Circle centres[8] = {
        {w / 2, 0, radius}, {w, h / 2, radius}, {w / 2, h, radius}, {0, h / 2, radius},
        {w, 0, radius},     {0, h, radius},     {w, h, radius},     {0, 0, radius},
    };
    if (cp < 0x1FBE8 || cp > 0x1FBEF) return {};
    return centres[cp - 0x1FBE8];
}

Error drawCircleOrCentredQuarter(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                                 const CellMetrics& m) {
    const std::int64_t w = m.cell_width, h = m.cell_height;
    switch (cp) {
    case 0x1FBE0: (void)strokeEdgeCircle(m, canvas, EdgeMidpoint::top); break;
    case 0x1FBE1: (void)strokeEdgeCircle(m, canvas, EdgeMidpoint::right); break;
    case 0x1FBE2: (void)strokeEdgeCircle(m, canvas, EdgeMidpoint::bottom); break;
    case 0x1FBE3: (void)strokeEdgeCircle(m, canvas, EdgeMidpoint::left); break;
    case 0x1FBE4:
    case 0x1FBE5: {
        // The block is round(w/2) wide, centred by halving the leftover width with a shift, and
        // round(h/2) tall from the top or bottom edge. For 9 × 13: r = 5, x0 = 2 and half = 7, so
        // the upper block is [2, 7) × [0, 7) and the lower is [2, 7) × [6, 13). The two overlap on
        // the middle row.
        const std::int64_t r = roundPixels(w / 2.0), half = roundPixels(h / 2.0);
        const std::int64_t x0 = (w - r) >> 1;
        if (cp == 0x1FBE4) fillRect(canvas, x0, x0 + r, 0, half);
        else fillRect(canvas, x0, x0 + r, h - half, h);
        break;
    }
    case 0x1FBE6:
    case 0x1FBE7: {
        // The same with the axes swapped. For 9 × 13: r = 7, y0 = 3 and half = 5, giving rows [3,
        // 10) with columns [0, 5) or [4, 9).
        const std::int64_t r = roundPixels(h / 2.0), half = roundPixels(w / 2.0);
        const std::int64_t y0 = (h - r) >> 1;
        if (cp == 0x1FBE6) fillRect(canvas, 0, half, y0, y0 + r);
        else fillRect(canvas, w - half, w, y0, y0 + r);
        break;
    }
    default:
        // Anything outside U+1FBE0..U+1FBEF draws nothing, so filledCircle's zero circle is never
        // drawn from here.
        if (cp >= 0x1FBE8 && cp <= 0x1FBEF) {
            clipToCell(canvas);
            (void)withCircle(canvas, m, filledCircle(cp, m), true);
        }
        break;
    }
    return Error::None;
}

}  // namespace vessa::font
