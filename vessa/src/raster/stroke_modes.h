#pragma once

// The three ways strokePath plots a path, after its entry checks.

#include "raster/outline_plotter.h"
#include "raster/stroke.h"

namespace vessa::raster {

// surfaceSize: the device area that can show the stroke, from (0, 0).
Result<> plotSolid(OutlinePlotter& plotter, const PathNode* nodes, std::size_t count, const EffectiveStroke& stroke,
                   PathPoint surfaceSize);
Result<> plotDashed(OutlinePlotter& plotter, const PathNode* nodes, std::size_t count, const EffectiveStroke& stroke,
                    std::span<const double> dashes, double offset, PathPoint surfaceSize);
// The surface grown by the farthest any part of the pen's outline reaches from the path: the width, or
// the miter limit's half-widths when more, through the transform's largest stretch, and a pixel of
// margin for anti-aliasing on either side.
VisibleBox strokeVisibleBox(const EffectiveStroke& stroke, PathPoint surfaceSize);
Result<> strokeHairline(Allocator& allocator, PixelSurface& surface, const Pattern& pattern, const PathNode* nodes,
                        std::size_t count, const StrokeOptions& options);

}  // namespace vessa::raster
