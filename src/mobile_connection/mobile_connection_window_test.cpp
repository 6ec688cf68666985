/*
 * Tests the mobile-connection window at two levels. The first feeds hand-built RelaySnapshots and
 * a fixed-width measure to describe, mobile_layout and paint_qr. The second runs a live window on
 * a workspace view whose SharedRelay uses ScriptedRuns coroutines for both modes; these count runs
 * and can hold a run while starting or while ending. MobileConnectionTest polls the relay under
 * its mutex, ticks the window with poll_once, and settles Qt's posted and deferred-delete events
 * so that a closed window is gone before anything is checked. Two tests photograph the window and
 * decode its QR code with zbarimg, the last through the real tunnel run against FakeFennet.
 */
#include "mobile_connection/mobile_connection_window.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/shared_relay.h"
#include "relay/pairing.h"
#include "support/fake_fennet.h"
#include "support/file_bytes.h"
#include "support/workspace_view_fixture.h"

namespace wendlow::mobile_connection {
namespace {

namespace asio = boost::asio;
using State = RelaySnapshot::State;

// A pairing with nullopt as its third argument; value() ends the test with an exception if
// building fails.
std::shared_ptr<const relay::ConnectionInfo> tunnel_info() {
    return relay::ConnectionInfo::build("wss://quiet-river.trycloudflare.com", relay::PairingKey{}, std::nullopt, "devbox")
        .value();
}

// Differs from tunnel_info in its endpoint and in a 64-byte third argument; the layout labels this
// pairing a local endpoint, as the pairing test checks.
std::shared_ptr<const relay::ConnectionInfo> direct_info() {
    return relay::ConnectionInfo::build("wss://192.168.1.20:41641", relay::PairingKey{}, std::string(64, 'a'), "devbox")
        .value();
}

// A pairing whose symbol holds `text`, so the symbol's size can be chosen.
std::shared_ptr<const relay::ConnectionInfo> info_with_symbol_of(std::string_view text) {
    // Copies the tunnel pairing so that the shared one is untouched; only the symbol changes, so
    // payload and endpoint stay the tunnel's.
    auto info = std::make_shared<relay::ConnectionInfo>(*tunnel_info());
    info->symbol = relay::encode_qr(text).value();
    return info;
}

// Lengths as a fixed-width font would give them: 0.5 of the size per byte, lines of 1.25 times the size.
app::TextSize fixed_measure(std::string_view text, float size, float wrap) {
    const float width = static_cast<float>(text.size()) * size * 0.5F;
    // Worked example: 4 bytes at size 10 give width 20; with wrap 0 this is {20, 12.5}; with wrap
    // 15 it becomes ceil(20/15) = 2 lines, so {15, 25}.
    const float lines = wrap > 0 ? std::max(1.0F, std::ceil(width / wrap)) : 1.0F;
    return {wrap > 0 ? std::min(width, wrap) : width, lines * size * 1.25F};
}

// Ids come in element order, so comparing the vectors also checks the order in which the layout
// lists its buttons.
std::vector<std::string> button_ids(const MobileLayout& layout) {
    std::vector<std::string> ids;
    for (const Element& element : layout.elements) {
        if (element.part == Part::Button) ids.push_back(element.id);
    }
    return ids;
}

// Only Text parts count, and only on an exact match, so a label inside a longer line does not
// match.
bool has_text(const MobileLayout& layout, std::string_view text) {
    return std::any_of(layout.elements.begin(), layout.elements.end(),
                       [&](const Element& element) { return element.part == Part::Text && element.text == text; });
}

TEST(MobileConnectionContent, StatusAndDirectFlagChooseTitleColourTextAndButtons) {
    const std::string failure = "Could not start cloudflared: not found";
    const struct {
        State state;
        bool direct;
        std::size_t streams;
        std::string title;
        std::size_t slot;
        std::string text;
        std::vector<std::string_view> actions;
    } cases[] = {
        {State::Stopped, false, 0, "Relay stopped", 18, "Start the relay to create a new endpoint and pairing code.",
         {"start-mobile-relay"}},
        {State::Stopped, true, 0, "Relay stopped", 18,
         "Start the relay to reconnect using your saved direct pairing.", {"reset-direct-pairing", "start-mobile-relay"}},
        {State::Starting, false, 0, "Starting Cloudflare connection\u2026", 22,
         "Creating a private pairing key and a temporary public endpoint. This can take up to 90 seconds.",
         {"stop-mobile-relay"}},
        {State::Starting, true, 0, "Starting direct connection\u2026", 22,
         "Starting a secure connection on your local network and loading your saved pairing.", {"stop-mobile-relay"}},
        {State::Ready, false, 0, "Sharing \u00b7 0 connected streams", 19, "",
         {"copy-mobile-pairing", "stop-mobile-relay"}},
        {State::Ready, false, 1, "Sharing \u00b7 1 connected stream", 19, "",
         {"copy-mobile-pairing", "stop-mobile-relay"}},
        {State::Ready, true, 2, "Sharing \u00b7 2 connected streams", 19, "",
         {"reset-direct-pairing", "copy-mobile-pairing", "stop-mobile-relay"}},
        {State::Stopping, false, 0, "Stopping relay\u2026", 22, "", {}},
        {State::Stopping, true, 0, "Stopping relay\u2026", 22, "", {}},
        {State::Failed, false, 0, "Connection failed", 21, failure, {"start-mobile-relay"}},
        {State::Failed, true, 0, "Connection failed", 21, failure, {"reset-direct-pairing", "start-mobile-relay"}},
        {State::ShutDown, false, 0, "Workspace closed", 18, "", {}},
        {State::ShutDown, true, 0, "Workspace closed", 18, "", {}},
    };
    // Each row runs through describe first and then through the full layout, so both the content
    // and the drawn buttons are checked per state and mode.
    for (const auto& row : cases) {
        RelaySnapshot snapshot;
        snapshot.state = row.state;
        snapshot.direct = row.direct;
        snapshot.open_streams = row.streams;
        // The snapshot carries an error only when Failed, as the relay's own snapshot does.
        snapshot.error = row.state == State::Failed ? failure : "";
        const StatusContent content = describe(snapshot, false);
        // The row name only labels failure messages; titles repeat across the tunnel and direct
        // rows.
        const std::string name = row.title + (row.direct ? " direct" : " tunnel");
        EXPECT_EQ(content.title, row.title) << name;
        EXPECT_EQ(content.colour_slot, row.slot) << name;
        EXPECT_EQ(content.text, row.text) << name;
        std::vector<std::string_view> actions;
        for (const Button& button : content.actions) actions.push_back(button.id);
        EXPECT_EQ(actions, row.actions) << name;
        // The switch label always names the mode the flag is not in, whatever the state.
        EXPECT_EQ(content.switch_button.label, row.direct ? "Switch to Cloudflare" : "Switch to direct connection");
        EXPECT_EQ(content.wrapping, row.direct);

        // The window always has the switch button and "Hide" as well.
        if (row.state == State::Ready) snapshot.info = row.direct ? direct_info() : tunnel_info();
        std::vector<std::string> ids = button_ids(mobile_layout(snapshot, false, 780, 720, 0, fixed_measure));
        std::vector<std::string> expected{"hide-mobile-connection"};
        // The layout lists hide first, then describe's actions in reverse, then the switch. For
        // Ready direct this gives hide, stop, copy, reset, switch.
        for (auto it = row.actions.rbegin(); it != row.actions.rend(); ++it) expected.emplace_back(*it);
        expected.emplace_back("switch-mobile-connection");
        EXPECT_EQ(ids, expected) << name;
    }
    // Positional fields: state, info, error, open_streams, api_socket_path, direct. The copied
    // flag changes only the copy button's label.
    RelaySnapshot ready{State::Ready, tunnel_info(), "", 0, "/run/fennet.sock", false};
    EXPECT_EQ(describe(ready, true).actions[0].label, "Copied");
    EXPECT_EQ(describe(ready, false).actions[0].label, "Copy connection data");
}

TEST(MobileConnectionContent, PairingOnScreenChoosesEndpointLabelAndWarning) {
    // The layout derives the terminal socket from this path's directory, as the
    // "fennet-client.sock" lines below show.
    RelaySnapshot snapshot{State::Ready, tunnel_info(), "", 1, "/run/user/1000/fennet/fennet.sock", false};
    MobileLayout layout = mobile_layout(snapshot, false, 780, 720, 0, fixed_measure);
    EXPECT_TRUE(has_text(layout, "PUBLIC ENDPOINT"));
    EXPECT_FALSE(has_text(layout, "LOCAL ENDPOINT"));
    EXPECT_TRUE(has_text(layout, "wss://quiet-river.trycloudflare.com"));
    EXPECT_TRUE(has_text(layout, "devbox"));
    EXPECT_TRUE(has_text(layout, "linux"));
    EXPECT_TRUE(has_text(layout, "/v1/fennet  \u2192  fennet.sock"));
    EXPECT_TRUE(has_text(layout, "/v1/fennet-client  \u2192  fennet-client.sock"));
    EXPECT_TRUE(has_text(layout, tunnel_info()->pairing.psk));
    EXPECT_TRUE(has_text(layout, "This QR code grants access to this Fennet server. Keep it private. Stopping revokes "
                                 "access; restarting creates a new code."));
    EXPECT_TRUE(has_text(layout, "Local API: /run/user/1000/fennet/fennet.sock"));
    EXPECT_TRUE(has_text(layout, "Local terminal: /run/user/1000/fennet/fennet-client.sock"));

    // A direct pairing still on screen after the flag flipped: the pairing decides the label.
    snapshot.info = direct_info();
    layout = mobile_layout(snapshot, false, 780, 720, 0, fixed_measure);
    EXPECT_TRUE(has_text(layout, "LOCAL ENDPOINT"));
    EXPECT_TRUE(std::any_of(layout.elements.begin(), layout.elements.end(), [](const Element& element) {
        return element.text.starts_with("This QR code grants access") && element.text.ends_with("reach this computer.");
    }));
    EXPECT_EQ(layout.find("reset-direct-pairing"), nullptr);  // the flag decides the button
}

TEST(MobileConnectionContent, QrCanvasIsTheSymbolWithAFourModuleQuietZone) {
    // Both texts are chosen for their symbol widths, 21 and 33 modules, so the canvas formula is
    // checked at two sizes.
    for (const auto& [text, modules] : {std::pair<std::string_view, int>{"short", 21},
                                        std::pair<std::string_view, int>{std::string_view(
                                                                             "a text of fifty bytes that needs version four of it"),
                                                                         33}}) {
        const auto info = info_with_symbol_of(text);
        ASSERT_EQ(info->symbol.width, modules);
        RelaySnapshot snapshot{State::Ready, info, "", 0, "/s/fennet.sock", false};
        const MobileLayout layout = mobile_layout(snapshot, false, 780, 720, 0, fixed_measure);
        const Element* qr = layout.find("qr");
        ASSERT_NE(qr, nullptr);
        // Worked example: 21 modules give (21 + 8) × 4 = 116 points on each side.
        EXPECT_EQ(qr->rect.width, (modules + 8) * 4.0F);
        EXPECT_EQ(qr->rect.height, (modules + 8) * 4.0F);

        // Painted at its size: white around, black exactly where the modules are dark.
        const int side = (modules + 8) * 4;
        // The image is filled red first, so any pixel that paint_qr leaves unpainted fails both
        // the black and the white expectation.
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(Qt::red);
        QPainter painter(&image);
        paint_qr(painter, QRectF(0, 0, side, side), info->symbol);
        painter.end();
        // Stepping by 2 over 4-point modules samples each module at four pixels, including its top
        // and left edges.
        for (int y = 0; y < side; y += 2) {
            for (int x = 0; x < side; x += 2) {
                // Maps a pixel to a module. For example, x = 18 gives 18 / 4 - 4 = 0, the first
                // column; any x below 16 goes negative and falls in the white quiet zone.
                const int r = y / 4 - 4;
                const int c = x / 4 - 4;
                // dark takes the column first and then the row.
                const bool dark = r >= 0 && c >= 0 && r < modules && c < modules && info->symbol.dark(c, r);
                ASSERT_EQ(image.pixel(x, y), dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255)) << x << "," << y;
            }
        }
    }
}

// Relay runs the test steers: ready at once (or held while starting) until stopped, and ending at once
// (or held while stopping, until released).
struct ScriptedRuns {
    // The fields are atomics because the run coroutines read and write them on the relay's worker
    // thread while the test thread does the same.
    std::atomic<int> tunnel_runs = 0;
    std::atomic<int> direct_runs = 0;
    std::atomic<bool> hold_starting = false;
    std::atomic<bool> hold_ending = false;
    std::atomic<bool> last_reset_pairing = false;
    std::atomic<bool> fail = false;

