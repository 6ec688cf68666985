/*
 * Tests the click series: which presses continue it, counting up to a triple click, and how its
 * pin is tracked. The continue cases start from one counted press at 10 s and (100, 50) and vary
 * time, distance, screen and clock failure. The pin tests compare the tracked-pin counts of both
 * screens with their starting counts as a series is started, restarted, moved to the alternate
 * screen and reset, and check that a full reset leaves no held pin.
 */
#include "surface/click_series.h"

#include <gtest/gtest.h>

#include "screen/screen_test_support.h"
#include "terminal/terminal_state.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

// Half a second in nanoseconds.
constexpr std::uint64_t kInterval = 500'000'000;

// A series with one counted press at 10 s, (100, 50) on the primary screen, then a second press.
TEST(ClickSeries, WhichPressesContinueIt) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> lastTime;
        ClickPress press;
        bool continues;
    };
    // Ten seconds in nanoseconds.
    const std::int64_t t = 10'000'000'000;
    // From (100, 50), (106, 58) is 6 and 8 away, a distance of exactly 10, the cell width, and
    // continues; (110.5, 50) is 10.5 away and does not. The full-range case spans 2^64 - 1 ns with
    // an interval of UINT64_MAX and continues.
    const Case cases[] = {
        {"quick and close", t, {t + 100, 100, 50, kInterval, 10}, true},
        {"exactly the interval", t, {t + 500'000'000, 100, 50, kInterval, 10}, true},
        {"past the interval", t, {t + 500'000'001, 100, 50, kInterval, 10}, false},
        {"exactly one cell width away", t, {t + 100, 106, 58, kInterval, 10}, true},
        {"more than one cell width away", t, {t + 100, 110.5, 50, kInterval, 10}, false},
        {"another screen", t, {t + 100, 100, 50, kInterval, 10, ScreenKey::Alternate}, false},
        {"no time of the last press", std::nullopt, {t + 100, 100, 50, kInterval, 10}, false},
        {"time went backwards", t, {t - 1, 100, 50, kInterval, 10}, false},
        {"clock failed (time 0)", t, {0, 100, 50, kInterval, 10}, false},
        {"a NaN position", t, {t + 100, std::numeric_limits<double>::quiet_NaN(), 50, kInterval, 10}, false},
        {"the full range of time", std::numeric_limits<std::int64_t>::min(),
         {std::numeric_limits<std::int64_t>::max(), 100, 50, UINT64_MAX, 10}, true},
    };
    // Each case gets a fresh series holding one counted press at (100, 50).
    for (const Case& c : cases) {
        MouseState mouse;
        mouse.leftClickTime = c.lastTime;
        mouse.leftClickCount = 1;
        mouse.leftClickX = 100;
        mouse.leftClickY = 50;
        EXPECT_EQ(continuesClickSeries(mouse, c.press), c.continues) << ::testing::Message() << c.name;
    }
}

