#pragma once

// The three ways strokePath plots a path, after its entry checks.

#include "raster/outline_plotter.h"
#include "raster/stroke.h"

namespace vessa::raster {

Result<> plotSolid(OutlinePlotter& plotter, const PathNode* nodes, std::size_t count, const EffectiveStroke& stroke);
// surfaceSize: the device area that can show the stroke, from (0, 0).
Result<> plotDashed(OutlinePlotter& plotter, const PathNode* nodes, std::size_t count, const EffectiveStroke& stroke,
                    std::span<const double> dashes, double offset, PathPoint surfaceSize);
Result<> strokeHairline(Allocator& allocator, PixelSurface& surface, const Pattern& pattern, const PathNode* nodes,
                        std::size_t count, const StrokeOptions& options);

}  // namespace vessa::raster