    // Each relay gets one function per mode; the flag it captures picks the counter and the
    // pairing it reports.
    relay::RunFunction run(bool direct) {
        return [this, direct](relay::RunInputs inputs) -> asio::awaitable<relay::RunResult> {
            // Counts each start, including runs that then fail or are held.
            ++(direct ? direct_runs : tunnel_runs);
            last_reset_pairing = inputs.reset_pairing;
            // Fails at once with a 300-character tail, long enough to test that the error message
            // wraps inside the window.
            if (fail) co_return std::unexpected(std::string("Could not start cloudflared: ") + std::string(300, 'x'));
            // Unless held, Ready is reported before waiting, so a test sees Ready after a single
            // poll loop; a held run stays Starting until stopped.
            if (!hold_starting) inputs.status->send(relay::status::Ready{direct ? direct_info() : tunnel_info()});
            // A timer at the maximum time point never fires on its own; only the stop callback
            // below ends the wait.
            auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                              asio::steady_timer::time_point::max());
            // The callback given to stop cancels the timer, which is what lets the coroutine reach
            // its end.
            inputs.stop->attach(timer->get_executor(), [timer] { timer->cancel(); });
            // Cancelling yields an operation-aborted error; redirect_error stores it here instead
            // of throwing it into the coroutine.
            boost::system::error_code ignored;
            co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            // Nothing else runs on the worker's own executor: blocking it is what a slow stop looks like.
            hold_ending.wait(true);
            co_return relay::RunResult{};
        };
    }
    // Stores false before notifying, because an atomic wait on true only returns once the value is
    // no longer true.
    void release_ending() {
        hold_ending = false;
        hold_ending.notify_all();
    }
};

