/*
 * Turns a stroked sub-path into closed rings of polygon edges. start and addPoint keep a small
 * window of points, and at each interior point join appends that point's offset corners to two
 * side chains, one per side. finishOpen stitches the chains between two caps into one ring,
 * closeRings adds the closing joins and emits each chain as its own ring, and dot covers
 * zero-length pieces. Every emitted point is multiplied by the stroke's scale, and the round pen
 * is built on first need and then reused.
 */
#include "raster/outline_plotter.h"

#include <cmath>
#include <utility>

namespace vessa::raster {

namespace {

PathPoint add(PathPoint a, PathPoint b) { return {a.x + b.x, a.y + b.y}; }
PathPoint sub(PathPoint a, PathPoint b) { return {a.x - b.x, a.y - b.y}; }
PathPoint scaled(PathPoint a, double s) { return {a.x * s, a.y * s}; }
PathPoint linear(const Transform& m, PathPoint v) {
    m.applyLinear(v.x, v.y);
    return v;
}

// Builds the face of p0→p1 from its device-space unit direction u. With a transform, the
// half-width offset is measured in user space: u is carried back through the inverse, turned a
// quarter, scaled and mapped forward, so width follows the transform's scaling and shear.
StrokeFace faceWithDirection(PathPoint p0, PathPoint p1, PathPoint u, double width, const Transform& m) {
    StrokeFace f;
    f.p0 = p0, f.p1 = p1, f.width = width, f.halfWidth = width / 2, f.dir = u;
    PathPoint off;
    if (m.isIdentity()) {
        f.userDir = u;
        off = {-u.y * f.halfWidth, u.x * f.halfWidth};
    } else {
        f.userDir = unitVector(inverseLinear(m, u));
        // A negative determinant mirrors the plane, so the quarter turn goes the other way; e.g.
        // with diag(1,−1) and u = (1,0) the offset is (0, halfWidth), as with no transform.
        const PathPoint perp = m.determinant() >= 0 ? PathPoint{-f.userDir.y, f.userDir.x}
                                                      : PathPoint{f.userDir.y, -f.userDir.x};
        off = linear(m, scaled(perp, f.halfWidth));
    }
    f.p0Plus = add(p0, off), f.p0Minus = sub(p0, off);
    f.p1Plus = add(p1, off), f.p1Minus = sub(p1, off);
    return f;
}

}  // namespace

PathPoint inverseLinear(const Transform& m, PathPoint v) {
    // With no off-diagonal terms each coordinate is divided by its own scale, e.g. diag(2,4) sends
    // (2,2) to (1,0.5); otherwise the full 2×2 inverse is used.
    if (m.xy == 0 && m.yx == 0) return {v.x * (1 / m.xx), v.y * (1 / m.yy)};
    const double inv = 1 / (m.xx * m.yy - m.xy * m.yx);
    return {(m.yy * v.x - m.xy * v.y) * inv, (-m.yx * v.x + m.xx * v.y) * inv};
}

StrokeFace makeFace(PathPoint p0, PathPoint p1, double width, const Transform& transform) {
    return faceWithDirection(p0, p1, unitVector(sub(p1, p0)), width, transform);
}

OutlinePlotter::OutlinePlotter(Allocator& allocator, const EffectiveStroke& stroke, Polygon& polygon)
    : allocator_(allocator),
      stroke_(stroke),
      polygon_(polygon),
      first_(allocator),
      second_(allocator),
      scratch_(allocator) {}

// Builds the pen only when none exists, so all round joins, caps and dots share one pen until
// releasePen.
Result<> OutlinePlotter::ensurePen() {
    if (pen_) return {};
    auto pen = StrokePen::init(stroke_.width, stroke_.tolerance, stroke_.transform, allocator_);
    if (!pen) return std::unexpected(pen.error());
    pen_ = std::move(*pen);
    return {};
}

void OutlinePlotter::releasePen() { pen_.reset(); }

void OutlinePlotter::start(PathPoint p) {
    window_[0] = p;
    count_ = 1;
    oriented_ = false;
    resetChains();
}

void OutlinePlotter::resetChains() {
    first_.clear();
    second_.clear();
}

Result<> OutlinePlotter::addTo(bool firstChain, PathPoint p) {
    return (firstChain ? first_ : second_).append(scaled(p, stroke_.scale));
}

// Points equal to the last one are dropped. Slots 0 and 1 keep the sub-path's first two points for
// the start cap and the closing join, while slots 2 to 4 slide; after A..F the window holds A, B,
// D, E, F. From the third point on, each new point runs the join at the point before it.
Result<> OutlinePlotter::addPoint(PathPoint p, LineJoin kind) {
    if (p == last()) return {};
    if (count_ < 5) {
        window_[count_++] = p;
    } else {
        window_[2] = window_[3];
        window_[3] = window_[4];
        window_[4] = p;
    }
    if (count_ >= 3) return join(window_[count_ - 3], window_[count_ - 2], window_[count_ - 1], kind);
    return {};
}

// The first join that runs fixes the orientation. From then on the first chain holds the minus
// side when it is clockwise and the plus side otherwise, and each turn sends its outer corners to
// the chain holding that side.
Result<> OutlinePlotter::join(PathPoint p0, PathPoint p1, PathPoint p2, LineJoin kind) {
    // A repeated point has no direction: nothing is added, and an unset orientation becomes
    // counter-clockwise.
    if (p0 == p1 || p1 == p2) {
        if (!oriented_) oriented_ = true, clockwise_ = false;
        return {};
    }
    const StrokeFace in = makeFace(p0, p1, stroke_.width, stroke_.transform);
    const StrokeFace out = makeFace(p1, p2, stroke_.width, stroke_.transform);
    const int turn = compareSlopes(in.dir, out.dir);
    if (turn == 0) {
        // Straight on: each side just passes through.
        const bool minusFirst = oriented_ && clockwise_;
        if (auto r = addTo(true, minusFirst ? in.p1Minus : in.p1Plus); !r) return r;
        if (auto r = addTo(false, minusFirst ? in.p1Plus : in.p1Minus); !r) return r;
        if (!oriented_) oriented_ = true, clockwise_ = false;
        return {};
    }
    const bool cw = turn < 0;
    const bool orientation = oriented_ ? clockwise_ : cw;
    const bool outerToFirst = cw == orientation;
    const PathPoint inOuter = cw ? in.p1Minus : in.p1Plus, inInner = cw ? in.p1Plus : in.p1Minus;
    const PathPoint outOuter = cw ? out.p0Minus : out.p0Plus, outInner = cw ? out.p0Plus : out.p0Minus;

    LineJoin effective = kind;
    if (effective == LineJoin::miter) {
        // dot is the cosine of the turn θ. The miter length over the width is 1/cos(θ/2), and
        // cos²(θ/2) = (1 + dot)/2, so no square root is needed; with limit 10 it bevels once dot <
        // −0.98, a turn past about 168.5°.
        const double dot = in.dir.x * out.dir.x + in.dir.y * out.dir.y;
        if (stroke_.miterLimit * stroke_.miterLimit * (1 + dot) < 2) effective = LineJoin::bevel;
    }
    if (effective == LineJoin::miter) {
        const double x1 = inOuter.x, y1 = inOuter.y, dx1 = in.dir.x, dy1 = in.dir.y;
        const double x2 = outOuter.x, y2 = outOuter.y, dx2 = out.dir.x, dy2 = out.dir.y;
        // Intersects the two outer offset lines. x is taken from whichever line has the larger
        // |dy|, so the division is by the larger of the two.
        const double my = ((x2 - x1) * dy1 * dy2 - y2 * dx2 * dy1 + y1 * dx1 * dy2) / (dx1 * dy2 - dx2 * dy1);
        const double mx = std::fabs(dy1) >= std::fabs(dy2) ? x1 + dx1 * (my - y1) / dy1 : x2 + dx2 * (my - y2) / dy2;
        if (auto r = addTo(outerToFirst, {mx, my}); !r) return r;
    } else if (effective == LineJoin::round) {
        if (auto r = ensurePen(); !r) return r;
        if (auto r = addTo(outerToFirst, inOuter); !r) return r;
        // The fan callback cannot return an error, so status keeps the first failed append and the
        // remaining vertices are skipped.
        Result<> status;
        pen_->fan(in.dir, out.dir, cw, [&](std::size_t i) {
            if (status) status = addTo(outerToFirst, add(p1, pen_->vertices[i].point));
        });
        if (!status) return status;
        if (auto r = addTo(outerToFirst, outOuter); !r) return r;
    } else {
        if (auto r = addTo(outerToFirst, inOuter); !r) return r;
        if (auto r = addTo(outerToFirst, outOuter); !r) return r;
    }
    // The inner side passes through the vertex; the non-zero rule fills the
    // overlap this makes.
    if (auto r = addTo(!outerToFirst, inInner); !r) return r;
    if (auto r = addTo(!outerToFirst, p1); !r) return r;
    if (auto r = addTo(!outerToFirst, outInner); !r) return r;
    if (!oriented_) oriented_ = true, clockwise_ = cw;
    return {};
}

// Appends one end of a face at p1: the side picked by clockwise, then the cap shape, then the
// other side. Round caps fan the pen to the reversed direction, square caps push both sides out by
// half the width in user space, and butt caps add nothing between the sides.
Result<> OutlinePlotter::cap(const StrokeFace& face, bool clockwise, ArrayList<PathPoint>& out) {
    const PathPoint firstSide = clockwise ? face.p1Minus : face.p1Plus;
    const PathPoint otherSide = clockwise ? face.p1Plus : face.p1Minus;
    const double s = stroke_.scale;
    if (auto r = out.append(scaled(firstSide, s)); !r) return r;
    if (stroke_.cap == LineCap::round) {
        if (auto r = ensurePen(); !r) return r;
        Result<> status;
        pen_->fan(face.dir, {-face.dir.x, -face.dir.y}, clockwise, [&](std::size_t i) {
            if (status) status = out.append(scaled(add(face.p1, pen_->vertices[i].point), s));
        });
        if (!status) return status;
    } else if (stroke_.cap == LineCap::square) {
        const PathPoint ext = linear(stroke_.transform, scaled(face.userDir, face.halfWidth));
        if (auto r = out.append(scaled(add(firstSide, ext), s)); !r) return r;
        if (auto r = out.append(scaled(add(otherSide, ext), s)); !r) return r;
    }
    return out.append(scaled(otherSide, s));
}

// The modulo joins the last point back to the first; an empty list adds no edge.
Result<> OutlinePlotter::ringToEdges(const PathPoint* points, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const PathPoint a = points[i], b = points[(i + 1) % n];
        if (auto r = polygon_.addEdge(a.x, a.y, b.x, b.y); !r) return r;
    }
    return {};
}

