// The window poll: one poll of a window with 32 terminals and nothing new (the common case, four times a
// second per window), and the replacement of a 20 × 20 model as a server snapshot brings it.
#include <benchmark/benchmark.h>

#include "app/model_replacement.h"
#include "support/workspace_view_fixture.h"

namespace {

using namespace wendlow;
using model::PaneTree;

// `workspaces` workspaces of `tabs` tabs, each tab a split of two panes.
model::WorkspaceGroup grid(std::size_t workspaces, std::size_t tabs) {
    model::WorkspaceGroup group;
    std::uint64_t next = 1;
    for (std::size_t w = 0; w < workspaces; ++w) {
        model::Workspace workspace{next++, "W", {}, 0};
        for (std::size_t t = 0; t < tabs; ++t) {
            const std::uint64_t tab = next++, split = next++, first = next++, second = next++;
            workspace.tabs.push_back({tab, std::nullopt,
                                      PaneTree::split_of(split, model::Axis::Horizontal, 0.5f, PaneTree::leaf(first),
                                                         PaneTree::leaf(second)),
                                      second, false});
            group.panes.push_back({first, "/srv"});
            group.panes.push_back({second, "/srv"});
        }
        group.workspaces.push_back(std::move(workspace));
    }
    group.next_id = next;
    return group;
}

void poll_without_events(benchmark::State& state) {
    wendlow::test_support::FakeTerminalFactory fakes;
    app::ViewEnvironment environment;
    environment.config_dir = "/nonexistent";
    environment.warn = [](const std::string&) {};
    environment.terminal_factory = fakes.factory();
    app::WorkspaceGroupView view(backend::ShellConfig{}, false,
                                 windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Shell),
                                 std::move(environment));
    view.backend = std::make_unique<wendlow::test_support::ScriptedBackend>(false);
    view.model = grid(1, 16);
    for (const model::Pane& pane : view.model.panes) view.spawn_terminal(pane.id, {"/bin/sh", "/srv"});
    for (auto& terminal : fakes.terminals) {
        terminal->title = "shell";
        terminal->directory = "/srv";
    }
    view.poll_once();  // the titles are known from here on
    for (auto _ : state) view.poll_once();
    state.counters["terminals"] = static_cast<double>(view.terminals.size());
}
BENCHMARK(poll_without_events)->Unit(benchmark::kMicrosecond);

void replace_model(benchmark::State& state) {
    const model::WorkspaceGroup old_model = grid(20, 20);
    model::WorkspaceGroup snapshot = grid(20, 20);
    std::swap(snapshot.workspaces.front(), snapshot.workspaces.back());
    for (auto _ : state) {
        app::ReplacedModel replaced = app::replace_model(old_model, snapshot, std::nullopt, false);
        benchmark::DoNotOptimize(replaced);
    }
}
BENCHMARK(replace_model)->Unit(benchmark::kMicrosecond);

}  // namespace
