#pragma once

#include <cstdint>
#include <span>

#include "raster/allocator.h"
#include "raster/color.h"
#include "raster/transform.h"

namespace vessa::raster {

struct ColorStop {
    FloatColor color;
    float offset = 0;  // 0..1, non-decreasing along the list
};

// The two stops around a parameter and the share of color1.
struct StopPair {
    FloatColor color0;
    FloatColor color1;
    float weight = 0;
};

struct LinearGradient {
    double x0, y0, x1, y1;
};

struct RadialGradient {
    double innerX, innerY, r0, outerX, outerY, r1;
    // Derived from the two circles.
    double cdx, cdy, dr, mindr, a, invA;
};

struct ConicGradient {
    double centerX, centerY, startAngle;
};

// A paint whose colour follows a parameter t of the pixel position: linear
// (two points), radial (two circles) or conic (a centre and a start angle).
class Gradient {
public:
    enum class Kind : std::uint8_t { linear = 0, radial = 1, conic = 2 };

    // The stops grow in the allocator given here.
    static Gradient makeLinear(Allocator& allocator, double x0, double y0, double x1, double y1);
    static Gradient makeRadial(Allocator& allocator, double innerX, double innerY, double r0, double outerX,
                               double outerY, double r1);
    static Gradient makeConic(Allocator& allocator, double centerX, double centerY, double startAngle);

    // Adds a stop after any stops of the same offset; the offset is clamped
    // to 0..1.
    Result<> addStop(float offset, FloatColor color);

    // t of the pixel whose top-left corner is (x, y), sampled at its centre;
    // -1 when the pixel gets no colour.
    float parameter(std::int32_t x, std::int32_t y) const;
    static StopPair findStops(std::span<const ColorStop> stops, float t);

    // Colours of pixels (x + offset + i, y) for i below count (1..16); the
    // other lanes are transparent.
    void sampleSpan(IntColorBatch& out, std::int32_t x, std::int32_t y, std::int32_t offset,
                    int count) const;
    // The same as straight colour in f32.
    void sampleSpanPrecise(ColorBatch& out, std::int32_t x, std::int32_t y, std::int32_t offset,
                           int count) const;
    // The stop pairs of those lanes (zero colours and weight 0 from count on).
    void stopLanes(std::int32_t x, std::int32_t y, int count, FloatColor* from, FloatColor* to,
                   float* weights) const;

    Kind kind = Kind::linear;
    union {
        LinearGradient linear;
        RadialGradient radial;
        ConicGradient conic;
    };
    Transform transform;
    ArrayList<ColorStop> stops;
    InterpolationMethod method;

private:
    explicit Gradient(Allocator& allocator) : linear{0, 0, 0, 0}, stops(allocator) {}
};

}  // namespace vessa::raster
