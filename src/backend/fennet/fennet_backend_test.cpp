/*
 * Exercises FennetBackend end to end against a fake server listening on a socket in a temporary
 * directory, and against stub transports that fail, block or throw. Helpers poll the backend as
 * the window would, collecting events until a condition holds, or watch the fake server's recorded
 * method names to know when a command and the refresh after it are done. Other tests cover shell
 * quoting, locating the running executable, and the bounded command channel on its own.
 */
#include "backend/fennet/fennet_backend.h"

#include "backend/fennet/call.h"
#include "backend/shell_quote.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/fake_fennet_server.h"
#include "support/temp_dir.h"

namespace wendlow::backend::fennet {
namespace {

using namespace std::chrono_literals;
using test_support::FakeSession;

// A 20ms wait keeps the worker refreshing quickly. Fixed executable and home paths make launch
// lines predictable, such as "'/opt/w/wendlow' --terminal-bridge ..." with cwd "/home/u".
FennetBackendOptions fast_options() {
    FennetBackendOptions options;
    options.wait = 20ms;
    options.executable = [] { return std::expected<std::string, std::string>("/opt/w/wendlow"); };
    options.home = [] { return std::optional<std::string>("/home/u"); };
    return options;
}

// Waits for a condition; the limit only guards against a hang.
bool wait_until(const std::function<bool()>& done) {
    // Checks every 5ms and returns false once 20s have passed, so a broken test fails instead of
    // hanging.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Polls like the window does until `done` holds for everything collected so far.
std::vector<BackendEvent> poll_until(FennetBackend& backend,
                                     const std::function<bool(const std::vector<BackendEvent>&)>& done) {
    std::vector<BackendEvent> collected;
    wait_until([&] {
        // Each poll hands over its events only once, so they are kept here and `done` judges the
        // whole history rather than the latest batch.
        for (auto& event : backend.poll()) collected.push_back(std::move(event));
        return done(collected);
    });
    return collected;
}

template <typename Kind>
const Kind* last_of(const std::vector<BackendEvent>& events) {
    // Searching from the back returns the newest event of that kind, or nullptr when there is
    // none.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (const auto* found = std::get_if<Kind>(&it->value)) return found;
    }
    return nullptr;
}

template <typename Kind>
std::size_t count_of(const std::vector<BackendEvent>& events) {
    std::size_t n = 0;
    // The bool adds 0 or 1 for each event.
    for (const auto& event : events) n += std::holds_alternative<Kind>(event.value);
    return n;
}

bool has_model(const std::vector<BackendEvent>& events) { return last_of<BackendEvent::Model>(events) != nullptr; }

// Fails every time and counts how often it was asked.
class FailingTransport : public Transport {
public:
    // The counter belongs to the test and must outlive the backend whose worker increments it.
    explicit FailingTransport(std::atomic<int>& calls) : calls_(calls) {}
    std::expected<void, std::string> prepare(const std::atomic<bool>&) override {
        ++calls_;
        return std::unexpected("down");
    }

private:
    std::atomic<int>& calls_;
};

// Holds the worker inside its first refresh until released or stopped.
class BlockingTransport : public Transport {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
    };
    explicit BlockingTransport(Gate& gate) : gate_(gate) {}
    std::expected<void, std::string> prepare(const std::atomic<bool>& stop) override {
        std::unique_lock lock(gate_.mutex);
        gate_.entered = true;
        gate_.changed.notify_all();
        while (!gate_.released && !stop.load()) gate_.changed.wait_for(lock, 10ms);
        return std::unexpected("held");
    }

private:
    Gate& gate_;
};

// Throws on its first call, then fails plainly.
class ThrowingTransport : public Transport {
public:
    explicit ThrowingTransport(std::atomic<int>& calls) : calls_(calls) {}
    std::expected<void, std::string> prepare(const std::atomic<bool>&) override {
        // Only the first call sees zero, so only that call throws.
        if (calls_++ == 0) throw std::runtime_error("boom");
        return std::unexpected("down");
    }

private:
    std::atomic<int>& calls_;
};

class FennetBackendTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    // Declared after `dir`, so the directory exists by the time the socket path is built in it.
    std::string path = dir.file("fennet.sock");

