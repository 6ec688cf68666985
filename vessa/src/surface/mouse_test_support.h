#pragma once

// For the mouse tests: a threadless surface of 10 × 4 cells (or `cols` × `rows`) of 10 × 20 pixels, driven through the same entry
// points the C interface uses, with the soundness of its screen and pins checked after every step.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "screen/screen_invariants.h"
#include "surface/click_series.h"
#include "surface/surface_test_support.h"

namespace vessa::test_support {

struct MouseSurface : ThreadlessSurface {
    explicit MouseSurface(const std::function<void(Config&)>& configure = {}, std::uint16_t cols = 10,
                          std::uint16_t rows = 4)
        : ThreadlessSurface(configure, cols, rows) {
        surface.size = SurfaceSize{cols * 10u, rows * 20u, 10, 20, 0, 0, 0, 0};
        surface.config.click_repeat_interval_ns = 500'000'000;
        now = 1'000'000'000;
    }

    void setPwd(std::string_view path) {
        std::lock_guard lock(surface.terminalMutex);
        ASSERT_TRUE(surface.terminal->setPwd(path));
    }

    void feed(std::string_view bytes) {
        std::lock_guard lock(surface.terminalMutex);
        feedTerminal(*surface.terminal, bytes);
    }

    // The pointer to the middle-left of a cell, or to a pixel position.
    void moveToCell(std::uint16_t column, std::uint32_t row, std::uint16_t mods = 0, double inside = 3) {
        moveTo(column * 10.0 + inside, row * 20.0 + 10.0, mods);
    }
    void moveTo(double x, double y, std::uint16_t mods = 0) {
        EXPECT_TRUE(surface.mousePos(x, y, mods));
        expectSound();
    }
    bool button(MouseButtonState state, MouseButton which, std::uint16_t mods = 0) {
        auto consumed = surface.mouseButtonCallback(state, which, mods);
        EXPECT_TRUE(consumed.has_value());
        expectSound();
        return consumed.value_or(false);
    }
    bool press(MouseButton which = MouseButton::left, std::uint16_t mods = 0) {
        return button(MouseButtonState::pressed, which, mods);
    }
    bool release(MouseButton which = MouseButton::left, std::uint16_t mods = 0) {
        return button(MouseButtonState::released, which, mods);
    }
    // A press and release on a cell, `after` nanoseconds after the previous one.
    void clickCell(std::uint16_t column, std::uint32_t row, std::uint16_t mods = 0, std::int64_t after = 1'000'000) {
        now += after;
        moveToCell(column, row, mods);
        press(MouseButton::left, mods);
        release(MouseButton::left, mods);
    }

    // "x,y-x,y" of the selection's ends in the viewport ("R" after a rectangle), or "none".
    std::string selection() {
        std::lock_guard lock(surface.terminalMutex);
        Screen& screen = surface.terminal->screen();
        if (!screen.selection) return "none";
        const auto start = screen.pages().pointFromPin(PointTag::Viewport, screen.selection->start());
        const auto end = screen.pages().pointFromPin(PointTag::Viewport, screen.selection->end());
        if (!start || !end) return "outside";
        return fmt::format("{},{}-{},{}{}", start->x, start->y, end->x, end->y,
                           screen.selection->rectangle ? "R" : "");
    }

    // The bytes written to the pseudo-terminal and the selection-scroll switches ("<scroll on>", "<scroll off>"),
    // in order; the mailbox is empty afterwards.
    std::string written() {
        std::string text;
        for (const IoMessage& message : ioMessages()) {
            std::span<const std::byte> bytes;
            if (const auto* small = std::get_if<io_message::WriteSmall>(&message)) bytes = small->bytes();
            if (const auto* stable = std::get_if<io_message::WriteStable>(&message)) bytes = stable->data;
            if (const auto* owned = std::get_if<io_message::WriteAlloc>(&message)) bytes = owned->data.bytes();
            if (const auto* scroll = std::get_if<io_message::SelectionScroll>(&message)) {
                text += scroll->active ? "<scroll on>" : "<scroll off>";
            }
            for (std::byte b : bytes) text += static_cast<char>(b);
        }
        return text;
    }

    // The screen's structure, the selection's and the click series' pins held by the active list.
    void expectSound() {
        std::lock_guard lock(surface.terminalMutex);
        Screen& screen = surface.terminal->screen();
        EXPECT_THAT(screenInvariantViolations(screen), ::testing::IsEmpty());
        const auto& pins = screen.pages().trackedPins();
        auto tracked = [&](const Pin* pin) { return std::find(pins.begin(), pins.end(), pin) != pins.end(); };
        if (screen.selection && screen.selection->isTracked()) {
            EXPECT_TRUE(tracked(&screen.selection->start()) && tracked(&screen.selection->end()));
        }
        const MouseState& mouse = surface.mouse;
        if (mouse.leftClickPin != nullptr && mouse.leftClickPinScreen == &screen) {
            EXPECT_EQ(heldLeftClickPin(mouse, *surface.terminal), mouse.leftClickPin);
        }
        EXPECT_LE(mouse.leftClickCount, 3);
    }
};

}  // namespace vessa::test_support
