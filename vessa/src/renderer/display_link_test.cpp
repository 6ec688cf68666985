/*
 * Checks refresh-rate lookup and the period derived from it, manual ticks, a ticker thread that
 * notifies a real LoopWakeup whose descriptor is polled, outputCallback's error logging, and
 * update's policy. The policy is tested on a Renderer whose factory makes manual links, so no
 * thread runs.
 */
#include "renderer/display_link.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "os/log_capture.h"
#include "os/loop_wakeup.h"
#include "os/loop_wakeup_test_support.h"
#include "renderer/renderer.h"

namespace vessa {
namespace {

using test_support::takeNotifications;

TEST(DisplayLink, PeriodFollowsTheEmbeddersRateOfItsDisplay) {
    DisplayRefreshRates rates;
    // Display 1 keeps 120 Hz. Display 2 is set to 144 Hz and then forgotten by 0. Display 3's NaN
    // is never stored.
    rates.set(1, 120.0);
    rates.set(2, 144.0);
    rates.set(2, 0.0);  // forgotten
    rates.set(3, std::numeric_limits<double>::quiet_NaN());
    struct Case {
        const DisplayRefreshRates* rates;
        std::uint32_t display;
        std::int64_t period;
    };
    const Case cases[] = {
        {nullptr, 1, 16'666'667},  // no table: 60 Hz
        {&rates, 0, 16'666'667},   // unset display
        {&rates, 1, 8'333'333},
        {&rates, 2, 16'666'667},   // a rate that is not positive is no rate
        {&rates, 3, 16'666'667},
        {&rates, 9, 16'666'667},   // unknown display
    };
    for (const Case& c : cases) {
        auto link = DisplayLink::create(c.rates, DisplayLink::Ticks::Manual);
        ASSERT_TRUE(link.has_value());
        (*link)->setCurrentDisplay(c.display);
        EXPECT_EQ((*link)->periodNanoseconds(), c.period) << "display " << c.display;
    }
    // The rate is looked up afresh: a display described later paces the link from then on.
    auto link = DisplayLink::create(&rates, DisplayLink::Ticks::Manual);
    (*link)->setCurrentDisplay(9);
    // The link was made before display 9 had a rate; 50 Hz gives 1e9/50 = 20,000,000 ns.
    rates.set(9, 50.0);
    EXPECT_EQ((*link)->periodNanoseconds(), 20'000'000);
}

// The context is an int counter owned by the test.
void countTick(void* context) { ++*static_cast<int*>(context); }

TEST(DisplayLink, ManualTicksReachTheOutputOnlyWhileRunning) {
    auto made = DisplayLink::create(nullptr, DisplayLink::Ticks::Manual);
    ASSERT_TRUE(made.has_value());
    DisplayLink& link = **made;
    int ticks = 0;
    // A null callback is refused and leaves none set, so the first tick after start still returns
    // false.
    EXPECT_EQ(link.setOutputCallback(nullptr, &ticks).error(), Error::InvalidArgument);
    ASSERT_TRUE(link.start().has_value());
    EXPECT_FALSE(link.tick()) << "no output set yet";
    ASSERT_TRUE(link.setOutputCallback(countTick, &ticks).has_value());
    EXPECT_TRUE(link.tick());
    EXPECT_TRUE(link.tick());
    link.stop();
    EXPECT_FALSE(link.isRunning());
    EXPECT_FALSE(link.tick());
    // Only the two ticks made while running and with a callback set reached the counter.
    EXPECT_EQ(ticks, 2);
}

bool waitReadable(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    // True only when the descriptor becomes readable within the timeout.
    return ::poll(&entry, 1, milliseconds) == 1;
}

// The ticker thread notifies the draw-now wake-up at the display's rate while running; once stop has
// returned nothing more arrives, and the link joins its thread when it goes.
TEST(DisplayLink, TickerThreadNotifiesDrawNowWhileRunning) {
    DisplayRefreshRates rates;
    // 1000 Hz gives a 1 ms period, so a tick arrives well inside the 5000 ms wait.
    rates.set(5, 1000.0);
    auto made = DisplayLink::create(&rates);
    ASSERT_TRUE(made.has_value());
    DisplayLink& link = **made;
    auto drawNow = LoopWakeup::init();
    ASSERT_TRUE(drawNow.has_value());
    link.setCurrentDisplay(5);
    ASSERT_TRUE(link.setOutputCallback(DisplayLink::outputCallback, &*drawNow).has_value());
    EXPECT_FALSE(waitReadable(drawNow->fd(), 20)) << "a link that was never started ticks";

    ASSERT_TRUE(link.start().has_value());
    EXPECT_TRUE(link.isRunning());
    ASSERT_TRUE(waitReadable(drawNow->fd(), 5000));
    link.stop();
    (void)takeNotifications(*drawNow);
    EXPECT_FALSE(waitReadable(drawNow->fd(), 20)) << "a tick after stop";

    // Started again, the same thread ticks again.
    ASSERT_TRUE(link.start().has_value());
    EXPECT_TRUE(waitReadable(drawNow->fd(), 5000));
    // Destroying the link while it runs sets quit, wakes the ticker and joins it.
    made->reset();
}

TEST(DisplayLink, OutputToAClosedWakeupIsLogged) {
    LogCapture capture;
    auto drawNow = LoopWakeup::init();
    ASSERT_TRUE(drawNow.has_value());
    // The wake-up is moved into closed and destroyed there, so notify reports WakeupClosed. The
    // null call logs nothing, so exactly one generic_renderer entry is expected.
    LoopWakeup closed = std::move(*drawNow);
    closed.destroy();
    DisplayLink::outputCallback(&closed);
    DisplayLink::outputCallback(nullptr);
    std::vector<LogEntry> mine;
    for (const LogEntry& entry : capture.entries()) {
        if (entry.scope == "generic_renderer") mine.push_back(entry);
    }
    const std::vector<LogEntry> expected = {
        {LogLevel::Error, "generic_renderer", "error notifying draw_now err=error.WakeupClosed"}};
    EXPECT_EQ(mine, expected);
}

// The renderer's policy: a link only with window-vsync and a draw-now wake-up, made once, running
// exactly while the surface is visible and focused.
TEST(DisplayLink, UpdateMakesAndRunsTheRenderersLink) {
    auto drawNow = LoopWakeup::init();
    ASSERT_TRUE(drawNow.has_value());
    struct Case {
        const char* name;
        bool vsync;
        bool passWakeup;
        bool creationFails;
        bool visible;
        bool focused;
        bool linked;
        bool running;
        std::vector<LogEntry> logs;
    };
    const LogEntry created{LogLevel::Info, "generic_renderer", "created display link"};
    // Columns after the name: vsync, pass a wake-up, make the factory fail, visible, focused, then
    // whether a link exists, whether it runs, and the expected log lines.
    const Case cases[] = {
        {"visible and focused", true, true, false, true, true, true, true, {created}},
        {"unfocused", true, true, false, true, false, true, false, {created}},
        {"hidden", true, true, false, false, true, true, false, {created}},
        {"vsync off", false, true, false, true, true, false, false, {}},
        {"no draw-now wake-up", true, false, false, true, true, false, false, {}},
        {"creation fails",
         true,
         true,
         true,
         true,
         true,
         false,
         false,
         {{LogLevel::Warning, "generic_renderer",
           "error creating display link; using fallback rendering err=error.CreationFailed"}}},
    };
    for (const Case& c : cases) {
        auto renderer = Renderer::create({});
        ASSERT_TRUE(renderer.has_value());
        Renderer& r = **renderer;
        r.config.vsync = c.vsync;
        r.visible = c.visible;
        r.focused = c.focused;
        // The factory captures the current case by reference and returns a manual link, so no
        // ticker thread starts. A failure returns SystemResources, which update logs as
        // CreationFailed.
        r.makeDisplayLink = [&c]() -> std::expected<std::unique_ptr<DisplayLink>, Error> {
            if (c.creationFails) return std::unexpected(Error::SystemResources);
            return DisplayLink::create(nullptr, DisplayLink::Ticks::Manual);
        };
        LogCapture capture;
        // setDisplay is false, so only creation is logged, never an update of the display id.
        DisplayLink::update(r, 0, false, c.passWakeup ? &*drawNow : nullptr);
        EXPECT_EQ(r.displayLink != nullptr, c.linked) << c.name;
        EXPECT_EQ(r.displayLink && r.displayLink->isRunning(), c.running) << c.name;
        EXPECT_EQ(capture.entries(), c.logs) << c.name;
    }
}

// Later calls only start and stop the link they find (focus and visibility changes pass no wake-up);
// a display id points it at that display.
TEST(DisplayLink, UpdateFollowsFocusAndDisplay) {
    auto drawNow = LoopWakeup::init();
    ASSERT_TRUE(drawNow.has_value());
    auto renderer = Renderer::create({});
    ASSERT_TRUE(renderer.has_value());
    Renderer& r = **renderer;
    int made = 0;
    r.makeDisplayLink = [&made]() {
        ++made;
        return DisplayLink::create(nullptr, DisplayLink::Ticks::Manual);
    };
    r.focused = false;
    // No wake-up means no link is made. The next call passes one and makes the link, which stays
    // stopped because the surface is unfocused.
    DisplayLink::update(r, 0, false, nullptr);
    EXPECT_EQ(r.displayLink, nullptr);
    DisplayLink::update(r, 0, false, &*drawNow);
    ASSERT_NE(r.displayLink, nullptr);
    EXPECT_FALSE(r.displayLink->isRunning());

    r.focused = true;
    // The link already exists, so a call without a wake-up can still start it.
    DisplayLink::update(r, 0, false, nullptr);
    EXPECT_TRUE(r.displayLink->isRunning());
    // The manual tick runs outputCallback, which notifies drawNow exactly once.
    EXPECT_TRUE(r.displayLink->tick());
    EXPECT_EQ(takeNotifications(*drawNow), 1u);

    LogCapture capture;
    // The existing link is reused: the factory still ran only once, and only the display change is
    // logged.
    DisplayLink::update(r, 42, true, &*drawNow);
    EXPECT_EQ(r.displayLink->currentDisplay(), 42u);
    EXPECT_EQ(made, 1);
    const std::vector<LogEntry> expected = {
        {LogLevel::Info, "generic_renderer", "updating display link display id=42"}};
    EXPECT_EQ(capture.entries(), expected);

    r.visible = false;
    DisplayLink::update(r, 0, false, nullptr);
    EXPECT_FALSE(r.displayLink->isRunning());
    // deinit releases the link, leaving displayLink null.
    r.deinit();
    EXPECT_EQ(r.displayLink, nullptr);
}

}  // namespace
}  // namespace vessa
