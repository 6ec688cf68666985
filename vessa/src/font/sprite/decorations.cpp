/*
 * Draws the underline styles, strikethrough, overline and the cursor shapes. Every function has
 * the DrawFunction signature and is chosen by code point from a table starting at kFirstSprite.
 * Most of them are opaque bands across the box width made with fillRect. The dotted and curly
 * underlines build paths in a sprite draw context and fill or stroke them. Underline positions are
 * pulled up through lowestRow and underlineTop, so that the band or shape still ends on the canvas
 * instead of in rows below the padding.
 */
#include "font/sprite/decorations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "raster/draw_context.h"

namespace vessa::font {

namespace {

// Bands span the box width; they are drawn in the box, not the cell.
void band(SpriteCanvas& canvas, std::uint32_t width, std::int64_t top, std::int64_t bottom) {
    fillRect(canvas, 0, width, top, bottom);
}

// The lowest usable row is the bottom edge of the canvas.
std::uint32_t lowestRow(const SpriteCanvas& canvas, std::uint32_t height) {
    // In cell coordinates the canvas ends height + padding_y rows down; for a 20-row box with
    // padding 5 that is row 25, saturating instead of wrapping.
    return satAdd(height, canvas.padding_y);
}

// The underline's top, pulled up so that a band of `thickness` still ends on the canvas.
std::uint32_t underlineTop(const SpriteCanvas& canvas, std::uint32_t height, const CellMetrics& m,
                           std::uint32_t thickness) {
    // With bottom edge 25 and thickness 2, the top is at most 23, so rows 23 and 24 stay on the
    // canvas.
    return std::min(m.underline_position, satSub(lowestRow(canvas, height), thickness));
}

Error drawUnderline(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                    const CellMetrics& m) {
    const std::uint32_t t = m.underline_thickness;
    const std::uint32_t y0 = underlineTop(canvas, height, m, t);
    // The end is summed in 64 bits so that a top near 2^32 plus the thickness does not wrap.
    band(canvas, width, y0, std::int64_t{y0} + t);
    return Error::None;
}

Error drawUnderlineDouble(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                          const CellMetrics& m) {
    const std::uint32_t t = m.underline_thickness;
    if (t == 0) return Error::None;
    // Room is reserved for 2t rows below e. The upper band is [e − t, e), the gap is [e, e + t)
    // and the lower band is [e + t, e + 2t); with t = 1 and e = 17 the bands are rows 16 and 18.
    const std::uint32_t e = underlineTop(canvas, height, m, satAdd(t, t));
    const std::uint32_t upper = satSub(e, t);
    band(canvas, width, upper, std::int64_t{upper} + t);
    band(canvas, width, std::int64_t{e} + t, std::int64_t{e} + 2 * std::int64_t{t});
    return Error::None;
}

// The two path-built decorations paint opaque black; on the alpha canvas that is coverage 255.
raster::DrawContext decorationContext(SpriteCanvas& canvas) {
    return spriteDrawContext(canvas, raster::Pattern::ofPixel(raster::Pixel{0xFF000000, raster::PixelFormat::rgba32}));
}

Error drawUnderlineDotted(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                          const CellMetrics& m) {
    const double t = m.underline_thickness;
    const double w = width;
    // A dot of radius t/√2 has diameter t·√2.
    const double r = t * 0.7071067811865476;
    // A zero radius makes the first two bounds infinite; the third always stays finite and ≤ w.
    const double count = std::max(1.0, std::min({std::ceil(w / (4 * r)), std::floor(w / (3 * r)),
                                                  std::floor(w / (2 * r + 1))}));
    const auto n = static_cast<std::uint32_t>(count);
    const double s = w / n;
    // The centre sits half a thickness below the underline position, raised if a dot would pass
    // the canvas bottom.
    const double cy = std::min(double(m.underline_position) + t / 2,
                               double(lowestRow(canvas, height)) - std::ceil(r));
    raster::DrawContext context = decorationContext(canvas);
    for (std::uint32_t k = 0; k < n; ++k) {
        const double cx = s / 2 + k * s;
        auto added = context.arc(cx, cy, r, 0, 2 * std::numbers::pi);
        // The arc is closed only when it left a current point, so a circle that added nothing is
        // not closed.
        if (added && context.path.currentPoint) added = context.closePath();
        if (!added) return added.error();
    }
    // All dots are filled by a single fill, after the whole path is built.
    return errorOf(context.fill());
}

Error drawUnderlineDashed(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                          const CellMetrics& m) {
    const std::uint32_t t = m.underline_thickness;
    const std::uint32_t y0 = underlineTop(canvas, height, m, t);
    // For width 10, g = 4, and dashes at even i ≤ 10 / 4 cover [0, 4) and [8, 12).
    const std::uint64_t g = width / 3 + 1;
    // The last dash may run past the cell into the right padding.
    for (std::uint64_t i = 0; i <= width / g; i += 2)
        fillRect(canvas, std::int64_t(g * i), std::int64_t(g * i + g), y0, std::int64_t{y0} + t);
    return Error::None;
}

Error drawUnderlineCurly(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                         const CellMetrics& m) {
    const double t = m.underline_thickness;
    const double w = width;
    // A wave of height w/π; for w = 10 that is about 3.18 pixels.
    const double amplitude = w / std::numbers::pi;
    // The top is raised so that the crest, the trough and the line's thickness all end on the
    // canvas.
    const double top = std::min(double(m.underline_position), double(lowestRow(canvas, height)) - amplitude - t);
    const double bottom = top + amplitude;
    const double middle = w / 2;
    // Control points 0.4 × half the width in from each end of a half wave make the hump's
    // shoulders.
    const double k = 0.4 * middle;
    raster::DrawContext context = decorationContext(canvas);
    context.line_width = t;
    context.line_cap = raster::LineCap::round;
    // Room for the three path nodes is reserved first; if that fails, nothing has been drawn.
    if (!context.path.ensureCapacity(3)) return Error::OutOfMemory;
    // One hump per cell, at the bottom on both edges so that it joins the next cell's wave.
    auto built = context.moveTo(0, bottom);
    if (built) built = context.curveTo(k, bottom, middle - k, top, middle, top);
    if (built) built = context.curveTo(middle + k, top, w - k, bottom, w, bottom);
    if (built) built = context.stroke();
    return errorOf(built);
}

Error drawStrikethrough(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t,
                        const CellMetrics& m) {
    // The strikethrough uses the metrics as they are, without clamping; fillRect drops rows that
    // fall off the canvas.
    band(canvas, width, m.strikethrough_position,
         std::int64_t{m.strikethrough_position} + m.strikethrough_thickness);
    return Error::None;
}

Error drawOverline(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t,
                   const CellMetrics& m) {
    // The top is kept at or below the canvas top; with padding 5, position −8 becomes −5.
    const std::int64_t y0 = std::max<std::int64_t>(m.overline_position, -std::int64_t{canvas.padding_y});
    band(canvas, width, y0, y0 + m.overline_thickness);
    return Error::None;
}

Error drawCursorRect(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                     const CellMetrics&) {
    fillRect(canvas, 0, width, 0, height);
    return Error::None;
}

Error drawCursorHollowRect(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                           const CellMetrics& m) {
    const std::int64_t c = m.cursor_thickness;
    fillRect(canvas, 0, width, 0, height);
    // The interior is cleared to 0 only when a hole would be left; otherwise the cursor stays
    // solid. For c = 1 on 10 × 20, [1, 9) × [1, 19) is cleared.
    if (height > 2 * c && width > 2 * c) fillRect(canvas, c, width - c, c, height - c, 0);
    return Error::None;
}

Error drawCursorBar(std::uint32_t, SpriteCanvas& canvas, std::uint32_t, std::uint32_t height,
                    const CellMetrics& m) {
    const std::int64_t c = m.cursor_thickness;
    if (height == 0 || c == 0) return Error::None;
    // Centred on the cell's left edge: the left half (rounded up) lies in the padding.
    const std::int64_t half = (c + 1) / 2;
    fillRect(canvas, -half, c - half, 0, height);
    return Error::None;
}

Error drawCursorUnderline(std::uint32_t, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                          const CellMetrics& m) {
    // The top follows the underline's clamped position, but the band has the cursor's thickness.
    const std::uint32_t y0 = underlineTop(canvas, height, m, m.underline_thickness);
    band(canvas, width, y0, std::int64_t{y0} + m.cursor_thickness);
    return Error::None;
}

// Entries are in code point order from kFirstSprite: entry i draws kFirstSprite + i.
constexpr std::array<DrawFunction, 11> kDecorations = {
    drawUnderline,     drawUnderlineDouble, drawUnderlineDotted, drawUnderlineDashed,
    drawUnderlineCurly, drawStrikethrough,  drawOverline,        drawCursorRect,
    drawCursorHollowRect, drawCursorBar,    drawCursorUnderline,
};

}  // namespace

DrawFunction decorationDrawFunction(std::uint32_t codepoint) {
    // Code points outside the range get nullptr, so callers can tell that decorations do not draw
    // them.
    if (codepoint < kFirstSprite || codepoint > kLastSprite) return nullptr;
    return kDecorations[codepoint - kFirstSprite];
}

}  // namespace vessa::font
