// Resizing a screen with a long scrollback: reflow between 80 and 120 columns, and a resize
// that keeps every row as it is.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "screen/screen.h"

namespace vessa {
namespace {

// Fills an 80 x 24 screen with rows lines of 20 to 79 letters, each written into the bottom row
// and then scrolled into scrollback, so nearly all of them end up outside the visible area.
std::unique_ptr<Screen> screenWithRows(std::uint64_t rows) {
    ScreenOptions options;
    options.cols = 80;
    options.rows = 24;
    auto screen = Screen::init(PageMemory::system(), options);
    if (!screen) std::abort();
    Screen& s = **screen;
    s.cursorAbsolute(0, 23);
    for (std::uint64_t line = 0; line < rows; ++line) {
        Page& page = s.cursorPage();
        Cell* cells = page.cells(*s.cursor.pageRow);
        const std::uint16_t length = static_cast<std::uint16_t>(20 + line % 60);
        for (std::uint16_t x = 0; x < length; ++x) cells[x].setCodepoint('a' + (x + line) % 26);
        if (!s.cursorDownScroll()) std::abort();
    }
    return std::move(*screen);
}

void BM_Reflow100kRows(benchmark::State& state) {
    auto screen = screenWithRows(100'000);
    bool wide = false;
    for (auto _ : state) {
        // Starts from 80 columns, so the first iteration widens to 120 and later ones switch back
        // and forth; every iteration is one reflowing resize.
        wide = !wide;
        if (!screen->resize(wide ? 120 : 80, 24, true, PromptRedrawMode::None)) std::abort();
    }
    // The number of rows the pages hold after the last resize.
    state.counters["rows"] = static_cast<double>(screen->pages().totalRows());
}
BENCHMARK(BM_Reflow100kRows)->Unit(benchmark::kMillisecond);

void BM_ResizeWithoutReflow(benchmark::State& state) {
    auto screen = screenWithRows(100'000);
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        // With reflow off, the row count changes too, alternating between 24 and 30 along with the
        // columns.
        if (!screen->resize(wide ? 120 : 80, wide ? 30 : 24, false, PromptRedrawMode::None)) std::abort();
    }
}
BENCHMARK(BM_ResizeWithoutReflow)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vessa

BENCHMARK_MAIN();
