/*
 * Drives Relay through its life cycle with fake run functions on the real worker thread: defaults
 * of a new handle, a stop that drops a late Ready, pending restarts and the switch to direct mode,
 * and failed and abnormal runs. FakeRuns counts the runs of each mode and can hold a stopped run
 * from ending, and poll_until polls the handle as the program would until a condition holds.
 */
#include "relay/relay.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/redirect_error.hpp>

namespace wendlow::relay {
namespace {

namespace asio = boost::asio;

std::shared_ptr<const ConnectionInfo> some_info() {
    // A valid ConnectionInfo for Ready statuses; value() throws if build fails.
    return ConnectionInfo::build("wss://a.trycloudflare.com", PairingKey{}, std::nullopt, "host").value();
}

// Waits on the run's own runtime until the stop request.
asio::awaitable<void> until_stopped(const RunInputs& inputs) {
    // The timer never expires on its own: only the stop signal's wake, posted to this executor,
    // cancels it. The lambda holds the timer by shared pointer so it lives as long as the wake may
    // run.
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    inputs.stop->attach(timer->get_executor(), [timer] { timer->cancel(); });
    boost::system::error_code ec;
    // redirect_error turns the cancellation into an error code instead of an exception, so the
    // wait simply returns.
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

struct FakeRuns {
    std::atomic<int> tunnel_runs = 0, direct_runs = 0;
    std::atomic<bool> last_reset_pairing = false;
    // While set, a stopped run does not end: a test sees the stop before the worker can be collected.
    std::atomic<bool> hold_ending = false;

    void release_ending() {
        // Cleared before notify_all so a woken wait(true) sees false and returns.
        hold_ending = false;
        hold_ending.notify_all();
    }

    RunFunction ready_until_stopped(std::atomic<int>& counter) {
        return [this, &counter](RunInputs inputs) -> asio::awaitable<RunResult> {
            ++counter;
            last_reset_pairing = inputs.reset_pairing;
            inputs.status->send(status::Ready{some_info()});
            co_await until_stopped(inputs);
            // The atomic wait blocks the worker thread while hold_ending is true; when it is clear
            // the wait returns at once.
            hold_ending.wait(true);
            // A Ready that races with the stop request must not survive it.
            inputs.status->send(status::Ready{some_info()});
            co_return RunResult{};
        };
    }
};

RelayOptions options_with(RunFunction tunnel, RunFunction direct = {}) {
    RelayOptions options;
    // A config directory that does not exist; the fake runs never touch the storage directory.
    options.config_dir = "/nonexistent-config/wendlow";
    options.tunnel_run = std::move(tunnel);
    // Without a separate direct run both modes use the tunnel function.
    options.direct_run = direct ? std::move(direct) : options.tunnel_run;
    return options;
}

template <class Predicate>
bool poll_until(Relay& relay, Predicate done) {
    // Up to 2000 polls 5 ms apart, about 10 seconds, before the test gives up.
    for (int i = 0; i < 2000; ++i) {
        relay.poll();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

template <class T>
bool is(const Status& status) {
    return std::holds_alternative<T>(status);
}

TEST(Relay, NewHandleDefaults) {
    RelayOptions options;
    options.config_dir = "/cfg/wendlow";
    options.home_dir = "/";
    Relay relay("/tmp/fennet.sock", options);
    EXPECT_TRUE(is<status::Stopped>(relay.status()));
    EXPECT_EQ(relay.storage_dir(), "/cfg/wendlow/direct-pairing");
    const std::vector<std::filesystem::path> expected = {
        "cloudflared", "/.local/bin/cloudflared", "/.cargo/bin/cloudflared", "/opt/homebrew/bin/cloudflared",
        "/usr/local/bin/cloudflared", "/usr/bin/cloudflared"};
    // With home "/" each home-relative path becomes /.local/... or /.cargo/..., and the default
    // order holds.
    EXPECT_EQ(relay.cloudflared_candidates(), expected);

    // stop without a worker only clears a pending restart.
    relay.restart_pending = true;
    relay.stop();
    EXPECT_FALSE(relay.restart_pending);
    EXPECT_TRUE(is<status::Stopped>(relay.status()));
}

TEST(Relay, StartReadyStopDiscardsLateReady) {
    FakeRuns runs;
    Relay relay("/tmp/fennet.sock", options_with(runs.ready_until_stopped(runs.tunnel_runs)));
    relay.start();
    EXPECT_TRUE(is<status::Starting>(relay.status()));
    ASSERT_TRUE(poll_until(relay, [&] { return is<status::Ready>(relay.status()); }));
    // Held before stop so the worker cannot end, and the handle stays Stopping with the worker
    // uncollected.
    runs.hold_ending = true;
    relay.stop();
    EXPECT_TRUE(is<status::Stopping>(relay.status()));
    // start before the old worker has been collected does nothing.
    relay.start();
    EXPECT_TRUE(is<status::Stopping>(relay.status()));
    EXPECT_EQ(runs.tunnel_runs, 1);
    runs.release_ending();
    bool saw_ready_after_stop = false;
    // The predicate runs after every poll, so a Ready taken at any point until the worker is
    // collected would be seen.
    ASSERT_TRUE(poll_until(relay, [&] {
        saw_ready_after_stop |= is<status::Ready>(relay.status());
        return !relay.has_worker();
    }));
    EXPECT_FALSE(saw_ready_after_stop);
    EXPECT_TRUE(is<status::Stopped>(relay.status()));
    EXPECT_EQ(runs.tunnel_runs, 1);
}

TEST(Relay, PendingRestartAndModeSwitch) {
    FakeRuns runs;
    Relay relay("/tmp/fennet.sock",
                options_with(runs.ready_until_stopped(runs.tunnel_runs), runs.ready_until_stopped(runs.direct_runs)));
    relay.start();
    ASSERT_TRUE(poll_until(relay, [&] { return is<status::Ready>(relay.status()); }));

    // Mode switch: the direct run starts in the poll that collects the tunnel worker.
    relay.switch_mode();
    EXPECT_TRUE(relay.direct);
    ASSERT_TRUE(poll_until(relay, [&] { return runs.direct_runs == 1 && is<status::Ready>(relay.status()); }));
    EXPECT_EQ(runs.tunnel_runs, 1);
    relay.switch_mode();  // already direct: nothing
    EXPECT_TRUE(is<status::Ready>(relay.status()));

    // Pairing reset: the flag goes to the next run and is cleared once it reports ready.
    relay.stop();
    relay.reset_pairing = true;
    relay.restart_pending = true;
    ASSERT_TRUE(poll_until(relay, [&] { return runs.direct_runs == 2 && is<status::Ready>(relay.status()); }));
    EXPECT_TRUE(runs.last_reset_pairing);
    EXPECT_FALSE(relay.reset_pairing);

    // A second shutdown is harmless; afterwards the handle stays Closed and start and switch_mode
    // do nothing.
    relay.shutdown();
    relay.shutdown();
    EXPECT_TRUE(is<status::Closed>(relay.status()));
    relay.start();
    relay.switch_mode();
    EXPECT_TRUE(is<status::Closed>(relay.status()));
    EXPECT_FALSE(relay.has_worker());
}

TEST(Relay, SwitchModeOnIdleHandleStartsDirectAtOnce) {
    FakeRuns runs;
    Relay relay("/tmp/fennet.sock",
                options_with(runs.ready_until_stopped(runs.tunnel_runs), runs.ready_until_stopped(runs.direct_runs)));
    // No worker is running, so switch_mode's own poll starts the direct run at once.
    relay.switch_mode();
    EXPECT_TRUE(relay.has_worker());
    EXPECT_TRUE(is<status::Starting>(relay.status()));
    ASSERT_TRUE(poll_until(relay, [&] { return is<status::Ready>(relay.status()); }));
    EXPECT_EQ(runs.direct_runs, 1);
    EXPECT_EQ(runs.tunnel_runs, 0);
}

TEST(Relay, FailedAndAbnormalRuns) {
    struct Case {
        const char* name;
        RunFunction run;
        std::string expected;
    };
    const Case cases[] = {
        {"run fails after ready",
         [](RunInputs inputs) -> asio::awaitable<RunResult> {
             inputs.status->send(status::Ready{some_info()});
             co_return std::unexpected(std::string("cloudflared exited (exit status 1). "));
         },
         "cloudflared exited (exit status 1). "},
        {"worker ends abnormally",
         [](RunInputs) -> asio::awaitable<RunResult> { throw std::runtime_error("boom"); },
         "Relay worker stopped unexpectedly."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Relay relay("/tmp/fennet.sock", options_with(c.run));
        relay.reset_pairing = true;
        relay.start();
        ASSERT_TRUE(poll_until(relay, [&] { return !relay.has_worker(); }));
        ASSERT_TRUE(is<status::Failed>(relay.status()));
        EXPECT_EQ(std::get<status::Failed>(relay.status()).text, c.expected);
        // A failed run is not restarted by itself, but start launches a new one.
        relay.start();
        EXPECT_TRUE(relay.has_worker());
        EXPECT_TRUE(is<status::Starting>(relay.status()));
    }
}

}  // namespace
}  // namespace wendlow::relay
