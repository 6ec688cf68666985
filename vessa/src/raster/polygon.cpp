#include "raster/polygon.h"

#include <algorithm>
#include <limits>

namespace vessa::raster {

namespace {

// Bounds the subdivision of curves whose size is far beyond any surface, so
// every call ends; 2^20 pieces are more than any real curve needs.
constexpr int kMaxDepth = 20;

struct Cubic {
    PathPoint q0, q1, q2, q3;
    int depth;
};

PathPoint half(PathPoint a, PathPoint b) { return {a.x + (b.x - a.x) * 0.5, a.y + (b.y - a.y) * 0.5}; }

double deviation(PathPoint d, PathPoint c, bool chord) {
    if (chord) {
        const double length = c.x * c.x + c.y * c.y;
        const double t = d.x * c.x + d.y * c.y;
        const PathPoint projection = t < length ? PathPoint{c.x * (t / length), c.y * (t / length)} : c;
        d = {d.x - projection.x, d.y - projection.y};
    }
    return d.x * d.x + d.y * d.y;
}

bool isFlat(const Cubic& k, double t2) {
    const PathPoint c{k.q3.x - k.q0.x, k.q3.y - k.q0.y};
    const PathPoint d1{k.q1.x - k.q0.x, k.q1.y - k.q0.y};
    const PathPoint d2{k.q2.x - k.q0.x, k.q2.y - k.q0.y};
    const bool chord = !(k.q0 == k.q3);
    const double e = std::max(deviation(d1, c, chord), deviation(d2, c, chord));
    return e < t2;  // false for a NaN
}

bool finite(PathPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Whether the piece's control points, and so the whole piece, lie on the far side of one of the box's edges.
bool outside(const Cubic& k, const VisibleBox& box) {
    const auto [xLow, xHigh] = std::minmax({k.q0.x, k.q1.x, k.q2.x, k.q3.x});
    const auto [yLow, yHigh] = std::minmax({k.q0.y, k.q1.y, k.q2.y, k.q3.y});
    return xHigh < box.low.x || xLow > box.high.x || yHigh < box.low.y || yLow > box.high.y;
}

PathPoint chordOf(PathPoint a, PathPoint b) { return {b.x - a.x, b.y - a.y}; }

// Every step of the control polygon within 22.5 degrees of the chord, and so every tangent of the piece.
bool turnsGently(const Cubic& k) {
    constexpr double kCos22_5 = 0.92387953251128674;
    const PathPoint chord = chordOf(k.q0, k.q3);
    const double chordLength = std::hypot(chord.x, chord.y);
    if (!(chordLength > 0)) return false;
    for (const PathPoint step : {chordOf(k.q0, k.q1), chordOf(k.q1, k.q2), chordOf(k.q2, k.q3)}) {
        const double stepLength = std::hypot(step.x, step.y);
        if (stepLength > 0 && !(step.x * chord.x + step.y * chord.y >= kCos22_5 * stepLength * chordLength))
            return false;
    }
    return true;
}

void split(const Cubic& k, Cubic& first, Cubic& second) {
    const PathPoint m01 = half(k.q0, k.q1), m12 = half(k.q1, k.q2), m23 = half(k.q2, k.q3);
    const PathPoint m012 = half(m01, m12), m123 = half(m12, m23);
    const PathPoint mid = half(m012, m123);
    first = {k.q0, m01, m012, mid, k.depth + 1};
    second = {mid, m123, m23, k.q3, k.depth + 1};
}

// Pieces one curve may divide to measure what lies off the box: exactly first, then by estimates, and
// past both budgets by coarser estimates.
struct MeasureBudget {
    int exact = 1 << 13;
    int estimate = 1 << 13;
};

// The length of a piece from its chord and its control polygon (the mean of the two, whose error falls
// with the fourth power of the piece's turning), divided until halving changes it by less than allows:
// an absolute 1e-4 or, for curves of astronomic size, what double precision can tell.
double estimatedLength(const Cubic& piece, const CurveEmitter& emitter, MeasureBudget& budget) {
    const auto measure = [&](PathPoint a, PathPoint b) { return emitter.measure(emitter.context, chordOf(a, b)); };
    const auto estimate = [&](const Cubic& k) {
        const double chord = measure(k.q0, k.q3);
        const double polygon = measure(k.q0, k.q1) + measure(k.q1, k.q2) + measure(k.q2, k.q3);
        return (chord + polygon) / 2;
    };
    struct Pending {
        Cubic k;
        double length, allowed;
    };
    const double whole = estimate(piece);
    Pending stack[kMaxDepth + 2];
    int top = 0;
    stack[top++] = {piece, whole, std::fmax(1e-4, 1e-12 * whole)};
    double sum = 0;
    while (top > 0) {
        const Pending p = stack[--top];
        Cubic first, second;
        split(p.k, first, second);
        const double a = estimate(first), b = estimate(second);
        if (--budget.estimate < 0 || p.k.depth + 1 >= kMaxDepth || !(std::fabs(a + b - p.length) > p.allowed)) {
            sum += a + b;
            continue;
        }
        stack[top++] = {second, b, p.allowed / 2};
        stack[top++] = {first, a, p.allowed / 2};
    }
    return sum;
}

// The summed measure of the chords that flattening the piece without a box gives, divided as flattenCurve
// divides; an estimate once the curve's budget is spent, so that a curve millions of pixels long ends soon.
double flattenedLength(const Cubic& piece, double t2, const CurveEmitter& emitter, MeasureBudget& budget) {
    Cubic stack[kMaxDepth + 2];
    int top = 0;
    stack[top++] = piece;
    double sum = 0;
    while (top > 0) {
        if (--budget.exact < 0) return estimatedLength(piece, emitter, budget);
        const Cubic k = stack[--top];
        if (k.depth >= kMaxDepth || isFlat(k, t2)) {
            sum += emitter.measure(emitter.context, chordOf(k.q0, k.q3));
            continue;
        }
        split(k, stack[top + 1], stack[top]);
        top += 2;
    }
    return sum;
}

}  // namespace

std::int32_t roundToI32(double v) {
    const double r = std::round(v);
    if (!(r > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return std::int32_t(r);
}

Result<> flattenCurve(PathPoint p0, PathPoint p1, PathPoint p2, PathPoint p3, double tolerance,
                      CurveEmitter emitter, const VisibleBox* visible) {
    // A curve with a non-finite point has no shape to follow: only its end.
    if ((p0 == p1 && p2 == p3) || !finite(p0) || !finite(p1) || !finite(p2) || !finite(p3))
        return emitter.emit(emitter.context, p3.x, p3.y);
    tolerance = std::fmax(tolerance, kMinTolerance);
    const double t2 = tolerance * tolerance;
    const PathPoint start = p0;

    // Depth-first, first half first; the stack never holds more than one
    // pending second half per level.
    Cubic stack[kMaxDepth + 2];
    int top = 0;
    stack[top++] = {p0, p1, p2, p3, 0};
    MeasureBudget measureBudget;
    while (top > 0) {
        const Cubic k = stack[--top];
        const bool ends = k.depth >= kMaxDepth || isFlat(k, t2);
        // A piece far off the surface would otherwise be divided down to the tolerance for nothing: a
        // curve millions of pixels long took seconds on a surface of two pixels.
        const bool off =
            !ends && visible != nullptr && outside(k, *visible) && (!visible->gentleTurns || turnsGently(k));
        if (ends || off) {
            if (!(k.q0 == start))
                if (auto r = emitter.emit(emitter.context, k.q0.x, k.q0.y); !r) return r;
            if (off && emitter.pass != nullptr)
                if (auto r = emitter.pass(emitter.context, k.q3.x, k.q3.y, flattenedLength(k, t2, emitter, measureBudget));
                    !r)
                    return r;
            continue;
        }
        split(k, stack[top + 1], stack[top]);
        top += 2;
    }
    return emitter.emit(emitter.context, p3.x, p3.y);
}

Result<> Polygon::addEdge(double x0, double y0, double x1, double y1) {
    x0 *= scale, y0 *= scale, x1 *= scale, y1 *= scale;
    if (y0 == y1) return {};
    const bool down = y0 < y1;
    const double xTop = down ? x0 : x1;
    const double slope = down ? (x1 - x0) / (y1 - y0) : (x0 - x1) / (y0 - y1);
    if (auto r = edges.append({y0, y1, xTop, slope}); !r) return r;
    const double lo = std::min(y0, y1), hi = std::max(y0, y1);
    const double left = std::min(x0, x1), right = std::max(x0, x1);
    if (edges.length() == 1) {
        y_min = lo, y_max = hi, x_min = left, x_max = right;
    } else {
        y_min = std::min(y_min, lo), y_max = std::max(y_max, hi);
        x_min = std::min(x_min, left), x_max = std::max(x_max, right);
    }
    return {};
}

bool Polygon::extentIsFinite() const {
    return std::isfinite(y_min) && std::isfinite(y_max) && std::isfinite(x_min) && std::isfinite(x_max);
}

Result<> Polygon::breakpoints(ArrayList<std::int32_t>& out) const {
    out.clear();
    if (auto r = out.ensureCapacity(edges.length() * 2); !r) return r;
    // Every end row, then sorted and made distinct: the same set an ordered
    // insertion gives, without its quadratic cost on polygons of many edges.
    for (const PolygonEdge& e : edges.span()) {
        out.appendAssumeCapacity(roundToI32(std::min(e.y0, e.y1)));
        out.appendAssumeCapacity(roundToI32(std::max(e.y0, e.y1)));
    }
    std::sort(out.begin(), out.end());
    out.truncate(std::size_t(std::unique(out.begin(), out.end()) - out.begin()));
    return {};
}

bool Polygon::overlapsBox(std::int32_t width, std::int32_t height, double s) const {
    if (!extentIsFinite()) fatalBug("invalid polygon dimensions");
    if (!std::isfinite(s) || s < 1) fatalBug("invalid value for scale");
    if (width < 1 || height < 1) fatalBug("invalid box width or height");
    if (x_max < 0 || y_max < 0) return false;
    const double x0 = std::floor(x_min / s), x1 = std::ceil(x_max / s);
    const double y0 = std::floor(y_min / s), y1 = std::ceil(y_max / s);
    if (x1 < x0 || y1 < y0) fatalBug("negative polygon width or height");
    if (x1 == x0 || y1 == y0 || x1 <= 0 || y1 <= 0) return false;
    return x0 < width && y0 < height;
}

bool ScanlineWalk::begin(Polygon& polygon, const ArrayList<std::int32_t>& breakpoints, Crossing* crossings,
                         std::int32_t firstRow, FillRule rule) {
    polygon_ = &polygon;
    breakpoints_ = &breakpoints;
    crossings_ = crossings;
    rule_ = rule;
    active_ = 0;
    const std::int32_t* start = breakpoints.items();
    const std::int32_t* end = start + breakpoints.length();
    const std::int32_t* first = std::lower_bound(start, end, firstRow);
    if (first == end) return false;
    const std::size_t index = std::size_t(first - start);
    next_ = index == 0 ? 0 : index - 1;
    return true;
}

std::size_t ScanlineWalk::crossingsOf(std::int32_t row) {
    const double yc = double(row) + 0.5;
    PolygonEdge* edges = polygon_->edges.items();
    const std::size_t count = polygon_->edges.length();
    if (breakpoints_->length() > 0 && (*breakpoints_)[next_] <= row) {
        active_ = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const double lo = std::min(edges[i].y0, edges[i].y1), hi = std::max(edges[i].y0, edges[i].y1);
            if (lo < yc && hi >= yc) std::swap(edges[active_++], edges[i]);
        }
        if (next_ + 1 < breakpoints_->length()) ++next_;
    }
    for (std::size_t i = 0; i < active_; ++i) {
        const PolygonEdge& e = edges[i];
        crossings_[i] = {roundToI32(e.x_top + e.slope * (yc - std::min(e.y0, e.y1))), e.y0 >= e.y1 ? 1 : -1};
    }
    std::sort(crossings_, crossings_ + active_, [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
    if (rule_ == FillRule::even_odd) return active_;
    std::size_t kept = 0;
    int winding = 0;
    for (std::size_t i = 0; i < active_; ++i) {
        const int next = winding + crossings_[i].direction;
        if (winding == 0 || next == 0) crossings_[kept++] = crossings_[i];
        winding = next;
    }
    return kept;
}

}  // namespace vessa::raster
