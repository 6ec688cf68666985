#include "raster/inset_stroke.h"

#include <cmath>
#include <utility>

#include "raster/polygon.h"
#include "raster/stroke_modes.h"

namespace vessa::raster {

namespace {

struct Segment {
    PathPoint start, end;
    PathPoint dir;
    std::uint8_t turn;  // 0 none; 1 or 2: the side that is the inside of the turn
};

struct Contour {
    ArrayList<Segment> segments;
    bool closed;
};

// The cross product that classifies a turn from a to b, b snapped to a.
double turnOf(PathPoint a, PathPoint b) {
    if (std::fabs(b.x - a.x) <= kSlopeSnap) b.x = a.x;
    if (std::fabs(b.y - a.y) <= kSlopeSnap) b.y = a.y;
    return a.y * b.x - a.x * b.y;
}

// Where nothing is outside: curves are followed to the tolerance throughout.
constexpr VisibleBox kEverywhere{{-HUGE_VAL, -HUGE_VAL}, {HUGE_VAL, HUGE_VAL}};

class ContourBuilder {
public:
    ContourBuilder(Allocator& allocator, const VisibleBox* visible)
        : visible_(visible), current_(allocator), contours_(allocator) {}

    Result<> run(const Path& path) {
        using Tag = PathNode::Tag;
        const std::size_t count = path.nodes.length();
        for (std::size_t i = 0; i < count; ++i) {
            const PathNode& node = path.nodes[i];
            switch (node.tag) {
            case Tag::move_to:
                if (auto r = store(false); !r) return r;
                if (i + 1 == count) return {};
                point_ = node.p1;
                hasPoint_ = true;
                break;
            case Tag::line_to:
                if (!hasPoint_) return std::unexpected(Error::InvalidState);
                if (auto r = lineTo(node.p1); !r) return r;
                break;
            case Tag::curve_to: {
                if (!hasPoint_) return std::unexpected(Error::InvalidState);
                // The contour's first turn picks the side an open contour moves to: until it is known the
                // curve is followed to the tolerance even off the surface, then off the box more coarsely.
                box_ = firstTurnKnown() ? *visible_ : kEverywhere;
                auto emit = [&](double x, double y) {
                    auto r = lineTo({x, y});
                    if (firstTurnKnown()) box_ = *visible_;
                    return r;
                };
                if (auto r = flattenCurve(point_, node.p1, node.p2, node.p3, path.tolerance, CurveEmitter::of(emit),
                                          visible_ != nullptr ? &box_ : nullptr);
                    !r)
                    return r;
                break;
            }
            case Tag::close_path:
                if (current_.length() == 0) break;
                if (!(current_[0].start == current_[current_.length() - 1].end))
                    if (auto r = addPoint(current_[0].start); !r) return r;
                current_[0].turn = turnOf(current_[current_.length() - 1].dir, current_[0].dir) >= 0 ? 2 : 1;
                if (auto r = store(true); !r) return r;
                break;
            }
        }
        return store(false);
    }

    const ArrayList<Contour>& contours() const { return contours_; }

private:
    bool firstTurnKnown() const { return visible_ != nullptr && current_.length() >= 2; }

    Result<> store(bool closed) {
        if (current_.length() == 0) return {};
        // Moving leaves the current segments empty, ready for the next contour.
        return contours_.append(Contour{std::move(current_), closed});
    }

    Result<> lineTo(PathPoint p) {
        if (p == point_) return {};
        Result<> result;
        if (current_.length() == 0) {
            result = current_.append({point_, p, unitVector({p.x - point_.x, p.y - point_.y}), 0});
        } else {
            result = addPoint(p);
        }
        point_ = p;
        return result;
    }

    Result<> addPoint(PathPoint q) {
        Segment& last = current_[current_.length() - 1];
        const PathPoint v = unitVector({q.x - last.end.x, q.y - last.end.y});
        const double c = turnOf(last.dir, v);
        if (c == 0) {
            // Straight on or straight back: the segment just grows or shrinks.
            last.end = q;
            return {};
        }
        const std::uint8_t turn = c > 0 ? 2 : 1;
        if (current_.length() == 1) last.turn = turn;
        return current_.append({last.end, q, v, turn});
    }

