#pragma once
// The root window of a display as benchmarks under Xvfb see it: top-level windows being mapped, where a
// window is, and the pixels on the screen.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wendlow::bench {

// The root window's view of the display: map notifications of top-level windows, and pixels read back.
class Screen {
public:
    using Clock = std::chrono::steady_clock;

    explicit Screen(const std::string& display);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool usable() const { return root_ != 0; }

    // The next top-level window that is mapped (there is no window manager: every one is a root child),
    // waiting until `deadline`.
    std::optional<xcb_window_t> next_mapped(Clock::time_point deadline);
    // The window's top-left corner on the screen.
    std::optional<std::pair<int, int>> origin(xcb_window_t window);
    // The window's width and height.
    std::optional<std::pair<int, int>> size(xcb_window_t window);
    // A rectangle of the screen as 0xRRGGBB values, row by row; empty when it cannot be read.
    std::vector<std::uint32_t> pixels(int x, int y, int width, int height);

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

}  // namespace wendlow::bench