TEST(ClickSeries, CountsUpToATripleClick) {
    struct Case {
        const char* name;
        std::uint8_t count;
        bool super;
        std::uint8_t expectedCount;
        ClickGranularity expected;
    };
    const Case cases[] = {
        {"double click", 1, false, 2, ClickGranularity::word},
        {"double click with super", 1, true, 2, ClickGranularity::word},
        {"triple click", 2, false, 3, ClickGranularity::line},
        {"triple click with super", 2, true, 3, ClickGranularity::command_output},
        {"a fourth click stays triple", 3, false, 3, ClickGranularity::line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MouseState mouse;
        mouse.leftClickCount = c.count;
        // Starts from a granularity the count would already have, so the check shows countClick
        // setting it.
        mouse.leftClickGranularity = c.count == 3 ? ClickGranularity::line : ClickGranularity::word;
        mouse.leftClickX = 7;
        mouse.moved = true;
        mouse.selectionScroll = SelectionScrollDirection::down;
        // A press at time 42 and (9, 9): the time is taken, the position is not.
        countClick(mouse, {42, 9, 9, kInterval, 10, ScreenKey::Primary, c.super});
        EXPECT_EQ(mouse.leftClickCount, c.expectedCount);
        EXPECT_EQ(mouse.leftClickGranularity, c.expected);
        EXPECT_EQ(mouse.leftClickTime, 42);
        EXPECT_EQ(mouse.leftClickX, 7) << "the series keeps its first press's position";
        EXPECT_FALSE(mouse.moved);
        EXPECT_EQ(mouse.selectionScroll, SelectionScrollDirection::none);
    }
}

TEST(ClickSeries, PinStaysTrackedAcrossSeriesAndScreens) {
    auto terminal = test_support::makeTerminal(10, 4);
    Screen& primary = terminal->screen();
    // The baseline, since the screen may already track pins of its own.
    const std::size_t tracked = primary.pages().trackedPins().size();
    MouseState mouse;
    const ClickPress press{1, 15, 5, kInterval, 10};

    ASSERT_TRUE(startClickSeries(mouse, *terminal, activeCellPin(primary, 1, 0), press));
    ASSERT_NE(mouse.leftClickPin, nullptr);
    EXPECT_EQ(primary.pages().trackedPins().size(), tracked + 1);
    EXPECT_EQ(mouse.leftClickCount, 1);

    // A new series on the same screen reuses the pin.
    Pin* first = mouse.leftClickPin;
    // Restarting on the same screen moves the existing pin to the new cell and leaves the count
    // unchanged.
    ASSERT_TRUE(startClickSeries(mouse, *terminal, activeCellPin(primary, 3, 2), press));
    EXPECT_EQ(mouse.leftClickPin, first);
    EXPECT_TRUE(mouse.leftClickPin->sameCellAs(activeCellPin(primary, 3, 2)));
    EXPECT_EQ(primary.pages().trackedPins().size(), tracked + 1);

    // On the alternate screen the pin moves to that screen's list.
    ASSERT_TRUE(terminal->switchScreen(ScreenKey::Alternate));
    Screen& alternate = terminal->screen();
    const std::size_t alternateTracked = alternate.pages().trackedPins().size();
    // The pin leaves the primary list, dropping it back to its baseline, and joins the alternate
    // one.
    ASSERT_TRUE(startClickSeries(mouse, *terminal, activeCellPin(alternate, 0, 0),
                                 {1, 15, 5, kInterval, 10, ScreenKey::Alternate}));
    EXPECT_EQ(primary.pages().trackedPins().size(), tracked);
    EXPECT_EQ(alternate.pages().trackedPins().size(), alternateTracked + 1);
    EXPECT_EQ(mouse.leftClickScreen, ScreenKey::Alternate);

    resetClickSeries(mouse, *terminal);
    EXPECT_EQ(alternate.pages().trackedPins().size(), alternateTracked);
    EXPECT_EQ(mouse.leftClickPin, nullptr);
    EXPECT_EQ(mouse.leftClickCount, 0);
    EXPECT_FALSE(mouse.leftClickTime.has_value());
}

TEST(ClickSeries, APinOfAResetScreenIsNotHeld) {
    auto terminal = test_support::makeTerminal(10, 4);
    MouseState mouse;
    ASSERT_TRUE(startClickSeries(mouse, *terminal, activeCellPin(terminal->screen(), 1, 0), {1, 15, 5, kInterval, 10}));
    // A full reset drops the screen's tracked pins, so the series' pin is no longer held.
    terminal->fullReset();
    EXPECT_EQ(heldLeftClickPin(mouse, *terminal), nullptr);
    // Nothing is untracked from a list that no longer knows the pin.
    resetClickSeries(mouse, *terminal);
    EXPECT_EQ(mouse.leftClickPin, nullptr);
}

}  // namespace
}  // namespace vessa
