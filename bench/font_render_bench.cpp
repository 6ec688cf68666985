// Glyph rendering on the embedded faces and the machine's emoji face: a cache hit of renderGlyph (with the
// allocations it makes counted), and the first render of printable ASCII in four styles plus the cursor and
// underline sprites on a fresh grid at 13 pt / 96 dpi (building the grid is not timed).

#include <benchmark/benchmark.h>

#include <vector>

#include "font/face.h"
#include "font/grid/shared_grid_set.h"
#include "font/sprite/decorations.h"
#include "support/allocation_counter.h"

namespace {

using namespace vessa::font;

// Both benchmarks acquire their grid with this one size, so their timings describe the same cell
// metrics.
const DesiredSize kSize{13.0f, 96, 96};

// The arguments of one renderGlyph call: the face index, or FontIndex::sprite(), and a glyph id
// within it. For sprites the id is a Sprite value cast to an integer.
struct Request {
    FontIndex index;
    std::uint32_t glyph;
};

// Printable ASCII of every style, then the cursor and underline sprites.
std::vector<Request> asciiRequests(SharedGrid& grid) {
    std::vector<Request> requests;
    for (std::uint8_t style = 0; style < kFontStyleCount; ++style) {
        const FontIndex index = FontIndex::make(static_cast<FontStyle>(style), 0);
        auto face = grid.resolver.collection.getFace(index);
        // A style the collection has no face for is skipped, so the list may be shorter than
        // kFontStyleCount × 95 + 2.
        if (!face) continue;
        // The 95 characters 0x20..0x7E all produce a request; a character the face has no glyph
        // for becomes glyph 0 rather than being dropped.
        for (char32_t c = 0x20; c < 0x7F; ++c)
            requests.push_back({index, (*face)->font().glyphForCharacter(c).value_or(0)});
    }
    requests.push_back({FontIndex::sprite(), static_cast<std::uint32_t>(Sprite::cursor_rect)});
    requests.push_back({FontIndex::sprite(), static_cast<std::uint32_t>(Sprite::underline)});
    return requests;
}

// Only grid_metrics is set; every other render option keeps its default.
RenderOptions optionsOf(const SharedGrid& grid) {
    RenderOptions options;
    options.grid_metrics = grid.metrics;
    return options;
}

void BM_RenderGlyphHit(benchmark::State& state) {
    SharedGridSet set;
    auto acquired = set.acquire(GridFontConfig{}, kSize);
    if (!acquired) {
        state.SkipWithError("no grid");
        return;
    }
    SharedGrid& grid = *acquired->grid;
    const std::vector<Request> requests = asciiRequests(grid);
    const RenderOptions options = optionsOf(grid);
    // Renders every request once before counting starts, so the timed loop measures cache hits and
    // the allocation count excludes first renders.
    for (const Request& r : requests) (void)grid.renderGlyph(vessa::raster::heapAllocator(), r.index, r.glyph, options);
    wendlow::test_support::start_counting_allocations();
    std::int64_t renders = 0;
    for (auto _ : state) {
        for (const Request& r : requests) {
            auto glyph = grid.renderGlyph(vessa::raster::heapAllocator(), r.index, r.glyph, options);
            benchmark::DoNotOptimize(glyph);
        }
        renders += static_cast<std::int64_t>(requests.size());
    }
    const long allocations = wendlow::test_support::stop_counting_allocations();
    state.SetItemsProcessed(renders);
    // Allocations divided by renders: with 4 styles there are 4 × 95 + 2 = 382 requests, so 1,000
    // iterations give 382,000 renders, and 382 allocations would read 0.001.
    state.counters["allocations_per_hit"] = static_cast<double>(allocations) / static_cast<double>(renders);
    // The grid is released only after counting stops, so whatever its release frees is not
    // counted.
    set.release(*acquired->key);
}
BENCHMARK(BM_RenderGlyphHit);

void BM_FirstRenderAscii(benchmark::State& state) {
    SharedGridSet set;
    for (auto _ : state) {
        // Acquiring the grid and building the request list run with timing paused; only the render
        // loop below is timed.
        state.PauseTiming();
        auto acquired = set.acquire(GridFontConfig{}, kSize);
        if (!acquired) {
            state.SkipWithError("no grid");
            // Break leaves the loop with timing still paused; the run is reported as skipped.
            break;
        }
        SharedGrid& grid = *acquired->grid;
        const std::vector<Request> requests = asciiRequests(grid);
        const RenderOptions options = optionsOf(grid);
        state.ResumeTiming();
        for (const Request& r : requests) {
            auto glyph = grid.renderGlyph(vessa::raster::heapAllocator(), r.index, r.glyph, options);
            benchmark::DoNotOptimize(glyph);
        }
        state.PauseTiming();
        set.release(*acquired->key);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstRenderAscii)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
