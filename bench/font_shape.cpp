// Cutting rows into runs and shaping them, as the renderer does for every rebuilt row, on the embedded faces
// at 13 pt / 96 dpi.
//   font_shape            a 200-column ASCII row (with the allocations of the steady state counted)
//   font_shape FILE       every line of FILE as a row, one cell per code point
// Google Benchmark flags follow the file (--benchmark_filter=..., --benchmark_min_time=...).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "font/grid/shared_grid_set.h"
#include "font/shaper/run_iterator.h"
#include "font/shaper/shaper.h"
#include "simd/utf8_reference.h"
#include "support/allocation_counter.h"
#include "file_argument.h"

namespace {

using namespace vessa;
using namespace vessa::font;

const DesiredSize kSize{13.0f, 96, 96};

struct TextRow {
    std::vector<Cell> cells;
    std::vector<std::span<const std::uint32_t>> graphemes;
    std::vector<Style> styles;
};

TextRow rowOf(std::span<const std::uint32_t> codepoints) {
    TextRow row;
    for (std::uint32_t codepoint : codepoints) row.cells.push_back(Cell::ofCodepoint(codepoint));
    row.graphemes.resize(row.cells.size());
    row.styles.resize(row.cells.size());
    return row;
}

// Every line of the text as code points; bytes that are not UTF-8 become U+FFFD, controls are dropped.
std::vector<std::vector<std::uint32_t>> linesOf(const std::string& text) {
    std::vector<std::vector<std::uint32_t>> lines(1);
    std::vector<std::uint32_t> decoded(text.size() + 1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t count = 0;
        const std::size_t used = decodeUtf8UntilControlSeqReference(bytes + at, text.size() - at, decoded.data(), &count);
        for (std::size_t k = 0; k < count; ++k) {
            if (decoded[k] == '\n') lines.emplace_back();
            else if (decoded[k] >= 0x20 && decoded[k] != 0x7F) lines.back().push_back(decoded[k]);
        }
        at += used == 0 ? 1 : used;  // an escape byte stops the decoder; it is not text
    }
    return lines;
}

// Runs and shapes every row once; returns the glyphs shaped.
std::int64_t shapeRows(Shaper& shaper, SharedGrid& grid, std::vector<TextRow>& rows, benchmark::State& state) {
    std::int64_t glyphs = 0;
    for (TextRow& row : rows) {
        RunIterator it(shaper, grid, row.cells, row.graphemes, row.styles);
        while (true) {
            auto run = it.next();
            if (!run) {
                state.SkipWithError("run iterator failed");
                return glyphs;
            }
            if (!*run) break;
            auto cells = shaper.shape(grid, (*run)->font_index);
            if (!cells) {
                state.SkipWithError("shaping failed");
                return glyphs;
            }
            glyphs += static_cast<std::int64_t>(cells->size());
            benchmark::DoNotOptimize(cells->data());
        }
    }
    shaper.endFrame();
    return glyphs;
}

void shapeBenchmark(benchmark::State& state, std::vector<TextRow> rows) {
    SharedGridSet set;
    auto acquired = set.acquire(GridFontConfig{}, kSize);
    auto shaper = Shaper::init({});
    if (!acquired || !shaper) {
        state.SkipWithError("no grid or shaper");
        return;
    }
    SharedGrid& grid = *acquired->grid;
    // The first pass resolves faces and grows the buffers; what is measured is the steady state.
    shapeRows(*shaper, grid, rows, state);
    wendlow::test_support::start_counting_allocations();
    std::int64_t glyphs = 0;
    for (auto _ : state) glyphs += shapeRows(*shaper, grid, rows, state);
    const long allocations = wendlow::test_support::stop_counting_allocations();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
    state.counters["glyphs_per_pass"] =
        state.iterations() == 0 ? 0.0 : static_cast<double>(glyphs) / static_cast<double>(state.iterations());
    state.counters["allocations_per_pass"] =
        state.iterations() == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(state.iterations());
    set.release(*acquired->key);
}

std::vector<TextRow> asciiRow() {
    std::vector<std::uint32_t> text;
    const std::string sample = "for (int i = 0; i < count; ++i) total += values[i] * 2; // sum -> twice ";
    while (text.size() < 200) text.push_back(static_cast<unsigned char>(sample[text.size() % sample.size()]));
    return {rowOf(text)};
}

}  // namespace

int main(int argc, char** argv) {
    auto [file, args] = wendlow::bench::split_file_argument(argc, argv);
    benchmark::RegisterBenchmark("RunIteratorAndShape/ascii_200", shapeBenchmark, asciiRow())->Unit(benchmark::kMicrosecond);
    if (file != nullptr) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "font_shape: cannot read %s\n", file);
            return 1;
        }
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto lines = linesOf(text);
        std::vector<TextRow> rows;
        for (const auto& line : lines) rows.push_back(rowOf(line));
        benchmark::RegisterBenchmark("RunIteratorAndShape/file", shapeBenchmark, std::move(rows))
            ->Unit(benchmark::kMillisecond);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
