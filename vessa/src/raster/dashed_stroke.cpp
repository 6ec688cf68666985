#include <algorithm>
#include <cmath>
#include <limits>

#include "raster/dash_pattern.h"
#include "raster/stroke_modes.h"

namespace vessa::raster {

namespace {

struct PiecePoint {
    PathPoint point;
    LineJoin kind;  // the join at the point before this one
};

// The part [first, last] of the segment p + t·(q − p), t in [0, 1], that lies in the box;
// first > last when it misses the box. A segment with a coordinate that is not finite
// counts as inside throughout, so that nothing of it is skipped.
struct SegmentSpan {
    double first = 0, last = 1;
};

SegmentSpan spanInBox(PathPoint p, PathPoint q, PathPoint low, PathPoint high) {
    SegmentSpan span;
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) || !std::isfinite(q.y)) return span;
    const double start[2] = {p.x, p.y}, delta[2] = {q.x - p.x, q.y - p.y};
    const double lows[2] = {low.x, low.y}, highs[2] = {high.x, high.y};
    for (int axis = 0; axis < 2; ++axis) {
        if (delta[axis] == 0) {
            if (start[axis] < lows[axis] || start[axis] > highs[axis]) return {1, 0};
            continue;
        }
        double enter = (lows[axis] - start[axis]) / delta[axis], leave = (highs[axis] - start[axis]) / delta[axis];
        if (enter > leave) std::swap(enter, leave);
        span.first = std::max(span.first, enter);
        span.last = std::min(span.last, leave);
    }
    return span;
}

// Walks the sub-paths through the dash pattern and hands every dash to the
// outline plotter as an open piece (or a dot). The first dash of a sub-path is
// kept aside so that, on a closed sub-path, the last dash can run on into it.
class DashedPlotter {
public:
    DashedPlotter(OutlinePlotter& plotter, const EffectiveStroke& stroke, std::span<const double> dashes, double offset,
                  PathPoint surfaceSize, Allocator& allocator)
        : plotter_(plotter), stroke_(stroke), dashes_(dashes), offset_(offset), piece_(allocator), aside_(allocator),
          combined_(allocator) {
        for (double element : dashes) period_ += element;
        if (dashes.size() % 2 == 1) period_ *= 2;
        // Outside this box no part of the pen reaches the surface.
        visible_ = strokeVisibleBox(stroke, surfaceSize);
    }
    Result<> run(const PathNode* nodes, std::size_t count) {
        using Tag = PathNode::Tag;
        for (std::size_t i = 0; i < count; ++i) {
            const PathNode& node = nodes[i];
            switch (node.tag) {
            case Tag::move_to:
                if (auto r = finishSubpath(); !r) return r;
                if (auto r = startSubpath(node.p1); !r) return r;
                break;
            case Tag::line_to:
                if (!open_) return std::unexpected(Error::InvalidState);
                if (auto r = walk(node.p1, stroke_.join); !r) return r;
                break;
            case Tag::curve_to: {
                if (!open_) return std::unexpected(Error::InvalidState);
                if (auto r = plotter_.ensurePen(); !r) return r;
                // Off the box a curve is walked by its length alone: its dashes there cannot show, but
                // the pattern must reach the surface where the full curve would bring it.
                CurveWalk curve{*this};
                if (auto r = flattenCurve(cursor_, node.p1, node.p2, node.p3, stroke_.tolerance,
                                          CurveEmitter::measuring(curve), &visible_);
                    !r)
                    return r;
                break;
            }
            case Tag::close_path:
                if (!open_) return std::unexpected(Error::InvalidState);
                if (auto r = closeSubpath(); !r) return r;
                break;
            }
        }
        return finishSubpath();
    }

private:
    enum class First { none, gap, dash };

