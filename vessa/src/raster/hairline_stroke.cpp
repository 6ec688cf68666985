/*
 * Strokes a path with lines one pixel wide. HairlineCollector first walks the nodes, flattens
 * curves and cuts the result by the dash pattern into a list of device-space polylines.
 * strokeHairline then rounds each point to whole pixels and gives each segment to LinePainter,
 * which paints vertical and horizontal runs directly. Other segments are painted with an integer
 * error-term walk, or with a 16-bit fixed-point walk that shares coverage between two pixels when
 * anti-aliasing is on. Collection ends before painting, so node-order and allocation errors from
 * the collector return with the surface untouched.
 */
#include <cmath>
#include <limits>
#include <utility>

#include "raster/dash_pattern.h"
#include "raster/polygon.h"
#include "raster/span_painter.h"
#include "raster/stroke_modes.h"

namespace vessa::raster {

namespace {

using Polyline = ArrayList<PathPoint>;

// Collects the path as polylines of device points, cut by the dash pattern.
class HairlineCollector {
public:
    // surfaceSize: the device area that can show the lines, from (0, 0).
    HairlineCollector(Allocator& allocator, const StrokeOptions& options, PathPoint surfaceSize)
        : options_(options), dashed_(dashesUsable(options.dashes)),
          // A line one pixel wide, anti-aliased onto its neighbours: two pixels off the surface it cannot show.
          visible_{{-2, -2}, {surfaceSize.x + 2, surfaceSize.y + 2}}, lines_(allocator), current_(allocator) {}

    // seen_ tracks the state of the current sub-path: 0 before any move_to, 1 after a move_to, and
    // 2 once lineTo has run. close_path reads this state to decide whether to draw a closing
    // segment.
    Result<> run(const PathNode* nodes, std::size_t count) {
        using Tag = PathNode::Tag;
        for (std::size_t i = 0; i < count; ++i) {
            const PathNode& node = nodes[i];
            switch (node.tag) {
            case Tag::move_to:
                // A move_to ends the current polyline and, when dashing, restarts the dash pattern
                // at its offset.
                if (auto r = endPolyline(); !r) return r;
                if (dashed_) dash_ = DashState::start(options_.dashes, options_.dash_offset);
                // A move_to as the last node starts nothing.
                if (i + 1 == count) return {};
                start_ = last_ = node.p1;
                seen_ = 1;
                // The start point is kept only when the dash pattern begins in an on dash.
                if (!dashed_ || dash_.on)
                    if (auto r = current_.append(node.p1); !r) return r;
                break;
            case Tag::line_to:
                // A segment before any move_to is an order error.
                if (seen_ == 0) return std::unexpected(Error::InvalidState);
                if (auto r = lineTo(node.p1); !r) return r;
                break;
            case Tag::curve_to: {
                if (seen_ == 0) return std::unexpected(Error::InvalidState);
                // Off the surface a curve is followed by its chords, a dashed one walked by its length.
                CurveWalk curve{*this};
                // The tolerance is at least kMinTolerance. Each chord goes through CurveWalk into
                // lineTo, and a piece reported by pass also carries its measured length.
                if (auto r = flattenCurve(last_, node.p1, node.p2, node.p3, std::fmax(options_.tolerance, kMinTolerance),
                                         CurveEmitter::measuring(curve), &visible_);
                    !r)
                    return r;
                break;
            }
            case Tag::close_path:
                // Draws the closing segment only after at least one segment, and only when the pen
                // is not already at the start.
                if (seen_ >= 2 && !(last_ == start_))
                    if (auto r = lineTo(start_); !r) return r;
                break;
            }
        }
        // The last polyline is kept only if it has points.
        if (current_.length() > 0) return endPolyline();
        return {};
    }

    const ArrayList<Polyline>& lines() const { return lines_; }

private:
    // Forwards the flattener's output to lineTo; measure gives the length of a chord as its
    // Euclidean norm.
    struct CurveWalk {
        HairlineCollector& collector;
        Result<> emit(double x, double y) { return collector.lineTo({x, y}); }
        Result<> pass(double x, double y, double length) { return collector.lineTo({x, y}, length); }
        static double measure(PathPoint chord) { return std::hypot(chord.x, chord.y); }
    };

    Result<> endPolyline(bool evenEmpty = false) {
        // evenEmpty also stores an empty polyline, which lineTo asks for at each dash boundary.
        if (current_.length() == 0 && !evenEmpty) return {};
        // Moving leaves the current polyline empty, ready for the next one.
        return lines_.append(std::move(current_));
    }

