// Opening a dialog over four 1920×1080 terminals: four frozen frames are taken and kept while it is open.
// Reports the time of one open and close, and the bytes the frozen frames hold (open_overlay --help for
// Google Benchmark's options).
#include <benchmark/benchmark.h>

#include "support/workspace_view_fixture.h"

namespace {

using namespace wendlow;

// One tab of four panes (3, 4, 5, 6) in a 2 × 2 grid, each with a terminal showing a full HD frame.
struct FourPanes {
    wendlow::test_support::FakeTerminalFactory fakes;
    std::unique_ptr<app::WorkspaceGroupView> view;

    FourPanes() : view(wendlow::test_support::scripted_view(fakes)) {
        model::WorkspaceGroup group;
        using model::PaneTree;
        auto column = [](std::uint64_t split, std::uint64_t top, std::uint64_t bottom) {
            return PaneTree::split_of(split, model::Axis::Vertical, 0.5f, PaneTree::leaf(top), PaneTree::leaf(bottom));
        };
        group.workspaces.push_back(
            {1, "W", {{2, std::nullopt, PaneTree::split_of(7, model::Axis::Horizontal, 0.5f, column(8, 3, 4), column(9, 5, 6)), 3, false}},
             0});
        group.panes = {{3, "/"}, {4, "/"}, {5, "/"}, {6, "/"}};
        group.next_id = 10;
        view->model = std::move(group);
        view->sync();
        app::TerminalFrame frame{std::vector<std::uint8_t>(1920u * 1080u * 4u, 0x40), 1920, 1080};
        for (auto& state : fakes.terminals) state->frame = frame;
    }
};

void open_overlay(benchmark::State& state) {
    FourPanes window;
    std::size_t held = 0;
    for (auto _ : state) {
        window.view->open_overlay(app::overlay::Shortcuts{});
        held = 0;
        for (const auto& [pane, image] : window.view->frozen_frames) held += static_cast<std::size_t>(image.sizeInBytes());
        window.view->dismiss();
    }
    state.counters["frozen_bytes"] = static_cast<double>(held);
    state.counters["frames"] = 4;
}
BENCHMARK(open_overlay)->Unit(benchmark::kMillisecond);

}  // namespace