    struct CurveWalk {
        DashedPlotter& plotter;
        Result<> emit(double x, double y) { return plotter.walk({x, y}, LineJoin::round); }
        Result<> pass(double x, double y, double length) { return plotter.walk({x, y}, LineJoin::round, length); }
        double measure(PathPoint chord) const { return plotter.userLength(chord); }
    };

    PathPoint userVector(PathPoint delta) const {
        return stroke_.transform.isIdentity() ? delta : inverseLinear(stroke_.transform, delta);
    }
    static double lengthOf(PathPoint v) {
        return v.x == 0 ? std::fabs(v.y) : v.y == 0 ? std::fabs(v.x) : std::hypot(v.x, v.y);
    }
    // The length in the pattern's units of a device-space step.
    double userLength(PathPoint delta) const { return lengthOf(userVector(delta)); }

    Result<> startSubpath(PathPoint p) {
        dash_ = DashState::start(dashes_, offset_);
        piece_.clear();
        if (auto r = piece_.append({p, stroke_.join}); !r) return r;
        open_ = true;
        walked_ = false;
        start_ = cursor_ = p;
        direction_ = {0, -1};
        first_ = First::none;
        return {};
    }

    // Walks to q; with a measured length (a piece of curve off the box), the dashes lie along the chord
    // spaced by that length instead, which may be longer than the chord (or the chord even empty).
    Result<> walk(PathPoint q, LineJoin kind, double measured = -1) {
        const PathPoint p = cursor_;
        const bool passing = measured >= 0;
        if (q == p && !passing) return {};
        walked_ = true;
        const PathPoint delta{q.x - p.x, q.y - p.y};
        if (!(q == p)) direction_ = unitVector(delta);
        const PathPoint v = userVector(delta);
        const double length = passing ? measured : lengthOf(v);
        if (!(length > 0)) return {};
        const PathPoint u = unitVector(v);
        const SegmentSpan visible = spanInBox(p, q, visible_.low, visible_.high);
        const bool missesSurface = !(visible.first <= visible.last);
        const double visibleFrom = missesSurface ? length : visible.first * length;
        const double visibleTo = missesSurface ? length : visible.last * length;
        double left = length;
        double step = std::min(dash_.remaining, left);
        while (left > 0) {
            if (const double skip = wholePeriodsOutside(length - left, left, visibleFrom, visibleTo); skip > 0) {
                // Whole periods leave the dash state as it was; the dashes they held lie
                // out of the pen's reach of the surface, and run together they still do.
                left -= skip;
                step = 0;
            }
            left -= step;
            PathPoint x;
            if (passing) {
                const double share = (length - left) / length;
                x = {p.x + delta.x * share, p.y + delta.y * share};
            } else {
                double ox = u.x * (length - left), oy = u.y * (length - left);
                stroke_.transform.applyLinear(ox, oy);
                x = {p.x + ox, p.y + oy};
            }
            if (!(x == piece_[piece_.length() - 1].point))
                if (auto r = piece_.append({x, kind}); !r) return r;
            cursor_ = x;
            dash_.remaining -= step;
            if (dash_.remaining <= 0)
                if (auto r = boundary(x); !r) return r;
            step = std::min(dash_.remaining, left);
            if (std::isnan(step)) break;
        }
        return {};
    }

    // The length of whole dash periods to pass over from `at` without plotting their
    // dashes: a segment far longer than the surface (a coordinate of -1e12) would otherwise
    // cross a boundary per period and spend the boundary budget before the surface. At
    // least one period is left to walk before the visible part or the segment's end.
    double wholePeriodsOutside(double at, double left, double visibleFrom, double visibleTo) const {
        if (!(period_ > 0) || !std::isfinite(period_)) return 0;
        const double outside = at < visibleFrom ? std::min(visibleFrom - at, left) : at > visibleTo ? left : 0;
        if (!(outside > 2 * period_)) return 0;
        return (std::floor(outside / period_) - 1) * period_;
    }

