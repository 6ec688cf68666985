#pragma once

#include <cstddef>

#include "raster/allocator.h"
#include "raster/errors.h"
#include "raster/path.h"
#include "raster/pattern.h"
#include "raster/pixel_surface.h"

namespace vessa::raster {

// Fills the closed sub-paths of `nodes`. Paint, closure and node-order errors
// are reported before any pixel changes.
Result<> fillPath(Allocator& allocator, PixelSurface& surface, const Pattern& pattern, const PathNode* nodes,
                  std::size_t count, const FillOptions& options);

}  // namespace vessa::raster
