/*
 * Hands the context's path and drawing state to the fill and stroke painters. Before that, it
 * wraps the pattern in a Dither when dithering is on, taking the dither depth from the surface's
 * channel width.
 */
#include "raster/draw_context.h"

#include <cmath>

#include "raster/fill.h"
#include "raster/polygon.h"

namespace vessa::raster {

namespace {

// Gives bits per channel for the dither step: the 4-, 2- and 1-bit alpha formats are narrower, and
// every other format counts as 8.
std::uint8_t channelDepth(PixelFormat format) {
    switch (format) {
    case PixelFormat::alpha4: return 4;
    case PixelFormat::alpha2: return 2;
    case PixelFormat::alpha1: return 1;
    default: return 8;
    }
}

}  // namespace

DrawContext DrawContext::create(Allocator& allocator, PixelSurface& surface) { return {allocator, surface}; }

Result<> DrawContext::arc(double cx, double cy, double radius, double start, double end) {
    // A path tolerance below kMinTolerance is raised to that floor for the arc.
    return path.arc(cx, cy, radius, start, end, std::fmax(path.tolerance, kMinTolerance));
}

Pattern DrawContext::paint() const {
    // An existing dither pattern is returned as is instead of being wrapped again. Any kind other
    // than gradient is read through its pixel field.
    if (dither == DitherType::none || pattern.kind == Pattern::Kind::dither) return pattern;
    Dither d;
    if (pattern.kind == Pattern::Kind::gradient) {
        d.source.kind = DitherSource::Kind::gradient;
        d.source.gradient = pattern.gradient;
    } else {
        d.source.kind = DitherSource::Kind::pixel;
        d.source.pixel = pattern.pixel;
    }
    d.type = dither;
    // The gradient pointer is copied, not the gradient, so the gradient must outlive the returned
    // pattern.
    d.depth = channelDepth(surface->format);
    return Pattern::ofDither(d);
}

Result<> DrawContext::fill() {
    const FillOptions options{tolerance, anti_aliasing, fill_rule, op, precise};
    return fillPath(*allocator, *surface, paint(), path.nodes.items(), path.nodes.length(), options);
}

Result<> DrawContext::stroke() {
    StrokeOptions options;
    options.dashes = dashes;
    options.dash_offset = dash_offset;
    options.line_width = line_width;
    options.miter_limit = miter_limit;
    options.tolerance = tolerance;
    options.transform = transform;
    options.anti_aliasing = anti_aliasing;
    options.line_cap = line_cap;
    options.line_join = line_join;
    options.op = op;
    options.precise = precise;
    options.hairline = hairline;
    return strokePath(*allocator, *surface, paint(), path.nodes.items(), path.nodes.length(), options);
}

}  // namespace vessa::raster