Result<> OutlinePlotter::finishOpen() {
    const int n = count_;
    count_ = 0;
    scratch_.clear();
    Result<> result;
    // A single segment: the backward face caps window_[0] and the forward face caps window_[1],
    // both clockwise, giving one ring. Fewer than two points add nothing and succeed.
    if (n == 2) {
        const StrokeFace f = makeFace(window_[0], window_[1], stroke_.width, stroke_.transform);
        const StrokeFace r = makeFace(window_[1], window_[0], stroke_.width, stroke_.transform);
        if (!(result = cap(r, true, scratch_))) return result;
        if (!(result = cap(f, true, scratch_))) return result;
        result = ringToEdges(scratch_.items(), scratch_.length());
    } else if (n >= 3) {
        // Reversing a face swaps its sides, so the start cap ends on the side the first chain
        // holds and the end cap starts on it. The ring then runs start cap, first chain, end cap,
        // second chain backwards without crossing itself.
        const StrokeFace r = makeFace(window_[1], window_[0], stroke_.width, stroke_.transform);
        const StrokeFace f = makeFace(window_[n - 2], window_[n - 1], stroke_.width, stroke_.transform);
        const bool cw = oriented_ ? clockwise_ : true;
        if (!(result = cap(r, cw, scratch_))) return result;
        for (std::size_t i = 0; i < first_.length(); ++i)
            if (!(result = scratch_.append(first_[i]))) return result;
        if (!(result = cap(f, cw, scratch_))) return result;
        for (std::size_t i = second_.length(); i > 0; --i)
            if (!(result = scratch_.append(second_[i - 1]))) return result;
        result = ringToEdges(scratch_.items(), scratch_.length());
    }
    resetChains();
    oriented_ = false;
    return result;
}

