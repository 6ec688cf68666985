// Starting the program on a virtual X server of its own: the time from the process's start to its window
// being mapped (counter "mapped_ms"), and to the first frame of the first pane that shows bash's prompt (the
// benchmark's time). Ten starts, each with a fresh home and configuration; the median is the number to read.
// Run from the release build: window_startup [Google Benchmark's options].
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/xvfb_display.h"
#include "x_screen.h"

namespace {

using Clock = std::chrono::steady_clock;
using wendlow::test_support::BackgroundProgram;
using wendlow::test_support::TempDir;
using wendlow::test_support::XvfbDisplay;
using wendlow::bench::Screen;

constexpr std::uint32_t kTabBar = 0x293238;
constexpr auto kGiveUp = std::chrono::seconds(30);

// Whether the first pane shows its prompt: below the tab bar (found by its colour in a column at the
// window's left), the top-left of the pane body holds text, which takes several colours where a blank
// terminal and its cursor have few, on the terminal's black background (the pane's "Starting terminal…"
// is text on the window's colour).
bool shows_prompt(Screen& screen, std::pair<int, int> window) {
    const auto column = screen.pixels(window.first + 40, window.second, 1, 80);
    int bar = -1;
    for (int y = 0; y < static_cast<int>(column.size()); ++y) {
        if (column[static_cast<std::size_t>(y)] == kTabBar) {
            bar = y;
            break;
        }
    }
    if (bar < 0) return false;
    // The pane area starts right of the 214-point sidebar, 39 points below the bar's top.
    const auto body = screen.pixels(window.first + 214 + 12, window.second + bar + 39 + 6, 260, 30);
    const auto black = std::count(body.begin(), body.end(), 0u);
    return std::set<std::uint32_t>(body.begin(), body.end()).size() >= 4 && black * 5 >= std::ssize(body);
}

void window_startup(benchmark::State& state) {
    XvfbDisplay display;
    if (display.name().empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    for (auto _ : state) {
        TempDir dir;
        std::filesystem::create_directories(dir.path() / "home");
        std::filesystem::create_directories(dir.path() / "runtime");
        std::filesystem::permissions(dir.path() / "runtime", std::filesystem::perms::owner_all);
        Screen screen(display.name());
        if (!screen.usable()) {
            state.SkipWithError("cannot reach the X server");
            return;
        }
        const auto started = Clock::now();
        BackgroundProgram program({WENDLOW_EXECUTABLE, "--backend", "shell"},
                                  {{"DISPLAY", display.name()},
                                   {"HOME", (dir.path() / "home").string()},
                                   {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                   {"XDG_RUNTIME_DIR", (dir.path() / "runtime").string()},
                                   {"QT_QPA_PLATFORM", ""},
                                   {"WAYLAND_DISPLAY", ""},
                                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()},
                                   {"SHELL", "/bin/bash"}});
        const auto window = screen.next_mapped(started + kGiveUp);
        const auto mapped = Clock::now();
        const auto origin = window ? screen.origin(*window) : std::nullopt;
        if (!origin) {
            state.SkipWithError("no window was mapped");
            return;
        }
        while (!shows_prompt(screen, *origin)) {
            if (Clock::now() - started > kGiveUp) {
                state.SkipWithError("no prompt was shown");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto shown = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(shown - started).count());
        state.counters["mapped_ms"] = std::chrono::duration<double, std::milli>(mapped - started).count();
    }
}
BENCHMARK(window_startup)->Iterations(1)->Repetitions(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
