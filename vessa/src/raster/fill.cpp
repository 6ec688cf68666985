/*
 * Fills a closed path on a surface. It rejects a pattern that breaks premultiplication and any
 * sub-path left open, then turns lines and flattened curves into polygon edges. It paints with an
 * aliased, supersampled-mask or span painter, chosen by the anti-aliasing mode, and the polygon's
 * scale is 4 with anti-aliasing and 1 without. If building the edges fails, nothing is painted.
 */
#include "raster/fill.h"

#include <cmath>

#include "raster/painter.h"
#include "raster/polygon.h"

namespace vessa::raster {

namespace {

using Tag = PathNode::Tag;

Result<> checkClosed(const PathNode* nodes, std::size_t count) {
    // Reads nodes[0], so count must be at least 1. A move_to passes only while the previous
    // drawing is closed, and move_to never resets the flag, so move_to followed by move_to fails.
    bool closed = nodes[0].tag == Tag::close_path;
    for (std::size_t i = 1; i < count; ++i) {
        switch (nodes[i].tag) {
        case Tag::move_to:
            if (!closed) return std::unexpected(Error::PathNotClosed);
            break;
        case Tag::line_to:
        case Tag::curve_to: closed = false; break;
        case Tag::close_path: closed = true; break;
        }
    }
    if (!closed) return std::unexpected(Error::PathNotClosed);
    return {};
}

// The sub-path's first point and the most recent one.
struct PointWindow {
    PathPoint first, last;
    // Saturates at 3. A value of 0 means no current point, and 1 means no edge since the last
    // move_to.
    int count = 0;
    void reset(PathPoint p) { first = last = p, count = 1; }
    void push(PathPoint p) {
        last = p;
        if (count < 3) ++count;
    }
};

Result<> buildPolygon(Polygon& polygon, const PathNode* nodes, std::size_t count, double tolerance,
                      const VisibleBox& visible) {
    PointWindow window;
    const auto lineStep = [&](PathPoint p) -> Result<> {
        // A repeated point adds no zero-length edge and leaves the count unchanged.
        if (p == window.last) return {};
        if (auto r = polygon.addEdge(window.last.x, window.last.y, p.x, p.y); !r) return r;
        window.push(p);
        return {};
    };
    for (std::size_t i = 0; i < count; ++i) {
        const PathNode& node = nodes[i];
        switch (node.tag) {
        case Tag::move_to:
            // A trailing move_to has nothing left to draw.
            if (i + 1 == count) return {};
            window.reset(node.p1);
            break;
        case Tag::line_to:
            // line_to and curve_to both need a current point set by a move_to.
            if (window.count == 0) return std::unexpected(Error::InvalidState);
            if (auto r = lineStep(node.p1); !r) return r;
            break;
        case Tag::curve_to: {
            if (window.count == 0) return std::unexpected(Error::InvalidState);
            auto emit = [&](double x, double y) { return lineStep({x, y}); };
            // The curve starts at the current point and its pieces go through lineStep. The
            // visible box lets pieces outside the surface be followed coarsely.
            if (auto r = flattenCurve(window.last, node.p1, node.p2, node.p3, tolerance, CurveEmitter::of(emit), &visible);
                !r)
                return r;
            break;
        }
        case Tag::close_path:
            // Fewer than two points means no edge was drawn, so there is nothing to close.
            if (window.count < 2) break;
            if (!(window.last == window.first)) {
                if (auto r = polygon.addEdge(window.last.x, window.last.y, window.first.x, window.first.y); !r)
                    return r;
            }
            // Afterwards the current point is the sub-path's start, so drawing after a close
            // continues from there.
            window.push(window.first);
            break;
        }
    }
    return {};
}

}  // namespace

Result<> fillPath(Allocator& allocator, PixelSurface& surface, const Pattern& pattern, const PathNode* nodes,
                  std::size_t count, const FillOptions& options) {
    if (breaksPremultiplication(pattern)) return std::unexpected(Error::PixelSourceNotPreMultiplied);
    if (count == 0) return {};
    if (auto r = checkClosed(nodes, count); !r) return r;

    // Only the low two bits select the mode. A 1-bit alpha surface cannot hold partial coverage,
    // so anti-aliasing is turned off for it.
    AntiAliasMode mode = AntiAliasMode(std::uint8_t(options.antiAliasing) & 3);
    if (surface.format == PixelFormat::alpha1) mode = AntiAliasMode::none;
    Polygon polygon(allocator);
    polygon.scale = mode == AntiAliasMode::none ? 1.0 : 4.0;
    const double tolerance = std::fmax(options.tolerance, kMinTolerance);

    // A curve's piece wholly outside the surface (and a margin for anti-aliasing) changes the winding
    // of no pixel inside it, however coarsely it is followed.
    const VisibleBox visible{{-2, -2}, {double(surface.width) + 2, double(surface.height) + 2}};
    Result<> result = buildPolygon(polygon, nodes, count, tolerance, visible);
    // Coordinates a transform blew up to infinity cannot be painted.
    if (result && polygon.edges.length() > 0 && !polygon.extentIsFinite()) result = std::unexpected(Error::InvalidMatrix);
    if (result && polygon.edges.length() > 0) {
        // Only the low bit of the fill rule is kept.
        const PainterArgs args{allocator, surface, pattern, polygon, FillRule(std::uint8_t(options.fillRule) & 1),
                               options.op, options.precise};
        switch (mode) {
        case AntiAliasMode::none: result = paintPolygonAliased(args); break;
        case AntiAliasMode::supersample: result = paintPolygonMask(4.0, args); break;
        // default_ and any remaining value of the two bits take the span painter.
        default: result = paintPolygonSpans(args); break;
        }
    }
    return result;
}

}  // namespace vessa::raster