    // Starts a server with workspace w1 / tab t2 / pane p3 (term-3).
    std::unique_ptr<test_support::FakeFennetServer> start_server() {
        auto server = std::make_unique<test_support::FakeFennetServer>(path);
        server->with_session([](FakeSession& s) { return s.add_workspace(); });
        return server;
    }

    // Waits until the worker has sent `method` for the n-th time and finished the refresh after it.
    static void wait_for_refresh_after(const test_support::FakeFennetServer& server, const std::string& method,
                                       std::size_t n = 1) {
        // Finds the n-th send of `method`, then requires two snapshot requests after it. The
        // worker sends requests one at a time, so a second snapshot means the first refresh after
        // the command has already finished.
        ASSERT_TRUE(wait_until([&] {
            const auto methods = server.methods();
            auto at = methods.begin();
            for (std::size_t seen = 0; at != methods.end(); ++at) {
                if (*at == method && ++seen == n) break;
            }
            return at != methods.end() && std::count(at, methods.end(), "session.snapshot") >= 2;
        })) << method << " #" << n;
    }
};

TEST_F(FennetBackendTest, ConnectsOnceTheServerComesUp) {
    // Nothing listens at `path` yet, so the first connection event carries the missing-file error.
    FennetBackend backend(path, "local Fennet", nullptr, fast_options());
    EXPECT_TRUE(backend.external());
    EXPECT_EQ(backend.window_name(), "Wendlow");

    auto events = poll_until(backend, [](const auto& e) { return last_of<BackendEvent::Connection>(e) != nullptr; });
    ASSERT_EQ(last_of<BackendEvent::Connection>(events)->text,
              "Cannot connect to local Fennet: " + path + ": No such file or directory. Retrying\u2026");

    // A command while disconnected is reported and dropped.
    model::WorkspaceGroup window_model;
    // execute only queues the command and so succeeds; the worker reports the drop later as a
    // Message event.
    ASSERT_TRUE(backend.execute(BackendCommand::CloseTab{1}, window_model));
    events = poll_until(backend, [](const auto& e) { return last_of<BackendEvent::Message>(e) != nullptr; });
    EXPECT_EQ(last_of<BackendEvent::Message>(events)->text, "Fennet is disconnected; command was not sent");

    auto server = start_server();
    events = poll_until(backend, has_model);
    ASSERT_GE(events.size(), 2u);
    // A Connection event with no text marks the link as up and comes just before the first model.
    EXPECT_EQ(events[events.size() - 2], BackendEvent(BackendEvent::Connection{std::nullopt}));
    const auto& model = std::get<BackendEvent::Model>(events.back().value);
    EXPECT_EQ(model.focus, std::nullopt);
    ASSERT_EQ(model.model.workspaces.size(), 1u);
    // The server's pane p3 appears under window-side id 1. The bridge command below still names
    // the server's terminal, term-3.
    EXPECT_EQ(model.model.workspaces[0].tabs[0].tree, model::PaneTree::leaf(1));
    // The CloseTab queued while disconnected never reached the server.
    EXPECT_EQ(server->count("tab.close"), 0u);

    // The model's pane gets a terminal-bridge command line.
    const auto launch = backend.terminal(1, model.model);
    ASSERT_TRUE(launch) << launch.error();
    EXPECT_EQ(launch->command, "'/opt/w/wendlow' --terminal-bridge '" + path + "' 'term-3'");
    EXPECT_EQ(launch->cwd, "/home/u");
    // Takeover uses the same command line with one extra flag.
    EXPECT_EQ(backend.takeover_terminal(1, model.model)->command, launch->command + " --takeover");
    // Pane 99 is in no published terminal map.
    EXPECT_EQ(backend.terminal(99, model.model).error(), "Fennet terminal is no longer available");
    EXPECT_EQ(backend.title(1), std::nullopt);

    // An unchanged server publishes nothing; poll keeps the maps.
    const std::size_t snapshots = server->count("session.snapshot");
    // Waiting for three more snapshots makes sure several refreshes of an unchanged server have
    // run before checking that nothing was published.
    ASSERT_TRUE(wait_until([&] { return server->count("session.snapshot") >= snapshots + 3; }));
    EXPECT_TRUE(backend.poll().empty());
    EXPECT_TRUE(backend.terminal(1, model.model));

    // Titles and terminal ids follow the server.
    server->with_session([](FakeSession& s) {
        s.panes[0].title = "vim";
        // A quote in the terminal id checks that it is escaped: te'rm becomes 'te'\''rm'.
        s.panes[0].terminal_id = "te'rm";
        return 0;
    });
    events = poll_until(backend, has_model);
    // The pane id is read from the new model rather than assumed to still be 1.
    const std::uint64_t pane = std::get<BackendEvent::Model>(events.back().value).model.panes[0].id;
    EXPECT_EQ(backend.title(pane), "vim");
    EXPECT_EQ(backend.terminal(pane, model.model)->command,
              "'/opt/w/wendlow' --terminal-bridge '" + path + "' 'te'\\''rm'");

    // Losing the server again.
    server.reset();
    events = poll_until(backend, [](const auto& e) {
        const auto* connection = last_of<BackendEvent::Connection>(e);
        return connection != nullptr && connection->text.has_value();
    });
    // Losing the server gives exactly one Connection event with text, even though the worker keeps
    // retrying.
    EXPECT_EQ(count_of<BackendEvent::Connection>(events), 1u);
}

