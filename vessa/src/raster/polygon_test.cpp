/*
 * Tests curve flattening and the polygon scanline fill. For curves, `flatten` collects the emitted
 * points, and `bezier` with `distanceToPolyline` checks them against the exact cubic;
 * `pointsInBox` compares a boxed flattening with a full one. `Measured` also checks the lengths
 * handed to `pass`. For polygons, `PolygonHolder` adds edges, builds breakpoints and walks rows
 * with `ScanlineWalk`, printing each row's spans as a string so whole fill results compare in one
 * assertion.
 */
#include "raster/polygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "raster/testing_allocator.h"

namespace vessa::raster {
namespace {

// The result holds only the points after p0, ending with p3. Callers that need the whole polyline
// put p0 in front themselves.
std::vector<PathPoint> flatten(PathPoint p0, PathPoint p1, PathPoint p2, PathPoint p3, double tolerance,
                               const VisibleBox* visible = nullptr) {
    std::vector<PathPoint> points;
    auto collect = [&](double x, double y) -> Result<> {
        points.push_back({x, y});
        return {};
    };
    EXPECT_TRUE(flattenCurve(p0, p1, p2, p3, tolerance, CurveEmitter::of(collect), visible));
    return points;
}

// Bounds are inclusive and order is kept, so two filtered lists are equal only if the same points
// appear in the same order.
std::vector<PathPoint> pointsInBox(const std::vector<PathPoint>& points, const VisibleBox& box) {
    std::vector<PathPoint> kept;
    for (const PathPoint& p : points)
        if (p.x >= box.low.x && p.x <= box.high.x && p.y >= box.low.y && p.y <= box.high.y) kept.push_back(p);
    return kept;
}

// Bernstein form of the cubic: t = 0 gives p0 and t = 1 gives p3.
PathPoint bezier(PathPoint p0, PathPoint p1, PathPoint p2, PathPoint p3, double t) {
    const double u = 1 - t;
    return {u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
            u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y};
}

// Projects p onto each segment and clamps t to [0, 1], so the nearest point is on the segment, not
// on its line. For p = (1, 1) and segment (0,0)-(2,0): t = 0.5 and the distance is 1. A
// zero-length segment measures from its start, and fewer than two points give infinity.
double distanceToPolyline(PathPoint p, const std::vector<PathPoint>& line) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const PathPoint a = line[i], b = line[i + 1];
        const double dx = b.x - a.x, dy = b.y - a.y, length = dx * dx + dy * dy;
        double t = length == 0 ? 0 : ((p.x - a.x) * dx + (p.y - a.y) * dy) / length;
        t = std::clamp(t, 0.0, 1.0);
        best = std::min(best, std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy));
    }
    return best;
}

// The first case returns early because p0 == p1 and p2 == p3. The second is flat at depth 0, and
// its start equals p0, so only p3 is emitted. The last two have a non-finite control point; 1e308
// * 10 overflows to infinity.
TEST(FlattenCurveTest, DegenerateCurvesEmitOnlyTheirEnd) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        PathPoint p0, p1, p2, p3;
        double tolerance;
    };
    const Case cases[] = {
        {{0, 0}, {0, 0}, {5, 5}, {5, 5}, 0.1},   // controls on the ends
        {{0, 0}, {2, 0}, {7, 0}, {10, 0}, 0.1},  // controls on the chord
        {{0, 0}, {nan, 0}, {3, 9}, {10, 0}, 0.1},
        {{0, 0}, {1e308 * 10, 0}, {3, 9}, {10, 0}, 0.1},
    };
    for (const auto& c : cases) {
        const auto points = flatten(c.p0, c.p1, c.p2, c.p3, c.tolerance);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(points[0], c.p3);
    }
}

