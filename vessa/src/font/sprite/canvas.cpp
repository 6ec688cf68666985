/*
 * Implements the sprite canvas: a zeroed alpha surface with a quarter of the box as padding on
 * each side, written in cell coordinates that are shifted by that padding. Every pixel fill
 * (rectangles, fractions, checkerboards) goes through fillRect or writePixel, which clip to the
 * surface. Mirroring and inversion rewrite the whole surface and then adjust the clip margins. The
 * rest connects sprites to the rasterizer: a draw context and a fixed-size HandPath both translate
 * by the same padding, and fills, strokes and mirroring all allocate through the allocator pointer
 * stored in the canvas.
 */
#include "font/sprite/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "raster/fill.h"

namespace vessa::font {

using raster::PathNode;
using raster::PathPoint;
using raster::Pixel;
using raster::PixelFormat;
using raster::PixelSurface;

std::expected<SpriteCanvas, Error> createSpriteCanvas(raster::Allocator& allocator, std::uint32_t width,
                                                      std::uint32_t height) {
    if (width == 0) return std::unexpected(Error::InvalidWidth);
    if (height == 0) return std::unexpected(Error::InvalidHeight);
    // Integer quarters: a 10 × 20 box gets paddings 2 and 5 and a 14 × 30 surface.
    const std::uint32_t padding_x = width / 4, padding_y = height / 4;
    // Computed in 64 bits because width + 2 × (width / 4) can exceed 32 bits for widths near 2^32.
    const std::uint64_t canvas_width = std::uint64_t{width} + 2 * std::uint64_t{padding_x};
    const std::uint64_t canvas_height = std::uint64_t{height} + 2 * std::uint64_t{padding_y};
    // The surface takes signed 32-bit sizes, so anything larger is rejected rather than truncated.
    if (canvas_width > INT32_MAX) return std::unexpected(Error::InvalidWidth);
    if (canvas_height > INT32_MAX) return std::unexpected(Error::InvalidHeight);
    auto surface = PixelSurface::init(allocator, Pixel{0, PixelFormat::alpha8},
                                      static_cast<std::int32_t>(canvas_width),
                                      static_cast<std::int32_t>(canvas_height));
    if (!surface) return std::unexpected(surface.error());
    SpriteCanvas canvas;
    canvas.surface = std::move(*surface);
    // The canvas keeps only a pointer, so the allocator must outlive it: mirroring and path fills
    // and strokes allocate through it later.
    canvas.allocator = &allocator;
    canvas.padding_x = padding_x;
    canvas.padding_y = padding_y;
    return canvas;
}

namespace {

// One canvas pixel in any surface format.
void setCanvasPixel(PixelSurface& surface, std::int32_t x, std::int32_t y, std::uint8_t coverage) {
    switch (surface.format) {
    case PixelFormat::alpha8:
        // The index is computed in size_t so that row × width cannot overflow int.
        surface.bytes()[std::size_t(y) * std::size_t(surface.width) + std::size_t(x)] = coverage;
        return;
    case PixelFormat::bgrx32:
    case PixelFormat::rgbx32:
        surface.words()[std::size_t(y) * std::size_t(surface.width) + std::size_t(x)] = 0;
        return;
    default: surface.fillRun(x, y, 1, Pixel{coverage, PixelFormat::alpha8}); return;
    }
}

}  // namespace

void writePixel(SpriteCanvas& canvas, std::int32_t x, std::int32_t y, std::uint8_t coverage) {
    // Summed in 64 bits so that cell coordinates near INT32_MAX or INT32_MIN plus the padding do
    // not wrap. With paddings 2 and 5, cell (−2, −5) is canvas byte 0 and (−3, 0) falls off the
    // left edge.
    const std::int64_t px = std::int64_t{x} + canvas.padding_x;
    const std::int64_t py = std::int64_t{y} + canvas.padding_y;
    if (px < 0 || py < 0 || px >= canvas.surface.width || py >= canvas.surface.height) return;
    setCanvasPixel(canvas.surface, std::int32_t(px), std::int32_t(py), coverage);
}

void fillRect(SpriteCanvas& canvas, std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1,
              std::uint8_t coverage) {
    // Reversed bounds are accepted: (10, 0) fills the same columns as (0, 10).
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    // Clip in canvas coordinates first: what the pixel write would drop, one pixel at a time.
    const std::int64_t left = std::max<std::int64_t>(x0 + canvas.padding_x, 0);
    const std::int64_t right = std::min<std::int64_t>(x1 + canvas.padding_x, canvas.surface.width);
    const std::int64_t top = std::max<std::int64_t>(y0 + canvas.padding_y, 0);
    const std::int64_t bottom = std::min<std::int64_t>(y1 + canvas.padding_y, canvas.surface.height);
    // Also catches empty input ranges such as x0 == x1, and rectangles entirely off the canvas.
    if (left >= right || top >= bottom) return;
    for (std::int64_t y = top; y < bottom; ++y) {
        if (canvas.surface.format == PixelFormat::alpha8) {
            // The alpha8 fast path sets a whole clipped row at once; other formats are set pixel
            // by pixel through setCanvasPixel.
            std::memset(canvas.surface.bytes() + y * canvas.surface.width + left, coverage,
                        std::size_t(right - left));
            continue;
        }
        for (std::int64_t x = left; x < right; ++x)
            setCanvasPixel(canvas.surface, std::int32_t(x), std::int32_t(y), coverage);
    }
}

double fractionValue(Fraction fraction) {
    switch (fraction) {
    case Fraction::zero: return 0.0;
    case Fraction::one_eighth: return 1.0 / 8;
    case Fraction::one_quarter: return 1.0 / 4;
    case Fraction::one_third: return 1.0 / 3;
    case Fraction::three_eighths: return 3.0 / 8;
    case Fraction::one_half: return 1.0 / 2;
    case Fraction::five_eighths: return 5.0 / 8;
    case Fraction::two_thirds: return 2.0 / 3;
    case Fraction::three_quarters: return 3.0 / 4;
    case Fraction::seven_eighths: return 7.0 / 8;
    case Fraction::one: return 1.0;
    }
    // Reached only for a value outside the enumerators.
    return 0.0;
}

std::uint32_t roundPixels(double value) {
    const double rounded = std::round(value);
    // The negated test also maps NaN to 0, along with negatives and values that round to zero;
    // std::round takes halves away from zero, so 2.5 becomes 3.
    if (!(rounded > 0)) return 0;
    if (rounded >= 4294967295.0) return UINT32_MAX;
    return static_cast<std::uint32_t>(rounded);
}

void fillFraction(std::uint32_t w, std::uint32_t h, SpriteCanvas& canvas, Fraction x0, Fraction x1,
                  Fraction y0, Fraction y1) {
    // Start edges are measured back from the far side. For w = 9 and one_half, left = 9 −
    // round(4.5) = 4 and right = round(4.5) = 5, so halves [0, 5) and [4, 9) share column 4. For h
    // = 20 and thirds, top = 20 − round(13.33) = 7 and bottom = round(13.33) = 13.
    const std::int64_t left = std::int64_t{w} - roundPixels((1 - fractionValue(x0)) * w);
    const std::int64_t right = roundPixels(fractionValue(x1) * w);
    const std::int64_t top = std::int64_t{h} - roundPixels((1 - fractionValue(y0)) * h);
    const std::int64_t bottom = roundPixels(fractionValue(y1) * h);
    fillRect(canvas, left, right, top, bottom);
}

void fillCheckerboard(std::uint32_t w, std::uint32_t h, SpriteCanvas& canvas, unsigned phase) {
    // The number of bands is about 4h / w; an 8 × 8 cell gets 4 bands of 2 rows.
    const std::uint64_t n = roundPixels(double(h) / double(w) * 4);
    if (n == 0) return;
    // Column bounds at quarters of the width; for w = 8 these are 2, 4 and 6.
    const std::int64_t a = w / 4, b = w / 2, c = std::uint64_t{w} * 3 / 4;
    for (std::uint64_t k = 0; k < n; ++k) {
        // Band bounds are k·h/n in 64 bits, so uneven sizes spread the remainder and a band may be
        // empty; 3 × 3 with n = 4 gives rows [0,0), [0,1), [1,2), [2,3).
        const std::int64_t top = std::int64_t(k * h / n), bottom = std::int64_t((k + 1) * h / n);
        const unsigned parity = unsigned(k % 2);
        // Columns A and C are filled on bands whose parity equals phase, B and D on the others;
        // this gives the alternating pattern.
        if (w >= 4 && parity == phase) fillRect(canvas, 0, a, top, bottom);
        if ((k + 1) % 2 == phase) fillRect(canvas, a, b, top, bottom);
        if (parity == phase) fillRect(canvas, b, c, top, bottom);
        if (parity != phase) fillRect(canvas, c, w, top, bottom);
    }
}

Error mirrorHorizontally(SpriteCanvas& canvas) {
    PixelSurface& surface = canvas.surface;
    // Nothing is changed before the copy exists, so an allocation failure leaves the canvas as it
    // was.
    const std::uint64_t bytes = surface.storageBytes();
    if (bytes != 0) {
        raster::ScratchArray<std::uint8_t> copy(*canvas.allocator);
        if (!copy.allocate(bytes)) return Error::OutOfMemory;
        std::memcpy(copy.data(), surface.data, bytes);
        // The whole row, padding included, is reversed. Because the padding is the same on both
        // sides, cell column x lands on w − 1 − x and the cell stays in place; for w = 10, column
        // 3 goes to 6.
        const std::size_t width = std::size_t(surface.width);
        if (surface.format == PixelFormat::alpha8) {
            for (std::size_t y = 0; y < std::size_t(surface.height); ++y)
                for (std::size_t x = 0; x < width; ++x)
                    surface.bytes()[y * width + x] = copy[y * width + width - 1 - x];
        } else {
            // A view of the surface pointed at the copy lets pixelAt read the original pixels of
            // any format while fillRun writes the mirrored ones.
            PixelSurface original = surface.view();
            original.data = copy.data();
            for (std::int32_t y = 0; y < surface.height; ++y)
                for (std::int32_t x = 0; x < surface.width; ++x)
                    surface.fillRun(x, y, 1, Pixel{original.pixelAt(surface.width - 1 - x, y), surface.format});
        }
    }
    // Swapped even when the surface is empty, so the margins always follow the mirrored picture.
    std::swap(canvas.clip_left, canvas.clip_right);
    return Error::None;
}

void clipToCell(SpriteCanvas& canvas) {
    // With each margin equal to the padding, exactly the padding is cut away and the box remains.
    canvas.clip_top = canvas.clip_bottom = canvas.padding_y;
    canvas.clip_left = canvas.clip_right = canvas.padding_x;
}

void invertCanvas(SpriteCanvas& canvas) {
    std::uint8_t* bytes = canvas.surface.bytes();
    // Every storage byte is inverted, so an all-zero padding becomes 255; the clip below is what
    // hides it.
    for (std::uint64_t i = 0, n = canvas.surface.storageBytes(); i < n; ++i) bytes[i] = std::uint8_t(255 - bytes[i]);
    clipToCell(canvas);
}

raster::DrawContext spriteDrawContext(SpriteCanvas& canvas, const raster::Pattern& pattern) {
    raster::DrawContext context = raster::DrawContext::create(*canvas.allocator, canvas.surface);
    // Translating by the padding lets callers draw in cell coordinates.
    context.transform.x0 = double(canvas.padding_x);
    context.transform.y0 = double(canvas.padding_y);
    // The path carries its own copy of the transform, so it is set after the translation; points
    // added through the context then land in cell coordinates too.
    context.path.transform = context.transform;
    context.path.tolerance = 0.1;
    context.pattern = pattern;
    context.tolerance = 0.1;
    context.anti_aliasing = raster::AntiAliasMode::default_;
    context.fill_rule = raster::FillRule::non_zero;
    context.op = raster::CompositeOperator::src_over;
    context.line_cap = raster::LineCap::butt;
    context.line_join = raster::LineJoin::miter;
    return context;
}

raster::Pattern opaquePattern() { return raster::Pattern::ofPixel(Pixel{255, PixelFormat::alpha8}); }

raster::StrokeOptions spriteStrokeOptions(double line_width) {
    raster::StrokeOptions options;
    options.line_width = line_width;
    options.miter_limit = 10.0;
    options.tolerance = 0.1;
    options.anti_aliasing = raster::AntiAliasMode::default_;
    options.line_cap = raster::LineCap::butt;
    options.line_join = raster::LineJoin::miter;
    options.op = raster::CompositeOperator::src_over;
    return options;
}

// Turns a rasterizer result into None or its error, so the draw functions can return one Error
// type.
Error errorOf(const raster::Result<>& result) { return result ? Error::None : result.error(); }

Error strokeDashedPath(SpriteCanvas& canvas, std::span<const PathNode> nodes,
                       const raster::StrokeOptions& options) {
    // The nodes are not translated here: a HandPath has already added the padding to them.
    return errorOf(raster::strokePath(*canvas.allocator, canvas.surface, opaquePattern(), nodes.data(),
                                      nodes.size(), options));
}

HandPath::HandPath(const SpriteCanvas& canvas)
    : dx_(double(canvas.padding_x)), dy_(double(canvas.padding_y)) {}

PathPoint HandPath::map(double x, double y) const {
    // Each cell coordinate is clamped to [−8388608, 8388607] before the padding is added. With
    // padding (2, 5), a moveTo(1e9, −1e9) becomes (8388609, −8388603).
    const auto clamp = [](double v) { return std::fmax(std::fmin(v, 8388607.0), -8388608.0); };
    return {clamp(x) + dx_, clamp(y) + dy_};
}

void HandPath::append(const PathNode& node) {
    // The families' figures have at most kCapacity nodes; more is a fault of the code, not of input.
    if (count_ == kCapacity) raster::fatalBug("sprite path longer than its fixed array");
    nodes_[count_++] = node;
}

void HandPath::moveTo(double x, double y) {
    // The mapped start is kept so that close can move back to it.
    start_ = map(x, y);
    append({start_, {}, {}, PathNode::Tag::move_to});
}

void HandPath::lineTo(double x, double y) { append({map(x, y), {}, {}, PathNode::Tag::line_to}); }

void HandPath::curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    append({map(x1, y1), map(x2, y2), map(x3, y3), PathNode::Tag::curve_to});
}

// Each closed figure uses two nodes, counted against kCapacity. The move back to the start makes
// the next figure begin at the same place.
void HandPath::close() {
    append({{}, {}, {}, PathNode::Tag::close_path});
    append({start_, {}, {}, PathNode::Tag::move_to});
}

Error HandPath::fill(SpriteCanvas& canvas, std::uint8_t coverage) const {
    // The coverage becomes an alpha8 pixel pattern; the fill uses non-zero winding over the count_
    // nodes appended so far.
    return errorOf(raster::fillPath(*canvas.allocator, canvas.surface,
                                    raster::Pattern::ofPixel(Pixel{coverage, PixelFormat::alpha8}), nodes_.data(),
                                    count_, kSpriteFillOptions));
}

Error HandPath::stroke(SpriteCanvas& canvas, const raster::StrokeOptions& options) const {
    return strokeDashedPath(canvas, nodes(), options);
}

}  // namespace vessa::font
