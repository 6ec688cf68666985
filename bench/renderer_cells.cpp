// The CPU half of a frame at 200 x 50: RenderState::update + expandStyleRuns + rebuildCells, with warm
// glyph and shaping caches, on the embedded faces at 13 pt / 96 dpi.
//   renderer_cells            generated coloured text
//   renderer_cells FILE       FILE's bytes as terminal output, 50 lines per screen
// Three cases: every row changed, nothing changed, one row changed. Google Benchmark flags follow the file.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "font/grid/shared_grid_set.h"
#include "font/shaper/shaper.h"
#include "raster/allocator.h"
#include "renderer/cell_rebuild.h"
#include "renderer/renderer_derived_config.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "terminal/terminal_state.h"
#include "terminal_screens.h"

namespace {

using namespace vessa;

constexpr std::uint16_t kCols = 200;
constexpr std::uint16_t kRows = 50;
// Screens cycled through: few enough that every one is in the caches after the first pass.
constexpr std::size_t kMaxScreens = 8;

// A terminal, its render state and the cell rebuild over a real grid.
class Frame {
public:
    bool init() {
        TerminalOptions options;
        options.cols = kCols;
        options.rows = kRows;
        auto made = TerminalState::init(PageMemory::system(), options);
        auto acquired = grids_.acquire(font::GridFontConfig{}, font::DesiredSize{13.0f, 96, 96});
        auto shaper = font::Shaper::init({});
        if (!made || !acquired || !shaper) return false;
        terminal_ = std::move(*made);
        terminal_->colors.background.defaultValue = Rgb{0x10, 0x10, 0x10};
        terminal_->colors.foreground.defaultValue = Rgb{0xE0, 0xE0, 0xE0};
        terminal_->colors.palette = Palette::defaultColors();
        key_ = acquired->key;
        shaper_.emplace(std::move(*shaper));
        stream_.emplace(TerminalStreamHandler(*terminal_));
        rebuild_.builder.grid = acquired->grid;
        rebuild_.builder.allocator = &raster::heapAllocator();
        rebuild_.builder.metrics = acquired->grid->metrics;
        rebuild_.shaper = &*shaper_;
        rebuild_.config = &config_;
        return true;
    }
    ~Frame() {
        stream_.reset();
        if (key_ != nullptr) grids_.release(*key_);
    }

    void feed(std::string_view bytes) { stream_->nextSlice(bytes); }
    // One frame's CPU half; false when a step failed.
    bool draw() {
        if (!state_.update(*terminal_)) return false;
        state_.expandStyleRuns();
        if (!rebuild_.rebuildCells(state_, input_, CursorGlyphStyle::Block, true, links_)) return false;
        state_.dirty = RenderState::Dirty::None;
        shaper_->endFrame();
        return true;
    }

private:
    font::SharedGridSet grids_;
    const font::SharedGridKey* key_ = nullptr;
    std::unique_ptr<TerminalState> terminal_;
    std::optional<font::Shaper> shaper_;
    std::optional<Stream<TerminalStreamHandler>> stream_;
    RendererDerivedConfig config_;
    CellRebuild rebuild_;
    RenderState state_;
    FrameInput input_;
    LinkCellSet links_;
};

enum class Change { EveryRow, Nothing, OneRow };

void frameBenchmark(benchmark::State& state, const std::vector<std::string>& screens, Change change) {
    Frame frame;
    if (!frame.init()) {
        state.SkipWithError("no terminal, grid or shaper");
        return;
    }
    // Warm the glyph and shaping caches with every screen.
    for (const std::string& screen : screens) {
        frame.feed(screen);
        if (!frame.draw()) {
            state.SkipWithError("frame failed");
            return;
        }
    }
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        switch (change) {
        case Change::EveryRow: frame.feed(screens[next++ % screens.size()]); break;
        case Change::Nothing: break;
        case Change::OneRow: frame.feed(next++ % 2 == 0 ? "\x1b[25;1Hx" : "\x1b[25;1Hy"); break;
        }
        state.ResumeTiming();
        if (!frame.draw()) {
            state.SkipWithError("frame failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    const std::optional<std::string> text = bench::outputArgument(argc, argv, args);
    if (!text) return 1;
    const std::vector<std::string> screens = bench::outputScreens(*text, kRows, kMaxScreens);
    const std::pair<const char*, Change> cases[] = {
        {"Frame/every_row_changed", Change::EveryRow},
        {"Frame/nothing_changed", Change::Nothing},
        {"Frame/one_row_changed", Change::OneRow},
    };
    for (const auto& [name, change] : cases) {
        benchmark::RegisterBenchmark(name, frameBenchmark, screens, change)->Unit(benchmark::kMicrosecond);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
