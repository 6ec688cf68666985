/*
 * Turns a list of device-space path nodes into a stroke. strokePath checks its inputs and settles
 * the width, caps, joins and tolerance. It then has an OutlinePlotter build the outline into a
 * polygon, through plotDashed when the dashes are usable and plotSolid otherwise. The finished
 * polygon is filled with the non-zero rule by one of three painters, chosen by the anti-aliasing
 * mode.
 */
#include "raster/stroke.h"

#include <cmath>

#include "raster/outline_plotter.h"
#include "raster/painter.h"
#include "raster/stroke_modes.h"

namespace vessa::raster {

PathPoint unitVector(PathPoint v) {
    // Axis-aligned vectors skip hypot and come out exact. The zero vector takes the first branch
    // and gives (0, −1).
    if (v.x == 0) return {0, v.y > 0 ? 1.0 : -1.0};
    if (v.y == 0) return {v.x > 0 ? 1.0 : -1.0, 0};
    const double length = std::hypot(v.x, v.y);
    return {v.x / length, v.y / length};
}

bool dashesUsable(std::span<const double> dashes) {
    if (dashes.empty()) return false;
    bool positive = false;
    for (double d : dashes) {
        // One negative or NaN length rejects the whole list, and a list of zeros such as {0, 0}
        // also returns false.
        if (d < 0 || std::isnan(d)) return false;
        positive = positive || d > 0;
    }
    return positive;
}

VisibleBox strokeVisibleBox(const EffectiveStroke& stroke, PathPoint surfaceSize) {
    const Transform& m = stroke.transform;
    // For example, width 2, miter limit 10 and the identity transform give 2 · 5 · 2 + 2 = 22
    // pixels on every side.
    const double reach = stroke.width * std::fmax(1.0, stroke.miterLimit / 2) *
                             (std::fabs(m.xx) + std::fabs(m.xy) + std::fabs(m.yx) + std::fabs(m.yy)) +
                         2;
    return {{-reach, -reach}, {surfaceSize.x + reach, surfaceSize.y + reach}};
}

Result<> plotSolid(OutlinePlotter& plotter, const PathNode* nodes, std::size_t count, const EffectiveStroke& stroke,
                   PathPoint surfaceSize) {
    using Tag = PathNode::Tag;
    const VisibleBox visible = strokeVisibleBox(stroke, surfaceSize);
    for (std::size_t i = 0; i < count; ++i) {
        const PathNode& node = nodes[i];
        switch (node.tag) {
        case Tag::move_to:
            // A new move_to first finishes the previous sub-path as an open one.
            if (plotter.count() > 0)
                if (auto r = plotter.finishOpen(); !r) return r;
            plotter.start(node.p1);
            break;
        case Tag::line_to:
            // A line or curve with no current point is an error; the tests rely on this for a node
            // list that starts with line_to.
            if (plotter.count() == 0) return std::unexpected(Error::InvalidState);
            if (auto r = plotter.addPoint(node.p1, stroke.join); !r) return r;
            break;
        case Tag::curve_to: {
            if (plotter.count() == 0) return std::unexpected(Error::InvalidState);
            if (auto r = plotter.ensurePen(); !r) return r;
            // The flattened pieces meet with round joins, and flattenCurve also receives the
            // visible box.
            auto emit = [&](double x, double y) { return plotter.addPoint({x, y}, LineJoin::round); };
            if (auto r = flattenCurve(plotter.last(), node.p1, node.p2, node.p3, stroke.tolerance, CurveEmitter::of(emit),
                                      &visible);
                !r)
                return r;
            break;
        }
        case Tag::close_path: {
            const int n = plotter.count();
            // A closed sub-path of one point becomes a dot heading (0, −1), one of two points is
            // finished as an open segment, and three or more close into rings.
            if (n == 1) {
                const PathPoint p = plotter.last();
                plotter.close();
                if (auto r = plotter.dot(p, {0, -1}, true); !r) return r;
            } else if (n == 2) {
                if (auto r = plotter.finishOpen(); !r) return r;
            } else if (n >= 3) {
                if (auto r = plotter.closeRings(false); !r) return r;
            }
            plotter.close();
            break;
        }
        }
    }
    if (plotter.count() > 0) return plotter.finishOpen();
    return {};
}

Result<> strokePath(Allocator& allocator, PixelSurface& surface, const Pattern& pattern, const PathNode* nodes,
                    std::size_t count, const StrokeOptions& options) {
    if (breaksPremultiplication(pattern)) return std::unexpected(Error::PixelSourceNotPreMultiplied);
    const Transform& m = options.transform;
    // With no shear, the matrix is singular only when a scale is zero; otherwise the determinant
    // decides. This check runs before the empty-path check, so a bad matrix fails even when there
    // are no nodes.
    if ((m.xy == 0 && m.yx == 0) ? (m.xx == 0 || m.yy == 0) : m.determinant() == 0)
        return std::unexpected(Error::InvalidMatrix);
    if (count == 0) return {};
    // Only the low two bits of the mode count, and alpha-1 surfaces are always stroked without
    // anti-aliasing.
    AntiAliasMode mode = AntiAliasMode(std::uint8_t(options.anti_aliasing) & 3);
    if (surface.format == PixelFormat::alpha1) mode = AntiAliasMode::none;
    if (options.hairline) return strokeHairline(allocator, surface, pattern, nodes, count, options);

    EffectiveStroke stroke;
    stroke.scale = mode == AntiAliasMode::none ? 1.0 : 4.0;
    stroke.cap = LineCap(std::uint8_t(options.line_cap) & 3);
    stroke.join = LineJoin(std::uint8_t(options.line_join) & 3);
    stroke.miterLimit = options.miter_limit;
    // Thin lines keep to butt caps and miter joins.
    if (!(options.line_width >= 2.0)) {
        // A NaN width also fails the ">= 2" test and lands here.
        stroke.cap = LineCap::butt;
        stroke.join = LineJoin::miter;
        stroke.miterLimit = 10.0;
    }
    // fmax ignores a NaN argument, so zero, negative and NaN widths all stroke at 1/256.
    stroke.width = std::fmax(options.line_width, 0.00390625);
    stroke.tolerance = std::fmax(options.tolerance, kMinTolerance);
    stroke.transform = m;

    Polygon polygon(allocator);
    Result<> result;
    {
        // The plotter lives only inside this block, so it is destroyed before the polygon is
        // painted.
        OutlinePlotter plotter(allocator, stroke, polygon);
        // When caps or joins are round, the pen is made before any node; if that allocation fails,
        // plotting is skipped.
        if (stroke.cap == LineCap::round || stroke.join == LineJoin::round) result = plotter.ensurePen();
        if (result) {
            const PathPoint surfaceSize{double(surface.width), double(surface.height)};
            result = dashesUsable(options.dashes)
                         ? plotDashed(plotter, nodes, count, stroke, options.dashes, options.dash_offset, surfaceSize)
                         : plotSolid(plotter, nodes, count, stroke, surfaceSize);
        }
    }
    // Device coordinates a transform blew up to infinity cannot be painted.
    if (result && polygon.edges.length() > 0 && !polygon.extentIsFinite()) result = std::unexpected(Error::InvalidMatrix);
    // An outline with no edges, such as one from a lone move_to, paints nothing and succeeds.
    if (result && polygon.edges.length() > 0) {
        // The non-zero rule makes overlapping parts of the outline paint once instead of
        // cancelling each other.
        const PainterArgs args{allocator, surface, pattern, polygon, FillRule::non_zero, options.op, options.precise};
        switch (mode) {
        case AntiAliasMode::none: result = paintPolygonAliased(args); break;
        case AntiAliasMode::supersample: result = paintPolygonMask(4.0, args); break;
        default: result = paintPolygonSpans(args); break;
        }
    }
    return result;
}

}  // namespace vessa::raster
