/*
 * Rasterises a polygon given in sub-pixel units onto a PixelSurface with antialiasing, by one of
 * two routes. paintPolygonSpans samples a 4×4 grid in each pixel. For each pixel row it walks four
 * sub-scanlines with ScanlineWalk and sums each pixel's hits in a run-length CoverageRow. It then
 * paints each run fully, with partial coverage, or, for unbounded operators, as transparent.
 * paintPolygonMask fills an alpha mask at scale times the surface resolution, box-filters it down
 * in place, and composites the pattern through that mask with the requested operator.
 */
#include <cmath>
#include <cstring>
#include <utility>

#include "raster/painter.h"
#include "raster/span_painter.h"

namespace vessa::raster {

namespace {

// Sub-sample counts of one pixel row of the polygon's box, kept as runs of
// equal count: the run starting at pixel p has length runs[p] and count
// counts[p]. The run entry is as narrow as the box width allows.
template <class Entry>
class CoverageRow {
public:
    explicit CoverageRow(Allocator& allocator) : counts_(allocator), runs_(allocator) {}

    // Must run before addSpan. It sizes both arrays to one entry per box pixel and returns the
    // first allocation failure.
    Result<> init(std::uint32_t capacity) {
        capacity_ = capacity;
        if (auto r = counts_.allocate(capacity); !r) return r;
        return runs_.allocate(capacity);
    }

    // Only forgets the covered prefix. addSpan re-initialises pixels as it extends used_, and runs
    // are reached only through run lengths, so stale entries from the previous row are never read.
    void reset() { used_ = 0; }

    // Adds the quarter-pixel span [start, end), end <= 4·capacity.
    void addSpan(std::uint32_t start, std::uint32_t end) {
        // A span past the box would index beyond the arrays, so it is treated as an internal bug;
        // empty spans are ignored.
        if (end > 4 * capacity_) fatalBug("attempt to add span beyond capacity");
        if (end <= start) return;
        // These are the pixel indices of the first and last quarter-sample; for example [2, 11)
        // gives first 0 and last 2.
        const std::uint32_t first = start / 4, last = (end - 1) / 4;
        // Extends the covered prefix through last with a single zero-count run, so pixels between
        // the old used_ and first read as count 0.
        if (used_ < last + 1) {
            runs_[used_] = Entry(last + 1 - used_);
            counts_[used_] = 0;
            used_ = last + 1;
        }
        // Cutting runs at first, first+1, last and last+1 turns the end pixels into single-pixel
        // runs and lines run boundaries up with the span, so the middle can be updated one whole
        // run at a time. Cuts at or past used_ do nothing.
        split(first);
        split(first + 1);
        split(last);
        split(last + 1);
        if (first == last) {
            counts_[first] = std::uint8_t(counts_[first] + (end - start));
            return;
        }
        // End pixels get their partial widths and every run in between gets 4, a full sub-row. For
        // [2, 11), pixel 0 gets 2, pixel 1 gets 4 and pixel 2 gets 3: 9 samples in all.
        counts_[first] = std::uint8_t(counts_[first] + (4 * first + 4 - start));
        counts_[last] = std::uint8_t(counts_[last] + (end - 4 * last));
        for (std::uint32_t p = first + 1; p < last; p += runs_[p]) counts_[p] = std::uint8_t(counts_[p] + 4);
    }

    template <class F>
    void forEachRun(F&& f) const {
        // Reports runs left to right as (first pixel, length, count), covering only [0, used_).
        for (std::uint32_t p = 0; p < used_; p += runs_[p]) f(p, std::uint32_t(runs_[p]), counts_[p]);
    }
    std::uint32_t used() const { return used_; }

private:
    // Makes a run start at pixel p (when p lies inside the covered part).
    void split(std::uint32_t p) {
        if (p >= used_) return;
        // Walks run starts from pixel 0 to the run q that holds p, so the cost grows with the
        // number of runs in the row.
        std::uint32_t q = 0;
        while (q + runs_[q] <= p) q += runs_[q];
        if (q == p) return;
        const std::uint32_t length = runs_[q];
        // The total length is kept: run q shrinks to p−q pixels, and the new run at p takes the
        // remaining q+length−p pixels with the same count.
        runs_[q] = Entry(p - q);
        runs_[p] = Entry(q + length - p);
        counts_[p] = counts_[q];
    }

