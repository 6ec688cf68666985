#pragma once

#include <cstddef>

#include "raster/allocator.h"
#include "raster/errors.h"
#include "raster/path.h"
#include "raster/transform.h"

namespace vessa::raster {

// -1, 0 or +1: the turn from direction a to direction b, with components
// within 2^-52 of each other taken as equal.
int compareSlopes(PathPoint a, PathPoint b);

struct PenVertex {
    PathPoint point;     // relative to the pen's centre, device units
    PathPoint slopeIn;   // point - previous point
    PathPoint slopeOut;  // next point - point
};

// A polygon approximating the circle of diameter `width` in user space,
// mapped to device space by the transform's linear part. The pen keeps the
// allocator of its vertices and frees them when it goes; moving it hands them
// over.
struct StrokePen {
    StrokePen() = default;
    StrokePen(StrokePen&& other) noexcept;
    StrokePen& operator=(StrokePen&& other) noexcept;
    StrokePen(const StrokePen&) = delete;
    StrokePen& operator=(const StrokePen&) = delete;
    ~StrokePen();

    PenVertex* vertices = nullptr;
    std::size_t count = 0;

    static Result<StrokePen> init(double width, double tolerance, const Transform& transform, Allocator& allocator);

    // The vertex indices between two directions, in drawing order.
    template <class F>
    void fan(PathPoint in, PathPoint out, bool clockwise, F&& f) const {
        const FanRange range = fanRange(in, out, clockwise);
        const std::size_t n = count;
        if (clockwise) {
            for (std::size_t i = range.start; i != range.stop; i = (i + 1) % n) f(i);
        } else {
            for (std::size_t i = range.start; i != range.stop; i = (i + n - 1) % n) f(i);
        }
    }

    struct FanRange {
        std::size_t start, stop;
    };
    FanRange fanRange(PathPoint in, PathPoint out, bool clockwise) const;

    // The vertex count for a width and tolerance (under the transform).
    static std::size_t vertexCount(double width, double tolerance, const Transform& transform);

private:
    void release();

    Allocator* allocator_ = nullptr;
};

}  // namespace vessa::raster
