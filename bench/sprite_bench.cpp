// Drawing every sprite the library draws itself, once each, at a cell size: sprite_bench runs 10 x 20 and
// 20 x 40; --benchmark_filter picks one. BM_SpriteFamily draws one block of code points at 10 x 20 so
// that a slow family stands out.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "font/sprite/canvas.h"
#include "font/sprite/sprite_face.h"
#include "raster/allocator.h"
#include "sprite_set.h"

namespace {

using namespace vessa::font;

// The light line is a sixteenth of the cell height, as grids measure it.
CellMetrics metricsOf(std::uint32_t w, std::uint32_t h) {
    return vessa::bench::spriteCellMetrics(w, h, std::max(1u, h / 16));
}

void drawAll(benchmark::State& state, const std::vector<std::uint32_t>& codepoints, const CellMetrics& m) {
    vessa::raster::Allocator& heap = vessa::raster::heapAllocator();
    for (auto _ : state) {
        for (std::uint32_t cp : codepoints) {
            auto canvas = createSpriteCanvas(heap, m.cell_width, m.cell_height);
            if (!canvas) {
                state.SkipWithError("no canvas");
                return;
            }
            benchmark::DoNotOptimize(
                SpriteFace::drawFunction(cp)(cp, *canvas, m.cell_width, m.cell_height, m));
            benchmark::DoNotOptimize(canvas->surface.bytes()[0]);
        }
    }
    state.counters["sprites"] = double(codepoints.size());
    state.counters["per_sprite"] =
        benchmark::Counter(double(codepoints.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AllSprites(benchmark::State& state) {
    static const std::vector<std::uint32_t> all = vessa::bench::allSprites();
    drawAll(state, all, metricsOf(std::uint32_t(state.range(0)), std::uint32_t(state.range(1))));
}
BENCHMARK(BM_AllSprites)->Args({10, 20})->Args({20, 40})->Unit(benchmark::kMillisecond);

void BM_SpriteFamily(benchmark::State& state) {
    const std::vector<std::uint32_t> family =
        vessa::bench::spritesBetween(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
    drawAll(state, family, metricsOf(10, 20));
}
BENCHMARK(BM_SpriteFamily)
    ->Args({0x2500, 0x259F})    // box drawing, blocks
    ->Args({0x2800, 0x28FF})    // braille
    ->Args({0xE0B0, 0xF60D})    // powerline, branches
    ->Args({0x1CC00, 0x1CEBF})  // legacy computing supplement
    ->Args({0x1FB00, 0x1FBEF})  // legacy computing
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
