// Shared font grid lookups on the machine's own fonts (fontconfig's current configuration): a cached
// getIndex answer on one thread (with the allocations it makes counted) and on four threads sharing one grid,
// the acquire that builds a grid, and a lookup that misses the cache and searches the installed fonts.
// VESSA_BENCH_FONT_FAMILY names a configured regular family (else only the embedded faces and the emoji
// face are in the grid).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "font/grid/shared_grid_set.h"
#include "support/allocation_counter.h"

namespace {

using namespace vessa::font;

const DesiredSize kSize{13.0f, 144, 144};

GridFontConfig benchConfig() {
    GridFontConfig config;
    if (const char* family = std::getenv("VESSA_BENCH_FONT_FAMILY")) config.families[0].items = {family};
    return config;
}

// One grid for every thread of a benchmark; built on first use.
SharedGrid& sharedGrid() {
    static SharedGridSet set;
    static SharedGrid* grid = [] {
        auto acquired = set.acquire(benchConfig(), kSize);
        return acquired ? acquired->grid : nullptr;
    }();
    return *grid;
}

void BM_GetIndexHit(benchmark::State& state) {
    SharedGrid& grid = sharedGrid();
    const char32_t text[] = U"The quick brown fox jumps over the lazy dog 0123456789";
    for (char32_t c : text) (void)grid.getIndex(c, FontStyle::regular, std::nullopt);
    long allocations = 0;
    std::int64_t lookups = 0;
    for (auto _ : state) {
        if (state.thread_index() == 0) wendlow::test_support::start_counting_allocations();
        for (char32_t c : text) {
            auto index = grid.getIndex(c, FontStyle::regular, std::nullopt);
            benchmark::DoNotOptimize(index);
        }
        if (state.thread_index() == 0) allocations += wendlow::test_support::stop_counting_allocations();
        lookups += static_cast<std::int64_t>(std::size(text));
    }
    state.SetItemsProcessed(lookups);
    if (state.thread_index() == 0) {
        state.counters["allocations_per_lookup"] = static_cast<double>(allocations) / static_cast<double>(lookups);
    }
}
// One thread for the cost of a hit; four to see how shared-lock readers scale on one grid.
BENCHMARK(BM_GetIndexHit)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

void BM_GridAcquire(benchmark::State& state) {
    SharedGridSet set;
    const GridFontConfig config = benchConfig();
    for (auto _ : state) {
        auto acquired = set.acquire(config, kSize);
        if (!acquired) {
            state.SkipWithError("no grid");
            break;
        }
        const SharedGridKey key = *acquired->key;
        set.release(key);  // the last reference: the next acquire builds again
    }
}
BENCHMARK(BM_GridAcquire)->Unit(benchmark::kMillisecond);

// Private-use code points of plane 15, which no installed font is expected to cover: every lookup is a
// cache miss that runs the whole fallback search and finds nothing.
void BM_FallbackMiss(benchmark::State& state) {
    SharedGridSet set;
    auto acquired = set.acquire(benchConfig(), kSize);
    if (!acquired) {
        state.SkipWithError("no grid");
        return;
    }
    char32_t next = 0xF0000;
    for (auto _ : state) {
        auto index = acquired->grid->getIndex(next++, FontStyle::regular, std::nullopt);
        benchmark::DoNotOptimize(index);
        if (next > 0xFFFFD) next = 0xF0000;
    }
}
BENCHMARK(BM_FallbackMiss)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
