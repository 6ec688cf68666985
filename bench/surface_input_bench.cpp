// Host-thread cost of the surface's input paths: a large paste, the link lookup on a wide row, and one
// wheel event. `surface_input_bench [FILE]` pastes FILE instead of the generated mebibyte of text.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "file_argument.h"
#include "surface/bare_surface.h"

namespace {

using vessa::BareSurface;

std::string& pasteText() {
    static std::string text;
    return text;
}

// Shell-like lines with a tab here and there and a few control bytes the paste must blank out.
void generatePasteText() {
    std::string& text = pasteText();
    const std::string line = "for f in *.txt; do\twc -l \"$f\" | sort -n; done # \x03 \x1b[31mred\x1b[m\n";
    while (text.size() < 1024 * 1024) text += line;
    text.resize(1024 * 1024);
}

// One paste, from the host's call to the writes queued for the I/O thread (taken off again, as the I/O
// thread would).
void paste(benchmark::State& state, bool bracketed) {
    BareSurface f(80, 24);
    f.surface.config.clipboard_paste_protection = false;
    f.feed(bracketed ? "\x1b[?2004h" : "\x1b[?2004l");
    for (auto _ : state) {
        auto outcome = f.surface.completeClipboardPaste(pasteText(), false);
        if (!outcome) state.SkipWithError("the paste failed");
        f.dropWrites();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pasteText().size()));
}
void paste_plain(benchmark::State& state) { paste(state, false); }
void paste_bracketed(benchmark::State& state) { paste(state, true); }

// The default link patterns over a 200-column row with a URL near its end, asked about a cell of the URL
// and about a cell with no link.
void link_scan(benchmark::State& state) {
    BareSurface f(200, 4);
    std::string row;
    while (row.size() < 150) row += "word /usr/lib ~/notes.txt $HOME ";
    row.resize(150);
    row += " https://example.com/some/path?query=1#fragment";
    f.feed(row);
    const std::uint16_t column = state.range(0) != 0 ? 170 : 2;
    std::lock_guard lock(f.surface.terminalMutex);
    const auto pin = f.surface.terminal->screen().pages().pin({vessa::PointTag::Active, column, 0});
    for (auto _ : state) {
        auto found = f.surface.linkAtPin(*pin, 0, false);
        if (!found) state.SkipWithError("the lookup failed");
        benchmark::DoNotOptimize(found);
    }
    auto found = f.surface.linkAtPin(*pin, 0, false);
    if (found && found->has_value() != (state.range(0) != 0)) state.SkipWithError("the link was not found as expected");
}

// One wheel step: reported to the application (forced SGR reports), or the viewport moved.
void wheel(benchmark::State& state) {
    BareSurface f(80, 24);
    f.surface.size = {800, 480, 10, 20, 0, 0, 0, 0};
    f.surface.cursorX = 15.0f;
    f.surface.cursorY = 25.0f;
    f.surface.forcedScrollReporting = state.range(0) != 0;
    std::string lines;
    for (int i = 0; i < 500; ++i) lines += "line\r\n";
    f.feed(lines);
    double direction = 1.0;
    for (auto _ : state) {
        auto scrolled = f.surface.mouseScroll(0, direction, 0);
        if (!scrolled) state.SkipWithError("the wheel event failed");
        direction = -direction;
        f.dropWrites();
    }
}

BENCHMARK(paste_plain)->Unit(benchmark::kMillisecond);
BENCHMARK(paste_bracketed)->Unit(benchmark::kMillisecond);
BENCHMARK(link_scan)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(wheel)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    auto arguments = wendlow::bench::split_file_argument(argc, argv);
    if (arguments.file != nullptr) {
        std::ifstream file(arguments.file, std::ios::binary);
        pasteText().assign(std::istreambuf_iterator<char>(file), {});
    } else {
        generatePasteText();
    }
    int count = static_cast<int>(arguments.benchmarkArgs.size());
    benchmark::Initialize(&count, arguments.benchmarkArgs.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