// Runs posted events, then the deferred deletes left by windows that closed, then events queued by
// those deletions.
void settle_mobile_events() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

class MobileConnectionTest : public test_support::WorkspaceViewFixture {
protected:
    // Both modes are routed to the scripted runs, and config and home point into the test's
    // directory, so no real connection is made.
    void SetUp() override {
        WorkspaceViewFixture::SetUp();
        open(true);
        relay::RelayOptions options;
        options.config_dir = dir.path() / "config";
        options.home_dir = dir.path();
        options.tunnel_run = runs.run(false);
        options.direct_run = runs.run(true);
        view->relay = std::make_shared<app::SharedRelay>((dir.path() / "fennet.sock").string(), options);
    }
    void TearDown() override {
        // Runs first: a run blocked in hold_ending.wait would stop the relay from joining its
        // worker, and teardown would hang.
        runs.release_ending();  // the relay joins its worker on the way out
        // The window is deleted before the fixture tears down the view that owns the relay.
        if (window()) delete window();
        WorkspaceViewFixture::TearDown();
        settle_mobile_events();
    }

    // Null whenever the view's pointer is empty, for example after a closed window was deleted.
    MobileConnectionWindow* window() const { return dynamic_cast<MobileConnectionWindow*>(view->mobile_window.data()); }
    relay::Relay& handle() { return view->relay->relay; }