TEST(FlattenCurveTest, StaysWithinTheToleranceAndEndsForAnyTolerance) {
    const PathPoint p0{0, 0}, p1{0, 40}, p2{60, 40}, p3{60, 0};
    // std::fmax ignores NaN, so a NaN tolerance becomes kMinTolerance, as do 0 and -1.
    for (double tolerance : {1.0, 0.1, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(tolerance);
        auto points = flatten(p0, p1, p2, p3, tolerance);
        EXPECT_EQ(points.back(), p3);
        // The polyline must start at p0 to cover the curve's first stretch.
        points.insert(points.begin(), p0);
        const double allowed = std::isfinite(tolerance) && tolerance > kMinTolerance ? tolerance : kMinTolerance;
        for (int i = 0; i <= 200; ++i)
            EXPECT_LE(distanceToPolyline(bezier(p0, p1, p2, p3, i / 200.0), points), allowed * 1.01);
        if (tolerance == 1.0) {
            EXPECT_LT(points.size(), 20u);
        }
    }
    // A huge curve ends too, with a bounded number of points.
    const auto huge = flatten({-8e6, 0}, {-8e6, 1e12}, {8e6, 1e12}, {8e6, 0}, 0.001);
    // Depth is capped at 20, so there are at most 2^20 leaf pieces, each emitting at most its
    // start, plus the final p3.
    EXPECT_LE(huge.size(), (1u << 20) + 1);
}

// Pieces wholly outside the visible box are followed by their chords: the points inside the box stay
// exactly those of the full flattening, and a curve far larger than the box costs few points.
TEST(FlattenCurveTest, PiecesOutsideTheVisibleBoxAreNotDivided) {
    struct Case {
        const char* name;
        PathPoint p0, p1, p2, p3;
        VisibleBox box;
    };
    const Case cases[] = {
        {"crossing the box", {-3000, -20}, {-3000, 4000}, {3000, 4000}, {3000, -20}, {{-40, -2}, {40, 30}}},
        {"ending inside", {5000, 5000}, {5000, -900}, {-900, 10}, {4, 5}, {{0, 0}, {8, 8}}},
        {"wholly beside it", {100, 0}, {400, 900}, {700, -900}, {1000, 0}, {{0, 0}, {32, 32}}},
        // What the raster fuzzer found: a non-finite coordinate clamped to the largest, on a 1x2 surface.
        {"found", {8388607, 8388607}, {8388607, 0}, {0, 0}, {0, 0}, {{-3, -3}, {4, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto boxed = flatten(c.p0, c.p1, c.p2, c.p3, 0.001, &c.box);
        ASSERT_FALSE(boxed.empty());
        EXPECT_EQ(boxed.back(), c.p3);
        EXPECT_LT(boxed.size(), 2000u);
        if (std::string_view(c.name) == "found") continue;  // its full flattening takes a million points
        const auto full = flatten(c.p0, c.p1, c.p2, c.p3, 0.001);
        // Dropping the outside division must save points, and it must not change any point inside
        // the box.
        EXPECT_GT(full.size(), 4 * boxed.size());
        EXPECT_EQ(pointsInBox(boxed, c.box), pointsInBox(full, c.box));
    }
}

// A measuring emitter: pieces outside the box come whole, with the length their full flattening has, so a
// dash pattern reaches the box where it would have; the points inside it stay those of the full flattening.
TEST(FlattenCurveTest, PiecesOutsideTheBoxPassWithTheirFlattenedLength) {
    struct Case {
        const char* name;
        PathPoint p0, p1, p2, p3;
        VisibleBox box;
        double tolerance;
    };
    const Case cases[] = {
        {"out and back in", {2, 4}, {400, -300}, {400, 300}, {10, 6}, {{-5, -5}, {20, 14}}, 0.1},
        {"an S leaving the box", {0, 0}, {0, 900}, {900, -900}, {900, 0}, {{-3, -3}, {30, 30}}, 0.001},
        {"a loop beside it, closed", {100, 0}, {400, 900}, {-200, 900}, {100, 0}, {{0, 0}, {32, 32}}, 0.01},
        {"starting far off", {-5000, -5000}, {-5000, 20}, {-40, 20}, {5, 5}, {{0, 0}, {10, 10}}, 0.05},
        // What the raster fuzzer found: its full flattening takes a million points, the measure an estimate.
        {"found", {8388607, 8388607}, {8388607, 0}, {0, 0}, {0, 0}, {{-3, -3}, {4, 5}}, 0.001},
    };
    struct Measured {
        std::vector<PathPoint> points;
        double length = 0;
        int passes = 0;
        PathPoint last;
        Result<> emit(double x, double y) {
            length += std::hypot(x - last.x, y - last.y);
            points.push_back(last = {x, y});
            return {};
        }
        Result<> pass(double x, double y, double measured) {
            // A piece's length is a sum of its chords, so by the triangle inequality it is at
            // least the straight distance from the piece's start (the last point emitted) to its
            // end.
            EXPECT_GE(measured, std::hypot(x - last.x, y - last.y) * (1 - 1e-12));
            length += measured;
            ++passes;
            last = {x, y};
            return {};
        }
        double measure(PathPoint chord) const { return std::hypot(chord.x, chord.y); }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Measured boxed;
        // flattenCurve never emits p0, so the first emitted point measures from here.
        boxed.last = c.p0;
        ASSERT_TRUE(flattenCurve(c.p0, c.p1, c.p2, c.p3, c.tolerance, CurveEmitter::measuring(boxed), &c.box));
        ASSERT_FALSE(boxed.points.empty());
        EXPECT_EQ(boxed.points.back(), c.p3);
        // Each case has a piece wholly outside its box, so at least one piece must come through
        // `pass`.
        EXPECT_GT(boxed.passes, 0);
        EXPECT_LT(boxed.points.size() + std::size_t(boxed.passes), 2000u);

        const auto full = flatten(c.p0, c.p1, c.p2, c.p3, c.tolerance);
        double fullLength = 0;
        PathPoint last = c.p0;
        for (const PathPoint& p : full) fullLength += std::hypot(p.x - last.x, p.y - last.y), last = p;
        const bool estimated = std::string_view(c.name) == "found";
        // Pieces measured exactly sum the same chords as the full flattening, so only rounding
        // separates the totals. In "found" the exact budget runs out and estimatedLength is used,
        // hence the looser bound.
        EXPECT_NEAR(boxed.length, fullLength, estimated ? 1e-9 * fullLength : 1e-12 * fullLength);
        EXPECT_EQ(pointsInBox(boxed.points, c.box), pointsInBox(full, c.box));
    }
}

TEST(FlattenCurveTest, StopsAtTheEmittersError) {
    int calls = 0;
    auto failing = [&](double, double) -> Result<> {
        ++calls;
        return std::unexpected(Error::OutOfMemory);
    };
    // This curve needs division, but the first leaf starts at p0 and is not emitted. The error
    // therefore comes from the first emit call, and flattenCurve returns it without calling again.
    auto result = flattenCurve({0, 0}, {0, 40}, {60, 40}, {60, 0}, 0.1, CurveEmitter::of(failing));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::OutOfMemory);
    EXPECT_EQ(calls, 1);
}

struct PolygonHolder {
    TestingAllocator allocator;
    Polygon polygon{allocator};
    ArrayList<std::int32_t> breakpoints{allocator};
    // Counter-clockwise visits the corners in reverse (3, 2, 1, 0), which flips each edge's
    // direction. addEdge drops the two horizontal sides, so each rectangle adds two edges.
    void rect(double x0, double y0, double x1, double y1, bool clockwise = true) {
        const PathPoint corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (int i = 0; i < 4; ++i) {
            const PathPoint a = corners[clockwise ? i : 3 - i], b = corners[clockwise ? (i + 1) % 4 : (6 - i) % 4];
            ASSERT_TRUE(polygon.addEdge(a.x, a.y, b.x, b.y));
        }
    }
    // The spans of every row 0..rows-1 as "row:a-b a-b|".
    std::string walk(int rows, FillRule rule) {
        EXPECT_TRUE(polygon.breakpoints(breakpoints));
        // ScanlineWalk needs at least one crossing slot per edge.
        std::vector<ScanlineWalk::Crossing> crossings(polygon.edges.length() + 1);
        ScanlineWalk w;
        std::string out;
        if (!w.begin(polygon, breakpoints, crossings.data(), 0, rule)) return out;
        for (int row = 0; row < rows; ++row) {
            std::string spans;
            w.forEachSpan(row, [&](int a, int b) { spans += " " + std::to_string(a) + "-" + std::to_string(b); });
            // Rows without spans are left out, so the string lists only painted rows.
            if (!spans.empty()) out += std::to_string(row) + ":" + spans + "|";
        }
        return out;
    }
};

TEST(PolygonTest, HorizontalEdgesAreDropped) {
    PolygonHolder h;
    // A dropped edge leaves the extent unset: x_max stays 0.
    ASSERT_TRUE(h.polygon.addEdge(0, 3, 9, 3));
    EXPECT_EQ(h.polygon.edges.length(), 0u);
    EXPECT_EQ(h.polygon.x_max, 0);
    // Edge from (4,1) to (2,5): y grows, so x_top is 4 and the slope is (2 - 4) / (5 - 1) = -0.5.
    // The horizontal edge after it does not widen the x range to 9.
    ASSERT_TRUE(h.polygon.addEdge(4, 1, 2, 5));
    ASSERT_TRUE(h.polygon.addEdge(0, 3, 9, 3));
    EXPECT_EQ(h.polygon.x_min, 2);
    EXPECT_EQ(h.polygon.x_max, 4);
    const PolygonEdge& e = h.polygon.edges[0];
    EXPECT_EQ(e.x_top, 4);
    EXPECT_EQ(e.slope, -0.5);
}

TEST(PolygonTest, BreakpointsAndActiveRows) {
    PolygonHolder h;
    ASSERT_TRUE(h.polygon.addEdge(0, 2.5, 0, 7.5));
    ASSERT_TRUE(h.polygon.addEdge(5, 7.5, 5, 2.5));
    ASSERT_TRUE(h.polygon.breakpoints(h.breakpoints));
    ASSERT_EQ(h.breakpoints.length(), 2u);
    // roundToI32 rounds half away from zero, so 2.5 becomes 3 and 7.5 becomes 8.
    EXPECT_EQ(h.breakpoints[0], 3);
    EXPECT_EQ(h.breakpoints[1], 8);
    // Row centres 3.5 to 7.5 lie in (2.5, 7.5]; the upper end counts and the lower does not. Row 8
    // re-collects the edges at 8.5 and finds none.
    EXPECT_EQ(h.walk(12, FillRule::non_zero), "3: 0-5|4: 0-5|5: 0-5|6: 0-5|7: 0-5|");
}

TEST(PolygonTest, FillRulesOnOverlappingSquares) {
    struct Case {
        bool sameDirection;
        FillRule rule;
        const char* spans;
    };
    const Case cases[] = {
        {true, FillRule::non_zero, "0: 0-6|1: 0-6|2: 0-6|3: 0-6|"},
        {false, FillRule::non_zero, "0: 0-2 4-6|1: 0-2 4-6|2: 0-2 4-6|3: 0-2 4-6|"},
        {true, FillRule::even_odd, "0: 0-2 4-6|1: 0-2 4-6|2: 0-2 4-6|3: 0-2 4-6|"},
        {false, FillRule::even_odd, "0: 0-2 4-6|1: 0-2 4-6|2: 0-2 4-6|3: 0-2 4-6|"},
    };
    for (const auto& c : cases) {
        PolygonHolder h;
        // The squares overlap in x from 2 to 4. In the same direction the winding runs 1, 2, 1, 0,
        // so non-zero keeps only 0 and 6. In opposite directions it runs 1, 0, -1, 0, giving two
        // spans. Even-odd keeps all four crossings.
        h.rect(0, 0, 4, 4);
        h.rect(2, 0, 6, 4, c.sameDirection);
        EXPECT_EQ(h.walk(6, c.rule), c.spans) << c.sameDirection << int(c.rule);
    }
}

TEST(PolygonTest, OverlapsBox) {
    struct Case {
        double x0, y0, x1, y1;
        bool overlaps;
    };
    // Expectations follow overlapsBox on a 10x10 box at scale 1. A ceil of 0 for x_max or y_max
    // means no overlap, and a floor of 10 for x_min means it starts at the right edge.
    const Case cases[] = {
        {-5, 1, 0, 4, false},    // ends exactly at x = 0
        {-5, 1, 0.01, 4, true},  // reaches into the surface
        {1, -5, 4, 0, false},
        {10, 1, 12, 4, false},   // starts at the right edge
        {9.5, 1, 12, 4, true},
        {1, 1, 4, 1.0, false},   // no height: horizontal edges only
    };
    for (const auto& c : cases) {
        PolygonHolder h;
        ASSERT_TRUE(h.polygon.addEdge(c.x0, c.y0, c.x1, c.y1));
        // A horizontal edge leaves no edges, so overlapsBox is not asked.
        if (h.polygon.edges.length() == 0) {
            EXPECT_FALSE(c.overlaps);
            continue;
        }
        EXPECT_EQ(h.polygon.overlapsBox(10, 10, 1), c.overlaps) << c.x0 << "," << c.x1;
    }
}

TEST(PolygonTest, NothingToWalkBelowTheLastBreakpoint) {
    PolygonHolder h;
    h.rect(0, 0, 4, 4);
    ASSERT_TRUE(h.polygon.breakpoints(h.breakpoints));
    ScanlineWalk::Crossing crossings[4];
    ScanlineWalk w;
    // The breakpoints are 0 and 4, and none is at or after row 5.
    EXPECT_FALSE(w.begin(h.polygon, h.breakpoints, crossings, 5, FillRule::non_zero));
    // lower_bound finds breakpoint 4, but begin steps back to breakpoint 0. The first forEachSpan
    // call therefore collects the edges active at row 2.
    EXPECT_TRUE(w.begin(h.polygon, h.breakpoints, crossings, 2, FillRule::non_zero));
    std::string spans;
    w.forEachSpan(2, [&](int a, int b) { spans += std::to_string(a) + "-" + std::to_string(b); });
    EXPECT_EQ(spans, "0-4");
}

TEST(PolygonTest, AllocationFailures) {
    // Each failAt from 1 to 3 must make some step report an error.
    for (long failAt = 1; failAt <= 3; ++failAt) {
        TestingAllocator failing(failAt, true);
        {
            Polygon polygon(failing);
            ArrayList<std::int32_t> breakpoints(failing);
            Result<> r;
            for (int i = 0; i < 20 && r; ++i) r = polygon.addEdge(0, i, 1, i + 1);
            if (r) r = polygon.breakpoints(breakpoints);
            EXPECT_FALSE(r);
        }
        EXPECT_EQ(failing.liveBlocks(), 0u);
        EXPECT_EQ(failing.mismatches(), 0);
    }
}

}  // namespace
}  // namespace vessa::raster
