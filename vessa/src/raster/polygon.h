#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "raster/allocator.h"
#include "raster/errors.h"
#include "raster/path.h"
#include "raster/pattern.h"

namespace vessa::raster {

// Receives the points of a flattened curve.
struct CurveEmitter {
    void* context = nullptr;
    Result<> (*emit)(void* context, double x, double y) = nullptr;
    // Optional, for a caller that needs the curve's length where it cannot show (dashes): with a visible
    // box, a piece outside it comes whole to `pass` (its end and the summed `measure` of the chords its full
    // flattening has) after its start came to `emit`.
    Result<> (*pass)(void* context, double x, double y, double length) = nullptr;
    double (*measure)(void* context, PathPoint chord) = nullptr;

    template <class F>
    static CurveEmitter of(F& f) {
        return {&f, [](void* c, double x, double y) -> Result<> { return (*static_cast<F*>(c))(x, y); }};
    }
    // t.emit(x, y), t.pass(x, y, length) and t.measure(chord).
    template <class T>
    static CurveEmitter measuring(T& t) {
        return {&t, [](void* c, double x, double y) -> Result<> { return static_cast<T*>(c)->emit(x, y); },
                [](void* c, double x, double y, double length) -> Result<> {
                    return static_cast<T*>(c)->pass(x, y, length);
                },
                [](void* c, PathPoint chord) { return static_cast<T*>(c)->measure(chord); }};
    }
};

// The smallest flattening tolerance; below it a curve would split without end.
constexpr double kMinTolerance = 0.001;

// The device area a drawing can show in, from low to high.
struct VisibleBox {
    PathPoint low, high;
    // Whether a piece outside must also keep within about 22 degrees of its chord's direction before it
    // stands as that chord: for offset paths, whose corners reach the farther the sharper they turn.
    bool gentleTurns = false;
};

// Hands the points of the cubic after p0 (ending with p3) to the emitter;
// stops at the emitter's first error. With a visible box, a piece of the curve
// wholly outside it is not divided further: its chord stays outside as well.
// The box is read for every piece, so the emitter may change it as points come.
Result<> flattenCurve(PathPoint p0, PathPoint p1, PathPoint p2, PathPoint p3, double tolerance,
                      CurveEmitter emitter, const VisibleBox* visible = nullptr);

// A straight, non-horizontal edge in scaled units.
struct PolygonEdge {
    double y0, y1;   // as added: downwards when y0 < y1
    double x_top;    // x at the end with the smaller y
    double slope;    // dx/dy
};

// The edges of a flattened path, scaled by 1 (aliased) or 4 (anti-aliased),
// in the allocator the polygon is made with.
struct Polygon {
    explicit Polygon(Allocator& allocator) : edges(allocator) {}

    ArrayList<PolygonEdge> edges;
    double scale = 1.0;
    double y_min = 0, y_max = 0, x_min = 0, x_max = 0;

    // Device coordinates; horizontal edges are dropped.
    Result<> addEdge(double x0, double y0, double x1, double y1);
    // Sorted distinct rows where the set of edges crossing y + 0.5 may change,
    // in place of what the list held.
    Result<> breakpoints(ArrayList<std::int32_t>& out) const;
    bool overlapsBox(std::int32_t width, std::int32_t height, double scale) const;
    bool extentIsFinite() const;
};

// Rounds half away from zero into the i32 range.
std::int32_t roundToI32(double v);

// The row-by-row walk that every painter performs: active edges, their
// crossings and the spans the fill rule keeps.
class ScanlineWalk {
public:
    struct Crossing {
        std::int32_t x;
        std::int32_t direction;  // +1 upwards, -1 downwards
    };

    // crossings: one slot per edge. False when no breakpoint lies at or
    // after firstRow (nothing to paint).
    bool begin(Polygon& polygon, const ArrayList<std::int32_t>& breakpoints, Crossing* crossings,
               std::int32_t firstRow, FillRule rule);

    // Calls f(start, end) for each span [start, end) of the row, in order.
    template <class F>
    void forEachSpan(std::int32_t row, F&& f) {
        const std::size_t kept = crossingsOf(row);
        for (std::size_t i = 0; i + 1 < kept; i += 2) f(crossings_[i].x, crossings_[i + 1].x);
    }

private:
    std::size_t crossingsOf(std::int32_t row);

    Polygon* polygon_ = nullptr;
    const ArrayList<std::int32_t>* breakpoints_ = nullptr;
    Crossing* crossings_ = nullptr;
    std::size_t next_ = 0;
    std::size_t active_ = 0;
    FillRule rule_ = FillRule::non_zero;
};

}  // namespace vessa::raster
