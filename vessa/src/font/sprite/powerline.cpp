/*
 * Draws the powerline separator glyphs as vector paths on a sprite canvas and maps each code point
 * to its draw function. Solid shapes build a closed HandPath and fill it. Thin ones build an open
 * path and stroke it with the cell's box_thickness, so their outline has no closing side. The
 * left-pointing chevron, half circles and slot wedge draw the right-pointing shape and then flip
 * the canvas through mirrored; the left and corner triangles are drawn directly. A table built at
 * compile time, indexed by the offset from U+E0B0, holds the functions, and powerlineDrawFunction
 * bounds-checks the code point before indexing it.
 */
#include "font/sprite/powerline.h"

#include <algorithm>
#include <array>

#include "font/sprite/box_drawing.h"

namespace vessa::font {

namespace {

// The control-point factor of a quarter circle drawn as one cubic.
constexpr double kCircleControl = 0.5522848722851601;

// Fills the closed triangle through the three points in canvas coordinates and hands back the
// fill's error, so an allocation failure inside the path reaches the caller unchanged.
Error fillTriangle(SpriteCanvas& canvas, double x0, double y0, double x1, double y1, double x2, double y2) {
    HandPath path(canvas);
    path.moveTo(x0, y0);
    path.lineTo(x1, y1);
    path.lineTo(x2, y2);
    path.close();
    return path.fill(canvas);
}

// Draws the right-pointing shape, then mirrors it; a drawing error is returned unmirrored.
Error mirrored(Error drawn, SpriteCanvas& canvas) {
    // The argument is evaluated before this call, so the shape has already been drawn when its
    // result is checked here.
    if (drawn != Error::None) return drawn;
    return mirrorHorizontally(canvas);
}

Error solidRightTriangle(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                         const CellMetrics&) {
    const double w = width, h = height;
    // The apex sits at the middle of the right edge: for a 10 × 20 box the points are (0,0),
    // (10,10) and (0,20).
    return fillTriangle(canvas, 0, 0, w, h / 2, 0, h);
}

Error solidLeftTriangle(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                        const CellMetrics&) {
    const double w = width, h = height;
    // Drawn directly rather than through mirrored, so its anti-aliased edges can differ from the
    // right triangle's by a small coverage step.
    return fillTriangle(canvas, w, 0, 0, h / 2, w, h);
}

Error thinRightChevron(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                       const CellMetrics& m) {
    const double w = width, h = height;
    HandPath path(canvas);
    path.moveTo(0, 0);
    path.lineTo(w, h / 2);
    path.lineTo(0, h);
    // The path stays open, so no line runs down the left edge; only the two slanted sides are
    // stroked.
    return path.stroke(canvas, spriteStrokeOptions(m.box_thickness));
}

Error thinLeftChevron(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                      const CellMetrics& m) {
    // Draws the right chevron into the same canvas, then flips it left to right.
    return mirrored(thinRightChevron(cp, canvas, width, height, m), canvas);
}

Error solidRightHalfCircle(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                           const CellMetrics&) {
    const double w = width, h = height;
    // A half disc on the left edge; in a narrow box the right side runs straight between the quarters.
    const double r = std::min(w, h / 2), c = kCircleControl * r;
    // r is the radius. A 10 × 20 box gives r = 10, a full half disc reaching x = 10. A 6 × 20 box
    // gives r = 6, with a straight stretch from y = 6 to y = 14. A box wider than h/2 still gets r
    // = h/2, so the shape never reaches past x = h/2.
    HandPath path(canvas);
    path.moveTo(0, 0);
    // This is a quarter circle about (0, r) from the top-left corner to the rightmost point (r,
    // r); c places both control points so that one cubic approximates the arc.
    path.curveTo(c, 0, r, r - c, r, r);
    // This segment has zero length when r = h/2; otherwise it is the straight side of a narrow
    // box.
    path.lineTo(r, h - r);
    // The second quarter, about (0, h − r), runs back to the bottom-left corner, and close() then
    // runs up the left edge.
    path.curveTo(r, h - r + c, c, h, 0, h);
    path.close();
    return path.fill(canvas);
}

Error thinRightHalfCircle(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                          const CellMetrics& m) {
    const double w = width, h = height;
    // It uses the same radius and arcs as the solid half circle, but the outline begins and ends
    // with one-pixel runs at x = 0 to 1 and is never closed, so nothing is stroked down the left
    // edge.
    const double r = std::min(w, h / 2), c = kCircleControl * r;
    // One-pixel flat ends along the top and bottom edges; half of their stroke lies in the padding.
    HandPath path(canvas);
    path.moveTo(0, 0);
    path.lineTo(1, 0);
    path.curveTo(c, 0, r, r - c, r, r);
    path.lineTo(r, h - r);
    path.curveTo(r, h - r + c, c, h, 1, h);
    path.lineTo(0, h);
    return path.stroke(canvas, spriteStrokeOptions(m.box_thickness));
}

Error solidLeftHalfCircle(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                          const CellMetrics& m) {
    return mirrored(solidRightHalfCircle(cp, canvas, width, height, m), canvas);
}

Error thinLeftHalfCircle(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                         const CellMetrics& m) {
    return mirrored(thinRightHalfCircle(cp, canvas, width, height, m), canvas);
}

Error lowerLeftTriangle(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                        const CellMetrics&) {
    return fillTriangle(canvas, 0, 0, width, height, 0, height);
}

Error lowerRightTriangle(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                         const CellMetrics&) {
    return fillTriangle(canvas, width, 0, width, height, 0, height);
}

Error upperLeftTriangle(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                        const CellMetrics&) {
    return fillTriangle(canvas, 0, 0, width, 0, 0, height);
}

Error upperRightTriangle(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                         const CellMetrics&) {
    return fillTriangle(canvas, 0, 0, width, 0, width, height);
}

// The thin slants are the box-drawing diagonals, one cell of the metrics whatever the box.
Error slantUpperLeftToLowerRight(std::uint32_t, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                                 const CellMetrics& m) {
    // Width and height are ignored, and the function returns Error::None unconditionally after
    // drawing from the metrics alone.
    drawDiagonalUpperLeftToLowerRight(m, canvas);
    return Error::None;
}

Error slantUpperRightToLowerLeft(std::uint32_t, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                                 const CellMetrics& m) {
    drawDiagonalUpperRightToLowerLeft(m, canvas);
    return Error::None;
}

Error wedgeWithSlot(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                    const CellMetrics& m) {
    // s is half the box thickness, so the slot is centred on h/2. With h = 20 and box_thickness 2,
    // rows 9 and 10 stay empty from x = 0 to w/2.
    const double w = width, h = height, s = m.box_thickness / 2.0;
    // Two pieces leave a slot t high from the left edge to the middle that opens into a wedge.
    HandPath upper(canvas);
    upper.moveTo(0, 0);
    upper.lineTo(w, 0);
    // The slanted side runs from the top-right corner to the slot's end at (w/2, h/2 − s), so the
    // gap widens to the full height at the right edge.
    upper.lineTo(w / 2, h / 2 - s);
    upper.lineTo(0, h / 2 - s);
    upper.close();
    // A failed upper fill returns before the lower piece is built.
    if (const Error error = upper.fill(canvas); error != Error::None) return error;
    HandPath lower(canvas);
    // The lower piece is the upper one reflected about y = h/2.
    lower.moveTo(0, h);
    lower.lineTo(w, h);
    lower.lineTo(w / 2, h / 2 + s);
    lower.lineTo(0, h / 2 + s);
    lower.close();
    return lower.fill(canvas);
}

Error mirroredWedgeWithSlot(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                            const CellMetrics& m) {
    return mirrored(wedgeWithSlot(cp, canvas, width, height, m), canvas);
}

// Indexed by code point − U+E0B0.
constexpr std::array<DrawFunction, 37> kPowerline = [] {
    // The table is value-initialised, so every slot not assigned below stays nullptr: offsets 0x10
    // to 0x21 and 0x23 have no shape.
    std::array<DrawFunction, 37> table{};
    table[0x0] = solidRightTriangle;
    table[0x1] = thinRightChevron;
    table[0x2] = solidLeftTriangle;
    table[0x3] = thinLeftChevron;
    table[0x4] = solidRightHalfCircle;
    table[0x5] = thinRightHalfCircle;
    table[0x6] = solidLeftHalfCircle;
    table[0x7] = thinLeftHalfCircle;
    table[0x8] = lowerLeftTriangle;
    table[0x9] = slantUpperLeftToLowerRight;
    table[0xA] = lowerRightTriangle;
    table[0xB] = slantUpperRightToLowerLeft;
    table[0xC] = upperLeftTriangle;
    // Offsets 0xD and 0xF reuse the slants at 0xB and 0x9, so those code points give the same
    // pointer and identical pixels.
    table[0xD] = slantUpperRightToLowerLeft;
    table[0xE] = upperRightTriangle;
    table[0xF] = slantUpperLeftToLowerRight;
    // Offset 0x22 is U+E0D2, and 0x24, the last of the 37 slots, is U+E0D4.
    table[0x22] = wedgeWithSlot;
    table[0x24] = mirroredWedgeWithSlot;
    return table;
}();

}  // namespace

DrawFunction powerlineDrawFunction(std::uint32_t codepoint) {
    // The first test keeps the unsigned subtraction from wrapping. For example, 0xE0D4 gives
    // offset 36 and its function, 0xE0D5 gives 37 and nullptr, and 0xE0C0 lands on an empty slot
    // and also yields nullptr.
    if (codepoint < 0xE0B0 || codepoint - 0xE0B0 >= kPowerline.size()) return nullptr;
    return kPowerline[codepoint - 0xE0B0];
}

}  // namespace vessa::font
