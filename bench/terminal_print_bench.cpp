// Printing throughput of the terminal state: one code point at a time with print, and in runs
// with printSlice as the output stream hands them over (ASCII, CJK, combining marks, and lines of
// text ended by CR LF), scrolling through a bounded scrollback.
#include <benchmark/benchmark.h>

#include <span>
#include <vector>

#include "terminal/terminal_state.h"

namespace {

// Every benchmark gets its own 80 × 24 terminal whose scrollback is capped at 10 MB, so long runs
// scroll the oldest rows away instead of growing without limit; the init result is unwrapped and
// moved out of.
std::unique_ptr<vessa::TerminalState> makeTerminal() {
    vessa::TerminalOptions options;
    options.cols = 80;
    options.rows = 24;
    options.maxScrollbackBytes = 10'000'000;
    return std::move(*vessa::TerminalState::init(vessa::PageMemory::system(), options));
}

// The terminal lives across iterations, so the cursor keeps going: 4096 ASCII code points fill 51
// rows and 16 cells per pass, wrapping and scrolling as it goes. Items are code points, not cells.
void printCodepoints(benchmark::State& state, const std::vector<std::uint32_t>& text) {
    auto terminal = makeTerminal();
    for (auto _ : state) {
        for (std::uint32_t cp : text) benchmark::DoNotOptimize(terminal->print(cp));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// Same workload as printCodepoints, but the whole vector goes to the terminal in one printSlice
// call per iteration.
void printSlice(benchmark::State& state, const std::vector<std::uint32_t>& text) {
    auto terminal = makeTerminal();
    for (auto _ : state) benchmark::DoNotOptimize(terminal->printSlice(text));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

std::vector<std::uint32_t> asciiText() {
    std::vector<std::uint32_t> text;
    for (int i = 0; i < 4096; ++i) text.push_back(static_cast<std::uint32_t>('a' + i % 26));
    return text;
}

std::vector<std::uint32_t> wideText() {
    std::vector<std::uint32_t> text;
    // 512 distinct ideographs from U+4E00, each two cells wide, so 4096 of them cover twice the
    // cells of the ASCII text.
    for (int i = 0; i < 4096; ++i) text.push_back(static_cast<std::uint32_t>(0x4E00 + i % 512));
    return text;
}

std::vector<std::uint32_t> combiningText() {
    std::vector<std::uint32_t> text;
    // 2048 pairs of 'e' and U+0301, the combining acute accent: 4096 code points but only 2048
    // base characters.
    for (int i = 0; i < 2048; ++i) {
        text.push_back('e');
        text.push_back(0x301);
    }
    return text;
}

void BM_PrintAscii(benchmark::State& state) { printCodepoints(state, asciiText()); }
BENCHMARK(BM_PrintAscii);
void BM_PrintSliceAscii(benchmark::State& state) { printSlice(state, asciiText()); }
BENCHMARK(BM_PrintSliceAscii);

void BM_PrintWide(benchmark::State& state) { printCodepoints(state, wideText()); }
BENCHMARK(BM_PrintWide);
void BM_PrintSliceWide(benchmark::State& state) { printSlice(state, wideText()); }
BENCHMARK(BM_PrintSliceWide);

void BM_PrintCombining(benchmark::State& state) { printCodepoints(state, combiningText()); }
BENCHMARK(BM_PrintCombining);
void BM_PrintSliceCombining(benchmark::State& state) { printSlice(state, combiningText()); }
BENCHMARK(BM_PrintSliceCombining);

// Lines of text as programs write them, each followed by CR LF (the stream executes those
// between two slices).
using Lines = std::vector<std::vector<std::uint32_t>>;

Lines asciiLines() {
    Lines lines;
    for (int y = 0; y < 256; ++y) {
        std::vector<std::uint32_t> line;
        // Lengths run from 20 to 79 (y = 2 gives 20 + 74 % 60 = 34), so no line reaches the 80th
        // column and wraps.
        const int length = 20 + (y * 37) % 60;
        // Every seventh character is a space; the rest cycle through the 94 printable characters
        // from '!' to '~'.
        for (int x = 0; x < length; ++x) line.push_back(x % 7 == 6 ? ' ' : static_cast<std::uint32_t>('!' + (x * 13 + y) % 94));
        lines.push_back(std::move(line));
    }
    return lines;
}

Lines cjkLines() {
    Lines lines;
    for (int y = 0; y < 256; ++y) {
        std::vector<std::uint32_t> line;
        // 10 to 39 wide characters, that is 20 to 78 cells, which also stays inside 80 columns.
        const int length = 10 + (y * 17) % 30;
        for (int x = 0; x < length; ++x) line.push_back(static_cast<std::uint32_t>(0x4E00 + (x * 31 + y) % 2000));
        lines.push_back(std::move(line));
    }
    return lines;
}

// ASCII words with Latin-1, Greek, CJK, combining accents and emoji (ZWJ sequences, VS16).
Lines mixedLines() {
    // Every piece is exactly four code points, so lines are built by whole pieces with no length
    // bookkeeping.
    static constexpr std::uint32_t kPieces[][4] = {
        {'w', 'o', 'r', 'd'}, {' ', 0xE9, 't', 0xE9}, {0x3B1, 0x3B2, 0x3B3, ' '}, {0x4E2D, 0x6587, ' ', 'x'},
        {'e', 0x301, ' ', 'a'}, {0x1F468, 0x200D, 0x1F469, ' '}, {0x2764, 0xFE0F, ' ', '-'}, {'t', 'e', 'x', 't'},
    };
    Lines lines;
    for (int y = 0; y < 256; ++y) {
        std::vector<std::uint32_t> line;
        // 4 + y % 12 gives 4 to 15 pieces (16 to 60 code points), and (piece * 5 + y) % 8 varies
        // the order from line to line.
        for (int piece = 0; piece < 4 + y % 12; ++piece)
            for (std::uint32_t cp : kPieces[(piece * 5 + y) % std::size(kPieces)]) line.push_back(cp);
        lines.push_back(std::move(line));
    }
    return lines;
}

void printLines(benchmark::State& state, const Lines& lines, bool slices, bool graphemes) {
    auto terminal = makeTerminal();
    // Set from the benchmark argument before timing, so both settings run the same lines.
    terminal->modes.set(vessa::mode::graphemeCluster, graphemes);
    std::int64_t codepoints = 0;
    // Counted once, outside the timed loop. The CR and LF steps are not included in the item
    // count.
    for (const auto& line : lines) codepoints += static_cast<std::int64_t>(line.size());
    for (auto _ : state) {
        for (const auto& line : lines) {
            if (slices) {
                benchmark::DoNotOptimize(terminal->printSlice(line));
            } else {
                for (std::uint32_t cp : line) benchmark::DoNotOptimize(terminal->print(cp));
            }
            // carriageReturn then index stand in for CR LF: back to column 0, then down one row,
            // which scrolls into the scrollback once the cursor sits on the bottom row.
            terminal->carriageReturn();
            benchmark::DoNotOptimize(terminal->index());
        }
    }
    state.SetItemsProcessed(state.iterations() * codepoints);
}

void BM_PrintAsciiLines(benchmark::State& state) { printLines(state, asciiLines(), false, false); }
BENCHMARK(BM_PrintAsciiLines);
void BM_PrintSliceAsciiLines(benchmark::State& state) { printLines(state, asciiLines(), true, false); }
BENCHMARK(BM_PrintSliceAsciiLines);

void BM_PrintCjkLines(benchmark::State& state) { printLines(state, cjkLines(), false, false); }
BENCHMARK(BM_PrintCjkLines);
void BM_PrintSliceCjkLines(benchmark::State& state) { printLines(state, cjkLines(), true, false); }
BENCHMARK(BM_PrintSliceCjkLines);

// Arguments: grapheme clustering (mode 2027) off or on.
void BM_PrintMixedLines(benchmark::State& state) { printLines(state, mixedLines(), false, state.range(0) != 0); }
// Arg 0 runs with grapheme clustering off and Arg 1 with it on; the sliced variant below takes the
// same two.
BENCHMARK(BM_PrintMixedLines)->Arg(0)->Arg(1);
void BM_PrintSliceMixedLines(benchmark::State& state) { printLines(state, mixedLines(), true, state.range(0) != 0); }
BENCHMARK(BM_PrintSliceMixedLines)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