    template <class Done>
    bool poll_until(Done done) {
        // 2000 tries at 5 ms each give the relay roughly ten seconds before the caller's assertion
        // fails.
        for (int i = 0; i < 2000; ++i) {
            {
                // Polls under the same mutex that take_snapshot copies under, so the test never
                // races the window's own poll.
                std::lock_guard lock(view->relay->mutex);
                handle().poll();
            }
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Reads the state through the same snapshot the window renders from.
    State state() { return take_snapshot(*view->relay).state; }
    bool ready() { return poll_until([&] { return state() == State::Ready; }); }
    // One poll tick of the window; false when it closed the window.
    bool tick_survives() {
        // Settling after the tick makes a close done by the tick take effect before window() is
        // read.
        window()->poll_once();
        settle_mobile_events();
        return window() != nullptr;
    }

    // Counts only visible top-level mobile windows, so a hidden window awaiting deletion is not
    // counted.
    static int open_windows() {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            count += dynamic_cast<MobileConnectionWindow*>(widget) && widget->isVisible() ? 1 : 0;
        }
        return count;
    }

    ScriptedRuns runs;
};

TEST_F(MobileConnectionTest, OpeningStartsOnlyAStoppedOrFailedRelayAndASecondClickOnlyActivates) {
    open_mobile_connection(*view);
    ASSERT_NE(window(), nullptr);
    // The size matches kWindowWidth × kWindowHeight, and the minimum matches kMinimumWidth ×
    // kMinimumHeight.
    EXPECT_EQ(window()->size(), QSize(780, 720));
    EXPECT_EQ(window()->minimumSize(), QSize(480, 360));
    EXPECT_EQ(window()->windowTitle(), QString::fromUtf8("Mobile connection \u2014 Wendlow"));
    EXPECT_TRUE(window()->close_on_connect);
    ASSERT_TRUE(ready());
    // The relay was stopped, so opening the window started it once, in tunnel mode.
    EXPECT_EQ(runs.tunnel_runs, 1);

    // A second click while the relay is stopped only brings the window forward.
    {
        std::lock_guard lock(view->relay->mutex);
        // Stopped on the relay directly, not through the window, so only the second open can react
        // to it.
        handle().stop();
    }
    ASSERT_TRUE(poll_until([&] { return state() == State::Stopped; }));
    MobileConnectionWindow* first = window();
    // With a window already open, even a stopped relay is not started: the tunnel run count and
    // state stay the same.
    open_mobile_connection(*view);
    EXPECT_EQ(window(), first);
    EXPECT_EQ(state(), State::Stopped);
    EXPECT_EQ(open_windows(), 1);

    // Hidden and opened again: a new window; a running relay is left alone.
    window()->click("start-mobile-relay");
    ASSERT_TRUE(ready());
    // Hide closes the window; after the deferred delete the view's pointer is empty.
    window()->click("hide-mobile-connection");
    settle_mobile_events();
    EXPECT_EQ(window(), nullptr);
    open_mobile_connection(*view);
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(state(), State::Ready);
    // The second run comes from the start click, not from reopening a window on a running relay.
    EXPECT_EQ(runs.tunnel_runs, 2);
    EXPECT_EQ(open_windows(), 1);
}

TEST_F(MobileConnectionTest, WindowsWithoutARelayOpenNothing) {
    // With no relay the view has nothing to share, so opening must not create a window.
    view->relay.reset();
    open_mobile_connection(*view);
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(open_windows(), 0);
}

TEST_F(MobileConnectionTest, ClosesOnceAPhoneConnectsUnlessOpenedWhileOneWas) {
    open_mobile_connection(*view);
    ASSERT_TRUE(ready());
    EXPECT_TRUE(tick_survives());
    // Setting the paired flag by hand stands in for a phone connecting; the next tick closes a
    // window armed to close.
    handle().counters().paired->store(true);
    EXPECT_FALSE(tick_survives());

    // Reopened while the phone is connected: stays.
    open_mobile_connection(*view);
    ASSERT_NE(window(), nullptr);
    // Opened while the flag was set, so the window must not close on the connection that is
    // already there.
    EXPECT_FALSE(window()->close_on_connect);
    ASSERT_TRUE(tick_survives());
    // Stopping keeps that; starting again arms it, and the next connection closes the window.
    window()->click("stop-mobile-relay");
    EXPECT_FALSE(window()->close_on_connect);
    ASSERT_TRUE(poll_until([&] { return state() == State::Stopped; }));
    window()->click("start-mobile-relay");
    // Clicking start arms the close again and, as checked below, clears the paired flag.
    EXPECT_TRUE(window()->close_on_connect);
    ASSERT_TRUE(ready());
    EXPECT_FALSE(handle().counters().paired->load());  // cleared by the start
    EXPECT_TRUE(tick_survives());
    handle().counters().paired->store(true);
    EXPECT_FALSE(tick_survives());
}

TEST_F(MobileConnectionTest, SwitchAndResetRestartTheRelayInTheirMode) {
    open_mobile_connection(*view);
    ASSERT_TRUE(ready());
    // Reset in tunnel mode leaves the relay alone.
    window()->click("reset-direct-pairing");
    EXPECT_EQ(state(), State::Ready);
    EXPECT_FALSE(handle().reset_pairing);

    // The tunnel run winds down until released: the switch shows its stopping state meanwhile.
    runs.hold_ending = true;
    window()->click("switch-mobile-connection");
    // The switch flips the mode flag at once, before the old run has ended.
    EXPECT_TRUE(handle().direct);
    const MobileLayout stopping = window()->render();
    EXPECT_TRUE(has_text(stopping, "Stopping relay\u2026"));
    // While stopping, no relay actions are offered, only hide and switch.
    EXPECT_EQ(button_ids(stopping), (std::vector<std::string>{"hide-mobile-connection", "switch-mobile-connection"}));
    // The label follows the flag, now direct, so it already offers the way back.
    EXPECT_EQ(stopping.find("switch-mobile-connection")->text, "Switch to Cloudflare");
    runs.release_ending();
    // The direct run begins only after the tunnel run is released.
    ASSERT_TRUE(poll_until([&] { return runs.direct_runs == 1 && state() == State::Ready; }));
    // A switch starts the new mode without resetting the pairing; only the reset button asks for
    // that.
    EXPECT_FALSE(runs.last_reset_pairing);

    window()->click("reset-direct-pairing");
    ASSERT_TRUE(poll_until([&] { return runs.direct_runs == 2 && state() == State::Ready; }));
    // Reset restarts in direct mode with a fresh pairing; the tunnel run count stays at 1.
    EXPECT_TRUE(runs.last_reset_pairing);
    EXPECT_EQ(runs.tunnel_runs, 1);
}

TEST_F(MobileConnectionTest, CopiedLastsUntilTheRelayChangesOrARelayButton) {
    // Holding the run in Starting shows that no copy button exists before a pairing does.
    runs.hold_starting = true;
    open_mobile_connection(*view);
    ASSERT_TRUE(poll_until([&] { return runs.tunnel_runs == 1; }));
    EXPECT_EQ(state(), State::Starting);
    EXPECT_EQ(window()->render().find("copy-mobile-pairing"), nullptr);
    window()->click("stop-mobile-relay");
    ASSERT_TRUE(poll_until([&] { return state() == State::Stopped; }));
    runs.hold_starting = false;
    window()->click("start-mobile-relay");
    ASSERT_TRUE(ready());

    window()->click("copy-mobile-pairing");
    // Copying puts the pairing's payload, the same text the QR code holds, on the clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), tunnel_info()->payload);
    EXPECT_TRUE(window()->copied);
    EXPECT_EQ(window()->render().find("copy-mobile-pairing")->text, "Copied");
    // A tick that finds the same state keeps the "Copied" label.
    window()->poll_once();  // nothing changed
    EXPECT_TRUE(window()->copied);
    {
        std::lock_guard lock(view->relay->mutex);
        handle().stop();
    }
    window()->poll_once();  // the worker ends meanwhile or on a later tick
    // Passes either when the relay reaches Stopped or when a tick has already cleared copied.
    ASSERT_TRUE(poll_until([&] { return state() == State::Stopped; }) || !window()->copied);

    // Set by hand to show that the start click clears it, whatever the state.
    window()->copied = true;
    window()->click("start-mobile-relay");
    EXPECT_FALSE(window()->copied);
    ASSERT_TRUE(ready());
    window()->copied = true;
    // The state is still Ready, so this tick must leave copied set.
    window()->poll_once();
    EXPECT_TRUE(window()->copied);
    window()->click("stop-mobile-relay");
    EXPECT_FALSE(window()->copied);
}

TEST_F(MobileConnectionTest, AShutDownRelayIsLeftAloneAndClosingTheWorkspaceClosesTheWindow) {
    open_mobile_connection(*view);
    ASSERT_TRUE(ready());
    QPointer<MobileConnectionWindow> mobile = window();
    // Closing the workspace window shuts the relay down, and the mobile window closes with it.
    view->close_window();
    settle_mobile_events();
    // The QPointer empties once the window has been deleted.
    EXPECT_FALSE(mobile);
    EXPECT_EQ(state(), State::ShutDown);

    // A window that outlived it (opened again on the closed relay) changes nothing.
    open_mobile_connection(*view);
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(state(), State::ShutDown);
    window()->copied = true;
    // On a shut-down relay neither switch nor reset changes the mode, though the clicks still
    // clear copied.
    window()->click("switch-mobile-connection");
    window()->click("reset-direct-pairing");
    EXPECT_FALSE(handle().direct);
    EXPECT_FALSE(window()->copied);
    EXPECT_EQ(button_ids(window()->render()),
              (std::vector<std::string>{"hide-mobile-connection", "switch-mobile-connection"}));
}

// children() lists direct children only, which is where the window places its error message.
std::vector<const message::CopyableMessage*> error_rows(const QWidget& window) {
    std::vector<const message::CopyableMessage*> rows;
    for (const QObject* child : window.children()) {
        if (const auto* row = dynamic_cast<const message::CopyableMessage*>(child)) rows.push_back(row);
    }
    return rows;
}

TEST_F(MobileConnectionTest, AFailedRelayShowsItsErrorWithACopyButton) {
    runs.fail = true;
    open_mobile_connection(*view);
    ASSERT_TRUE(poll_until([&] { return state() == State::Failed; }));
    // The window places the error message on its next tick, not when the state changes.
    window()->poll_once();
    ASSERT_EQ(error_rows(*window()).size(), 1u);
    const message::CopyableMessage* shown = error_rows(*window())[0];
    EXPECT_EQ(shown->text_box()->text().toStdString(), "Could not start cloudflared: " + std::string(300, 'x'));
    EXPECT_EQ(shown->button()->message(), "Could not start cloudflared: " + std::string(300, 'x'));
    // It stays inside the window, however long.
    EXPECT_LE(shown->geometry().right(), window()->width());
    const MobileLayout layout = window()->render();
    EXPECT_NE(layout.find("start-mobile-relay"), nullptr);

    // Started again and failing again: still one message.
    window()->click("start-mobile-relay");
    ASSERT_TRUE(poll_until([&] { return runs.tunnel_runs == 2 && state() == State::Failed; }));
    window()->poll_once();
    EXPECT_EQ(error_rows(*window()).size(), 1u);
}

TEST_F(MobileConnectionTest, ButtonsAnswerTheMouse) {
    open_mobile_connection(*view);
    ASSERT_TRUE(ready());
    const MobileLayout layout = window()->render();
    const Element* stop = layout.find("stop-mobile-relay");
    ASSERT_NE(stop, nullptr);
    // Element rects are in window coordinates, so 3 points inside the button's corner is a click
    // on it.
    QTest::mouseClick(window(), Qt::LeftButton, {}, QPoint(int(stop->rect.x + 3), int(stop->rect.y + 3)));
    EXPECT_TRUE(poll_until([&] { return state() == State::Stopped; }));
}

// What a phone's camera reads from a picture of the window, through zbarimg.
std::string scanned(QWidget& window, const std::filesystem::path& png) {
    const QImage shot = window.grab().toImage();
    // Each failure returns a text in parentheses, so the EXPECT_EQ output shows which step failed.
    if (!shot.save(QString::fromStdString(png.string()))) return "(not saved)";
    // The path is single-quoted for the shell; it lies in the test's own directory.
    const std::string command = "zbarimg --raw -q '" + png.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "(no zbarimg)";
    std::string decoded;
    char buffer[512];
    while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) decoded.append(buffer, count);
    // A nonzero exit covers both a picture with no code and a shell that cannot find zbarimg;
    // popen fails only when the shell itself cannot start.
    if (::pclose(pipe) != 0) return "(nothing decoded)";
    while (!decoded.empty() && decoded.back() == '\n') decoded.pop_back();
    return decoded;
}

