// Printing throughput of the terminal state, one code point at a time: ASCII, CJK (wide) and
// combining marks, scrolling through a bounded scrollback.
#include <benchmark/benchmark.h>

#include <vector>

#include "terminal/terminal_state.h"

namespace {

std::unique_ptr<vessa::TerminalState> makeTerminal() {
    vessa::TerminalOptions options;
    options.cols = 80;
    options.rows = 24;
    options.maxScrollbackBytes = 10'000'000;
    return std::move(*vessa::TerminalState::init(vessa::PageMemory::system(), options));
}

void printCodepoints(benchmark::State& state, const std::vector<std::uint32_t>& text) {
    auto terminal = makeTerminal();
    for (auto _ : state) {
        for (std::uint32_t cp : text) benchmark::DoNotOptimize(terminal->print(cp));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_PrintAscii(benchmark::State& state) {
    std::vector<std::uint32_t> text;
    for (int i = 0; i < 4096; ++i) text.push_back(static_cast<std::uint32_t>('a' + i % 26));
    printCodepoints(state, text);
}
BENCHMARK(BM_PrintAscii);

void BM_PrintWide(benchmark::State& state) {
    std::vector<std::uint32_t> text;
    for (int i = 0; i < 4096; ++i) text.push_back(static_cast<std::uint32_t>(0x4E00 + i % 512));
    printCodepoints(state, text);
}
BENCHMARK(BM_PrintWide);

void BM_PrintCombining(benchmark::State& state) {
    std::vector<std::uint32_t> text;
    for (int i = 0; i < 2048; ++i) {
        text.push_back('e');
        text.push_back(0x301);
    }
    printCodepoints(state, text);
}
BENCHMARK(BM_PrintCombining);

}  // namespace

BENCHMARK_MAIN();
