// Starting the program on a virtual X server of its own: the time from the process's start to its window
// being mapped (counter "mapped_ms"), and to the first frame of the first pane that shows bash's prompt (the
// benchmark's time). Ten starts, each with a fresh home and configuration; the median is the number to read.
// Run from the release build: window_startup [Google Benchmark's options].
#include <benchmark/benchmark.h>

#include <poll.h>
#include <xcb/xcb.h>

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

namespace {

using Clock = std::chrono::steady_clock;
using wendlow::testing::BackgroundProgram;
using wendlow::testing::TempDir;
using wendlow::testing::XvfbDisplay;

constexpr std::uint32_t kTabBar = 0x293238;
constexpr auto kGiveUp = std::chrono::seconds(30);

// The root window's view of the display: map notifications of top-level windows, and pixels read back.
class Screen {
public:
    explicit Screen(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    ~Screen() { xcb_disconnect(connection_); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool usable() const { return root_ != 0; }

    // The next top-level window that is mapped (there is no window manager: every one is a root child),
    // waiting until `deadline`.
    std::optional<xcb_window_t> next_mapped(Clock::time_point deadline) {
        pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                std::optional<xcb_window_t> mapped;
                if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                    const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                    if (map->override_redirect == 0) mapped = map->window;
                }
                std::free(event);
                if (mapped) return mapped;
            }
            ::poll(&descriptor, 1, 5);
        }
        return std::nullopt;
    }

    // The window's top-left corner on the screen.
    std::optional<std::pair<int, int>> origin(xcb_window_t window) {
        auto* reply = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
        if (reply == nullptr) return std::nullopt;
        const std::pair<int, int> at{reply->dst_x, reply->dst_y};
        std::free(reply);
        return at;
    }

    // A rectangle of the screen as 0xRRGGBB values, row by row; empty when it cannot be read.
    std::vector<std::uint32_t> pixels(int x, int y, int width, int height) {
        auto* reply = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), ~0u),
            nullptr);
        std::vector<std::uint32_t> found;
        if (reply == nullptr) return found;
        // A 24-bit screen keeps 32 bits a pixel: blue, green, red, unused.
        const auto* words = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply));
        const int count = xcb_get_image_data_length(reply) / 4;
        if (count == width * height) found.assign(words, words + count);
        for (auto& word : found) word &= 0xffffff;
        std::free(reply);
        return found;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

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