TEST_F(MobileConnectionTest, ReadyWindowShowsAScannablePairing) {
    open_mobile_connection(*view);
    ASSERT_TRUE(ready());
    // The picture holds the whole window, so the QR code must decode as placed and painted.
    EXPECT_EQ(scanned(*window(), dir.path() / "window.png"), tunnel_info()->payload);
}

// The real tunnel run on the server double, with the stand-in cloudflared announcing its address.
TEST_F(MobileConnectionTest, ThroughTheTunnelTheWindowShowsAndCopiesThePairing) {
    // The FakeFennet server lives in the test's directory; the relay reaches it through its API
    // socket path.
    test_support::FakeFennet fennet(dir.path().string());
    const auto cloudflared = dir.path() / "bin" / "cloudflared";
    std::filesystem::create_directories(cloudflared.parent_path());
    // The executable named by WENDLOW_FAKE_CLOUDFLARED is placed where cloudflared_candidates
    // points the relay.
    std::filesystem::copy_file(WENDLOW_FAKE_CLOUDFLARED, cloudflared);
    // The plan file beside the executable scripts its output; the address in its first line
    // becomes the pairing's endpoint, as checked below.
    test_support::write_bytes(cloudflared.string() + ".plan",
                         "say INF |  https://quiet-tide.trycloudflare.com  |\nsay Registered tunnel connection\nwait\n");
    relay::RelayOptions options;
    options.config_dir = dir.path() / "config";
    options.home_dir = dir.path();
    // Only this candidate is searched, so no other executable on the machine is used.
    options.cloudflared_candidates = std::vector<std::filesystem::path>{cloudflared};
    // No run functions are set here, so the relay uses its real tunnel run.
    view->relay = std::make_shared<app::SharedRelay>(fennet.api_path(), options);

    open_mobile_connection(*view);
    // Waits for the relay to leave Starting and Stopped; the next assertion then prints the error
    // if the run failed instead.
    ASSERT_TRUE(poll_until([&] { return state() != State::Starting && state() != State::Stopped; }));
    const RelaySnapshot snapshot = take_snapshot(*view->relay);
    ASSERT_EQ(snapshot.state, State::Ready) << snapshot.error;
    EXPECT_EQ(snapshot.info->pairing.endpoint, "wss://quiet-tide.trycloudflare.com");
    EXPECT_EQ(snapshot.info->pairing.os_name, "linux");
    EXPECT_EQ(scanned(*window(), dir.path() / "tunnel.png"), snapshot.info->payload);

    window()->click("copy-mobile-pairing");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), snapshot.info->payload);
    window()->click("stop-mobile-relay");
    ASSERT_TRUE(poll_until([&] { return state() == State::Stopped; }));
}

}  // namespace
}  // namespace wendlow::mobile_connection
