// The CPU half of a frame at 200 x 50: RenderState::update + expandStyleRuns + rebuildCells, with warm
// glyph and shaping caches, on the embedded faces at 13 pt / 96 dpi.
//   renderer_cells            generated coloured text
//   renderer_cells FILE       FILE's bytes as terminal output, 50 lines per screen
// Three cases: every row changed, nothing changed, one row changed. Google Benchmark flags follow the file.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "font/grid/shared_grid_set.h"
#include "font/shaper/shaper.h"
#include "raster/allocator.h"
#include "renderer/cell_rebuild.h"
#include "renderer/renderer_derived_config.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "terminal/terminal_state.h"
#include "file_argument.h"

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

// Screens of output, each drawn from the top-left of a cleared screen.
std::vector<std::string> screensOf(const std::string& text) {
    std::vector<std::string> screens;
    std::size_t at = 0;
    while (at < text.size() && screens.size() < kMaxScreens) {
        std::string screen = "\x1b[m\x1b[H\x1b[2J";
        for (std::uint16_t line = 0; line < kRows - 1 && at < text.size(); ++line) {
            std::size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            screen.append(text, at, end - at);
            at = end;
        }
        screens.push_back(std::move(screen));
    }
    if (screens.size() == 1) screens.push_back(screens.front() + " ");
    return screens;
}

std::string generatedText() {
    std::string text;
    const char* words[] = {"render", "state", "cells", "glyph", "shaping", "cache", "frame", "row"};
    for (int line = 0; line < 400; ++line) {
        for (int column = 0; column < 24; ++column) {
            text += fmt::format("\x1b[{}m{}\x1b[m ", 31 + (line + column) % 7, words[(line * 3 + column) % 8]);
        }
        text += "\r\n";
    }
    return text;
}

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
    auto [file, args] = wendlow::bench::split_file_argument(argc, argv);
    std::string text;
    if (file != nullptr) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "renderer_cells: cannot read %s\n", file);
            return 1;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        text = generatedText();
    }
    const std::vector<std::string> screens = screensOf(text);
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