    const VisibleBox* visible_;
    VisibleBox box_ = kEverywhere;
    ArrayList<Segment> current_;
    ArrayList<Contour> contours_;
    PathPoint point_;
    bool hasPoint_ = false;
};

PathPoint offsetOf(const Segment& s, int side, double h) {
    return side == 1 ? PathPoint{-s.dir.y * h, s.dir.x * h} : PathPoint{s.dir.y * h, -s.dir.x * h};
}

// Where the offset lines of a and b (a followed by b) meet. Lines in the same
// direction coincide: the offset end of a serves.
PathPoint meet(const Segment& a, const Segment& b, int side, double h) {
    const PathPoint oa = offsetOf(a, side, h), ob = offsetOf(b, side, h);
    const PathPoint p{a.end.x + oa.x, a.end.y + oa.y};
    const PathPoint q{b.start.x + ob.x, b.start.y + ob.y};
    const double denominator = a.dir.x * b.dir.y - a.dir.y * b.dir.x;
    if (denominator == 0) return p;
    const double t = ((q.x - p.x) * b.dir.y - (q.y - p.y) * b.dir.x) / denominator;
    return {p.x + t * a.dir.x, p.y + t * a.dir.y};
}

Result<> emitPolyline(Path& out, const ArrayList<PathPoint>& points, bool closed) {
    if (points.length() < 2) return {};
    if (auto r = out.moveTo(points[0].x, points[0].y); !r) return r;
    for (std::size_t i = 1; i < points.length(); ++i) {
        if (i == 1 && points[1] == points[0]) continue;
        if (auto r = out.lineTo(points[i].x, points[i].y); !r) return r;
    }
    if (closed) return out.closePath();
    return {};
}

Result<> polylineOf(const Contour& contour, double h, ArrayList<PathPoint>& points) {
    points.clear();
    const Segment* s = contour.segments.items();
    const std::size_t n = contour.segments.length();
    if (h == 0) {
        if (auto r = points.append(s[0].start); !r) return r;
        for (std::size_t i = contour.closed ? 1 : 0; i < n; ++i)
            if (auto r = points.append(contour.closed ? s[i].start : s[i].end); !r) return r;
        return {};
    }
    if (contour.closed) {
        // The leftmost vertex is always convex: its turn tells the inside.
        std::size_t first = 0;
        for (std::size_t i = 1; i < n; ++i)
            if (s[i].start.x < s[first].start.x) first = i;
        const auto at = [&](std::size_t i) -> const Segment& { return s[(first + i) % n]; };
        const int side = at(0).turn == 1 ? 1 : 2;
        if (auto r = points.append(meet(at(n - 1), at(0), side, h)); !r) return r;
        for (std::size_t i = 0; i + 1 < n; ++i)
            if (auto r = points.append(meet(at(i), at(i + 1), side, h)); !r) return r;
        return {};
    }
    const int side = s[0].turn == 2 ? 2 : 1;
    const PathPoint startOffset = offsetOf(s[0], side, h), endOffset = offsetOf(s[n - 1], side, h);
    if (auto r = points.append({s[0].start.x + startOffset.x, s[0].start.y + startOffset.y}); !r) return r;
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (auto r = points.append(meet(s[i], s[i + 1], side, h)); !r) return r;
    return points.append({s[n - 1].end.x + endOffset.x, s[n - 1].end.y + endOffset.y});
}

}  // namespace

Result<> insetPath(Allocator& allocator, const Path& path, double halfWidth, Path& out, const VisibleBox* visible) {
    VisibleBox gentle;
    if (visible != nullptr) gentle = {visible->low, visible->high, true};
    ContourBuilder builder(allocator, visible != nullptr ? &gentle : nullptr);
    if (auto r = builder.run(path); !r) return r;
    ArrayList<PathPoint> points(allocator);
    Result<> result;
    for (std::size_t i = 0; i < builder.contours().length() && result; ++i) {
        const Contour& contour = builder.contours()[i];
        result = polylineOf(contour, halfWidth, points);
        if (result) result = emitPolyline(out, points, contour.closed);
    }
    return result;
}

Result<> strokeInside(SpriteCanvas* canvas, const Path* path, const StrokeOptions* options) {
    Allocator& allocator = *canvas->allocator;
    // Off this box neither the moved contours nor the pen around them reach the surface: the stroke's own
    // reach, with the miter limit thin lines get, and twice the half width, which covers how far a moved
    // corner goes from its point when the path turns by up to 45 degrees there.
    EffectiveStroke reach;
    reach.width = std::fmax(options->line_width, 0.00390625);
    reach.miterLimit = std::fmax(options->miter_limit, 10.0);
    reach.transform = options->transform;
    const double halfWidth = options->line_width / 2;
    VisibleBox visible =
        strokeVisibleBox(reach, {double(canvas->surface.width), double(canvas->surface.height)});
    const double margin = std::isfinite(halfWidth) ? 2 * std::fabs(halfWidth) : HUGE_VAL;
    visible.low = {visible.low.x - margin, visible.low.y - margin};
    visible.high = {visible.high.x + margin, visible.high.y + margin};
    Path inset(allocator);
    Result<> result = insetPath(allocator, *path, halfWidth, inset, &visible);
    if (result) {
        const Pattern full = Pattern::ofPixel({255, PixelFormat::alpha8});
        result = strokePath(allocator, canvas->surface, full, inset.nodes.items(), inset.nodes.length(), *options);
    }
    return result;
}

}  // namespace vessa::raster
