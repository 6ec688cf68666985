/*
 * Fills a polygon without antialiasing, one scanline at a time. A crossing array and the
 * breakpoints come from the given allocator, and a failure there is returned. Each span is clipped
 * to the surface and painted with the compositing operator. For unbounded operators every row is
 * visited and all pixels outside the spans are cleared to transparent.
 */
#include <cmath>

#include "raster/painter.h"
#include "raster/span_painter.h"

namespace vessa::raster {

Result<> paintPolygonAliased(const PainterArgs& args) {
    PixelSurface& surface = args.surface;
    const Polygon& polygon = args.polygon;
    if (!polygon.overlapsBox(surface.width, surface.height, 1.0)) return {};
    const CompositeOperator op = operatorFromBits(std::uint8_t(args.op));
    const bool unbounded = isUnbounded(op);
    const std::int32_t lastRow = surface.height - 1;
    std::int32_t yStart = 0, yEnd = lastRow;
    // Example: y_min 2.4 and y_max 5.1 on a surface 4 high give yStart 2 and yEnd 3.
    if (!unbounded) {
        yStart = std::max(std::min(roundToI32(std::floor(polygon.y_min)), lastRow), 0);
        yEnd = std::max(yStart, std::min(roundToI32(std::ceil(polygon.y_max)), lastRow));
    }

    ScratchArray<ScanlineWalk::Crossing> crossings(args.allocator);
    // One crossing slot is reserved for each edge.
    if (auto r = crossings.allocate(polygon.edges.length()); !r) return r;
    ArrayList<std::int32_t> breakpoints(args.allocator);
    if (auto r = polygon.breakpoints(breakpoints); !r) return r;
    ScanlineWalk walk;
    const bool any = walk.begin(args.polygon, breakpoints, crossings.data(), yStart, args.rule);
    const std::int32_t width = surface.width;
    for (std::int32_t y = yStart; y <= yEnd; ++y) {
        std::int32_t cleared = 0;  // unbounded: pixels before this are done
        bool rowEnded = false;
        if (any) {
            walk.forEachSpan(y, [&](std::int32_t a, std::int32_t b) {
                if (rowEnded) return;
                const std::int32_t start = std::max(a, 0);
                // A span starting at or past the right edge ends the row, and every later span is
                // skipped.
                if (start >= width) {
                    rowEnded = true;
                    return;
                }
                // The end is clamped to the width and never falls before start, so a span lying
                // left of 0 paints nothing.
                const std::int32_t end = std::max(start, std::min(b, width));
                // This clears the gap between the last covered pixel and this span.
                if (unbounded && start > cleared) surface.fillRun(cleared, y, std::uint64_t(start - cleared), transparentPixel);
                if (end > start) paintSpan(op, surface, args.pattern, start, y, std::uint64_t(end - start), args.precise);
                // Taking the max keeps cleared from moving left on an overlapping span.
                cleared = std::max(cleared, end);
            });
        }
        if (unbounded && cleared < width) surface.fillRun(cleared, y, std::uint64_t(width - cleared), transparentPixel);
    }
    return {};
}

}  // namespace vessa::raster
