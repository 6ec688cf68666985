#pragma once

#include "raster/allocator.h"
#include "raster/composite_kernels.h"
#include "raster/errors.h"
#include "raster/pattern.h"
#include "raster/pixel_surface.h"
#include "raster/polygon.h"

namespace vessa::raster {

// What every polygon painter is given.
struct PainterArgs {
    Allocator& allocator;
    PixelSurface& surface;
    const Pattern& pattern;
    Polygon& polygon;
    FillRule rule;
    CompositeOperator op;
    bool precise;
};

// Scale 1, one sample per pixel at its centre.
Result<> paintPolygonAliased(const PainterArgs& args);
// Scale 4: coverage on a 4 x 4 grid per pixel, painted run by run.
Result<> paintPolygonSpans(const PainterArgs& args);
// Scale `scale`: an aliased mask scale times larger, box-filtered down.
Result<> paintPolygonMask(double scale, const PainterArgs& args);

}  // namespace vessa::raster
