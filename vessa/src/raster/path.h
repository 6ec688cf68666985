#pragma once

#include <cstdint>
#include <optional>

#include "raster/allocator.h"
#include "raster/errors.h"
#include "raster/transform.h"

namespace vessa::raster {

struct PathPoint {
    double x = 0, y = 0;
    bool operator==(const PathPoint&) const = default;
};

// One path element; points are in device coordinates.
struct PathNode {
    enum class Tag : std::uint8_t { move_to = 0, line_to = 1, curve_to = 2, close_path = 3 };
    PathPoint p1, p2, p3;  // curve_to: controls p1, p2 and end p3; move/line: p1
    Tag tag = Tag::move_to;
};

// A list of nodes whose points are clamped to ±2^23 and mapped by the path's
// transform as they are added. The nodes grow in the allocator the path is
// made with.
struct Path {
    explicit Path(Allocator& allocator) : nodes(allocator) {}

    ArrayList<PathNode> nodes;
    std::optional<PathPoint> initialPoint;
    std::optional<PathPoint> currentPoint;
    double tolerance = 0.1;  // for arcs added through a drawing context
    Transform transform;

    Result<> moveTo(double x, double y);
    Result<> lineTo(double x, double y);
    Result<> curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    Result<> closePath();
    // A circular arc; angles in radians, growing from +x towards +y.
    Result<> arc(double cx, double cy, double radius, double start, double end,
                 std::optional<double> tolerance = std::nullopt);
    Result<> ensureCapacity(std::size_t n) { return nodes.ensureCapacity(n); }

    // The device point a user point becomes.
    PathPoint map(double x, double y) const;
};

}  // namespace vessa::raster