    // One count per run start. paintSpansWith keeps each sub-row's spans disjoint, so its four
    // sub-rows add at most 16 per pixel.
    ScratchArray<std::uint8_t> counts_;
    ScratchArray<Entry> runs_;
    // Number of leading box pixels that any span has reached this row; pixels from here on had no
    // coverage.
    std::uint32_t used_ = 0;
    // Box width in pixels. Spans may reach 4·capacity_ quarter-samples.
    std::uint32_t capacity_ = 0;
};

// Paints pixel rows yStart..yEnd, inclusive, across the box [xStart, xEnd) with 16-sample
// coverage. Entry must hold run lengths up to the box width.
template <class Entry>
Result<> paintSpansWith(const PainterArgs& args, std::int32_t xStart, std::int32_t xEnd, std::int32_t yStart,
                        std::int32_t yEnd) {
    PixelSurface& surface = args.surface;
    const CompositeOperator op = operatorFromBits(std::uint8_t(args.op));
    const bool unbounded = isUnbounded(op);
    const std::uint32_t boxWidth = std::uint32_t(xEnd - xStart);

    CoverageRow<Entry> row(args.allocator);
    if (auto r = row.init(boxWidth); !r) return r;

    // Unbounded operators change the whole surface. Rows outside the box, and the parts of box
    // rows left and right of it, are cleared first; the box itself is handled run by run below.
    if (unbounded) {
        for (std::int32_t y = 0; y < surface.height; ++y) {
            if (y < yStart || y > yEnd) {
                surface.fillRun(0, y, std::uint64_t(surface.width), transparentPixel);
            } else {
                surface.fillRun(0, y, std::uint64_t(xStart), transparentPixel);
                surface.fillRun(xEnd, y, std::uint64_t(surface.width - xEnd), transparentPixel);
            }
        }
    }

    // One crossing slot per polygon edge for the scanline walk.
    ScratchArray<ScanlineWalk::Crossing> crossings(args.allocator);
    if (auto r = crossings.allocate(args.polygon.edges.length()); !r) return r;
    ArrayList<std::int32_t> breakpoints(args.allocator);
    if (auto r = args.polygon.breakpoints(breakpoints); !r) return r;
    ScanlineWalk walk;
    // There are 4 sub-scanlines per pixel row, so the walk starts at 4·yStart. If begin fails,
    // nothing more is painted and the call still succeeds.
    if (!walk.begin(args.polygon, breakpoints, crossings.data(), 4 * yStart, args.rule)) return {};
    // These are the box edges in quarter-pixel units; span ends are made relative to left and
    // clamped to limit.
    const std::int64_t left = 4 * std::int64_t(xStart);
    const std::int64_t limit = 4 * std::int64_t(boxWidth);
    for (std::int32_t y = yStart; y <= yEnd; ++y) {
        row.reset();
        for (int k = 0; k < 4; ++k) {
            // previousEnd makes each span start after the last one, so overlaps on one sub-row are
            // counted once and a pixel gains at most 4 per sub-row.
            std::int64_t previousEnd = 0;
            bool ended = false;
            walk.forEachSpan(4 * y + k, [&](std::int32_t a, std::int32_t b) {
                if (ended) return;
                const std::int64_t start = std::max<std::int64_t>(a - left, previousEnd);
                // Once a span starts at or past the box's right edge, the rest of this sub-row's
                // spans are skipped.
                if (start >= limit) {
                    ended = true;
                    return;
                }
                // Ends are clamped to the box and never fall below start. Spans lying left of the
                // box thus start at 0 and come out empty.
                const std::int64_t end = std::max(start, std::min<std::int64_t>(b - left, limit));
                if (end > start) row.addSpan(std::uint32_t(start), std::uint32_t(end));
                previousEnd = std::max(previousEnd, end);
            });
        }
        row.forEachRun([&](std::uint32_t p, std::uint32_t length, std::uint8_t count) {
            const std::int32_t x = xStart + std::int32_t(p);
            // Box pixels past the surface width are skipped, and runs are cut at the surface edge.
            if (x >= surface.width) return;
            const std::uint64_t n = std::min<std::uint64_t>(length, std::uint64_t(surface.width - x));
            // c is how many of the 16 samples were hit. 16 paints fully; other counts map to
            // coverage 16c−1, so 8 samples give 127. A count of 0 is cleared only for unbounded
            // operators.
            const int c = std::min<int>(count, 16);
            if (c == 16) {
                paintSpan(op, surface, args.pattern, x, y, n, args.precise);
            } else if (c > 0) {
                paintSpanCoverage(op, surface, args.pattern, x, y, n, args.precise, std::uint8_t(16 * c - 1));
            } else if (unbounded) {
                surface.fillRun(x, y, n, transparentPixel);
            }
        });
        // Pixels past the last covered run got no coverage, so unbounded operators clear them as
        // well.
        if (unbounded && row.used() < boxWidth)
            surface.fillRun(xStart + std::int32_t(row.used()), y, boxWidth - row.used(), transparentPixel);
    }
    return {};
}

// Floor and ceiling of v/s as 32-bit integers, turning sub-pixel coordinates into pixel indices.
std::int32_t floorDiv(double v, double s) { return roundToI32(std::floor(v / s)); }
std::int32_t ceilDiv(double v, double s) { return roundToI32(std::ceil(v / s)); }

}  // namespace

// Coordinates are in quarter pixels here. For example, x_min 10 and x_max 30 give xStart 2 and
// xEnd 8, a 6-pixel box.
Result<> paintPolygonSpans(const PainterArgs& args) {
    PixelSurface& surface = args.surface;
    const Polygon& polygon = args.polygon;
    if (!polygon.overlapsBox(surface.width, surface.height, 4.0)) return {};
    // Rows are clamped to the surface and the range is inclusive. Columns get an exclusive end up
    // to the surface width. yEnd and xEnd are never below their starts.
    const std::int32_t yStart = std::max(std::min(floorDiv(polygon.y_min, 4), surface.height - 1), 0);
    const std::int32_t yEnd = std::max(yStart, std::min(ceilDiv(polygon.y_max, 4), surface.height - 1));
    const std::int32_t xStart = std::max(std::min(floorDiv(polygon.x_min, 4), surface.width - 1), 0);
    const std::int32_t xEnd = std::max(xStart, std::min(ceilDiv(polygon.x_max, 4), surface.width));
    if (xEnd - xStart < 1) fatalBug("invalid mask dimensions");
    const std::int32_t boxWidth = xEnd - xStart;
    // The run array uses the narrowest entry type that can hold any run length up to the box
    // width.
    if (boxWidth < 256) return paintSpansWith<std::uint8_t>(args, xStart, xEnd, yStart, yEnd);
    if (boxWidth < 65536) return paintSpansWith<std::uint16_t>(args, xStart, xEnd, yStart, yEnd);
    return paintSpansWith<std::uint32_t>(args, xStart, xEnd, yStart, yEnd);
}

// Polygon coordinates are in units of 1/scale pixel, and s, the integer part of scale, is both the
// mask's sampling factor and the filter's block size.
Result<> paintPolygonMask(double scale, const PainterArgs& args) {
    PixelSurface& surface = args.surface;
    const Polygon& polygon = args.polygon;
    if (!polygon.overlapsBox(surface.width, surface.height, scale)) return {};
    const CompositeOperator op = operatorFromBits(std::uint8_t(args.op));
    const std::int32_t s = std::int32_t(scale);

    // Unbounded operators build a mask over the whole surface; other operators build it only over
    // the polygon's pixel box.
    std::int64_t x0 = 0, y0 = 0, x1 = surface.width, y1 = surface.height;
    if (!isUnbounded(op)) {
        x0 = floorDiv(polygon.x_min, scale), y0 = floorDiv(polygon.y_min, scale);
        x1 = ceilDiv(polygon.x_max, scale), y1 = ceilDiv(polygon.y_max, scale);
    }
    // Maps the pixel range [near, far] on one axis to inclusive mask-sample indices clamped to the
    // surface. For example, near 2, far 5, s 4 and size 10 give origin 8, farEdge 20 and length
    // 13. A length of 2^31 or more is a bug.
    const auto axis = [&](std::int64_t near, std::int64_t far, std::int64_t size, std::int64_t& origin) {
        origin = std::max<std::int64_t>(std::min<std::int64_t>(near * s, size * s - 1), 0);
        const std::int64_t farEdge = std::min<std::int64_t>(far * s, size * s - 1);
        const std::int64_t length = std::max(origin, farEdge) - origin + 1;
        if (length >= (std::int64_t(1) << 31)) fatalBug("invalid mask dimensions");
        return std::pair{std::int32_t(length), farEdge};
    };
    std::int64_t originX = 0, originY = 0;
    const auto [maskWidth, farX] = axis(x0, x1, surface.width, originX);
    const auto [maskHeight, farY] = axis(y0, y1, surface.height, originY);
    (void)farY;

    // Packed surfaces keep their own format for the mask; other surfaces get one alpha byte per
    // sample. Covered samples get the format's maximum alpha.
    const bool packed = isPackedFormat(surface.format);
    const PixelFormat maskFormat = packed ? surface.format : PixelFormat::alpha8;
    const Pixel full{alphaMax(maskFormat), maskFormat};
    auto maskResult = PixelSurface::init(args.allocator, {0, maskFormat}, maskWidth, maskHeight);
    if (!maskResult) return std::unexpected(maskResult.error());
    PixelSurface mask = std::move(*maskResult);

    ScratchArray<ScanlineWalk::Crossing> crossings(args.allocator);
    if (auto r = crossings.allocate(polygon.edges.length()); !r) return r;
    ArrayList<std::int32_t> breakpoints(args.allocator);
    if (auto r = polygon.breakpoints(breakpoints); !r) return r;
    ScanlineWalk walk;
    // Mask rows are sample rows, so row r reads scanline originY + r. If begin fails, the spans
    // are not filled but the filter and compositing still run.
    if (walk.begin(args.polygon, breakpoints, crossings.data(), std::int32_t(originY), args.rule)) {
        for (std::int32_t r = 0; r < maskHeight; ++r) {
            bool ended = false;
            walk.forEachSpan(std::int32_t(originY) + r, [&](std::int32_t a, std::int32_t b) {
                if (ended) return;
                // A span starting past farX ends the row; other spans are clipped to [0,
                // maskWidth). fillRun overwrites, so overlapping spans need no de-duplication.
                if (a > farX) {
                    ended = true;
                    return;
                }
                const std::int64_t start = std::max<std::int64_t>(a - originX, 0);
                const std::int64_t end = std::max<std::int64_t>(start, std::min<std::int64_t>(b - originX, maskWidth));
                if (end > start) mask.fillRun(std::int32_t(start), r, std::uint64_t(end - start), full);
            });
        }
    }

    // Box filter in place: each new pixel is the floor of its block's mean;
    // new pixels never overtake the blocks still to be read.
    const std::int32_t reducedWidth = maskWidth / s, reducedHeight = maskHeight / s;
    // A mask smaller than one block in either direction gives nothing to composite.
    if (reducedWidth == 0 || reducedHeight == 0) return {};
    for (std::int32_t j = 0; j < reducedHeight; ++j) {
        for (std::int32_t i = 0; i < reducedWidth; ++i) {
            std::uint32_t sum = 0;
            for (std::int32_t dy = 0; dy < s; ++dy)
                for (std::int32_t dx = 0; dx < s; ++dx) sum += mask.pixelAt(i * s + dx, j * s + dy);
            // Takes the floor of the block mean; with a full value of 255, s 4 and 10 of 16
            // samples set give 2550/16 = 159.
            const std::uint32_t value = sum / std::uint32_t(s * s);
            // The reduced image is written densely, reducedWidth per row, from the start of the
            // buffer.
            const std::uint64_t index = std::uint64_t(j) * std::uint64_t(reducedWidth) + std::uint64_t(i);
            if (packed) {
                writePackedPixel(mask.bytes(), maskFormat, index, std::uint8_t(value));
            } else {
                mask.bytes()[index] = std::uint8_t(value);
            }
        }
    }
    // reduced views the front of the mask buffer at the reduced size. For packed formats, the bit
    // count is rounded up to whole bytes.
    PixelSurface reduced = mask.view();
    reduced.width = reducedWidth;
    reduced.height = reducedHeight;
    reduced.length = packed ? (std::uint64_t(reducedWidth) * std::uint64_t(reducedHeight) * bitsPerPixel(maskFormat) + 7) / 8
                            : std::uint64_t(reducedWidth) * std::uint64_t(reducedHeight);
    // mask.length is set to the reduced length only when the allocator shrank the block in place.
    if (args.allocator.resizeInPlace(mask.data, mask.storageBytes(), reduced.storageBytes())) {
        mask.length = reduced.length;
    }

    // The destination origin is the mask box clipped at 0, and columns stop at the surface's right
    // edge.
    const std::int32_t left = std::int32_t(std::max<std::int64_t>(x0, 0));
    const std::int32_t top = std::int32_t(std::max<std::int64_t>(y0, 0));
    const std::int32_t columns = std::min(reducedWidth, surface.width - left);
    const bool precise = effectivePrecise(op, args.precise);
    for (std::int32_t j = 0; j < reducedHeight && top + j < surface.height; ++j) {
        if (columns <= 0) break;
        const PixelStride destination = surface.stride(left, top + j, std::uint64_t(columns));
        if (destination.empty()) continue;
        // The pattern is first scaled by the mask row with dst_in, and the result is then
        // composited onto the surface with the requested operator.
        const CompositeOperation operations[2] = {
            {paintOperand(args.pattern, left, top + j), CompositeParam::ofStride(reduced.stride(0, j, std::uint64_t(columns))),
             CompositeOperator::dst_in},
            {CompositeParam::none(), CompositeParam::none(), op},
        };
        compositeSpan(destination, operations, 2, precise);
    }
    return {};
}

}  // namespace vessa::raster
