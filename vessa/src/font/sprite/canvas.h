#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "font/cell_metrics.h"
#include "os/errors.h"
#include "raster/allocator.h"
#include "raster/draw_context.h"
#include "raster/path.h"
#include "raster/pattern.h"
#include "raster/sprite_canvas.h"
#include "raster/stroke.h"

namespace vessa::font {

using raster::SpriteCanvas;

// Draws one sprite: (code point, canvas, box width, box height, metrics) → None or the error of a
// rasterizer operation or allocation that failed.
using DrawFunction = Error (*)(std::uint32_t codepoint, SpriteCanvas& canvas, std::uint32_t width,
                               std::uint32_t height, const CellMetrics& metrics);

// A canvas for a box of width × height: padding of a quarter of the box on each side, all pixels 0,
// no clip margins. InvalidWidth/InvalidHeight for an empty box, OutOfMemory when it cannot be had.
// The canvas frees its surface when it goes.
std::expected<SpriteCanvas, Error> createSpriteCanvas(raster::Allocator& allocator, std::uint32_t width,
                                                      std::uint32_t height);

// Sets (never blends) the coverage of cell pixel (x, y); pixels outside the canvas are dropped.
void writePixel(SpriteCanvas& canvas, std::int32_t x, std::int32_t y, std::uint8_t coverage);

// Sets the cell pixels of columns [x0, x1) × rows [y0, y1), each range taken from its smaller to its
// larger bound, as the pixel write would one by one.
void fillRect(SpriteCanvas& canvas, std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1,
              std::uint8_t coverage = 255);

// Full-width rows [top, bottom) and full-height columns [left, right) of a cell w wide and h high.
inline void fillRows(SpriteCanvas& canvas, std::uint32_t w, std::int64_t top, std::int64_t bottom,
                     std::uint8_t v = 255) {
    fillRect(canvas, 0, w, top, bottom, v);
}
inline void fillColumns(SpriteCanvas& canvas, std::uint32_t h, std::int64_t left, std::int64_t right,
                        std::uint8_t v = 255) {
    fillRect(canvas, left, right, 0, h, v);
}

// Positions across a cell.
enum class Fraction : std::uint8_t {
    zero,
    one_eighth,
    one_quarter,
    one_third,
    three_eighths,
    one_half,
    five_eighths,
    two_thirds,
    three_quarters,
    seven_eighths,
    one,
};
double fractionValue(Fraction fraction);

// Fills a rectangle given in fractions of a w × h cell. Start edges are measured from the far side and
// end edges from the near side, so pieces that meet at a fraction overlap by a pixel on odd sizes
// instead of leaving a gap.
void fillFraction(std::uint32_t w, std::uint32_t h, SpriteCanvas& canvas, Fraction x0, Fraction x1,
                  Fraction y0, Fraction y1);

// A four-column checkerboard in bands about as tall as a quarter of the width.
void fillCheckerboard(std::uint32_t w, std::uint32_t h, SpriteCanvas& canvas, unsigned phase);

// Mirrors the whole canvas, padding included, left to right, and swaps the left and right clip
// margins. OutOfMemory (canvas unchanged) when the temporary copy cannot be allocated.
Error mirrorHorizontally(SpriteCanvas& canvas);

// Strokes nodes (already in canvas coordinates) on the canvas surface with the canvas allocator, the
// opaque pattern and the options' dashes. The stroke is centred on the path.
Error strokeDashedPath(SpriteCanvas& canvas, std::span<const raster::PathNode> nodes,
                       const raster::StrokeOptions& options);

// Coverage 255 on the alpha canvas.
raster::Pattern opaquePattern();
inline constexpr raster::FillOptions kSpriteFillOptions{0.1, raster::AntiAliasMode::default_,
                                                        raster::FillRule::non_zero,
                                                        raster::CompositeOperator::src_over, false};
// No dashes, butt caps, miter joins (limit 10), tolerance 0.1, the given line width.
raster::StrokeOptions spriteStrokeOptions(double line_width);

Error errorOf(const raster::Result<>& result);

// A short path built in cell coordinates and stored in place (no allocation): each point is clamped
// and moved by the canvas padding; a figure is closed by a close_path and a move back to its start.
class HandPath {
public:
    // A wedge's five corners and its closing make the longest figure.
    static constexpr std::size_t kCapacity = 12;

    explicit HandPath(const SpriteCanvas& canvas);
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    void close();

    std::span<const raster::PathNode> nodes() const { return {nodes_.data(), count_}; }
    Error fill(SpriteCanvas& canvas, std::uint8_t coverage = 255) const;
    Error stroke(SpriteCanvas& canvas, const raster::StrokeOptions& options) const;

private:
    raster::PathPoint map(double x, double y) const;
    void append(const raster::PathNode& node);

    std::array<raster::PathNode, kCapacity> nodes_{};
    std::size_t count_ = 0;
    raster::PathPoint start_;
    double dx_;
    double dy_;
};

// Cuts the glyph to its cell: all four clip margins become the padding.
void clipToCell(SpriteCanvas& canvas);
// Replaces every canvas byte, padding included, by 255 minus its value, then clips to the cell so that
// the inverted padding is cut away.
void invertCanvas(SpriteCanvas& canvas);

// A drawing context over the canvas surface in cell coordinates (translated by the padding) with the
// sprite settings: tolerance 0.1, anti-aliasing, non-zero fill, source-over, butt caps, miter joins.
// Its path goes with it.
raster::DrawContext spriteDrawContext(SpriteCanvas& canvas, const raster::Pattern& pattern);

// Saturating u32 arithmetic of the sprite geometry: differences clamp at 0, sums at 2^32 − 1.
constexpr std::uint32_t satSub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }
constexpr std::uint32_t satAdd(std::uint32_t a, std::uint32_t b) {
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}
// Half away from zero, as an unsigned pixel count.
std::uint32_t roundPixels(double value);

}  // namespace vessa::font
