/*
 * Builds the polygon pen that stands in for the stroke's circle, and finds which of its vertices a
 * join or cap sweeps through. vertexCount chooses the number of vertices from the width, tolerance
 * and transform. init places the vertices round the transformed circle and records each edge's
 * direction. fanRange bisects those directions with compareSlopes to find the arc between an
 * incoming and an outgoing direction. The pen owns its vertex block and returns it to the same
 * allocator.
 */
#include "raster/stroke_pen.h"

#include <cmath>
#include <utility>

namespace vessa::raster {

namespace {

// A pen with more vertices than this serves no surface; it bounds the memory
// a huge width asks for.
constexpr std::size_t kMaxVertices = std::size_t(1) << 20;

int sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

}  // namespace

int compareSlopes(PathPoint a, PathPoint b) {
    if (std::fabs(b.x - a.x) <= kSlopeSnap) b.x = a.x;
    if (std::fabs(b.y - a.y) <= kSlopeSnap) b.y = a.y;
    // c is a cross product: for a = (1, 0) and b = (0, 1) it is −1, and the result is −1.
    const double c = a.y * b.x - a.x * b.y;
    if (c > 0) return 1;
    if (c < 0) return -1;
    // For parallel or zero vectors: a zero a sorts after any b, directions with the same signs
    // tie, and of two opposite directions the one along +x (or +y when x is 0) comes first. So (1,
    // 0) against (−1, 0) gives −1.
    const bool aZero = a.x == 0 && a.y == 0, bZero = b.x == 0 && b.y == 0;
    if (aZero && bZero) return 0;
    if (aZero) return 1;
    if (bZero) return -1;
    if (sign(a.x) == sign(b.x) && sign(a.y) == sign(b.y)) return 0;
    return (a.x > 0 || (a.x == 0 && a.y > 0)) ? -1 : 1;
}

std::size_t StrokePen::vertexCount(double width, double tolerance, const Transform& m) {
    const double h = width / 2;
    const double det = m.xx * m.yy - m.xy * m.yx;
    const double eps = 1.0 / 256;
    double radius;
    // With a determinant near ±1 and either no shear or a pure axis swap, the radius stays at half
    // the width. Otherwise it is the half-width times the transform's largest singular value; a
    // uniform scale of 2 gives i = j = 4 and radius 2h.
    if (std::fabs(det * det - 1) < eps &&
        ((std::fabs(m.xy) < eps && std::fabs(m.yx) < eps) || (std::fabs(m.xx) < eps && std::fabs(m.yy) < eps))) {
        radius = h;
    } else {
        const double i = m.xx * m.xx + m.xy * m.xy, j = m.yx * m.yx + m.yy * m.yy;
        radius = h * std::sqrt((i + j) / 2 + std::hypot((i - j) / 2, m.xx * m.yx + m.xy * m.yy));
    }
    // The result is one vertex when the tolerance is at least four radii, and four when it is at
    // least one radius.
    if (tolerance >= 4 * radius) return 1;
    if (tolerance >= radius) return 4;
    // For example, width 2 and tolerance 0.1 give delta = acos(0.9) ≈ 0.451 and 2π/0.451 ≈ 13.9,
    // so the count is 14.
    const double delta = std::acos(1 - tolerance / radius);
    // A tolerance too small to move acos off zero would otherwise divide by zero.
    if (delta == 0) return 4;
    const double n = std::ceil(kTwoPi / delta);
    // A NaN size (from a NaN width) gets the smallest round pen.
    if (!(n >= 4)) return 4;
    if (n >= double(kMaxVertices)) return kMaxVertices;
    std::size_t count = std::size_t(n);
    // With an even count, vertex i + count/2 lies opposite vertex i.
    if (count % 2 == 1) ++count;
    return count;
}

Result<StrokePen> StrokePen::init(double width, double tolerance, const Transform& m, Allocator& allocator) {
    StrokePen pen;
    pen.count = vertexCount(width, tolerance, m);
    pen.vertices = static_cast<PenVertex*>(allocator.allocate(pen.count * sizeof(PenVertex), alignof(PenVertex)));
    if (pen.vertices == nullptr) return std::unexpected(Error::OutOfMemory);
    pen.allocator_ = &allocator;
    const double h = width / 2;
    // A reflecting transform reverses the turning order of the mapped points, so the angles are
    // negated first to keep the vertices running the same way round.
    const bool mirrored = m.xx * m.yy - m.xy * m.yx < 0;
    for (std::size_t i = 0; i < pen.count; ++i) {
        double theta = kTwoPi * double(i) / double(pen.count);
        if (mirrored) theta = -theta;
        double x = h * std::cos(theta), y = h * std::sin(theta);
        m.applyLinear(x, y);
        pen.vertices[i].point = {x, y};
    }
    // The slopes wrap around, so vertex 0's slopeIn comes from the last vertex. In the six-vertex
    // pen of width 2, vertex 0 is (1, 0) and vertex 1 is (0.5, 0.866), so vertex 0's slopeOut is
    // (−0.5, 0.866).
    for (std::size_t i = 0; i < pen.count; ++i) {
        const PathPoint p = pen.vertices[i].point;
        const PathPoint previous = pen.vertices[(i + pen.count - 1) % pen.count].point;
        const PathPoint next = pen.vertices[(i + 1) % pen.count].point;
        pen.vertices[i].slopeIn = {p.x - previous.x, p.y - previous.y};
        pen.vertices[i].slopeOut = {next.x - p.x, next.y - p.y};
    }
    return pen;
}

StrokePen::StrokePen(StrokePen&& other) noexcept
    : vertices(std::exchange(other.vertices, nullptr)),
      count(std::exchange(other.count, 0)),
      allocator_(std::exchange(other.allocator_, nullptr)) {}

StrokePen& StrokePen::operator=(StrokePen&& other) noexcept {
    if (this != &other) {
        // The current block goes back to its own allocator before this pen takes over the other's
        // block.
        release();
        vertices = std::exchange(other.vertices, nullptr);
        count = std::exchange(other.count, 0);
        allocator_ = std::exchange(other.allocator_, nullptr);
    }
    return *this;
}

StrokePen::~StrokePen() { release(); }

void StrokePen::release() {
    // The size and alignment match the allocation in init, because count does not change before
    // this point.
    if (vertices != nullptr) allocator_->deallocate(vertices, count * sizeof(PenVertex), alignof(PenVertex));
    vertices = nullptr;
    count = 0;
    allocator_ = nullptr;
}

StrokePen::FanRange StrokePen::fanRange(PathPoint in, PathPoint out, bool clockwise) const {
    const std::size_t n = count;
    const PenVertex* v = vertices;
    // Bisects [lo, hi), assuming goesLow holds on a prefix. It returns the last index where
    // goesLow held, or lo if it never did.
    const auto search = [&](std::size_t lo, std::size_t hi, auto goesLow) {
        std::size_t i = (lo + hi) / 2;
        if (n < 2) return i;
        while (hi - lo > 1) {
            if (goesLow(i)) {
                lo = i;
            } else {
                hi = i;
            }
            i = (lo + hi) / 2;
        }
        return i;
    };
    const auto wrap = [&](std::size_t i) { return i >= n ? i - n : i; };
    std::size_t start, stop;
    if (clockwise) {
        std::size_t i = search(0, n, [&](std::size_t k) { return compareSlopes(v[k].slopeIn, in) < 0; });
        // The bisection stops on the last vertex still before in, so step one further, wrapping
        // round if needed.
        if (compareSlopes(v[i].slopeIn, in) < 0) i = (i + 1) % n;
        start = i;
        if (compareSlopes(out, v[start].slopeOut) >= 0) {
            // The second search covers a full turn from start, indexing through wrap, and its
            // result is reduced modulo n.
            i = search(start, start + n, [&](std::size_t k) { return !(compareSlopes(v[wrap(k)].slopeIn, out) > 0); });
            stop = i % n;
        } else {
            stop = start;
        }
    } else {
        std::size_t i = search(0, n, [&](std::size_t k) { return compareSlopes(in, v[k].slopeOut) < 0; });
        if (compareSlopes(in, v[i].slopeOut) < 0) i = (i + 1) % n;
        start = i;
        if (compareSlopes(v[start].slopeIn, out) <= 0) {
            i = search(start, start + n, [&](std::size_t k) { return !(compareSlopes(out, v[wrap(k)].slopeOut) > 0); });
            stop = i % n;
        } else {
            stop = start;
        }
    }
    // For the six-vertex pen, in (1, 0) and out (−1, 0) give start 5 and stop 2 when clockwise, so
    // fan visits 5, 0 and 1.
    return {start, stop};
}

}  // namespace vessa::raster
