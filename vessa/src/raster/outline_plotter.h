#pragma once

// The outline plotter shared by solid and dashed strokes: a window of the
// sub-path's points, the two side chains, joins, caps and dots, and the
// polygon they end up in.

#include <optional>

#include "raster/allocator.h"
#include "raster/polygon.h"
#include "raster/stroke.h"
#include "raster/stroke_pen.h"

namespace vessa::raster {

struct StrokeFace {
    PathPoint p0, p1;
    double width = 0, halfWidth = 0;
    PathPoint dir, userDir;
    PathPoint p0Plus, p0Minus, p1Plus, p1Minus;
};

// The settings a stroke actually uses.
struct EffectiveStroke {
    double width = 2;
    double tolerance = 0.1;
    double miterLimit = 10;
    LineCap cap = LineCap::butt;
    LineJoin join = LineJoin::miter;
    double scale = 1;
    Transform transform;
};

StrokeFace makeFace(PathPoint p0, PathPoint p1, double width, const Transform& transform);
// The inverse of the transform's linear part applied to v.
PathPoint inverseLinear(const Transform& m, PathPoint v);

class OutlinePlotter {
public:
    OutlinePlotter(Allocator& allocator, const EffectiveStroke& stroke, Polygon& polygon);
    OutlinePlotter(const OutlinePlotter&) = delete;
    OutlinePlotter& operator=(const OutlinePlotter&) = delete;

    Result<> ensurePen();
    void releasePen();

    // A new sub-path at p (orientation unset).
    void start(PathPoint p);
    // A point of the open sub-path; the join at the previous point uses kind.
    Result<> addPoint(PathPoint p, LineJoin kind);
    // Caps and both sides into one closed polygon (2 or more points).
    Result<> finishOpen();
    // The closing joins and the two rings; lastIsFirst treats the last point
    // as the first one (it has come back to it).
    Result<> closeRings(bool lastIsFirst);
    // A zero-length piece at p by the cap: a pen polygon, a square or nothing.
    Result<> dot(PathPoint p, PathPoint direction, bool roundOnly);

    int count() const { return count_; }
    Allocator& allocator() const { return allocator_; }
    PathPoint last() const { return window_[count_ - 1]; }
    PathPoint first() const { return window_[0]; }
    void close() { count_ = 0; }

private:
    Result<> join(PathPoint p0, PathPoint p1, PathPoint p2, LineJoin kind);
    Result<> addTo(bool firstChain, PathPoint p);
    Result<> cap(const StrokeFace& face, bool clockwise, ArrayList<PathPoint>& out);
    Result<> ringToEdges(const PathPoint* points, std::size_t n);
    void resetChains();

    Allocator& allocator_;
    const EffectiveStroke& stroke_;
    Polygon& polygon_;
    std::optional<StrokePen> pen_;
    PathPoint window_[5];
    int count_ = 0;
    ArrayList<PathPoint> first_, second_;  // second: its front is the array's end
    ArrayList<PathPoint> scratch_;
    bool oriented_ = false, clockwise_ = false;
};

}  // namespace vessa::raster
