/*
 * Builds the path's node list in device coordinates. Each user point is clamped and then mapped
 * through the path's transform. moveTo, lineTo, curveTo and closePath keep initialPoint and
 * currentPoint up to date. arc turns circular arcs into cubic curves, using more of them as the
 * tolerance shrinks against the radius in device space. A pixel-pattern check for premultiplied
 * colour sits alongside.
 */
#include "raster/path.h"

#include <cmath>

#include "raster/pattern.h"

namespace vessa::raster {

namespace {

constexpr double kMaxSweep = kTwoPi * 65536;  // 411774.83229132136

// The thresholds tried for 1 to 11 segments per half-turn before segmentError is evaluated
// directly.
constexpr double kErrorThresholds[11] = {
    0.018518518518518504,  0.0002725671437301798, 2.3864704365146105e-05, 4.245537744322244e-06,
    1.1128100149438908e-06, 3.726620009427347e-07, 1.477836855742844e-07,  6.632404320226011e-08,
    3.271552013753698e-08,  1.7386322349902122e-08, 9.81410988043554e-09,
};

// Radial error of one cubic segment of angle a on a unit circle.
double segmentError(double a) {
    return (2.0 / 27.0) * std::pow(std::sin(a / 4), 6) / std::pow(std::cos(a / 4), 2);
}

// min then max, each preferring the number over a NaN (NaN becomes 2^23 - 1).
double clampCoordinate(double v) { return std::fmax(std::fmin(v, 8388607.0), -8388608.0); }

// Maps s into [0, 2π). For a negative s the second fmod folds an exact 2π back to 0; e.g. s = −2π
// gives −0, then 2π, then 0.
double reduceAngle(double s) {
    double r = std::fmod(s, kTwoPi);
    if (s < 0) r = std::fmod(r + kTwoPi, kTwoPi);
    return r;
}

// Returns r as it is when |det| is within 1/256 of 1 and the matrix is diagonal or anti-diagonal
// within 1/256. Otherwise r is scaled by the largest stretch of the matrix, the square root of the
// top eigenvalue of M·Mᵀ; diag(2,3) gives √(6.5 + 2.5) = 3.
double deviceRadius(const Transform& m, double r) {
    const double det = m.xx * m.yy - m.xy * m.yx;
    const double eps = 1.0 / 256;
    if (std::fabs(det * det - 1) < eps &&
        ((std::fabs(m.xy) < eps && std::fabs(m.yx) < eps) || (std::fabs(m.xx) < eps && std::fabs(m.yy) < eps)))
        return r;
    const double i = m.xx * m.xx + m.xy * m.xy;
    const double j = m.yx * m.yx + m.yy * m.yy;
    return r * std::sqrt((i + j) / 2 + std::hypot((i - j) / 2, m.xx * m.yx + m.xy * m.yy));
}

// Picks the first k whose threshold the ratio exceeds, else searches upwards to at most 999.
// Tolerance 0.1 with radius 100 gives 0.001, so k = 2, which is quarter-circle curves.
int segmentsPerHalfTurn(double ratio) {
    for (int k = 1; k <= 11; ++k)
        if (ratio > kErrorThresholds[k - 1]) return k;
    int k = 11;
    while (k < 999 && !(segmentError(kPi / k) <= ratio)) ++k;
    return k;
}

}  // namespace

// Only opaque pixel patterns in rgba32 or bgra32 are checked: with non-zero alpha, any colour byte
// above it fails. 0x80FF0000 does, since 0xFF > 0x80.
bool breaksPremultiplication(const Pattern& pattern) {
    if (pattern.kind != Pattern::Kind::opaque_pixel) return false;
    const Pixel p = pattern.pixel;
    if (p.format != PixelFormat::rgba32 && p.format != PixelFormat::bgra32) return false;
    const std::uint32_t a = p.value >> 24;
    if (a == 0) return false;
    for (int shift : {0, 8, 16})
        if (((p.value >> shift) & 0xFF) > a) return true;
    return false;
}

PathPoint Path::map(double x, double y) const {
    double px = clampCoordinate(x), py = clampCoordinate(y);
    transform.apply(px, py);
    return {px, py};
}

// Room is reserved first, so the append cannot fail. A move to the same device point as a trailing
// move_to still resets both points.
Result<> Path::moveTo(double x, double y) {
    if (auto room = ensureCapacity(nodes.length() + 1); !room) return room;
    const PathPoint p = map(x, y);
    const bool repeated = nodes.length() > 0 && nodes[nodes.length() - 1].tag == PathNode::Tag::move_to &&
                          nodes[nodes.length() - 1].p1 == p;
    if (!repeated) nodes.appendAssumeCapacity({p, {}, {}, PathNode::Tag::move_to});
    initialPoint = p;
    currentPoint = p;
    return {};
}

Result<> Path::lineTo(double x, double y) {
    if (auto room = ensureCapacity(nodes.length() + 1); !room) return room;
    if (!currentPoint) return moveTo(x, y);
    const PathPoint p = map(x, y);
    nodes.appendAssumeCapacity({p, {}, {}, PathNode::Tag::line_to});
    currentPoint = p;
    return {};
}

Result<> Path::curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    if (!currentPoint) return std::unexpected(Error::NoCurrentPoint);
    if (auto room = ensureCapacity(nodes.length() + 1); !room) return room;
    const PathPoint p3 = map(x3, y3);
    nodes.appendAssumeCapacity({map(x1, y1), map(x2, y2), p3, PathNode::Tag::curve_to});
    currentPoint = p3;
    return {};
}

