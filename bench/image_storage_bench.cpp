// The image store under load: eviction of many images to make room for one, and placements
// carried through scrolls inside a partial scroll region. Point it at other sizes with
// --benchmark_filter and the arguments below.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "support/allocation_counter.h"
#include "terminal/terminal_state.h"

namespace vessa {
namespace {

void storeImage(ImageStorage& storage, std::uint32_t id, std::uint64_t bytes) {
    GraphicsImage image;
    image.id = id;
    image.width = 16;
    image.height = 16;
    image.data.assign(bytes, 0);
    image.generation = nextGraphicsGeneration();
    storage.totalBytes += bytes;
    storage.images.emplace(id, std::move(image));
}

std::unique_ptr<TerminalState> makeTerminal() {
    TerminalOptions options;
    options.cols = 80;
    options.rows = 24;
    auto terminal = TerminalState::init(PageMemory::system(), options);
    if (!terminal) std::abort();
    (*terminal)->widthPx = 800;
    (*terminal)->heightPx = 480;
    return std::move(*terminal);
}

// Places `count` placements of 3 x 2 cells over the rows of the region through the store's
// own records, the cursor left where it was.
void placeMany(TerminalState& terminal, std::uint32_t count, std::uint16_t top, std::uint16_t bottom) {
    Screen& screen = terminal.screen();
    storeImage(screen.images, 1, 1024);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto row = static_cast<std::uint32_t>(top + i % (bottom - top - 1));
        auto pin = screen.pages().pin(Point{PointTag::Active, static_cast<std::uint16_t>((i * 3) % 77), row});
        if (!pin) std::abort();
        GraphicsPlacement placement;
        placement.location = PinLocation{screen.pages().trackPin(*pin)};
        placement.columns = 3;
        placement.rows = 2;
        screen.images.placements.emplace(PlacementKey{1, PlacementId{i + 1, true}}, placement);
        ++screen.images.images.at(1).placementCount;
    }
}

// Makes room for one new image in a store of N images (a few of them shown), deleting them all.
void BM_EvictForOneImage(benchmark::State& state) {
    const auto images = static_cast<std::uint32_t>(state.range(0));
    auto terminal = makeTerminal();
    Screen& screen = terminal->screen();
    for (auto _ : state) {
        state.PauseTiming();
        for (std::uint32_t id = 1; id <= images; ++id) storeImage(screen.images, id, 4096);
        for (std::uint32_t i = 0; i < 20; ++i) {
            GraphicsPlacement placement;
            placement.location = VirtualLocation{};
            screen.images.placements.emplace(PlacementKey{1 + i * 7, PlacementId{1, true}}, placement);
            ++screen.images.images.at(1 + i * 7).placementCount;
        }
        state.ResumeTiming();
        if (screen.images.evict(screen.pages(), screen.images.totalBytes, std::nullopt) != true) std::abort();
    }
}
BENCHMARK(BM_EvictForOneImage)->Arg(1000)->Unit(benchmark::kMillisecond);

// 10,000 scrolls, up and down by turns, of the region rows 3 to 20 holding 100 placements.
void BM_PartialRegionScrolls(benchmark::State& state) {
    std::size_t left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto terminal = makeTerminal();
        terminal->setTopAndBottomMargin(3, 20);
        placeMany(*terminal, 100, 2, 19);
        state.ResumeTiming();
        for (int i = 0; i < 5'000; ++i) {
            if (!terminal->scrollUp(1)) std::abort();
            terminal->scrollDown(1);
        }
        state.PauseTiming();
        left = terminal->screen().images.placements.size();
        terminal.reset();
        state.ResumeTiming();
    }
    state.counters["placements_left"] = static_cast<double>(left);
}
BENCHMARK(BM_PartialRegionScrolls)->Unit(benchmark::kMillisecond);

// Scrolls of the whole alternate screen with 100 placements: no fix-up list, no allocation.
void BM_FullScreenScrolls(benchmark::State& state) {
    auto terminal = makeTerminal();
    if (!terminal->switchScreen(ScreenKey::Alternate)) std::abort();
    placeMany(*terminal, 100, 0, 23);
    std::uint64_t scrolls = 0;
    wendlow::test_support::start_counting_allocations();
    for (auto _ : state) {
        if (!terminal->scrollUp(1)) std::abort();
        terminal->scrollDown(1);
        scrolls += 2;
    }
    state.counters["allocations_per_scroll"] =
        static_cast<double>(wendlow::test_support::stop_counting_allocations()) /
        static_cast<double>(std::max<std::uint64_t>(scrolls, 1));
}
BENCHMARK(BM_FullScreenScrolls);

}  // namespace
}  // namespace vessa

BENCHMARK_MAIN();
