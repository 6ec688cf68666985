// The memory of one workspace window of 10 tabs with 4 bash panes each (default scrollback), made with the
// window's own commands on a virtual X server: the process's peak resident size once every pane has
// presented a frame ("peak_rss_mb"; the target is under 300 MB), and the growth over the process before the
// window opened, shared out per pane ("per_pane_mb"). The benchmark's time is how long the 40 panes took
// to show their first frames. Run from the release build: window_memory [Google Benchmark's options];
// WINDOW_MEMORY_TABS=2 gives a smaller window for quick comparisons; WINDOW_MEMORY_SMAPS=FILE keeps a copy of
// /proc/self/smaps taken once every pane is shown.
#include <benchmark/benchmark.h>

#include "peak_resident.h"

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/embedded_terminal.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"
#include "tavo/vessa_shim.h"
#include "windows/open_workspace.h"

namespace {

using namespace wendlow;
using Clock = std::chrono::steady_clock;
namespace command = commands::shortcut_command;

// Ten tabs unless WINDOW_MEMORY_TABS names another count.
std::size_t tab_count() {
    const char* text = std::getenv("WINDOW_MEMORY_TABS");
    const long tabs = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return tabs > 0 ? static_cast<std::size_t>(tabs) : 10;
}
constexpr auto kGiveUp = std::chrono::seconds(120);

// Runs the event loop until every pane of the active tab has a terminal that presented a frame.
bool active_tab_presented(app::WorkspaceGroupView& view, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const auto& workspace = view.model.workspaces[view.model.active_workspace_index];
        const auto panes = workspace.tabs[workspace.active_tab_index].tree.panes();
        bool all = true;
        for (const std::uint64_t pane : panes) {
            const auto terminal = view.terminals.find(pane);
            if (terminal == view.terminals.end() || !terminal->second->snapshot_frame()) {
                all = false;
                break;
            }
        }
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void window_memory(benchmark::State& state) {
    for (auto _ : state) {
        const double before = peakResidentMiB();
        const auto started = Clock::now();
        auto opened = windows::open_workspace(backend::ShellConfig{}, false,
                                              windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Shell),
                                              [] {
                                                  auto environment = app::ViewEnvironment::from_process();
                                                  environment.terminal_factory = app::embedded_terminal_factory();
                                                  return environment;
                                              }());
        if (!opened) {
            state.SkipWithError(opened.error().c_str());
            return;
        }
        app::WorkspaceGroupView& view = *(*opened)->view();
        const auto deadline = started + kGiveUp;
        // Each tab: the first pane split beside, then each half split below (4 panes); then the next tab.
        for (std::size_t tab = 0, tabs = tab_count(); tab < tabs; ++tab) {
            if (tab > 0) view.command(command::NewTab{});
            view.command(command::Split{model::Axis::Horizontal});
            view.command(command::Split{model::Axis::Vertical});
            view.command(command::FocusNeighbor{model::NeighborDirection::Left});
            view.command(command::Split{model::Axis::Vertical});
            if (!active_tab_presented(view, deadline)) {
                state.SkipWithError("a pane presented no frame");
                return;
            }
        }
        std::size_t panes = 0;
        for (const auto& tab : view.model.workspaces[view.model.active_workspace_index].tabs) {
            panes += tab.tree.panes().size();
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        const double peak = peakResidentMiB();
        state.counters["panes"] = static_cast<double>(panes);
        state.counters["peak_rss_mb"] = peak;
        state.counters["per_pane_mb"] = (peak - before) / static_cast<double>(panes);
        // WINDOW_MEMORY_SMAPS=FILE keeps the process's mappings as they are with every pane shown.
        if (const char* smaps = std::getenv("WINDOW_MEMORY_SMAPS"); smaps != nullptr) {
            // Read as a stream: the file's size is 0 to stat.
            std::ifstream in("/proc/self/smaps");
            std::ofstream(smaps) << in.rdbuf();
        }
        (*opened)->remove();
        QCoreApplication::sendPostedEvents();
    }
}
BENCHMARK(window_memory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// A private X server, home and configuration; the terminal library starts before Qt's threads.
int main(int argc, char** argv) {
    test_support::XvfbDisplay display;
    if (display.name().empty()) return 1;
    test_support::TempDir dir;
    std::filesystem::create_directories(dir.path() / "home");
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("HOME", (dir.path() / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    ::setenv("SHELL", "/bin/bash", 1);
    ::setenv("VESSA_RESOURCES_DIR", WENDLOW_RESOURCES_DIR, 0);
    const std::string bus = "unix:path=" + (dir.path() / "no-bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    tavo_vessa_start_library();
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