// Needs at least two points. If the last point is not the first, joins at the last point and at
// the first close the loop; otherwise one join at the first point takes the point before it as the
// incoming end.
Result<> OutlinePlotter::closeRings(bool lastIsFirst) {
    const int n = count_;
    count_ = 0;
    const PathPoint f = window_[0], s = window_[1], l = window_[n - 1], p = window_[n - 2];
    if (!lastIsFirst && !(l == f)) {
        if (auto r = join(p, l, f, stroke_.join); !r) return r;
        if (auto r = join(l, f, s, stroke_.join); !r) return r;
    } else {
        if (auto r = join(p, f, s, stroke_.join); !r) return r;
    }
    // The second ring is the first one's mirror: walk it front to back.
    scratch_.clear();
    for (std::size_t i = second_.length(); i > 0; --i)
        if (auto r = scratch_.append(second_[i - 1]); !r) return r;
    // The first chain runs in path order and the reversed second chain against it, so for a simple
    // loop the rings wind oppositely and the non-zero rule fills only the band between them.
    if (auto r = ringToEdges(first_.items(), first_.length()); !r) return r;
    if (auto r = ringToEdges(scratch_.items(), scratch_.length()); !r) return r;
    resetChains();
    oriented_ = false;
    return {};
}

// Round caps draw the whole pen polygon around p. Square caps, unless roundOnly is set, draw a
// width-sized square centred on p and turned to direction. Butt caps draw nothing.
Result<> OutlinePlotter::dot(PathPoint p, PathPoint direction, bool roundOnly) {
    const double s = stroke_.scale;
    scratch_.clear();
    if (stroke_.cap == LineCap::round) {
        if (auto r = ensurePen(); !r) return r;
        for (std::size_t i = 0; i < pen_->count; ++i)
            if (auto r = scratch_.append(scaled(add(p, pen_->vertices[i].point), s)); !r) return r;
        return ringToEdges(scratch_.items(), scratch_.length());
    }
    if (stroke_.cap == LineCap::square && !roundOnly) {
        const StrokeFace f = faceWithDirection(p, p, direction, stroke_.width, stroke_.transform);
        const PathPoint ext = linear(stroke_.transform, scaled(f.userDir, f.halfWidth));
        const PathPoint corners[4] = {sub(f.p0Plus, ext), add(f.p0Plus, ext), add(f.p0Minus, ext), sub(f.p0Minus, ext)};
        for (const PathPoint& c : corners)
            if (auto r = scratch_.append(scaled(c, s)); !r) return r;
        return ringToEdges(scratch_.items(), scratch_.length());
    }
    return {};
}

}  // namespace vessa::raster
