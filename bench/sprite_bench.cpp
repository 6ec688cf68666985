// Drawing every sprite the library draws itself, once each, at a cell size: sprite_bench runs 10 x 20 and
// 20 x 40; --benchmark_filter picks one. BM_SpriteFamily draws one block of code points at 10 x 20 so
// that a slow family stands out. The light line is a sixteenth of the cell height, as grids measure it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "font/sprite/canvas.h"
#include "font/sprite/sprite_face.h"
#include "raster/allocator.h"

namespace {

using namespace vessa::font;

CellMetrics metricsOf(std::uint32_t w, std::uint32_t h) {
    const std::uint32_t t = std::max(1u, h / 16);
    CellMetrics m;
    m.cell_width = w;
    m.cell_height = h;
    m.box_thickness = t;
    m.underline_position = h - std::max(1u, h / 8);
    m.underline_thickness = t;
    m.strikethrough_position = h / 2;
    m.strikethrough_thickness = t;
    m.overline_thickness = t;
    m.cursor_thickness = t;
    m.cursor_height = h;
    return m;
}

std::vector<std::uint32_t> spritesBetween(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> codepoints;
    for (std::uint32_t cp = first; cp <= last; ++cp)
        if (SpriteFace::drawFunction(cp) != nullptr) codepoints.push_back(cp);
    return codepoints;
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
            destroySpriteCanvas(*canvas);
        }
    }
    state.counters["sprites"] = double(codepoints.size());
    state.counters["per_sprite"] = benchmark::Counter(double(codepoints.size()),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

void BM_AllSprites(benchmark::State& state) {
    static const std::vector<std::uint32_t> all = [] {
        std::vector<std::uint32_t> codepoints = spritesBetween(0, 0x1FFFF);
        for (std::uint32_t cp = 0x200000; cp <= 0x20000A; ++cp) codepoints.push_back(cp);
        return codepoints;
    }();
    drawAll(state, all, metricsOf(std::uint32_t(state.range(0)), std::uint32_t(state.range(1))));
}
BENCHMARK(BM_AllSprites)->Args({10, 20})->Args({20, 40})->Unit(benchmark::kMillisecond);

void BM_SpriteFamily(benchmark::State& state) {
    const std::vector<std::uint32_t> family =
        spritesBetween(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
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
