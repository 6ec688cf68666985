/*
 * Computes gradient colours for each pixel. parameter maps a pixel centre, through the transform
 * when it is not the identity, to a t in 0..1 for the linear, radial or conic kind, or to -1 when
 * the pixel gets no colour. findStops finds the two stops around t and the weight of the second.
 * stopLanes fills 16 lanes of such pairs, which sampleSpan and sampleSpanPrecise pass to the
 * integer or float interpolator in the gradient's method. The make functions set kind and fill the
 * matching union member, and makeRadial also works out the terms the radial solver reads.
 */
#include "raster/gradient.h"

#include <cmath>
#include <utility>

namespace vessa::raster {

namespace {

// min then max, each preferring the number over a NaN (a NaN t becomes 1).
double clampParameter(double t) { return std::fmax(std::fmin(t, 1.0), 0.0); }

// Projects the point onto the axis and divides by the squared length. For (0, 0)-(10, 0), pixel 4
// has its centre at 4.5, so t = 45 / 100 = 0.45. An axis of zero length gives -1.
float linearParameter(const LinearGradient& g, double gx, double gy) {
    const double dx = g.x1 - g.x0, dy = g.y1 - g.y0;
    const double length = dx * dx + dy * dy;
    if (length == 0) return -1;
    const double t = ((gx - g.x0) * dx + (gy - g.y0) * dy) * (1.0 / length);
    return float(clampParameter(t));
}

// Solves for the t whose circle, moving from the inner circle to the outer one with radius r0 +
// t·dr, passes through the point, and accepts only a radius that is not negative (dr·t ≥ mindr).
// Two zero radii give no colour.
float radialParameter(const RadialGradient& g, double gx, double gy) {
    if (g.r0 == 0 && g.r1 == 0) return -1;
    const double pdx = gx - g.innerX, pdy = gy - g.innerY;
    const double b = pdx * g.cdx + pdy * g.cdy + g.r0 * g.dr;
    const double c = pdx * pdx + pdy * pdy - g.r0 * g.r0;
    // With a = 0 the quadratic becomes linear. In the touching test, b = 55 and c = 30.25, so t =
    // 30.25·0.5/55 = 0.275.
    if (g.a == 0) {
        if (b == 0) return -1;
        const double t = (c * 0.5) / b;
        // A NaN comparison counts as failed: no colour.
        if (!(g.dr * t >= g.mindr)) return -1;
        return float(clampParameter(t));
    }
    const double disc = b * b - c * g.a;
    if (disc < 0) return -1;
    const double s = std::sqrt(disc);
    // The root with +s is tried first; the root with -s is used only when the first would need a
    // negative radius.
    const double t1 = (b + s) * g.invA;
    if (g.dr * t1 >= g.mindr) return float(clampParameter(t1));
    const double t2 = (b - s) * g.invA;
    if (g.dr * t2 < g.mindr) return -1;
    return float(clampParameter(t2));
}

float conicParameter(const ConicGradient& g, double gx, double gy) {
    const double theta = std::atan2(gy - g.centerY, gx - g.centerX);
    const double delta = theta - g.startAngle;
    double r = std::fmod(delta, kTwoPi);
    // fmod keeps the sign of delta, so a negative remainder is moved up by one turn. The second
    // fmod turns an exact 2π, which comes from delta = -2π, back into 0.
    if (delta < 0) r = std::fmod(r + kTwoPi, kTwoPi);
    return float(r / kTwoPi);
}

}  // namespace

Gradient Gradient::makeLinear(Allocator& allocator, double x0, double y0, double x1, double y1) {
    Gradient g(allocator);
    g.kind = Kind::linear;
    g.linear = {x0, y0, x1, y1};
    return g;
}

Gradient Gradient::makeRadial(Allocator& allocator, double innerX, double innerY, double r0, double outerX, double outerY,
                              double r1) {
    Gradient g(allocator);
    g.kind = Kind::radial;
    RadialGradient& r = g.radial;
    // The derived fields start at zero and are filled in below.
    r = {innerX, innerY, r0, outerX, outerY, r1, 0, 0, 0, 0, 0, 0};
    r.cdx = outerX - innerX;
    r.cdy = outerY - innerY;
    r.dr = r1 - r0;
    // With mindr = -r0, the test dr·t ≥ mindr is the same as r0 + dr·t ≥ 0.
    r.mindr = -r0;
    r.a = r.cdx * r.cdx + r.cdy * r.cdy - r.dr * r.dr;
    // When a is 0, invA stays 0 and radialParameter takes its linear branch instead.
    r.invA = r.a != 0 ? 1.0 / r.a : 0;
    return g;
}

Gradient Gradient::makeConic(Allocator& allocator, double centerX, double centerY, double startAngle) {
    Gradient g(allocator);
    g.kind = Kind::conic;
    g.conic = {centerX, centerY, startAngle};
    return g;
}

Result<> Gradient::addStop(float offset, FloatColor color) {
    offset = std::fmax(std::fmin(offset, 1.0f), 0.0f);
    // Appends at the end, then swaps backwards while the stop before it has a strictly greater
    // offset, so a stop with an equal offset stays after the earlier ones. If the append fails,
    // nothing is added.
    if (auto added = stops.append({color, offset}); !added) return added;
    for (std::size_t at = stops.length() - 1; at > 0 && stops[at - 1].offset > offset; --at)
        std::swap(stops[at], stops[at - 1]);
    return {};
}

float Gradient::parameter(std::int32_t x, std::int32_t y) const {
    double gx = double(x) + 0.5, gy = double(y) + 0.5;
    if (!transform.isIdentity()) transform.apply(gx, gy);
    switch (kind) {
    case Kind::linear: return linearParameter(linear, gx, gy);
    case Kind::radial: return radialParameter(radial, gx, gy);
    // Any kind other than linear or radial is read as conic.
    default: return conicParameter(conic, gx, gy);
    }
}

// Bisects for a mid with stops[mid].offset ≤ t ≤ stops[mid + 1].offset. At a hard edge {0, 0.5,
// 0.5, 1}, t = 0.5 first matches mid = 2, giving stops c and d with weight 0. Past the last stop
// both colours are the last stop's, with weight t - last offset; before the first stop both are
// the first stop's, with weight t / first offset.
StopPair Gradient::findStops(std::span<const ColorStop> stops, float t) {
    const std::size_t n = stops.size();
    // A negative t (no colour) or an empty list returns the default StopPair.
    if (t < 0 || n == 0) return {};
    t = std::fmin(t, 1.0f);
    std::size_t lo = 0, hi = n, mid = 0;
    while (lo < hi) {
        mid = lo + (hi - lo) / 2;
        if (t >= stops[mid].offset && (mid == n - 1 || t <= stops[mid + 1].offset)) break;
        if (t < stops[mid].offset) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    if (mid == n - 1) return {stops[n - 1].color, stops[n - 1].color, t - stops[n - 1].offset};
    if (mid == 0 && t < stops[0].offset) return {stops[0].color, stops[0].color, t / stops[0].offset};
    const float span = stops[mid + 1].offset - stops[mid].offset;
    // Two stops with the same offset give weight 0 instead of a division by zero.
    return {stops[mid].color, stops[mid + 1].color, span == 0 ? 0.0f : (t - stops[mid].offset) / span};
}

void Gradient::stopLanes(std::int32_t x, std::int32_t y, int count, FloatColor* from, FloatColor* to,
                         float* weights) const {
    // All 16 lanes are cleared first, so lanes from count up hold zero colours and weight 0 when
    // the 16-lane interpolators read them.
    for (int i = 0; i < 16; ++i) {
        from[i] = to[i] = FloatColor{};
        weights[i] = 0;
    }
    // count is capped at 16, the size of the lane arrays.
    for (int i = 0; i < count && i < 16; ++i) {
        const StopPair pair = findStops(stops.span(), parameter(x + i, y));
        from[i] = pair.color0;
        to[i] = pair.color1;
        weights[i] = pair.weight;
    }
}

void Gradient::sampleSpan(IntColorBatch& out, std::int32_t x, std::int32_t y, std::int32_t offset,
                          int count) const {
    FloatColor from[16], to[16];
    float weights[16];
    stopLanes(x + offset, y, count, from, to, weights);
    out = interpolateColorsInt(std::uint8_t(method.space), std::uint8_t(method.hue), from, to, weights);
}

void Gradient::sampleSpanPrecise(ColorBatch& out, std::int32_t x, std::int32_t y,
                                 std::int32_t offset, int count) const {
    FloatColor from[16], to[16];
    float weights[16];
    stopLanes(x + offset, y, count, from, to, weights);
    out = interpolateColors(std::uint8_t(method.space), std::uint8_t(method.hue), from, to, weights);
}

}  // namespace vessa::raster
