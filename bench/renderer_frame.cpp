// Whole frames of a headless renderer on the EGL device (llvmpipe without a GPU), embedded faces at
// 13 pt / 96 dpi:
//   renderer_frame            generated coloured text
//   renderer_frame FILE       FILE's bytes as terminal output, 50 lines per screen
// UpdateFrame: the CPU half at 200 x 50, every row changed or one cell changed. DrawFrame: a synchronous
// draw of a 1920 x 1080 layer after a one-cell change or a cursor blink, with the bytes the last one
// uploaded as counters. Run it on
// one core (taskset -c N); Google Benchmark flags follow the file.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "font/grid/shared_grid.h"
#include "font/grid/shared_grid_set.h"
#include "renderer/headless_renderer.h"
#include "terminal_screens.h"

namespace {

using namespace vessa;

// Terminal size for UpdateFrame; kRows is also the number of lines per screen handed to
// bench::outputScreens in main.
constexpr std::uint16_t kCols = 200;
constexpr std::uint16_t kRows = 50;
// Limit on the number of screens passed to bench::outputScreens; each benchmark feeds every
// returned screen before it starts timing.
constexpr std::size_t kMaxScreens = 8;

// The process's grid for the default fonts.
class BenchGrid {
public:
    // Acquires a grid at 13 pt and 96 x 96 dpi from this object's own set; when acquisition fails,
    // grid_ and key_ stay null, and each benchmark tests get() before it builds a renderer.
    BenchGrid() {
        auto acquired = grids_.acquire(font::GridFontConfig{}, font::DesiredSize{13.0f, 96, 96});
        if (acquired) {
            grid_ = acquired->grid;
            key_ = acquired->key;
        }
    }
    // Releases only a key that was acquired; the body runs before the member grids_ is destroyed,
    // so the set still exists when the release reaches it.
    ~BenchGrid() {
        if (key_ != nullptr) grids_.release(*key_);
    }
    font::SharedGrid* get() const { return grid_; }

private:
    font::SharedGridSet grids_;
    font::SharedGrid* grid_ = nullptr;
    // Non-null exactly when the constructor's acquire succeeded; the destructor needs it to hand
    // the grid back.
    const font::SharedGridKey* key_ = nullptr;
};

// Turns a failed create into nullptr so callers test a single pointer; the error value itself is
// dropped.
std::unique_ptr<HeadlessRenderer> makeRenderer(font::SharedGrid* grid, std::uint16_t cols, std::uint16_t rows) {
    HeadlessRendererOptions options;
    options.cols = cols;
    options.rows = rows;
    options.grid = grid;
    auto made = HeadlessRenderer::create(std::move(options));
    return made ? std::move(*made) : nullptr;
}

// EveryRow feeds a whole prepared screen per iteration; OneCell rewrites a single cell.
enum class Change { EveryRow, OneCell };

void updateBenchmark(benchmark::State& state, const std::vector<std::string>& screens, Change change) {
    BenchGrid grid;
    // No renderer is attempted without a grid, so both failures end in the same skip message.
    auto headless = grid.get() != nullptr ? makeRenderer(grid.get(), kCols, kRows) : nullptr;
    if (!headless) {
        state.SkipWithError("no grid or renderer");
        return;
    }
    // Every screen is fed and updated once before timing, so no screen's first appearance is
    // measured, and a failed update skips the benchmark instead of timing a broken renderer.
    for (const std::string& screen : screens) {
        headless->feed(screen);
        if (!headless->update()) {
            state.SkipWithError("update failed");
            return;
        }
    }
    std::size_t next = 0;
    for (auto _ : state) {
        // Feeding, which includes parsing the bytes, is paused out; only update() is timed.
        state.PauseTiming();
        if (change == Change::EveryRow) {
            // Cycles through the screens: with 3 screens the iterations feed screens 0, 1, 2, 0, 1
            // and so on.
            headless->feed(screens[next++ % screens.size()]);
        } else {
            // Moves the cursor to row 25, column 100 and writes one character, alternating x and y
            // so that every iteration really changes that cell; the same character each time would
            // leave the cell as it was.
            headless->feed(next++ % 2 == 0 ? "\x1b[25;100Hx" : "\x1b[25;100Hy");
        }
        state.ResumeTiming();
        if (!headless->update()) {
            state.SkipWithError("update failed");
            return;
        }
    }
    // One item per iteration, so items per second reads as updates per second.
    state.SetItemsProcessed(state.iterations());
}

enum class Drawn { OneCell, Blink };

void drawBenchmark(benchmark::State& state, const std::vector<std::string>& screens, Drawn drawn) {
    BenchGrid grid;
    if (grid.get() == nullptr) {
        state.SkipWithError("no grid");
        return;
    }
    const std::uint32_t width = 1920;
    const std::uint32_t height = 1080;
    // The layer is cut into whole cells: with a 10 x 20 pixel cell, 1920 / 10 = 192 columns and
    // 1080 / 20 = 54 rows, and a partial cell at the edge is dropped.
    const auto cols = static_cast<std::uint16_t>(width / grid.get()->metrics.cell_width);
    const auto rows = static_cast<std::uint16_t>(height / grid.get()->metrics.cell_height);
    auto headless = makeRenderer(grid.get(), cols, rows);
    if (!headless) {
        state.SkipWithError("no renderer");
        return;
    }
    headless->layer().setBounds({static_cast<double>(width), static_cast<double>(height)});
    // Every slot drawn once with every glyph of the screens, so atlases are uploaded before timing.
    for (int round = 0; round < 2; ++round) {
        for (const std::string& screen : screens) {
            headless->feed(screen);
            // A failed frame during these rounds skips the benchmark before any iteration runs.
            if (!headless->frame()) {
                state.SkipWithError("frame failed");
                return;
            }
        }
    }
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bool updated = false;
        // OneCell writes x or y at row 10, column 10, alternating for the same reason as in
        // updateBenchmark; Blink feeds nothing and only alternates the flag handed to update(),
        // true on even iterations.
        if (drawn == Drawn::OneCell) {
            headless->feed(next++ % 2 == 0 ? "\x1b[10;10Hx" : "\x1b[10;10Hy");
            updated = headless->update().has_value();
        } else {
            updated = headless->update(next++ % 2 == 0).has_value();
        }
        // The update stays paused out, so DrawFrame times draw(true) alone.
        state.ResumeTiming();
        // Short-circuits: draw() is not called when the update failed.
        if (!updated || !headless->draw(true)) {
            state.SkipWithError("frame failed");
            return;
        }
    }
    // lastUpload holds what the final draw uploaded, not a sum over iterations; the counters are
    // set without flags, so the report shows these byte counts as they are.
    const Renderer::UploadedBytes& bytes = headless->renderer().lastUpload;
    state.counters["uniforms_bytes"] = static_cast<double>(bytes.uniforms);
    state.counters["colors_bytes"] = static_cast<double>(bytes.colors);
    state.counters["glyphs_bytes"] = static_cast<double>(bytes.glyphs);
    state.counters["atlases_bytes"] = static_cast<double>(bytes.atlases);
    state.counters["images_bytes"] = static_cast<double>(bytes.images);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    // bench::outputArgument returns the text to show and leaves in args the arguments meant for
    // Google Benchmark; without text, main exits with 1 before registering anything.
    const std::optional<std::string> text = bench::outputArgument(argc, argv, args);
    if (!text) return 1;
    // Splits the text into screens of kRows lines, at most kMaxScreens of them, and all four
    // benchmarks share the result.
    const std::vector<std::string> screens = bench::outputScreens(*text, kRows, kMaxScreens);
    benchmark::RegisterBenchmark("UpdateFrame/every_row_changed", updateBenchmark, screens, Change::EveryRow)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("UpdateFrame/one_cell_changed", updateBenchmark, screens, Change::OneCell)
        ->Unit(benchmark::kMicrosecond);
    // Each of the five repetitions calls drawBenchmark anew, so the grid, renderer and warm-up
    // rounds are rebuilt every time; only the aggregates across the five runs are reported.
    benchmark::RegisterBenchmark("DrawFrame/1920x1080_one_cell_changed", drawBenchmark, screens, Drawn::OneCell)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("DrawFrame/1920x1080_cursor_blink", drawBenchmark, screens, Drawn::Blink)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    int count = static_cast<int>(args.size());
    // Initialize removes the flags it recognises from args and lowers count to match.
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
