// Fill, stroke and compositing speed of the vector rasterizer at terminal
// cell sizes. Run with --benchmark_filter to pick shapes or sizes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "raster/compositor.h"
#include "raster/draw_context.h"
#include "raster/pixel_surface.h"

namespace {

using namespace vessa::raster;

// Shape values double as benchmark arguments; the two star cases build the same path and differ
// only in the fill rule that addShape sets.
enum Shape { rectangle, circle, star_non_zero, star_even_odd };

// Builds one closed path inside a w by h cell. The radius is 45% of the smaller side, so w=10,
// h=20 gives cx=5, cy=10, r=4.5.
void addShape(DrawContext& context, Shape shape, double w, double h) {
    const double cx = w / 2, cy = h / 2, r = std::min(w, h) * 0.45;
    switch (shape) {
    // Inset by 10% on each side, so for 10 by 20 the corners run from (1, 2) to (9, 18); closePath
    // below draws the fourth edge.
    case rectangle:
        (void)context.moveTo(w * 0.1, h * 0.1);
        (void)context.lineTo(w * 0.9, h * 0.1);
        (void)context.lineTo(w * 0.9, h * 0.9);
        (void)context.lineTo(w * 0.1, h * 0.9);
        break;
    case circle: (void)context.arc(cx, cy, r, 0, 2 * M_PI); break;
    case star_non_zero:
    case star_even_odd:
        for (int i = 0; i < 5; ++i) {
            // Each vertex advances 4π/5 (144°) from the top at -π/2, so the edges cross and the
            // central pentagon has winding number 2: non_zero fills it, even_odd leaves it empty.
            const double t = -M_PI / 2 + i * 4 * M_PI / 5;
            if (i == 0) {
                (void)context.moveTo(cx + r * std::cos(t), cy + r * std::sin(t));
            } else {
                (void)context.lineTo(cx + r * std::cos(t), cy + r * std::sin(t));
            }
        }
        // Only the stars set a fill rule; the other shapes keep whatever rule the context already
        // has.
        context.fill_rule = shape == star_even_odd ? FillRule::even_odd : FillRule::non_zero;
        break;
    }
    (void)context.closePath();
}

// Arguments: shape, cell width (height is twice the width), anti-aliasing mode.
void BM_Fill(benchmark::State& state) {
    // Cells are twice as tall as wide, for example 20 by 40.
    const int w = int(state.range(1)), h = 2 * w;
    // The alpha8 surface starts at 0; value() is taken without checking init.
    auto surface = PixelSurface::init(heapAllocator(), {0, PixelFormat::alpha8}, w, h).value();
    DrawContext context = DrawContext::create(heapAllocator(), surface);
    context.anti_aliasing = AntiAliasMode(state.range(2));
    addShape(context, Shape(state.range(0)), w, h);
    for (auto _ : state) {
        if (!context.fill()) state.SkipWithError("fill failed");
        benchmark::DoNotOptimize(surface.data);
    }
}
// 4 shapes × 3 widths × 3 modes give 36 runs.
BENCHMARK(BM_Fill)->ArgsProduct({{rectangle, circle, star_non_zero, star_even_odd}, {10, 20, 40}, {0, 1, 3}});

// Arguments: shape, cell width, cap and join (0 butt/miter, 1 round/round, 2 square/bevel).
void BM_Stroke(benchmark::State& state) {
    const int w = int(state.range(1)), h = 2 * w;
    auto surface = PixelSurface::init(heapAllocator(), {0, PixelFormat::alpha8}, w, h).value();
    DrawContext context = DrawContext::create(heapAllocator(), surface);
    // One argument sets both the cap and the join, paired as the comment above lists.
    context.line_cap = LineCap(state.range(2));
    context.line_join = LineJoin(state.range(2));
    // The width is at least 2 pixels: w=10 gives 2, 20 gives 2.5 and 40 gives 5.
    context.line_width = std::max(2.0, w / 8.0);
    addShape(context, Shape(state.range(0)), w, h);
    for (auto _ : state) {
        if (!context.stroke()) state.SkipWithError("stroke failed");
        benchmark::DoNotOptimize(surface.data);
    }
}
// 3 shapes × 3 widths × 3 styles give 27 runs.
BENCHMARK(BM_Stroke)->ArgsProduct({{rectangle, circle, star_non_zero}, {10, 20, 40}, {0, 1, 2}});

// Arguments: operator, precise flag; a 1024-pixel rgba32 run under a coverage list.
void BM_CompositeSpan(benchmark::State& state) {
    const int length = 1024;
    auto surface = PixelSurface::init(heapAllocator(), {0xFF808080, PixelFormat::rgba32}, length, 1).value();
    // Two operations run in order over the span. The first has a fixed rgba32 source, an alpha8
    // value of 128 and dst_in. The second takes its operator from the first argument and has no
    // parameters.
    const CompositeOperation operations[2] = {
        {CompositeParam::ofPixel({0xC0402010, PixelFormat::rgba32}), CompositeParam::ofPixel({128, PixelFormat::alpha8}),
         CompositeOperator::dst_in},
        {CompositeParam::none(), CompositeParam::none(), CompositeOperator(state.range(0))},
    };
    // One stride covers the whole 1024-pixel row starting at (0, 0).
    const PixelStride stride = surface.stride(0, 0, length);
    for (auto _ : state) {
        compositeSpan(stride, operations, 2, state.range(1) != 0);
        benchmark::DoNotOptimize(surface.data);
    }
    // Items are pixels, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(BM_CompositeSpan)->ArgsProduct({{3, 13, 15, 27}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
