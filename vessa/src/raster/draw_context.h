#pragma once

#include <optional>
#include <span>

#include "raster/allocator.h"
#include "raster/dither.h"
#include "raster/errors.h"
#include "raster/path.h"
#include "raster/pattern.h"
#include "raster/pixel_surface.h"
#include "raster/stroke.h"

namespace vessa::raster {

// A path with everything needed to paint it. Callers set the fields directly;
// whoever changes `transform` changes `path.transform` the same way (the
// path maps points as they are added, the stroker shapes its pen with this).
// The path grows in the context's allocator and goes with the context.
struct DrawContext {
    DrawContext(Allocator& allocator, PixelSurface& surface)
        : allocator(&allocator), path(allocator), surface(&surface) {}

    Allocator* allocator;
    Path path;
    PixelSurface* surface = nullptr;  // not owned
    Pattern pattern;                  // opaque black
    std::span<const double> dashes;   // not owned
    double dash_offset = 0.0;
    double line_width = 2.0;
    double miter_limit = 10.0;
    double tolerance = 0.1;
    Transform transform;
    AntiAliasMode anti_aliasing = AntiAliasMode::default_;
    DitherType dither = DitherType::none;
    FillRule fill_rule = FillRule::non_zero;
    bool hairline = false;
    LineCap line_cap = LineCap::butt;
    LineJoin line_join = LineJoin::miter;
    CompositeOperator op = CompositeOperator::src_over;
    bool precise = false;

    static DrawContext create(Allocator& allocator, PixelSurface& surface);

    Result<> moveTo(double x, double y) { return path.moveTo(x, y); }
    Result<> lineTo(double x, double y) { return path.lineTo(x, y); }
    Result<> curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
        return path.curveTo(x1, y1, x2, y2, x3, y3);
    }
    Result<> closePath() { return path.closePath(); }
    Result<> arc(double cx, double cy, double radius, double start, double end);

    Result<> fill();
    Result<> stroke();

    // The paint as fill and stroke use it: the pattern, wrapped in a Dither
    // when dithering is on.
    Pattern paint() const;
};

}  // namespace vessa::raster