    // With a measured length (a piece of curve off the surface) the dashes lie along the chord spaced by
    // that length, which may be longer than the chord.
    Result<> lineTo(PathPoint q, double measured = -1) {
        const bool passing = measured >= 0;
        // Skips a zero-length segment, except a measured curve piece while dashing, whose length
        // must still move the dash pattern along.
        if (q == last_ && !(passing && dashed_)) return {};
        seen_ = 2;
        if (!dashed_) {
            last_ = q;
            return current_.append(q);
        }
        const PathPoint p = last_;
        const double length = passing ? measured : std::hypot(q.x - p.x, q.y - p.y);
        const PathPoint u = unitVector({q.x - p.x, q.y - p.y});
        double left = length;
        // step is the distance to the next dash boundary or to the end of the segment, whichever
        // comes first.
        double step = std::min(dash_.remaining, left);
        last_ = q;
        // Each step puts x at distance length - left along the segment. A measured piece is placed
        // by its share of the chord instead: with a chord of 4 and a measured length of 8, a step
        // of 2 lands a quarter of the way along.
        while (left > 0) {
            left -= step;
            const double share = (length - left) / length;
            const PathPoint x = passing ? PathPoint{p.x + (q.x - p.x) * share, p.y + (q.y - p.y) * share}
                                        : PathPoint{p.x + u.x * (length - left), p.y + u.y * (length - left)};
            last_ = x;
            // The point is added only inside an on dash, so an off dash leaves a gap.
            if (dash_.on)
                if (auto r = current_.append(x); !r) return r;
            dash_.remaining -= step;
            if (dash_.remaining <= 0) {
                // After kMaxDashBoundaries boundaries on the whole path, remaining becomes
                // infinite and the rest of the path stays in the current dash state. boundaries_
                // is never reset on move_to.
                if (++boundaries_ > kMaxDashBoundaries) {
                    dash_.remaining = std::numeric_limits<double>::infinity();
                } else {
                    dash_.advance(options_.dashes);
                    // At a boundary the dash switches, the current polyline ends, and a new one
                    // starts at x when the new dash is on.
                    if (auto r = endPolyline(true); !r) return r;
                    if (dash_.on)
                        if (auto r = current_.append(x); !r) return r;
                }
            }
            step = std::min(dash_.remaining, left);
            // A NaN step ends the walk.
            if (std::isnan(step)) break;
        }
        return {};
    }

    const StrokeOptions& options_;
    bool dashed_;
    VisibleBox visible_;
    DashState dash_;
    std::size_t boundaries_ = 0;
    ArrayList<Polyline> lines_;
    Polyline current_;
    PathPoint start_, last_;
    int seen_ = 0;
};

struct LinePainter {
    PixelSurface& surface;
    const Pattern& pattern;
    CompositeOperator op;
    bool precise;
    bool antiAliased;

    // Paints one pixel at full coverage, and nothing if the pixel lies off the surface.
    void full(std::int32_t x, std::int32_t y) const {
        if (x < 0 || y < 0 || x >= surface.width || y >= surface.height) return;
        paintSpan(op, surface, pattern, x, y, 1, precise);
    }
    void partial(std::int32_t x, std::int32_t y, std::uint8_t coverage) const {
        if (x < 0 || y < 0 || x >= surface.width || y >= surface.height) return;
        paintSpanCoverage(op, surface, pattern, x, y, 1, precise, coverage);
    }

