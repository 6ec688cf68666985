/*
 * Draws the branch glyphs U+F5D0 to U+F60D in one cell of the metrics. The first thirty code
 * points map through kPieces to up to three pieces, drawn in order: straight lines, fading lines,
 * or the rounded corners shared with box drawing. The remaining code points are nodes. drawNode
 * fills straight stubs from the chosen edges, then fills a disc or strokes a ring about the
 * centre, using a raster::DrawContext set up on the canvas surface. Lines sit where box drawing
 * puts its light band, and only a failing corner stroke is reported.
 */
#include "font/sprite/branches.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "font/sprite/box_drawing.h"
#include "raster/draw_context.h"

namespace vessa::font {

namespace {

enum class Piece : std::uint8_t {
    // Rows of kPieces with fewer than three pieces are padded with this zero value, which draws
    // nothing.
    none,
    horizontal,
    vertical,
    horizontal_fade_out,
    horizontal_fade_in,
    vertical_fade_out,
    vertical_fade_in,
    down_right,  // ╭
    down_left,   // ╮
    up_right,    // ╰
    up_left,     // ╯
};

using P = Piece;

// U+F5D0 to U+F5ED, pieces in drawing order.
constexpr std::array<std::array<Piece, 3>, 30> kPieces = {{
    {P::horizontal},
    {P::vertical},
    {P::horizontal_fade_out},
    {P::horizontal_fade_in},
    {P::vertical_fade_out},
    {P::vertical_fade_in},
    {P::down_right},
    {P::down_left},
    {P::up_right},
    {P::up_left},
    {P::vertical, P::up_right},
    {P::vertical, P::down_right},
    {P::up_right, P::down_right},
    {P::vertical, P::up_left},
    {P::vertical, P::down_left},
    {P::up_left, P::down_left},
    {P::down_left, P::horizontal},
    {P::down_right, P::horizontal},
    {P::down_right, P::down_left},
    {P::up_left, P::horizontal},
    {P::up_right, P::horizontal},
    {P::up_right, P::up_left},
    {P::vertical, P::up_left, P::up_right},
    {P::vertical, P::down_left, P::down_right},
    {P::horizontal, P::down_left, P::up_left},
    {P::horizontal, P::up_right, P::down_right},
    {P::vertical, P::up_left, P::down_right},
    {P::vertical, P::up_right, P::down_left},
    {P::horizontal, P::up_left, P::down_right},
    {P::horizontal, P::up_right, P::down_left},
}};

// Node flags: the four connection directions, plus kFilled, which drawBranch adds for even
// offsets.
enum : unsigned { kUp = 1, kRight = 2, kDown = 4, kLeft = 8, kFilled = 16 };

// Connections of the node pairs from U+F5EE (filled, then hollow).
constexpr std::array<std::uint8_t, 16> kNodeConnections = {
    0,
    kRight,
    kLeft,
    kRight | kLeft,
    kDown,
    kUp,
    kUp | kDown,
    kRight | kDown,
    kDown | kLeft,
    kUp | kRight,
    kUp | kLeft,
    kUp | kRight | kDown,
    kUp | kDown | kLeft,
    kRight | kDown | kLeft,
    kUp | kRight | kLeft,
    kUp | kRight | kDown | kLeft,
};

struct Centre {
    // v0..v1 are the columns of the vertical line and h0..h1 the rows of the horizontal one. They
    // use the same formula as box drawing's light band, so branch lines line up with box lines.
    std::uint32_t w, h, t, v0, v1, h0, h1;
};

Centre centreOf(const CellMetrics& m) {
    Centre c{m.cell_width, m.cell_height, m.box_thickness, 0, 0, 0, 0};
    c.v0 = satSub(c.w, c.t) / 2;
    c.v1 = satAdd(c.v0, c.t);
    c.h0 = satSub(c.h, c.t) / 2;
    c.h1 = satAdd(c.h0, c.t);
    return c;
}

// One coverage per column (or row), changing by 255 ÷ n per pixel.
void fade(SpriteCanvas& canvas, const Centre& c, bool horizontal, bool fade_in) {
    // Example, 10-pixel width: the step is 25.5. A fade-out gives columns 255, 230, 204, … 26, and
    // a fade-in gives 0, 26, 51, … 230, so neither reaches the opposite end.
    const std::uint32_t n = horizontal ? c.w : c.h;
    // Zero thickness draws nothing, and a zero length leaves no pixels to step over.
    if (c.t == 0 || n == 0) return;
    const double step = 255.0 / n;
    double value = fade_in ? 0.0 : 255.0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto coverage = static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
        if (horizontal) {
            fillRect(canvas, i, std::int64_t{i} + 1, c.h0, c.h1, coverage);
        } else {
            fillRect(canvas, c.v0, c.v1, i, std::int64_t{i} + 1, coverage);
        }
        value += fade_in ? step : -step;
    }
}

Error drawPiece(Piece piece, const CellMetrics& m, SpriteCanvas& canvas) {
    const Centre c = centreOf(m);
    switch (piece) {
    case P::none: return Error::None;
    case P::horizontal:
        // Full-coverage lines on the centre bands; an empty cell or zero thickness draws nothing.
        if (c.t != 0 && c.w != 0) fillRect(canvas, 0, c.w, c.h0, c.h1);
        return Error::None;
    case P::vertical:
        if (c.t != 0 && c.h != 0) fillRect(canvas, c.v0, c.v1, 0, c.h);
        return Error::None;
    case P::horizontal_fade_out: fade(canvas, c, true, false); return Error::None;
    case P::horizontal_fade_in: fade(canvas, c, true, true); return Error::None;
    case P::vertical_fade_out: fade(canvas, c, false, false); return Error::None;
    case P::vertical_fade_in: fade(canvas, c, false, true); return Error::None;
    case P::down_right: return drawBoxArc(m, canvas, BoxArc::down_right);
    case P::down_left: return drawBoxArc(m, canvas, BoxArc::down_left);
    case P::up_right: return drawBoxArc(m, canvas, BoxArc::up_right);
    case P::up_left: return drawBoxArc(m, canvas, BoxArc::up_left);
    }
    return Error::None;
}

void drawNode(const CellMetrics& m, SpriteCanvas& canvas, unsigned flags) {
    const Centre c = centreOf(m);
    const double t = c.t, w = c.w, h = c.h;
    const double cx = t / 2 + c.v0, cy = t / 2 + c.h0;
    // The largest circle about the centre that fits in the cell.
    const double r = std::min({cx, cy, w - cx, h - cy});
    // The connections reach from the edge into the ring.
    if (flags & kUp) fillRect(canvas, c.v0, c.v1, 0, std::int64_t(std::ceil(t / 2 + cy - r)));
    // Example 10×20 with t 1: the centre is (4.5, 9.5) and r is 4.5. The stubs cover rows 0..6 up,
    // columns 8..10 right, rows 13..20 down and columns 0..1 left, each reaching at least half a
    // thickness past the ring's outer edge.
    if (flags & kRight) fillRect(canvas, std::int64_t(std::floor(cx + r - t / 2)), c.w, c.h0, c.h1);
    if (flags & kDown) fillRect(canvas, c.v0, c.v1, std::int64_t(std::floor(cy + r - t / 2)), c.h);
    if (flags & kLeft) fillRect(canvas, 0, std::int64_t(std::ceil(t / 2 + cx - r)), c.h0, c.h1);

    // Surface coordinates include padding, so the transform shifts cell coordinates by padding_x
    // and padding_y. The path's transform is copied only after those offsets are set, so it
    // carries them.
    raster::DrawContext context = raster::DrawContext::create(*canvas.allocator, canvas.surface);
    context.transform.x0 = double(canvas.padding_x);
    context.transform.y0 = double(canvas.padding_y);
    context.path.transform = context.transform;
    context.path.tolerance = 0.1;
    context.pattern = opaquePattern();
    context.line_width = t;
    context.line_cap = raster::LineCap::butt;
    context.line_join = raster::LineJoin::miter;
    context.miter_limit = 10.0;
    context.tolerance = 0.1;
    context.anti_aliasing = raster::AntiAliasMode::default_;
    context.fill_rule = raster::FillRule::non_zero;
    context.op = raster::CompositeOperator::src_over;
    const bool filled = flags & kFilled;
    // A hollow ring's outer edge lies on r, as a filled disc's does.
    auto drawn = context.arc(cx, cy, filled ? r : r - t / 2, 0, 2 * std::numbers::pi);
    // closePath is tried only when the arc left a current point, and each step runs only if the
    // one before it succeeded.
    if (drawn && context.path.currentPoint) drawn = context.closePath();
    if (drawn) drawn = filled ? context.fill() : context.stroke();
    // A node that cannot be drawn leaves its connections; the error is not reported.
}

}  // namespace

Error drawBranch(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t, std::uint32_t, const CellMetrics& m) {
    // The width and height are ignored: both families draw in the metrics' cell, and code points
    // outside both ranges draw nothing.
    if (cp >= 0xF5D0 && cp <= 0xF5ED) {
        for (Piece piece : kPieces[cp - 0xF5D0])
            if (const Error error = drawPiece(piece, m, canvas); error != Error::None) return error;
        return Error::None;
    }
    if (cp >= 0xF5EE && cp <= 0xF60D) {
        // Thirty-two code points: even offsets are filled, odd ones hollow, and offset / 2 picks
        // one of the 16 connection sets. Example U+F5F1: offset 3, hollow, connection kRight.
        const unsigned index = cp - 0xF5EE;
        const bool filled = index % 2 == 0;
        drawNode(m, canvas, kNodeConnections[index / 2] | (filled ? kFilled : 0u));
    }
    return Error::None;
}

}  // namespace vessa::font
