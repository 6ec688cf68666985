#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "raster/allocator.h"
#include "raster/composite_kernels.h"
#include "raster/errors.h"
#include "raster/path.h"
#include "raster/pattern.h"
#include "raster/pixel_surface.h"
#include "raster/transform.h"

namespace vessa::raster {

enum class LineCap : std::uint8_t { butt = 0, round = 1, square = 2 };
enum class LineJoin : std::uint8_t { miter = 0, round = 1, bevel = 2 };

struct StrokeOptions {
    std::span<const double> dashes;  // user units, alternating on and off
    double dash_offset = 0;
    double line_width = 2;
    double miter_limit = 10;
    double tolerance = 0.1;  // device pixels
    Transform transform;     // shapes the pen; nodes are already in device space
    AntiAliasMode anti_aliasing = AntiAliasMode::default_;
    LineCap line_cap = LineCap::butt;
    LineJoin line_join = LineJoin::miter;
    CompositeOperator op = CompositeOperator::src_over;
    bool precise = false;
    bool hairline = false;
};

// Strokes the nodes: the outline is built first and painted only when it is
// complete, so on an error the surface is untouched.
Result<> strokePath(Allocator& allocator, PixelSurface& surface, const Pattern& pattern, const PathNode* nodes,
                    std::size_t count, const StrokeOptions& options);

// (0, 1) or (0, -1) for x = 0, (±1, 0) for y = 0, else the vector over its
// length; the zero vector gives (0, -1).
PathPoint unitVector(PathPoint v);

// Dash lengths that stroke with dashes: not empty, none negative, one above 0.
bool dashesUsable(std::span<const double> dashes);

}  // namespace vessa::raster
