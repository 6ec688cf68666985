// Formatting throughput over a full scrollback, as plain text and as VT.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "screen/screen_formatter.h"

namespace vessa {
namespace {

// Builds an 80 x 24 screen that holds rows lines, each written straight into the cursor row's
// cells and then scrolled up, so all but the visible rows end in scrollback; line lengths run from
// 20 to 79, always short of the 80 columns.
std::unique_ptr<Screen> filledScreen(std::uint64_t rows) {
    ScreenOptions options;
    options.cols = 80;
    options.rows = 24;
    auto screen = Screen::init(PageMemory::system(), options);
    if (!screen) std::abort();
    Screen& s = **screen;
    // Cursor on the bottom row (0-based 23), so each cursorDownScroll scrolls instead of moving
    // down.
    s.cursorAbsolute(0, 23);
    for (std::uint64_t line = 0; line < rows; ++line) {
        // Every third line sets one of the 16 palette colours; the attribute stays on the cursor,
        // so the two lines after it share it.
        if (line % 3 == 0) (void)s.setAttribute(SgrAttribute::ofPalette(SgrAttribute::Tag::Fg256, static_cast<std::uint8_t>(line % 16)));
        Page& page = s.cursorPage();
        Cell* cells = page.cells(*s.cursor.pageRow);
        const auto length = static_cast<std::uint16_t>(20 + line % 60);
        for (std::uint16_t x = 0; x < length; ++x) {
            cells[x].setCodepoint('a' + (x + line) % 26);
            // Because cells are written directly, each styled cell records its own use of the
            // cursor's style in the page and marks its row as styled.
            if (s.cursor.styleId != 0) {
                page.styles.use(page.memory, s.cursor.styleId);
                cells[x].setStyleId(s.cursor.styleId);
                s.cursor.pageRow->set(Row::kStyled, true);
            }
        }
        if (!s.cursorDownScroll()) std::abort();
    }
    return std::move(*screen);
}

void formatAll(benchmark::State& state, FormatterFormat format) {
    auto screen = filledScreen(20'000);
    std::string out;
    for (auto _ : state) {
        out.clear();
        ScreenFormatter formatter;
        formatter.screen = screen.get();
        formatter.options.format = format;
        formatter.format(out);
        benchmark::DoNotOptimize(out.data());
    }
    // The screen never changes, so every iteration gives the same output, and its size times the
    // iteration count is the number of bytes formatted.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void BM_FormatPlain(benchmark::State& state) { formatAll(state, FormatterFormat::Plain); }
void BM_FormatVt(benchmark::State& state) { formatAll(state, FormatterFormat::Vt); }
BENCHMARK(BM_FormatPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatVt)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vessa

BENCHMARK_MAIN();
