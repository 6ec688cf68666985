#pragma once

#include "raster/allocator.h"
#include "raster/errors.h"
#include "raster/path.h"
#include "raster/polygon.h"
#include "raster/sprite_canvas.h"
#include "raster/stroke.h"

namespace vessa::raster {

// Strokes the path on the inside of each contour: every contour is moved half
// the line width inwards first, so with miter joins the stroke's outer edge
// follows the path and an outlined shape stays within its own boundary.
Result<> strokeInside(SpriteCanvas* canvas, const Path* path, const StrokeOptions* options);

// The moved path itself (identity transform, tolerance 0.1) into `out`. With a visible box (grown by what
// the caller's drawing and the move reach), curves off it are followed more coarsely.
Result<> insetPath(Allocator& allocator, const Path& path, double halfWidth, Path& out,
                   const VisibleBox* visible = nullptr);

}  // namespace vessa::raster
