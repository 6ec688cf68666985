/*
 * Tests the wheel path from two sides. First, accumulateScroll alone is fed event sequences and
 * checked for the whole rows and columns each event yields and the vertical pixels left pending.
 * Second, Surface::mouseScroll runs on a threadless surface and is checked for what it writes to
 * the pseudo-terminal, whether the viewport leaves the active area, whether the selection
 * survives, and what reaches the host or the renderer. WheelSurface builds a fresh surface with
 * scrollback for each case, and WheelFixture makes it a GoogleTest fixture. Every feed takes the
 * terminal mutex.
 */
#include "surface/mouse_scroll.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "surface/surface_test_support.h"

namespace vessa {
namespace {

TEST(MouseScrollAccumulation, WheelStepsPreciseAmountsAndColumns) {
    // With 10 × 20 pixel cells and a discrete factor of 3, any wheel step under one still counts
    // one row times 3, so 0.1 gives 3 rows and -2.0 gives -6. Horizontal wheel amounts are rounded
    // without that factor reaching them: 0.4 gives no column, and +0.5 or -0.5 gives +1 or -1.
    const MouseScrollMultiplier multiplier{.precision = 1.0, .discrete = 3.0};
    struct Event {
        double dx;
        double dy;
        bool precise;
        ScrollSteps expected;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        // Pixels left in mouse.pendingScrollY after the case's last event; the horizontal
        // remainder is not checked.
        double pendingY;  // after the last event
    };
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Precise deltas add up against the 20-pixel row height: 5 + 12 = 17 gives nothing, and +4
    // reaches 21, giving one row with nothing kept. 45 gives two rows and drops the 5 beyond them,
    // so a following 19 stays pending. Non-finite deltas neither step nor disturb the 5 pixels
    // already pending, and 1e300 is clamped to 65535 rows.
    const Case cases[] = {
        {"a small wheel step is a whole step", {{0, 0.1, false, {3, 0}}}, 0},
        {"wheel steps down", {{0, -2.0, false, {-6, 0}}}, 0},
        {"precise amounts add up to a row", {{0, 5, true, {0, 0}}, {0, 12, true, {0, 0}}, {0, 4, true, {1, 0}}}, 0},
        {"the rest beyond whole rows is dropped", {{0, 45, true, {2, 0}}, {0, 19, true, {0, 0}}}, 19},
        {"precise upwards", {{0, -25, true, {-1, 0}}}, 0},
        {"horizontal wheel 0.4", {{0.4, 0, false, {0, 0}}}, 0},
        {"horizontal wheel 0.5", {{0.5, 0, false, {0, 1}}}, 0},
        {"horizontal wheel -0.5", {{-0.5, 0, false, {0, -1}}}, 0},
        {"horizontal precise adds up", {{4, 0, true, {0, 0}}, {7, 0, true, {0, 1}}}, 0},
        {"no numbers are no scrolling", {{nan, 0, false, {0, 0}}, {0, 5, true, {0, 0}}, {inf, -inf, true, {0, 0}}}, 5},
        {"huge deltas stay bounded", {{0, 1e300, false, {65535, 0}}}, 0},
    };
    for (const Case& c : cases) {
        // A fresh MouseState per case, so remainders never carry from one case into the next.
        MouseState mouse;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            const Event& e = c.events[i];
            EXPECT_EQ(accumulateScroll(mouse, e.dx, e.dy, e.precise, 10, 20, multiplier), e.expected)
                << ::testing::Message() << c.name << " event " << i;
        }
        EXPECT_NEAR(mouse.pendingScrollY, c.pendingY, 1e-9) << c.name;
    }
}

// A surface of 80 × 30 cells of 10 × 20 pixels with 100 rows of scrollback, the pointer on cell (1, 1).
struct WheelSurface {
    // The discrete factor is set to 1 before the caller's own changes, so each wheel step is one
    // row or one cursor key unless a test overrides it.
    explicit WheelSurface(const std::function<void(Config&)>& configure = {})
        : f(
              [&](Config& config) {
                  config.mouse_scroll_multiplier.discrete = 1.0;
                  if (configure) configure(config);
              },
              80, 30) {
        // 800 × 600 pixels in 10 × 20 cells matches the 80 × 30 grid; the pointer at (15, 25)
        // falls in column 1, row 1, which the reports give one-based as 2;2.
        f.surface.size.screenWidth = 800;
        f.surface.size.screenHeight = 600;
        f.surface.size.cellWidth = 10;
        f.surface.size.cellHeight = 20;
        f.surface.cursorX = 15.0f;
        f.surface.cursorY = 25.0f;
        std::string lines;
        // 130 lines on a 30-row screen push earlier lines into scrollback, so scrolling up has
        // history to move the viewport into.
        for (int i = 0; i < 130; ++i) lines += "line\r\n";
        feed(lines);
    }
    void feed(std::string_view bytes) {
        std::lock_guard lock(f.surface.terminalMutex);
        test_support::feedTerminal(*f.surface.terminal, bytes);
    }
    std::string written() { return f.takeWrites(); }
    // True once the viewport shows scrollback instead of the active area.
    bool viewportMoved() { return f.surface.terminal->screen().pages().viewport() != ViewportMode::Active; }
    void select() {
        PageList& pages = f.surface.terminal->screen().pages();
        // An untracked selection over the first four cells of the active area's top row; the tests
        // check whether scrolling clears it.
        ASSERT_TRUE(f.surface
                        .setSelection(Selection::untracked(*pages.pin({PointTag::Active, 0, 0}),
                                                           *pages.pin({PointTag::Active, 3, 0})))
                        .has_value());
    }
    bool hasSelection() { return f.surface.terminal->screen().selection.has_value(); }
    test_support::ThreadlessSurface f;
};

struct WheelFixture : ::testing::Test, WheelSurface {};

TEST_F(WheelFixture, WithoutMouseModesTheViewportScrolls) {
    // Positive dy scrolls towards older lines: with no mouse mode the viewport moves, nothing is
    // written and the renderer is woken once. Scrolling five rows back down then clamps at the
    // active area.
    ASSERT_TRUE(f.surface.mouseScroll(0, 2.0, 0).has_value());
    EXPECT_TRUE(viewportMoved());
    EXPECT_EQ(written(), "");
    EXPECT_EQ(f.renderer.wakes, 1);
    ASSERT_TRUE(f.surface.mouseScroll(0, -5.0, 0).has_value());
    EXPECT_FALSE(viewportMoved());
}

TEST_F(WheelFixture, ForcedReportingSendsSgrWheelReportsWhateverTheApplicationAsked) {
    struct Case {
        const char* name;
        std::string modes;  // fed first
        std::uint16_t mods;
        float x;
        double dx;
        double dy;
        std::string expected;
    };
    // One -2.0 step gives two reports, shift mods change the button code, and a horizontal amount
    // is reported after the vertical one.
    const Case cases[] = {
        {"no mode", "", 0, 15.0f, 0, 1.0, "\x1b[<64;2;2M"},
        {"the application's urxvt format", "\x1b[?1000h\x1b[?1015h", 0, 15.0f, 0, 1.0, "\x1b[<64;2;2M"},
        {"two steps down", "", 0, 15.0f, 0, -2.0, "\x1b[<65;2;2M\x1b[<65;2;2M"},
        {"shift", "", 1, 15.0f, 0, 1.0, "\x1b[<68;2;2M"},
        {"horizontal after vertical", "", 0, 15.0f, -1.0, 1.0, "\x1b[<64;2;2M\x1b[<67;2;2M"},
        {"pointer outside", "", 0, -3.0f, 0, 1.0, ""},
    };
    for (const Case& c : cases) {
        WheelSurface fixture;
        fixture.feed(c.modes);
        // The forced flag makes every case send SGR wheel reports, even when the application asked
        // for no mode or for the urxvt format. Each case clears the selection and leaves the
        // viewport alone, including the one with the pointer left of the surface, which reports
        // nothing.
        fixture.f.surface.forcedScrollReporting = true;
        fixture.f.surface.mouse.mods = c.mods;
        fixture.f.surface.cursorX = c.x;
        fixture.select();
        ASSERT_TRUE(fixture.f.surface.mouseScroll(c.dx, c.dy, 0).has_value());
        EXPECT_EQ(fixture.written(), c.expected) << c.name;
        EXPECT_FALSE(fixture.viewportMoved()) << c.name;
        EXPECT_FALSE(fixture.hasSelection()) << c.name;
    }
}

// Turning mouse reporting off in the configuration overrides both the forced flag and the
// application's modes: the wheel scrolls the viewport and the selection stays.
TEST(WheelMouseReportingOff, ForcedFlagHasNoEffect) {
    WheelSurface fixture;
    fixture.f.surface.config.mouse_reporting = false;
    fixture.f.surface.forcedScrollReporting = true;
    fixture.feed("\x1b[?1003h\x1b[?1006h");
    fixture.select();
    ASSERT_TRUE(fixture.f.surface.mouseScroll(0, 1.0, 0).has_value());
    EXPECT_EQ(fixture.written(), "");
    EXPECT_TRUE(fixture.viewportMoved());
    EXPECT_TRUE(fixture.hasSelection());
}

TEST_F(WheelFixture, ApplicationModesReportOutsideOnlyWhileAButtonIsHeld) {
    // The application's modes are fed first. The pointer at x 900 lies past the 800-pixel surface,
    // so the wheel reports nothing until the left button is held; then the column is clamped to
    // the last one, 80.
    feed("\x1b[?1003h\x1b[?1006h");
    f.surface.cursorX = 900.0f;
    ASSERT_TRUE(f.surface.mouseScroll(0, 1.0, 0).has_value());
    EXPECT_EQ(written(), "");
    f.surface.mouse.buttons[static_cast<std::size_t>(MouseButton::left)] = MouseButtonState::pressed;
    ASSERT_TRUE(f.surface.mouseScroll(0, 1.0, 0).has_value());
    EXPECT_EQ(written(), "\x1b[<64;80;2M");
    EXPECT_FALSE(viewportMoved());
}

TEST_F(WheelFixture, AlternateScrollSendsCursorKeys) {
    struct Case {
        const char* name;
        std::string modes;
        double dy;
        bool readOnly;
        std::string expected;
    };
    const Case cases[] = {
        {"up", "", 3.0, false, "\x1b[A\x1b[A\x1b[A"},
        {"down", "", -1.0, false, "\x1b[B"},
        {"cursor-keys mode", "\x1b[?1h", 2.0, false, "\x1bOA\x1bOA"},
        {"read-only", "", 3.0, true, ""},
    };
    for (const Case& c : cases) {
        WheelSurface fixture;
        // On the alternate screen, unless alternate scroll is turned off, each row becomes one
        // cursor key, in the application form after the cursor-keys mode. A read-only surface
        // writes none, yet still clears the selection.
        fixture.feed("\x1b[?1049h" + c.modes);
        fixture.select();
        fixture.f.surface.readOnly = c.readOnly;
        ASSERT_TRUE(fixture.f.surface.mouseScroll(0, c.dy, 0).has_value());
        EXPECT_EQ(fixture.written(), c.expected) << c.name;
        EXPECT_FALSE(fixture.hasSelection()) << c.name;
    }
    // Without alternate scroll the alternate screen has no scrollback to move through.
    WheelSurface fixture;
    fixture.feed("\x1b[?1049h\x1b[?1007l");
    ASSERT_TRUE(fixture.f.surface.mouseScroll(0, 1.0, 0).has_value());
    EXPECT_EQ(fixture.written(), "");
}

TEST_F(WheelFixture, HiddenPointerIsShownAgain) {
    f.surface.mouse.hidden = true;
    // Even a zero-amount scroll shows a hidden pointer again, sending the host exactly one
    // mouse_visibility action with the value 0.
    ASSERT_TRUE(f.surface.mouseScroll(0, 0, 0).has_value());
    EXPECT_FALSE(f.surface.mouse.hidden);
    ASSERT_EQ(f.host.sent.size(), 1u);
    EXPECT_EQ(f.host.sent[0].action.tag, RuntimeActionTag::mouse_visibility);
    EXPECT_EQ(f.host.sent[0].action.as<std::uint32_t>(), 0u);
}

TEST_F(WheelFixture, FailedRendererWakeIsTheEventsError) {
    // A failing renderer wake makes mouseScroll itself fail with the wake's error.
    f.renderer.wakeError = Error::Unexpected;
    auto scrolled = f.surface.mouseScroll(0, 1.0, 0);
    ASSERT_FALSE(scrolled.has_value());
    EXPECT_EQ(scrolled.error(), Error::Unexpected);
}

}  // namespace
}  // namespace vessa