    Result<> boundary(PathPoint x) {
        if (++boundaries_ > kMaxDashBoundaries) {
            dash_.remaining = std::numeric_limits<double>::infinity();
            return {};
        }
        const bool endedOn = dash_.on;
        dash_.advance(dashes_);
        if (first_ == First::none) {
            if (endedOn) {
                first_ = First::dash;
                std::swap(aside_, piece_);
                asideDirection_ = direction_;
            } else {
                first_ = First::gap;
            }
        } else if (endedOn) {
            if (auto r = finishPiece(piece_, direction_); !r) return r;
        }
        piece_.clear();
        return piece_.append({x, stroke_.join});
    }

    Result<> finishPiece(const ArrayList<PiecePoint>& points, PathPoint direction) {
        if (points.length() == 0) return {};
        if (points.length() == 1) return plotter_.dot(points[0].point, direction, false);
        plotter_.start(points[0].point);
        for (std::size_t i = 1; i < points.length(); ++i)
            if (auto r = plotter_.addPoint(points[i].point, points[i].kind); !r) return r;
        return plotter_.finishOpen();
    }

    Result<> closeSubpath() {
        if (auto r = walk(start_, stroke_.join); !r) return r;
        Result<> result;
        if (first_ == First::none) {
            if (dash_.on) {
                if (piece_.length() == 1) {
                    result = plotter_.dot(piece_[0].point, direction_, false);
                } else if (piece_.length() == 2) {
                    result = finishPiece(piece_, direction_);
                } else {
                    plotter_.start(piece_[0].point);
                    for (std::size_t i = 1; i < piece_.length() && result; ++i)
                        result = plotter_.addPoint(piece_[i].point, piece_[i].kind);
                    if (result) result = plotter_.closeRings(true);
                }
            }
        } else if (first_ == First::gap) {
            if (dash_.on) result = finishPiece(piece_, direction_);
        } else if (!dash_.on || piece_.length() < 2) {
            result = finishPiece(aside_, asideDirection_);
        } else if (aside_.length() == 1) {
            result = finishPiece(piece_, direction_);
        } else {
            // The last dash runs on through the start point into the first.
            combined_.clear();
            for (std::size_t i = 0; i + 1 < piece_.length() && result; ++i) result = combined_.append(piece_[i]);
            for (std::size_t i = 0; i < aside_.length() && result; ++i) {
                PiecePoint point = aside_[i];
                if (i == 1) point.kind = stroke_.join;
                result = combined_.append(point);
            }
            if (result) result = finishPiece(combined_, direction_);
        }
        open_ = false;
        first_ = First::none;
        piece_.clear();
        aside_.clear();
        return result;
    }

    Result<> finishSubpath() {
        if (!open_) return {};
        open_ = false;
        if (first_ == First::dash)
            if (auto r = finishPiece(aside_, asideDirection_); !r) return r;
        aside_.clear();
        // A sub-path that never moved (a lone move_to) draws nothing.
        if (dash_.on && walked_) return finishPiece(piece_, direction_);
        return {};
    }

    OutlinePlotter& plotter_;
    const EffectiveStroke& stroke_;
    std::span<const double> dashes_;
    double offset_;
    double period_ = 0;
    VisibleBox visible_;
    DashState dash_;
    std::size_t boundaries_ = 0;
    ArrayList<PiecePoint> piece_, aside_, combined_;
    bool open_ = false, walked_ = false;
    PathPoint start_, cursor_, direction_{0, -1}, asideDirection_{0, -1};
    First first_ = First::none;
};

}  // namespace

Result<> plotDashed(OutlinePlotter& plotter, const PathNode* nodes, std::size_t count, const EffectiveStroke& stroke,
                    std::span<const double> dashes, double offset, PathPoint surfaceSize) {
    DashedPlotter dashed(plotter, stroke, dashes, offset, surfaceSize, plotter.allocator());
    return dashed.run(nodes, count);
}

}  // namespace vessa::raster
