// The viewer's start-up states, its teardown, and pane synchronisation: which terminals exist
// after a window list, which commands are queued, and the full undo of a failed synchronisation.
#include "tmux/viewer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "os/log_capture.h"
#include "screen/failing_page_memory.h"
#include "stream/recording_handler.h"
#include "stream/stream.h"
#include "tmux/control/tmux_layout_test_support.h"

namespace vessa::tmux {
namespace {

// The heap, counting allocations and failing the one numbered `failAt` (counted from arming).
class CountingMemory final : public std::pmr::memory_resource {
  public:
    void arm(std::uint64_t failAt) {
        count = 0;
        failAt_ = failAt;
    }
    void disarm() { failAt_.reset(); }
    std::uint64_t count = 0;
    std::uint64_t live = 0;  // bytes allocated and not yet freed

  private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        if (failAt_ && count++ == *failAt_) throw std::bad_alloc();
        live += bytes;
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) override {
        live -= bytes;
        std::pmr::new_delete_resource()->deallocate(pointer, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::optional<std::uint64_t> failAt_;
};

std::string describe(std::span<const Viewer::Action> actions) {
    std::string out;
    for (const Viewer::Action& action : actions) {
        if (!out.empty()) out += "; ";
        if (std::holds_alternative<Viewer::Action::Exit>(action.value)) out += "exit";
        if (const auto* command = std::get_if<Viewer::Action::Command>(&action.value)) out += command->text;
        if (const auto* windows = std::get_if<Viewer::Action::Windows>(&action.value))
            out += fmt::format("windows {}", windows->windows.size());
    }
    return out;
}

Notification blockEnd() { return {Notification::BlockEnd{""}}; }
Notification sessionChanged(std::uint64_t id) { return {Notification::SessionChanged{id, "main"}}; }
Notification exitNotification() { return {Notification::Exit{}}; }
Notification output() { return {Notification::Output{1, "x"}}; }

TEST(Viewer, StartUp) {
    using State = Viewer::State;
    const std::string version = "display-message -p '#{version}'\n";
    struct Step {
        Notification notification;
        std::string actions;
        State state;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the first session change after the initial block",
         {{output(), "", State::awaiting_block},
          {sessionChanged(1), "", State::awaiting_block},
          {blockEnd(), "", State::awaiting_session},
          {output(), "", State::awaiting_session},
          {sessionChanged(7), version, State::running}}},
        {"an error block ends the initial block too",
         {{{Notification::BlockErr{"no"}}, "", State::awaiting_session}, {sessionChanged(2), version, State::running}}},
        {"exit while awaiting the block", {{exitNotification(), "exit", State::defunct}, {blockEnd(), "", State::defunct}}},
        {"exit while awaiting the session",
         {{blockEnd(), "", State::awaiting_session},
          {exitNotification(), "exit", State::defunct},
          {sessionChanged(1), "", State::defunct}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        auto viewer = Viewer::create(PageMemory::system(), *std::pmr::new_delete_resource());
        ASSERT_TRUE(viewer);
        for (const Step& step : c.steps) {
            EXPECT_EQ(describe((*viewer)->next(step.notification)), step.actions);
            EXPECT_EQ((*viewer)->state(), step.state);
        }
        std::size_t defunctLines = 0;
        for (const LogEntry& entry : capture.entries()) {
            EXPECT_EQ(entry, (LogEntry{LogLevel::Info, "terminal_tmux_viewer", "received notification in defunct state, ignoring"}));
            ++defunctLines;
        }
        EXPECT_EQ(defunctLines, (*viewer)->state() == State::defunct ? 1u : 0u);
    }
}

TEST(Viewer, TheSessionStartQueuesTheVersionThenTheWindows) {
    auto viewer = *Viewer::create(PageMemory::system(), *std::pmr::new_delete_resource());
    viewer->next(blockEnd());
    viewer->next(sessionChanged(18446744073709551615u));
    EXPECT_EQ(viewer->sessionId(), 18446744073709551615u);
    const ViewerCommandQueue& queue = viewer->commandQueue();
    ASSERT_EQ(queue.count(), 2u);
    EXPECT_EQ(queue.front().kind, ViewerCommand::Kind::tmux_version);
    EXPECT_EQ(queue.slots()[(queue.readIndex() + 1) % queue.capacity()].kind, ViewerCommand::Kind::list_windows);
}

TEST(Viewer, ACommandTextThatCannotBeWrittenEndsTheViewer) {
    CountingMemory memory;
    auto viewer = *Viewer::create(PageMemory::system(), memory);
    viewer->next(blockEnd());
    // The queue has room already; the first allocation is the command text's.
    memory.arm(0);
    EXPECT_EQ(describe(viewer->next(sessionChanged(1))), "exit");
    EXPECT_EQ(viewer->state(), Viewer::State::defunct);
}

TEST(Viewer, TeardownFreesEverythingItOwns) {
    CountingMemory memory;
    {
        auto viewer = *Viewer::create(PageMemory::system(), memory);
        // Right after creation it holds only the queue's buffer of 8 entries.
        EXPECT_EQ(memory.live, 8 * sizeof(ViewerCommand));
    }
    EXPECT_EQ(memory.live, 0u);
    {
        auto viewer = *Viewer::create(PageMemory::system(), memory);
        viewer->next(blockEnd());
        viewer->next(sessionChanged(1));  // queued commands and a scratch command text
    }
    EXPECT_EQ(memory.live, 0u);
}

using testing::withChecksum;

Viewer::Window window(Viewer& viewer, std::uint64_t id, std::string_view body) {
    auto arena = std::make_unique<std::pmr::monotonic_buffer_resource>(&viewer.allocator());
    auto layout = TmuxLayout::parse(*arena, withChecksum(body));
    EXPECT_TRUE(layout) << body;
    const std::uint64_t width = layout->width;
    const std::uint64_t height = layout->height;
    return {id, width, height, std::move(arena), std::move(*layout)};
}

std::pmr::vector<Viewer::Window> windows(Viewer& viewer, std::vector<std::pair<std::uint64_t, std::string_view>> list) {
    std::pmr::vector<Viewer::Window> out(&viewer.allocator());
    for (const auto& [id, body] : list) out.push_back(window(viewer, id, body));
    return out;
}

std::vector<std::uint64_t> paneIds(const Viewer& viewer) {
    std::vector<std::uint64_t> ids;
    for (const PaneMap::Entry& entry : viewer.panes().entries()) ids.push_back(entry.id);
    return ids;
}

std::vector<std::string> queued(const Viewer& viewer) {
    const ViewerCommandQueue& queue = viewer.commandQueue();
    std::vector<std::string> out;
    for (std::size_t i = 0; i < queue.count(); ++i) {
        std::pmr::string text;
        EXPECT_TRUE(formatCommand(queue.slots()[(queue.readIndex() + i) % queue.capacity()], text));
        text.pop_back();
        out.emplace_back(text);
    }
    return out;
}

std::vector<std::string> captures(std::uint64_t pane) {
    return {fmt::format("capture-pane -p -e -q -S - -E -1 -t %{}", pane), fmt::format("capture-pane -p -e -q -t %{}", pane),
            fmt::format("capture-pane -p -e -q -a -S - -E -1 -t %{}", pane),
            fmt::format("capture-pane -p -e -q -a -t %{}", pane)};
}

std::string paneState() {
    std::pmr::string text;
    (void)formatCommand({ViewerCommand::Kind::pane_state}, text);
    text.pop_back();
    return std::string(text);
}

TEST(ViewerSyncPanes, TwoNewPanesQueueNineCommandsInWalkOrder) {
    auto viewer = *Viewer::create(PageMemory::system(), *std::pmr::new_delete_resource());
    auto list = windows(*viewer, {{1, "80x24,0,0{40x24,0,0,5,39x24,41,0,3}"}});
    ASSERT_TRUE(viewer->syncPanes(list));
    EXPECT_EQ(paneIds(*viewer), (std::vector<std::uint64_t>{5, 3}));
    std::vector<std::string> expected = captures(5);
    for (const std::string& text : captures(3)) expected.push_back(text);
    expected.push_back(paneState());
    EXPECT_EQ(queued(*viewer), expected);
    ASSERT_EQ(viewer->windows().size(), 1u);
    EXPECT_EQ(viewer->windows()[0].id, 1u);
    // A new pane's terminal has its cell's size.
    TerminalState& right = *viewer->panes().find(3)->terminal;
    EXPECT_EQ(right.screen().pages().cols(), 39);
}

TEST(ViewerSyncPanes, Table) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::string_view>> before, after;
        std::vector<std::uint64_t> panes;
        std::size_t newCommands;  // queued by the second synchronisation
    };
    const Case cases[] = {
        {"resize only", {{1, "80x24,0,0{40x24,0,0,1,39x24,41,0,2}"}}, {{1, "120x40,0,0{60x40,0,0,1,59x40,61,0,2}"}}, {1, 2}, 0},
        {"a pane in two windows", {}, {{1, "80x24,0,0,4"}, {2, "80x24,0,0[80x12,0,0,4,80x11,0,13,6]"}}, {4, 6}, 9},
        {"an empty list", {{1, "80x24,0,0{40x24,0,0,1,39x24,41,0,2}"}}, {}, {}, 0},
        {"one pane gone, one new", {{1, "80x24,0,0{40x24,0,0,1,39x24,41,0,2}"}}, {{1, "80x24,0,0{40x24,0,0,2,39x24,41,0,9}"}},
         {2, 9}, 5},
        {"a size of 0 and one beyond 16 bits", {}, {{1, "0x65537,0,0,1"}}, {1}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto viewer = *Viewer::create(PageMemory::system(), *std::pmr::new_delete_resource());
        auto before = windows(*viewer, c.before);
        ASSERT_TRUE(viewer->syncPanes(before));
        std::map<const TerminalState*, std::uint16_t> kept;  // with their widths
        for (const PaneMap::Entry& entry : viewer->panes().entries())
            kept[entry.terminal.get()] = entry.terminal->screen().pages().cols();
        const std::size_t queuedBefore = viewer->commandQueue().count();

        auto after = windows(*viewer, c.after);
        ASSERT_TRUE(viewer->syncPanes(after));
        EXPECT_EQ(paneIds(*viewer), c.panes);
        EXPECT_EQ(viewer->commandQueue().count() - queuedBefore, c.newCommands);
        EXPECT_EQ(viewer->windows().size(), c.after.size());
        for (const PaneMap::Entry& entry : viewer->panes().entries()) {
            ASSERT_NE(entry.terminal, nullptr);
            // A pane that stays keeps its terminal, which is not resized.
            if (const auto it = kept.find(entry.terminal.get()); it != kept.end()) {
                EXPECT_EQ(entry.terminal->screen().pages().cols(), it->second);
            }
        }
    }
}

TEST(ViewerSyncPanes, TheViewersOwnListAfterALayoutChange) {
    auto viewer = *Viewer::create(PageMemory::system(), *std::pmr::new_delete_resource());
    auto list = windows(*viewer, {{1, "80x24,0,0,1"}});
    ASSERT_TRUE(viewer->syncPanes(list));
    viewer->windows()[0] = window(*viewer, 1, "80x24,0,0{40x24,0,0,1,39x24,41,0,2}");
    ASSERT_TRUE(viewer->syncPanes(viewer->windows()));
    EXPECT_EQ(paneIds(*viewer), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(viewer->windows().size(), 1u);
}

TEST(ViewerSyncPanes, AFailureAnywhereUndoesEverything) {
    CountingMemory memory;
    FailingPageMemory io;
    auto viewer = *Viewer::create(io, memory);
    auto first = windows(*viewer, {{1, "80x24,0,0{40x24,0,0,1,39x24,41,0,2}"}});
    ASSERT_TRUE(viewer->syncPanes(first));
    std::vector<const TerminalState*> terminals{viewer->panes().find(1)->terminal.get(),
                                                viewer->panes().find(2)->terminal.get()};
    // Two new panes (5 and 7) around a kept one, in two windows.
    const std::vector<std::pair<std::uint64_t, std::string_view>> next{
        {1, "80x24,0,0{40x24,0,0,5,39x24,41,0,1}"}, {3, "80x24,0,0[80x12,0,0,7,80x11,0,13,9]"}};

    const auto failAt = [&](bool inTerminals, std::uint64_t n) -> bool {
        auto list = windows(*viewer, next);
        const std::size_t queued = viewer->commandQueue().count();
        if (inTerminals) io.arm(n);
        else memory.arm(n);
        const auto synced = viewer->syncPanes(list);
        io.disarm();
        memory.disarm();
        if (synced) return true;
        EXPECT_EQ(synced.error(), Error::OutOfMemory);
        EXPECT_EQ(paneIds(*viewer), (std::vector<std::uint64_t>{1, 2}));
        EXPECT_EQ(viewer->panes().find(1)->terminal.get(), terminals[0]);
        EXPECT_EQ(viewer->panes().find(2)->terminal.get(), terminals[1]);
        EXPECT_EQ(viewer->windows().size(), 1u);
        if (viewer->windows().size() == 1) {
            EXPECT_EQ(viewer->windows()[0].layout.children[0].pane, 1u);
        }
        EXPECT_GE(viewer->commandQueue().count(), queued);  // what was pushed stays queued
        return false;
    };
    for (const bool inTerminals : {false, true}) {
        SCOPED_TRACE(inTerminals ? "terminal memory" : "viewer memory");
        std::uint64_t n = 0;
        while (!failAt(inTerminals, n)) ASSERT_LT(++n, 10'000u);
        EXPECT_GT(n, 0u);
        // Back to the first layout for the next round.
        auto again = windows(*viewer, {{1, "80x24,0,0{40x24,0,0,1,39x24,41,0,2}"}});
        ASSERT_TRUE(viewer->syncPanes(again));
        terminals = {viewer->panes().find(1)->terminal.get(), viewer->panes().find(2)->terminal.get()};
    }
}

// Feeds the notifications of the control-mode string to a viewer and writes its commands back
// to tmux, as the live terminal does.
class ViewerFeeder final : public vessa::testing::DcsRecordingHandler {
  public:
    ViewerFeeder(Viewer& viewer, int fd) : viewer_(&viewer), fd_(fd) {}

    void request(const DcsRequest& request) override {
        const auto* notification = std::get_if<Notification>(&request);
        if (!notification) return;
        for (const Viewer::Action& action : viewer_->next(*notification)) {
            const auto* command = std::get_if<Viewer::Action::Command>(&action.value);
            if (!command) continue;
            written.emplace_back(command->text);
            ASSERT_EQ(::write(fd_, command->text.data(), command->text.size()),
                      static_cast<ssize_t>(command->text.size()));
        }
    }

    std::vector<std::string> written;

  private:
    Viewer* viewer_;
    int fd_;
};

// tmux -CC in a pseudo-terminal, through a stream into the viewer: the session starts and the
// version query goes out. The server runs under its own -L name and is killed through it.
TEST(ViewerLive, ATmuxSessionReachesRunning) {
    const std::string server = fmt::format("wendlow-viewer-{}", ::getpid());
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("SHELL", "/bin/sh", 1);
        ::execlp("tmux", "tmux", "-L", server.c_str(), "-f", "/dev/null", "-CC", "new-session", "-x", "80", "-y",
                 "24", "/bin/sh", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto viewer = *Viewer::create(PageMemory::system(), *std::pmr::new_delete_resource());
    {
        Stream<ViewerFeeder> stream(ViewerFeeder(*viewer, master));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char buffer[4096];
        while (viewer->state() != Viewer::State::running && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            const ssize_t length = ::read(master, buffer, sizeof buffer);
            if (length <= 0) break;
            stream.nextSlice(std::string_view(buffer, static_cast<std::size_t>(length)));
        }
        EXPECT_EQ(viewer->state(), Viewer::State::running);
        EXPECT_EQ(stream.handler().written, std::vector<std::string>{"display-message -p '#{version}'\n"});
        EXPECT_EQ(stream.handler().dcs.state(), DcsHandlerState::Tmux);
    }
    const pid_t killer = ::fork();
    if (killer == 0) {
        ::execlp("tmux", "tmux", "-L", server.c_str(), "kill-server", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::waitpid(killer, nullptr, 0);
    ::close(master);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace vessa::tmux