TEST_F(FennetBackendTest, AServerThatAnswersBadlyIsNotConnected) {
    // Each case scripts one misbehaviour before the backend starts. The backend must then report a
    // connection failure that starts with `error`, and must publish no model.
    struct Case {
        const char* name;
        std::function<void(test_support::FakeFennetServer&)> script;
        std::string error;  // the start of the reason
    };
    const Case cases[] = {
        {"other protocol", [](auto& s) { s.with_session([](FakeSession& session) { return session.protocol = 21; }); },
         "Fennet protocol 21 is unsupported; this client supports 22"},
        {"no snapshot member", [](auto& s) { s.reply_result("session.snapshot", OrderedJson{{"other", 1}}); },
         "Missing Fennet snapshot"},
        {"closes early", [](auto& s) { s.reply_raw("session.snapshot", ""); }, "Invalid Fennet response: "},
        {"refuses", [](auto& s) { s.fail("session.snapshot", "no session"); }, "session.snapshot: no session"},
        {"layout fails", [](auto& s) {
             // Splitting first gives the tab two panes before layout.export is made to fail.
             s.with_session([](FakeSession& session) { return session.split("p3", "right"); });
             s.fail("layout.export", "busy");
         },
         "layout.export: busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = start_server();
        c.script(*server);
        FennetBackend backend(path, "local Fennet", nullptr, fast_options());
        const auto events = poll_until(backend, [](const auto& e) { return last_of<BackendEvent::Connection>(e) != nullptr; });
        const std::string prefix = "Cannot connect to local Fennet: " + c.error;
        const std::string text = last_of<BackendEvent::Connection>(events)->text.value_or("");
        EXPECT_TRUE(text.starts_with(prefix)) << text;
        EXPECT_TRUE(text.ends_with(". Retrying\u2026")) << text;
        EXPECT_FALSE(has_model(events));
    }
}

TEST_F(FennetBackendTest, RepeatedFailuresLeaveOneConnectionEvent) {
    std::atomic<int> calls = 0;
    FennetBackend backend(path, "test server", std::make_unique<FailingTransport>(calls), fast_options());
    // Many failed attempts, all with the same reason, still leave one event in the queue.
    ASSERT_TRUE(wait_until([&] { return calls.load() >= 11; }));
    const auto events = backend.poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], BackendEvent(BackendEvent::Connection{"Cannot connect to test server: down. Retrying\u2026"}));
}

std::size_t thread_count() {
    // Counts this process's threads through Linux's /proc/self/task.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                  std::filesystem::directory_iterator()));
}