    // One pixel wide from (x0, y0) to (x1, y1); `steep` walks along y.
    void walk(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, bool steep) const {
        // In walking coordinates: u along the walk, v across it.
        std::int64_t u0 = steep ? y0 : x0, v0 = steep ? x0 : y0, u1 = steep ? y1 : x1, v1 = steep ? x1 : y1;
        // Swaps the ends so that u always grows along the walk.
        if (u0 > u1) std::swap(u0, u1), std::swap(v0, v1);
        const std::int64_t du = u1 - u0, dv = v1 >= v0 ? v1 - v0 : v0 - v1;
        const std::int64_t s = v1 >= v0 ? 1 : -1;
        // The walk stops once u passes the far edge of the surface, since later pixels lie off it.
        const std::int64_t farEdge = steep ? surface.height : surface.width;
        const auto plot = [&](std::int64_t u, std::int64_t v, int coverage) {
            const std::int32_t x = std::int32_t(steep ? v : u), y = std::int32_t(steep ? u : v);
            if (coverage == 255) {
                full(x, y);
            } else {
                partial(x, y, std::uint8_t(coverage));
            }
        };
        // Rows before the surface are skipped in one step: both walks have a
        // closed form for where they are after n steps.
        const std::int64_t skip = u0 < -1 ? -1 - u0 : 0;
        if (!antiAliased) {
            // After n steps v has moved ceil((2·dv·n − du) / (2·du)) times.
            const auto movesAfter = [&](std::int64_t n) -> std::int64_t {
                // Works in 128 bits because 2·dv·n can overflow 64 bits. A non-negative numerator
                // rounds up and a negative one rounds toward zero.
                const __int128 numerator = __int128(2) * dv * n - du, denominator = __int128(2) * du;
                return std::int64_t(numerator >= 0 ? (numerator + denominator - 1) / denominator : -((-numerator) / denominator));
            };
            const std::int64_t moves = movesAfter(skip);
            std::int64_t v = v0 + s * moves;
            // Rebuilds the decision value as it would stand after skip steps. With skip = 0, moves
            // is 0 and d = 2·dv - du, the usual starting value.
            __int128 d = __int128(2) * dv * (skip + 1) - du - __int128(2) * du * moves;
            for (std::int64_t u = u0 + skip; u <= u1 && u <= farEdge; ++u) {
                // Only rows from u = 0 on are plotted.
                if (u >= 0) plot(u, v, 255);
                if (d > 0) {
                    v += s;
                    d += 2 * dv - 2 * du;
                } else {
                    d += 2 * dv;
                }
            }
            return;
        }
        // The slope dv/du in 16.16 fixed point. The walk runs along the longer axis, so dv ≤ du; a
        // 45° line uses 0xFFFF, the largest value that fits the 16-bit accumulator.
        const std::uint32_t step = dv == du ? 0xFFFFu : std::uint32_t((std::uint64_t(dv) << 16) / std::uint64_t(du));
        // Both ends are painted at full coverage, and only the steps between them are split.
        plot(u0, v0, 255);
        // After n additions the accumulator has wrapped ⌊n·step / 2^16⌋ times.
        const std::uint64_t total = std::uint64_t(skip) * step;
        // The low 16 bits of skip·step are the fraction reached so far, and the high bits are how
        // many times v has moved.
        std::uint16_t accumulator = std::uint16_t(total & 0xFFFF);
        std::int64_t v = v0 + s * std::int64_t(total >> 16);
        for (std::int64_t u = u0 + 1 + skip; u < u1 && u <= farEdge; ++u) {
            const std::uint32_t sum = std::uint32_t(accumulator) + step;
            if (sum > 0xFFFF) v += s;
            accumulator = std::uint16_t(sum);
            // The top 8 bits of the fraction give the coverage of the far pixel, and the near
            // pixel gets the rest. A step of 0x8000 (slope 1/2) gives w = 128 after the first
            // step, so the near pixel gets 127 and the far one 128.
            const int w = accumulator >> 8;
            if (u >= 0) {
                plot(u, v, 255 - w);
                plot(u, v + s, w);
            }
        }
        plot(u1, v1, 255);
    }

    void line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) const {
        const std::int32_t w = surface.width, h = surface.height;
        // The segment is painted only when at least one endpoint has its x inside the surface and
        // at least one has its y inside.
        const bool xInside = (x0 >= 0 && x0 < w) || (x1 >= 0 && x1 < w);
        const bool yInside = (y0 >= 0 && y0 < h) || (y1 >= 0 && y1 < h);
        if (!xInside || !yInside) return;
        if (x0 == x1) {
            // Vertical runs are clamped to the surface rows, and each pixel is painted at full
            // coverage.
            const std::int32_t from = std::max(std::min(std::min(y0, y1), h - 1), 0);
            const std::int32_t to = std::max(std::min(std::max(y0, y1), h - 1), 0);
            for (std::int32_t y = from; y <= to; ++y) full(x0, y);
            return;
        }
        if (y0 == y1) {
            const std::int32_t xa = std::max(std::min(std::min(x0, x1), w - 1), 0);
            const std::int32_t xb = std::max(std::min(std::max(x0, x1), w - 1), 0);
            // A horizontal run is clamped to the columns and painted as one span; its y was
            // already checked by yInside.
            paintSpan(op, surface, pattern, xa, y0, std::uint64_t(xb - xa + 1), precise);
            return;
        }
        const std::int64_t dx = std::llabs(std::int64_t(x1) - x0), dy = std::llabs(std::int64_t(y1) - y0);
        // The walk runs along y only when dy is strictly greater than dx, so a 45° segment walks
        // along x.
        walk(x0, y0, x1, y1, dy > dx);
    }
};

}  // namespace

Result<> strokeHairline(Allocator& allocator, PixelSurface& surface, const Pattern& pattern, const PathNode* nodes,
                        std::size_t count, const StrokeOptions& options) {
    // The surface size gives the collector its visible area.
    HairlineCollector collector(allocator, options, {double(surface.width), double(surface.height)});
    if (auto r = collector.run(nodes, count); !r) return r;
    const CompositeOperator op = operatorFromBits(std::uint8_t(options.op));
    const LinePainter painter{surface, pattern, op, effectivePrecise(op, options.precise),
                              (std::uint8_t(options.anti_aliasing) & 3) != 0};
    const auto& lines = collector.lines();
    for (std::size_t i = 0; i < lines.length(); ++i) {
        const Polyline& line = lines[i];
        // A polyline of a single point, such as a dash piece one point long, is painted as one
        // pixel.
        if (line.length() == 1) painter.full(roundToI32(line[0].x), roundToI32(line[0].y));
        // Each segment is drawn between its endpoints rounded to whole pixels.
        for (std::size_t j = 0; j + 1 < line.length(); ++j)
            painter.line(roundToI32(line[j].x), roundToI32(line[j].y), roundToI32(line[j + 1].x), roundToI32(line[j + 1].y));
    }
    return {};
}

}  // namespace vessa::raster
