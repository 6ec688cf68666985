/*
 * Checks encodeMouseReport against one fixed surface geometry, and checks the Surface methods that
 * pick mode, format and shift capture. The table test gives each case a fresh MouseState, so no
 * case sees another's last reported cell. The later encoder tests reuse one MouseState on purpose
 * to watch that cell move across calls. Positions come from cellX and cellY, so every expected
 * coordinate follows from a cell index. The surface tests run on a ThreadlessSurface and compare
 * what it writes.
 */
#include "surface/mouse_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "os/log_capture.h"
#include "surface/surface_size.h"
#include "surface/surface_test_support.h"

namespace vessa {
namespace {

// 239 × 23 cells of 10 × 20 pixels, the grid starting at (4, 6).
SurfaceSize reportSize() {
    // Width: 2400 minus 4 + 6 padding leaves 2390 pixels, which is 239 columns of 10. Height: 480
    // minus 6 + 14 leaves 460, which is 23 rows of 20.
    SurfaceSize size;
    size.screenWidth = 2400;
    size.screenHeight = 480;
    size.cellWidth = 10;
    size.cellHeight = 20;
    size.paddingLeft = 4;
    size.paddingRight = 6;
    size.paddingTop = 6;
    size.paddingBottom = 14;
    return size;
}

// The middle of a cell in surface pixels.
float cellX(int column) { return static_cast<float>(4 + column * 10 + 5); }
// Adds the top padding and half a cell, so cellY(0) is 16 and cellY(3) is 76.
float cellY(int row) { return static_cast<float>(6 + row * 20 + 10); }

// A dropped event shows as "(nothing)", so every case compares plain strings and a mismatch prints
// readably.
std::string reportText(const std::optional<io_message::WriteSmall>& report) {
    if (!report) return "(nothing)";
    std::string text;
    for (std::byte b : report->bytes()) text += static_cast<char>(b);
    return text;
}

constexpr std::uint16_t kShift = mouse_mods::shift;
constexpr std::uint16_t kAllMods = mouse_mods::all;
constexpr std::optional<MouseButton> kNoButton = std::nullopt;

TEST(MouseReportEncoder, ModeFormatButtonModsAndAction) {
    using A = MouseAction;
    using B = MouseButton;
    using E = MouseEvent;
    using F = MouseFormat;
    struct Case {
        const char* name;
        E mode;
        F format;
        std::optional<B> button;
        A action;
        std::uint16_t mods;
        float x;
        float y;
        // When true, the right button is marked pressed before encoding, so the outside-surface
        // rule sees a drag in progress.
        bool otherButtonHeld;
        std::string expected;
    };
    const std::string nothing = "(nothing)";
    // Expected bytes follow from code, cell and format. Wheel right is button seven, 67, plus 32
    // for Urxvt, giving 99. The column 222 X10 case gives 33 + 222 = 255, the byte 0xff. The
    // drag-out case lands at y 900, yet the expected row is 23, the last one. A point at exactly
    // 2400 × 480 still counts as inside.
    const Case cases[] = {
        {"no mode", E::None, F::Sgr, B::left, A::press, 0, cellX(0), cellY(0), false, nothing},
        {"x10 mode leaves modifiers out", E::X10, F::X10, B::left, A::press, kAllMods, cellX(0), cellY(0), false,
         "\x1b[M\x20\x21\x21"},
        {"x10 mode ignores releases", E::X10, F::Sgr, B::left, A::release, 0, cellX(0), cellY(0), false, nothing},
        {"x10 mode ignores the wheel", E::X10, F::Sgr, B::four, A::press, 0, cellX(0), cellY(0), false, nothing},
        {"x10 format column 222", E::Normal, F::X10, B::left, A::press, 0, cellX(222), cellY(1), false,
         "\x1b[M\x20\xff\x22"},
        {"x10 format column 223", E::Normal, F::X10, B::left, A::press, 0, cellX(223), cellY(1), false, nothing},
        {"normal mode never moves", E::Normal, F::Sgr, B::left, A::motion, 0, cellX(3), cellY(3), false, nothing},
        {"sgr right release", E::Normal, F::Sgr, B::right, A::release, 0, cellX(4), cellY(2), false,
         "\x1b[<2;5;3m"},
        {"utf8 release is code 3, wide columns encoded", E::Normal, F::Utf8, B::left, A::release, 0, cellX(100),
         cellY(0), false, "\x1b[M\x23\xc2\x85\x21"},
        {"urxvt release is 35", E::Normal, F::Urxvt, B::middle, A::release, 0, cellX(0), cellY(0), false,
         "\x1b[35;1;1M"},
        {"x10 format release is code 3", E::Normal, F::X10, B::left, A::release, 0, cellX(0), cellY(0), false,
         "\x1b[M\x23\x21\x21"},
        {"shift alt control, not super", E::Normal, F::Sgr, B::left, A::press, kAllMods, cellX(0), cellY(0), false,
         "\x1b[<28;1;1M"},
        {"wheel up", E::Normal, F::Sgr, B::four, A::press, kShift, cellX(1), cellY(1), false, "\x1b[<68;2;2M"},
        {"wheel right", E::Normal, F::Urxvt, B::seven, A::press, 0, cellX(1), cellY(1), false, "\x1b[99;2;2M"},
        {"button eight", E::Normal, F::Sgr, B::eight, A::press, 0, cellX(0), cellY(0), false, "\x1b[<128;1;1M"},
        {"button ten is never reported", E::Any, F::Sgr, B::ten, A::press, 0, cellX(0), cellY(0), false, nothing},
        {"unknown button is never reported", E::Any, F::Sgr, B::unknown, A::press, 0, cellX(0), cellY(0), false,
         nothing},
        {"button mode motion needs a button", E::Button, F::Sgr, kNoButton, A::motion, 0, cellX(2), cellY(2), false,
         nothing},
        {"button mode drag", E::Button, F::Sgr, B::left, A::motion, 0, cellX(2), cellY(2), false, "\x1b[<32;3;3M"},
        {"any mode motion without a button", E::Any, F::Sgr, kNoButton, A::motion, 0, cellX(2), cellY(2), false,
         "\x1b[<35;3;3M"},
        {"pixels round halves away from zero", E::Normal, F::SgrPixels, B::left, A::press, 0, 14.5f, 5.5f, false,
         "\x1b[<0;11;-1M"},
        {"pixels left of the padding are negative", E::Any, F::SgrPixels, B::left, A::release, 0, 1.5f, 3.0f, false,
         "\x1b[<0;-3;-3m"},
        {"press left of the surface", E::Normal, F::Sgr, B::left, A::press, 0, -1.0f, cellY(0), false, nothing},
        {"press below the surface", E::Any, F::Sgr, B::left, A::press, 0, cellX(0), 481.0f, false, nothing},
        {"drag out in any mode with a button held", E::Any, F::Sgr, B::left, A::motion, 0, -30.0f, 900.0f, true,
         "\x1b[<32;1;23M"},
        {"drag out in normal mode is not sent", E::Normal, F::Sgr, B::left, A::press, 0, -30.0f, 10.0f, true,
         nothing},
        {"release outside is always sent", E::Normal, F::Sgr, B::left, A::release, 0, 5000.0f, -4.0f, false,
         "\x1b[<0;239;1m"},
        {"right edge is the last column", E::Normal, F::Sgr, B::left, A::press, 0, 2400.0f, 480.0f, false,
         "\x1b[<0;239;23M"},
    };
    // A fresh MouseState per case stops one case's last reported cell from suppressing the next
    // case's motion.
    for (const Case& c : cases) {
        MouseState mouse;
        // The event itself carries the left button, which shows that held buttons come from the
        // state, not from the event.
        if (c.otherButtonHeld) mouse.buttons[static_cast<std::size_t>(MouseButton::right)] = MouseButtonState::pressed;
        const auto report = encodeMouseReport(c.mode, c.format, {c.button, c.action, c.mods, c.x, c.y}, reportSize(), mouse);
        EXPECT_EQ(reportText(report), c.expected) << ::testing::Message() << c.name;
    }
}

// Row 230 is past the 222 cells the X10 format can carry.
TEST(MouseReportEncoder, X10ColumnPastTheFormatIsLoggedNotSent) {
    LogCapture capture;
    MouseState mouse;
    const auto report = encodeMouseReport(MouseEvent::Normal, MouseFormat::X10,
                                          {MouseButton::left, MouseAction::press, 0, cellX(0), cellY(0) + 20.0f * 230},
                                          [] {
                                              SurfaceSize size = reportSize();
                                              // The taller surface keeps row 230 inside, so the
                                              // event reaches the format check instead of being
                                              // dropped as outside.
                                              size.screenHeight = 6000;
                                              return size;
                                          }(),
                                          mouse);
    EXPECT_FALSE(report.has_value());
    EXPECT_THAT(capture.entries(), ::testing::Contains(LogEntry{LogLevel::Info, "mouse_encode",
                                                                "X10 mouse format can only encode X/Y up to 223"}));
}

TEST(MouseReportEncoder, MotionInTheSameCellIsSentOnceExceptInPixels) {
    struct Case {
        MouseFormat format;
        std::vector<std::string> expected;
    };
    // Three motions: two inside cell (1, 0), then one in cell (2, 0).
    const float xs[] = {cellX(1) - 2.0f, cellX(1) + 2.0f, cellX(2)};
    // In pixels the x values 17, 21 and 29 minus padding 4 give 13, 17 and 25, and y 16 minus 6
    // gives 10. In Sgr the second motion repeats cell (1, 0) and is dropped. Code 35 is no button
    // plus motion.
    const Case cases[] = {
        {MouseFormat::Sgr, {"\x1b[<35;2;1M", "(nothing)", "\x1b[<35;3;1M"}},
        {MouseFormat::SgrPixels, {"\x1b[<35;13;10M", "\x1b[<35;17;10M", "\x1b[<35;25;10M"}},
    };
    for (const Case& c : cases) {
        MouseState mouse;
        for (std::size_t i = 0; i < std::size(xs); ++i) {
            const auto report =
                encodeMouseReport(MouseEvent::Any, c.format, {kNoButton, MouseAction::motion, 0, xs[i], cellY(0)},
                                  reportSize(), mouse);
            EXPECT_EQ(reportText(report), c.expected[i]) << ::testing::Message() << "motion " << i;
        }
        // The pixel format also moves the last reported cell, although it never skips on it.
        EXPECT_EQ(mouse.lastReportedCell, (MouseCell{2, 0}));
    }
}

TEST(MouseReportEncoder, PressAndReleaseMoveTheLastReportedCell) {
    MouseState mouse;
    // A press sets the last reported cell too, not only motion.
    encodeMouseReport(MouseEvent::Any, MouseFormat::Sgr, {MouseButton::left, MouseAction::press, 0, cellX(5), cellY(3)},
                      reportSize(), mouse);
    EXPECT_EQ(mouse.lastReportedCell, (MouseCell{5, 3}));
    // A motion into the pressed cell is not new.
    const auto motion = encodeMouseReport(MouseEvent::Any, MouseFormat::Sgr,
                                          {MouseButton::left, MouseAction::motion, 0, cellX(5), cellY(3)}, reportSize(), mouse);
    // Dropped even though it carries a button, because it stays in the pressed cell.
    EXPECT_FALSE(motion.has_value());
    // A filtered event leaves it alone.
    encodeMouseReport(MouseEvent::Normal, MouseFormat::Sgr, {kNoButton, MouseAction::motion, 0, cellX(9), cellY(9)},
                      reportSize(), mouse);
    // Normal mode filters the motion before the cell is touched, so (9, 9) never replaces (5, 3).
    EXPECT_EQ(mouse.lastReportedCell, (MouseCell{5, 3}));
}

TEST(MouseReportEncoder, PixelsTooFarAwayAreNotSent) {
    LogCapture capture;
    MouseState mouse;
    // A release skips the outside-surface check, so x 3e30 reaches the pixel conversion, which
    // rejects it and logs under the surface scope.
    const auto report = encodeMouseReport(MouseEvent::Any, MouseFormat::SgrPixels,
                                          {MouseButton::left, MouseAction::release, 0, 3e30f, 1.0f}, reportSize(), mouse);
    EXPECT_FALSE(report.has_value());
    EXPECT_THAT(capture.entries(), ::testing::Contains(LogEntry{LogLevel::Warning, "surface",
                                                                "failed to encode mouse event err=error.NoSpaceLeft"}));
}

struct MouseReportSurface : ::testing::Test {
    // The same geometry as the encoder tests, so surface reports land on the same cells.
    MouseReportSurface() { f.surface.size = reportSize(); }
    // Feeds the terminal as the application would switch its modes.
    void feed(std::string_view bytes) {
        // Feeding changes terminal state, so it runs under terminalMutex.
        std::lock_guard lock(f.surface.terminalMutex);
        test_support::feedTerminal(*f.surface.terminal, bytes);
    }
    void report(std::optional<MouseButton> button, MouseAction action, bool force) {
        // reportMouseEvent expects terminalMutex held; cell (1, 0) is reported as column 2, row 1.
        std::lock_guard lock(f.surface.terminalMutex);
        f.surface.reportMouseEvent(button, action, 0, force, cellX(1), cellY(0));
    }
    test_support::ThreadlessSurface f;
};

TEST_F(MouseReportSurface, UsesTheApplicationsModeAndFormatUnlessForced) {
    // With no tracking mode enabled, nothing is written, even for a wheel press.
    report(MouseButton::four, MouseAction::press, false);
    EXPECT_EQ(f.takeWrites(), "");
    // Forcing uses normal mode with SGR, so wheel four is code 64.
    report(MouseButton::four, MouseAction::press, true);
    EXPECT_EQ(f.takeWrites(), "\x1b[<64;2;1M");
    // As the next expectation shows, the fed bytes switch on normal tracking with the Urxvt
    // format, so a left press reads 32 + 0 = 32.
    feed("\x1b[?1000h\x1b[?1015h");
    report(MouseButton::left, MouseAction::press, false);
    EXPECT_EQ(f.takeWrites(), "\x1b[32;2;1M");
    report(MouseButton::left, MouseAction::press, true);
    // Forcing still overrides the application's format.
    EXPECT_EQ(f.takeWrites(), "\x1b[<0;2;1M");
}

TEST_F(MouseReportSurface, ReadOnlySurfaceSendsNothing) {
    // Even a forced report produces no I/O message on a read-only surface.
    f.surface.readOnly = true;
    report(MouseButton::left, MouseAction::press, true);
    EXPECT_TRUE(f.ioMessages().empty());
}

TEST(MouseShiftCapture, ConfigurationAndTheApplicationsRequest) {
    using C = config::MouseShiftCapture;
    struct Case {
        C configured;
        const char* request;  // XTSHIFTESCAPE, or nothing
        bool expected;
    };
    // always and never ignore the request; false_ and true_ are overridden by it in both
    // directions.
    const Case cases[] = {
        {C::always, "\x1b[>0s", true},  {C::never, "\x1b[>1s", false}, {C::false_, "", false},
        {C::true_, "", true},           {C::false_, "\x1b[>1s", true}, {C::true_, "\x1b[>0s", false},
    };
    for (const Case& c : cases) {
        // A new surface per case, so a request fed in one case cannot linger into the next.
        test_support::ThreadlessSurface f([&](Config& config) { config.mouse_shift_capture = c.configured; });
        test_support::feedTerminal(*f.surface.terminal, c.request);
        // Passes true because the test does not hold terminalMutex.
        EXPECT_EQ(f.surface.mouseShiftCapture(true), c.expected)
            << ::testing::Message() << static_cast<int>(c.configured) << " " << c.request;
    }
}

}  // namespace
}  // namespace vessa