TEST_F(FennetBackendTest, QueueHolds64CommandsAndRefusesAfterShutdown) {
    const std::size_t threads_before = thread_count();
    BlockingTransport::Gate gate;
    auto owned = FennetBackend::with_transport(path, "local Fennet", std::make_unique<BlockingTransport>(gate),
                                               fast_options());
    FennetBackend& backend = *owned;
    // Constructing the backend starts exactly one worker thread.
    EXPECT_EQ(thread_count(), threads_before + 1);
    {
        std::unique_lock lock(gate.mutex);
        // Once the worker is held inside prepare it takes no commands, so the queue below fills
        // up.
        ASSERT_TRUE(gate.changed.wait_for(lock, 20s, [&] { return gate.entered; }));
    }
    model::WorkspaceGroup window_model;
    // 64 commands fill kCommandCapacity, and the 65th is refused as full.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(backend.execute(BackendCommand::CloseTab{1}, window_model)) << i;
    EXPECT_EQ(backend.execute(BackendCommand::CloseTab{1}, window_model).error(),
              "Fennet command queue: sending on a full channel");

    // Shutdown sets the stop flag, which frees the blocked prepare. The worker is joined and the
    // thread count drops back. A second shutdown is harmless, and later commands report the
    // backend as closed.
    backend.shutdown();
    EXPECT_EQ(thread_count(), threads_before);
    backend.shutdown();
    EXPECT_EQ(backend.execute(BackendCommand::CloseTab{1}, window_model).error(), "Fennet backend is closed");
    owned.reset();  // dropping after shutdown does nothing more
    EXPECT_EQ(thread_count(), threads_before);
}

TEST_F(FennetBackendTest, ANewPaneIsFocusedAndAnUntakenFocusSurvives) {
    auto server = start_server();
    FennetBackend backend(path, "local Fennet", nullptr, fast_options());
    auto events = poll_until(backend, has_model);
    model::WorkspaceGroup window_model = std::get<BackendEvent::Model>(events.back().value).model;
    // Keeps the last word of the bridge command, the quoted terminal id, or returns the error
    // text.
    const auto terminal_of = [&](std::uint64_t pane) {
        const auto launch = backend.terminal(pane, window_model);
        return launch ? launch->command.substr(launch->command.rfind(' ') + 1) : launch.error();
    };

    // A split, then a command that creates nothing, both before the window polls.
    ASSERT_TRUE(backend.execute(BackendCommand::SplitPane{1, model::Axis::Horizontal, "/"}, window_model));
    wait_for_refresh_after(*server, "pane.split");
    ASSERT_TRUE(backend.execute(BackendCommand::RenameTab{3, "logs"}, window_model));
    wait_for_refresh_after(*server, "tab.rename");
    // The split and the rename come out as one Model event. The focus from the split survives the
    // rename, which created nothing to focus.
    events = backend.poll();
    ASSERT_EQ(count_of<BackendEvent::Model>(events), 1u);
    const auto* model = last_of<BackendEvent::Model>(events);
    ASSERT_TRUE(model->focus);
    EXPECT_EQ(terminal_of(*model->focus), "'term-5'");
    EXPECT_EQ(model->model.workspaces[0].tabs[0].name, "logs");

    // Two splits before a poll: the newer focus wins.
    ASSERT_TRUE(backend.execute(BackendCommand::SplitPane{1, model::Axis::Vertical, "/"}, window_model));
    wait_for_refresh_after(*server, "pane.split", 2);
    ASSERT_TRUE(backend.execute(BackendCommand::SplitPane{*model->focus, model::Axis::Vertical, "/"}, window_model));
    wait_for_refresh_after(*server, "pane.split", 3);
    events = backend.poll();
    ASSERT_EQ(count_of<BackendEvent::Model>(events), 1u);
    // When two splits happen between polls, the focus points at the pane from the second split.
    EXPECT_EQ(terminal_of(*last_of<BackendEvent::Model>(events)->focus), "'term-9'");

    // A successful command re-projects even an identical snapshot; a failed one is a message.
    server->reply_result("pane.zoom", OrderedJson::object());
    ASSERT_TRUE(backend.execute(BackendCommand::ZoomPane{1, true}, window_model));
    wait_for_refresh_after(*server, "pane.zoom");
    events = backend.poll();
    ASSERT_EQ(count_of<BackendEvent::Model>(events), 1u);
    EXPECT_EQ(last_of<BackendEvent::Model>(events)->focus, std::nullopt);

    server->fail("tab.close", "nope");
    ASSERT_TRUE(backend.execute(BackendCommand::CloseTab{3}, window_model));
    events = poll_until(backend, [](const auto& e) { return last_of<BackendEvent::Message>(e) != nullptr; });
    EXPECT_EQ(last_of<BackendEvent::Message>(events)->text, "tab.close: nope");
    // Tab 12345 has no window-side mapping, so the worker reports it without contacting the
    // server.
    ASSERT_TRUE(backend.execute(BackendCommand::CloseTab{12345}, window_model));
    events = poll_until(backend, [](const auto& e) { return last_of<BackendEvent::Message>(e) != nullptr; });
    EXPECT_EQ(last_of<BackendEvent::Message>(events)->text, "Fennet item no longer exists");
}