// Both nodes are reserved together, so either both are appended or neither is. The move_to
// restarts at the initial point, and currentPoint is left unchanged.
Result<> Path::closePath() {
    if (!currentPoint) return {};
    if (auto room = ensureCapacity(nodes.length() + 2); !room) return room;
    nodes.appendAssumeCapacity({{}, {}, {}, PathNode::Tag::close_path});
    nodes.appendAssumeCapacity({*initialPoint, {}, {}, PathNode::Tag::move_to});
    return {};
}

Result<> Path::arc(double cx, double cy, double radius, double start, double end,
                   std::optional<double> tolerance) {
    const double tol = tolerance.value_or(0.1);
    // A non-finite radius has no circle (and would ask for the finest split).
    if (!std::isfinite(radius)) return {};
    const auto point = [&](double theta) { return PathPoint{cx + radius * std::cos(theta), cy + radius * std::sin(theta)}; };
    // The line is skipped when the path already sits at the arc's mapped start. Without a current
    // point, lineTo makes it a move_to.
    const auto emitLine = [&](PathPoint q) -> Result<> {
        if (currentPoint && *currentPoint == map(q.x, q.y)) return {};
        if (auto room = ensureCapacity(nodes.length() + 1); !room) return room;
        return lineTo(q.x, q.y);
    };
    const auto curve = [&](double t0, double t1) -> Result<> {
        // Control points lie along the tangents at 4/3·tan(Δ/4)·radius from each end.
        const double h = (4.0 / 3.0) * std::tan((t1 - t0) / 4);
        const PathPoint a = point(t0), b = point(t1);
        return curveTo(a.x - h * radius * std::sin(t0), a.y + h * radius * std::cos(t0),
                       b.x + h * radius * std::sin(t1), b.y - h * radius * std::cos(t1), b.x, b.y);
    };

    if (std::isnan(start) || std::isnan(end)) return {};
    double sweep = end - start;
    // Bounds the sweep to kMaxSweep plus its remainder modulo 2π, with start reduced, so the end
    // angle is kept modulo 2π.
    if (sweep > kMaxSweep) {
        start = reduceAngle(start);
        end = std::fmod(sweep, kTwoPi) + start + kMaxSweep;
        sweep = end - start;
    } else if (sweep < -kMaxSweep) {
        // The same bound backwards, so a huge negative sweep cannot ask for
        // an unbounded number of curves.
        start = reduceAngle(start);
        end = start - kMaxSweep - std::fmod(-sweep, kTwoPi);
        sweep = end - start;
    }
    // Infinite angles leave nothing to draw.
    if (!std::isfinite(sweep)) return {};
    // Only positive sweeps are halved, recursively, until at most π is left; 0 to 2π becomes two
    // half-turns.
    while (sweep > kPi) {
        const double middle = start + sweep / 2;
        if (auto first = arc(cx, cy, radius, start, middle, tol); !first) return first;
        start = middle;
        sweep = end - start;
    }
    if (end == start) return emitLine(point(start));

    const double deviceR = std::fabs(deviceRadius(transform, radius));
    // A zero radius makes the ratio infinite, which picks one segment per half-turn.
    const double angle = kPi / segmentsPerHalfTurn(tol / deviceR);
    const double n = std::ceil(std::fabs(sweep) / angle);
    if (auto line = emitLine(point(start)); !line) return line;
    if (n >= 2) {
        const double step = sweep / n;
        double theta = start;
        // The last curve ends exactly at end rather than at the accumulated theta.
        for (long i = 0; i < long(n) - 1; ++i, theta += step)
            if (auto c = curve(theta, theta + step); !c) return c;
        return curve(theta, end);
    }
    return curve(start, end);
}

}  // namespace vessa::raster