TEST_F(FennetBackendTest, AnExceptionInAPassIsAMessage) {
    std::atomic<int> calls = 0;
    FennetBackend backend(path, "local Fennet", std::make_unique<ThrowingTransport>(calls), fast_options());
    const auto events = poll_until(backend, [](const auto& e) { return last_of<BackendEvent::Connection>(e) != nullptr; });
    // The exception from the first attempt turns into a Message with its text. The worker keeps
    // going: it calls prepare again and then reports the connection failure.
    ASSERT_NE(last_of<BackendEvent::Message>(events), nullptr);
    EXPECT_EQ(last_of<BackendEvent::Message>(events)->text, "boom");
    EXPECT_GE(calls.load(), 2);
}

TEST(FennetBackendHelpers, QuotingAndExecutable) {
    EXPECT_EQ(shell_quote("/opt/w/wendlow"), "'/opt/w/wendlow'");
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    // An invalid byte is replaced with U+FFFD, the bytes EF BF BD in UTF-8.
    EXPECT_EQ(shell_quote("a\xff"), "'a\xef\xbf\xbd'");
    const auto self = current_executable();
    ASSERT_TRUE(self) << self.error();
    EXPECT_TRUE(self->ends_with("/wendlow_backend_fennet_tests")) << *self;

    // Without replacements the backend launches this executable from the home directory.
    test_support::TempDir dir;
    // Without options the backend uses its default executable and home lookups. After shutdown it
    // holds no terminal map, so any pane is unavailable.
    FennetBackend backend(dir.file("none.sock"), "local Fennet", nullptr);
    backend.shutdown();
    EXPECT_EQ(backend.terminal(1, model::WorkspaceGroup{}).error(), "Fennet terminal is no longer available");
}

TEST(CommandChannelTest, FullAndClosedChannels) {
    // A channel with room for two commands.
    auto [sender, receiver] = CommandChannel::bounded(2);
    ASSERT_TRUE(sender.try_send(BackendCommand::CloseTab{1}));
    ASSERT_TRUE(sender.try_send(BackendCommand::CloseTab{2}));
    EXPECT_EQ(sender.try_send(BackendCommand::CloseTab{3}).error(), "sending on a full channel");
    // Receiving one command frees a slot, so the next send succeeds.
    EXPECT_TRUE(std::holds_alternative<BackendCommand>(receiver.receive_for(0ms)));
    ASSERT_TRUE(sender.try_send(BackendCommand::CloseTab{3}));
    {
        auto [other_sender, other_receiver] = CommandChannel::bounded(1);
        { auto gone = std::move(other_receiver); }
        EXPECT_EQ(other_sender.try_send(BackendCommand::CloseTab{1}).error(), "sending on a closed channel");
    }
    // Queued commands are still received after the sender is gone, then the channel reads as closed.
    { auto gone = std::move(sender); }
    EXPECT_EQ(std::get<BackendCommand>(receiver.receive_for(0ms)), BackendCommand(BackendCommand::CloseTab{2}));
    EXPECT_EQ(std::get<BackendCommand>(receiver.receive_for(0ms)), BackendCommand(BackendCommand::CloseTab{3}));
    // Once the queue is drained and no sender remains, receiving returns Closed.
    EXPECT_TRUE(std::holds_alternative<CommandChannel::Closed>(receiver.receive_for(1000ms)));
}

}  // namespace
}  // namespace wendlow::backend::fennet
