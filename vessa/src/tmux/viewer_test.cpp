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
#include <deque>

#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "os/log_capture.h"
#include "screen/failing_page_memory.h"
#include "stream/recording_handler.h"
#include "stream/stream.h"
#include "tmux/control/tmux_layout_test_support.h"
#include "tmux/pane_text_test_support.h"

namespace vessa::tmux {
namespace {

// A palette no terminal has by default, so a pane terminal shows whether it got the viewer's.
const std::array<Rgb, 256> kPaneColors = [] {
    // Entry n is (n, 255 - n, 7): entry 0 is (0, 255, 7) and entry 255 is (255, 0, 7).
    std::array<Rgb, 256> colors{};
    for (std::size_t n = 0; n < colors.size(); ++n) {
        colors[n] = Rgb{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(255 - n), 7};
    }
    return colors;
}();

// The heap, counting allocations and failing the one numbered `failAt` (counted from arming).
class CountingMemory final : public std::pmr::memory_resource {
  public:
    // Arming resets the count, so `failAt` is the 0-based number of an allocation made after this
    // call.
    void arm(std::uint64_t failAt) {
        count = 0;
        failAt_ = failAt;
    }
    void disarm() { failAt_.reset(); }
    std::uint64_t count = 0;
    std::uint64_t live = 0;  // bytes allocated and not yet freed

  private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        // The count moves only while armed, because the check short-circuits; a refused allocation
        // is counted but never added to `live`.
        if (failAt_ && count++ == *failAt_) throw std::bad_alloc();
        live += bytes;
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) override {
        // Subtracting the freed size keeps `live` at the bytes still held; it returns to 0 only if
        // every allocation is freed.
        live -= bytes;
        std::pmr::new_delete_resource()->deallocate(pointer, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::optional<std::uint64_t> failAt_;
};

// Joins the actions with "; ": an exit is "exit", a command is its text including the line feed,
// and a window list is "windows" and its count.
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

// A block end with no output, such as the answer to tmux's initial block or an empty command
// reply.
Notification blockEnd() { return {Notification::BlockEnd{""}}; }
// Every session change here uses the name "main"; only the id varies.
Notification sessionChanged(std::uint64_t id) { return {Notification::SessionChanged{id, "main"}}; }
Notification exitNotification() { return {Notification::Exit{}}; }
// Output of "x" for pane 1, the one pane the running-session helpers track.
Notification output() { return {Notification::Output{1, "x"}}; }

// Each step feeds one notification and checks the actions it returns and the state after it.
// Output and session changes before the initial block ends change nothing. Only the first session
// change after that block starts the session and writes the version query.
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
        // Each case has its own log capture, so the defunct count below sees only that viewer's
        // lines.
        LogCapture capture;
        auto viewer = Viewer::create(PageMemory::system(), *std::pmr::new_delete_resource(), kPaneColors);
        ASSERT_TRUE(viewer);
        for (const Step& step : c.steps) {
            EXPECT_EQ(describe((*viewer)->next(step.notification)), step.actions);
            EXPECT_EQ((*viewer)->state(), step.state);
        }
        // Every captured line must be the defunct notice. Each case that ends defunct feeds
        // exactly one notification after the exit, so it logs the notice exactly once, and the
        // other cases log nothing.
        std::size_t defunctLines = 0;
        for (const LogEntry& entry : capture.entries()) {
            EXPECT_EQ(entry, (LogEntry{LogLevel::Info, "terminal_tmux_viewer", "received notification in defunct state, ignoring"}));
            ++defunctLines;
        }
        EXPECT_EQ(defunctLines, (*viewer)->state() == State::defunct ? 1u : 0u);
    }
}

TEST(Viewer, TheSessionStartQueuesTheVersionThenTheWindows) {
    auto viewer = *Viewer::create(PageMemory::system(), *std::pmr::new_delete_resource(), kPaneColors);
    viewer->next(blockEnd());
    // The largest 64-bit id shows that the session id is stored in full.
    viewer->next(sessionChanged(18446744073709551615u));
    EXPECT_EQ(viewer->sessionId(), 18446744073709551615u);
    const ViewerCommandQueue& queue = viewer->commandQueue();
    // The version query is in flight at the front and the window list waits behind it; only the
    // front's text was written.
    ASSERT_EQ(queue.count(), 2u);
    EXPECT_EQ(queue.front().kind, ViewerCommand::Kind::tmux_version);
    // The second entry is read through the raw slots, wrapping like the queue does.
    EXPECT_EQ(queue.slots()[(queue.readIndex() + 1) % queue.capacity()].kind, ViewerCommand::Kind::list_windows);
}

TEST(Viewer, ACommandTextThatCannotBeWrittenEndsTheViewer) {
    CountingMemory memory;
    auto viewer = *Viewer::create(PageMemory::system(), memory, kPaneColors);
    viewer->next(blockEnd());
    // The queue has room already; the first allocation is the command text's.
    memory.arm(0);
    // The refused allocation makes the session change end in a single exit, and the viewer becomes
    // defunct.
    EXPECT_EQ(describe(viewer->next(sessionChanged(1))), "exit");
    EXPECT_EQ(viewer->state(), Viewer::State::defunct);
}

TEST(Viewer, TeardownFreesEverythingItOwns) {
    CountingMemory memory;
    {
        auto viewer = *Viewer::create(PageMemory::system(), memory, kPaneColors);
        // Right after creation it holds only the queue's buffer of 8 entries.
        EXPECT_EQ(memory.live, 8 * sizeof(ViewerCommand));
    }
    // Destruction must give back every byte taken from `memory`.
    EXPECT_EQ(memory.live, 0u);
    {
        auto viewer = *Viewer::create(PageMemory::system(), memory, kPaneColors);
        viewer->next(blockEnd());
        viewer->next(sessionChanged(1));  // queued commands and a scratch command text
    }
    EXPECT_EQ(memory.live, 0u);
}

using test_support::withChecksum;

// The layout is parsed into an arena drawn from the viewer's allocator, and the arena moves into
// the Window with it, so the parsed layout lives as long as the window. The window's size is the
// root cell's size.
Viewer::Window window(Viewer& viewer, std::uint64_t id, std::string_view body) {
    auto arena = std::make_unique<std::pmr::monotonic_buffer_resource>(&viewer.allocator());
    auto layout = TmuxLayout::parse(*arena, withChecksum(body));
    EXPECT_TRUE(layout) << body;
    const std::uint64_t width = layout->width;
    const std::uint64_t height = layout->height;
    return {id, width, height, std::move(arena), std::move(*layout)};
}

// The list is built on the viewer's allocator, the same one the viewer's own windows use.
std::pmr::vector<Viewer::Window> windows(Viewer& viewer, std::vector<std::pair<std::uint64_t, std::string_view>> list) {
    std::pmr::vector<Viewer::Window> out(&viewer.allocator());
    for (const auto& [id, body] : list) out.push_back(window(viewer, id, body));
    return out;
}

std::vector<std::uint64_t> paneIds(const Viewer& viewer) {
    std::vector<std::uint64_t> ids;
    // Pane ids in the pane map's entry order, which the tests expect to follow the layouts' order.
    for (const PaneMap::Entry& entry : viewer.panes().entries()) ids.push_back(entry.id);
    return ids;
}

std::vector<std::string> queued(const Viewer& viewer) {
    const ViewerCommandQueue& queue = viewer.commandQueue();
    std::vector<std::string> out;
    // Formats each queued command in queue order, reading slots from the read index with
    // wrap-around.
    for (std::size_t i = 0; i < queue.count(); ++i) {
        std::pmr::string text;
        EXPECT_TRUE(formatCommand(queue.slots()[(queue.readIndex() + i) % queue.capacity()], text));
        // Drops the line feed that formatCommand always appends, so the texts compare without it.
        text.pop_back();
        out.emplace_back(text);
    }
    return out;
}

// The queued commands' target screens: "P" for the primary, "A" for the alternate, "-" for a
// command that captures nothing.
std::string targets(const Viewer& viewer) {
    const ViewerCommandQueue& queue = viewer.commandQueue();
    std::string out;
    for (std::size_t i = 0; i < queue.count(); ++i) {
        const ViewerCommand& command = queue.slots()[(queue.readIndex() + i) % queue.capacity()];
        const bool capture = command.kind == ViewerCommand::Kind::pane_history || command.kind == ViewerCommand::Kind::pane_visible;
        // A capture is marked by into_alternate, the screen it fills, not by "-a".
        out += !capture ? '-' : command.into_alternate ? 'A' : 'P';
    }
    return out;
}

std::string paneState() {
    std::pmr::string text;
    (void)formatCommand({ViewerCommand::Kind::pane_state}, text);
    text.pop_back();
    return std::string(text);
}

TEST(ViewerSyncPanes, NewPanesQueueOneStateQuery) {
    auto viewer = *Viewer::create(PageMemory::system(), *std::pmr::new_delete_resource(), kPaneColors);
    // The window is 80x24, split into pane 5 (40 columns) and pane 3 (39 columns from x = 41), in
    // that order.
    auto list = windows(*viewer, {{1, "80x24,0,0{40x24,0,0,5,39x24,41,0,3}"}});
    ASSERT_TRUE(viewer->syncPanes(list));
    EXPECT_EQ(paneIds(*viewer), (std::vector<std::uint64_t>{5, 3}));
    // Two new panes queue just one pane-state query, not one per pane.
    EXPECT_EQ(queued(*viewer), std::vector<std::string>{paneState()});
    ASSERT_EQ(viewer->windows().size(), 1u);
    EXPECT_EQ(viewer->windows()[0].id, 1u);
    // A new pane's terminal has its cell's size and the colours the viewer was given.
    TerminalState& right = *viewer->panes().find(3)->terminal;
    EXPECT_EQ(right.screen().pages().cols(), 39);
    EXPECT_EQ(right.colors.palette, kPaneColors);
    EXPECT_EQ(right.colors.defaultPalette, kPaneColors);
}

TEST(ViewerSyncPanes, Table) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::string_view>> before, after;
        std::vector<std::uint64_t> panes;
        std::size_t newCommands;  // queued by the second synchronisation
        std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes;  // of the panes, in order
    };
    const Case cases[] = {
        {"resize only", {{1, "80x24,0,0{40x24,0,0,1,39x24,41,0,2}"}}, {{1, "120x40,0,0{60x40,0,0,1,59x40,61,0,2}"}}, {1, 2}, 0,
         {{60, 40}, {59, 40}}},
        {"a pane in two windows keeps its first cell", {},
         {{1, "80x24,0,0,4"}, {2, "80x24,0,0[80x12,0,0,4,80x11,0,13,6]"}}, {4, 6}, 1, {{80, 24}, {80, 11}}},
        {"an empty list", {{1, "80x24,0,0{40x24,0,0,1,39x24,41,0,2}"}}, {}, {}, 0, {}},
        {"one pane gone, one new", {{1, "80x24,0,0{40x24,0,0,1,39x24,41,0,2}"}}, {{1, "80x24,0,0{40x24,0,0,2,39x24,41,0,9}"}},
         {2, 9}, 1, {{40, 24}, {39, 24}}},
        {"a size of 0 and one beyond 16 bits", {}, {{1, "0x65537,0,0,1"}}, {1}, 1, {{1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto viewer = *Viewer::create(PageMemory::system(), *std::pmr::new_delete_resource(), kPaneColors);
        auto before = windows(*viewer, c.before);
        ASSERT_TRUE(viewer->syncPanes(before));
        // Records the terminals after the first sync, so the second can be checked to reuse each
        // kept pane's terminal object.
        std::map<std::uint64_t, const TerminalState*> kept;
        for (const PaneMap::Entry& entry : viewer->panes().entries()) kept[entry.id] = entry.terminal.get();
        // Taken before the second sync, so only that sync's commands are counted.
        const std::size_t queuedBefore = viewer->commandQueue().count();

        auto after = windows(*viewer, c.after);
        ASSERT_TRUE(viewer->syncPanes(after));
        EXPECT_EQ(paneIds(*viewer), c.panes);
        EXPECT_EQ(viewer->commandQueue().count() - queuedBefore, c.newCommands);
        EXPECT_EQ(viewer->windows().size(), c.after.size());
        std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes;
        for (const PaneMap::Entry& entry : viewer->panes().entries()) {
            ASSERT_NE(entry.terminal, nullptr);
            if (kept.contains(entry.id)) {
                EXPECT_EQ(entry.terminal.get(), kept[entry.id]);
            }
            sizes.emplace_back(entry.terminal->screen().pages().cols(), entry.terminal->screen().pages().rows());
            // The terminal's cols and rows fields must agree with its page grid.
            EXPECT_EQ(sizes.back(), std::pair(entry.terminal->cols, entry.terminal->rows));
        }
        // A pane that stays keeps its terminal, resized to its new cell.
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST(ViewerSyncPanes, TheViewersOwnListAfterALayoutChange) {
    auto viewer = *Viewer::create(PageMemory::system(), *std::pmr::new_delete_resource(), kPaneColors);
    auto list = windows(*viewer, {{1, "80x24,0,0,1"}});
    ASSERT_TRUE(viewer->syncPanes(list));
    // Replaces the viewer's own window in place, then syncs from the viewer's own list, so
    // syncPanes must cope with its input being the list it rebuilds.
    viewer->windows()[0] = window(*viewer, 1, "80x24,0,0{40x24,0,0,1,39x24,41,0,2}");
    ASSERT_TRUE(viewer->syncPanes(viewer->windows()));
    EXPECT_EQ(paneIds(*viewer), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(viewer->windows().size(), 1u);
}

TEST(ViewerSyncPanes, AFailureAnywhereUndoesEverything) {
    CountingMemory memory;
    FailingPageMemory io;
    auto viewer = *Viewer::create(io, memory, kPaneColors);
    // The starting point is pane 1 (40x24) and pane 2 (39x24) in window 1.
    auto first = windows(*viewer, {{1, "80x24,0,0{40x24,0,0,1,39x24,41,0,2}"}});
    ASSERT_TRUE(viewer->syncPanes(first));
    std::vector<const TerminalState*> terminals{viewer->panes().find(1)->terminal.get(),
                                                viewer->panes().find(2)->terminal.get()};
    // Two new panes (5 and 7) around a kept one, in two windows.
    // Pane 1 keeps its size: a resize happens after the point where the undo is possible.
    const std::vector<std::pair<std::uint64_t, std::string_view>> next{
        {1, "80x24,0,0{39x24,0,0,5,40x24,40,0,1}"}, {3, "80x24,0,0[80x12,0,0,7,80x11,0,13,9]"}};

    // The list is built before arming, so its parsing allocations are never counted. After any
    // failure, the viewer must still hold panes 1 and 2 with the same terminal objects, one window
    // whose first child is pane 1, and at least the commands it had queued.
    const auto failAt = [&](bool inTerminals, std::uint64_t n) -> bool {
        auto list = windows(*viewer, next);
        const std::size_t queued = viewer->commandQueue().count();
        // `inTerminals` fails the page memory given to the pane terminals; otherwise the viewer's
        // allocator fails.
        if (inTerminals) io.arm(n);
        else memory.arm(n);
        const auto synced = viewer->syncPanes(list);
        io.disarm();
        memory.disarm();
        if (synced) return true;
        // Both kinds of refusal must surface as OutOfMemory.
        EXPECT_EQ(synced.error(), Error::OutOfMemory);
        EXPECT_EQ(paneIds(*viewer), (std::vector<std::uint64_t>{1, 2}));
        EXPECT_EQ(viewer->panes().find(1)->terminal.get(), terminals[0]);
        EXPECT_EQ(viewer->panes().find(2)->terminal.get(), terminals[1]);
        EXPECT_EQ(viewer->windows().size(), 1u);
        if (viewer->windows().size() == 1) {
            EXPECT_EQ(viewer->windows()[0].layout.children[0].pane, 1u);
        }
        // The queue may have grown: commands already pushed are not removed again.
        EXPECT_GE(viewer->commandQueue().count(), queued);  // what was pushed stays queued
        return false;
    };
    for (const bool inTerminals : {false, true}) {
        SCOPED_TRACE(inTerminals ? "terminal memory" : "viewer memory");
        std::uint64_t n = 0;
        while (!failAt(inTerminals, n)) ASSERT_LT(++n, 10'000u);
        // At least one allocation of that memory must have been refused, or the round tested
        // nothing.
        EXPECT_GT(n, 0u);
        // Back to the first layout for the next round.
        auto again = windows(*viewer, {{1, "80x24,0,0{40x24,0,0,1,39x24,41,0,2}"}});
        ASSERT_TRUE(viewer->syncPanes(again));
        terminals = {viewer->panes().find(1)->terminal.get(), viewer->panes().find(2)->terminal.get()};
    }
}

// A viewer with the panes of `windows`, nothing queued, and `command` in flight.
std::unique_ptr<Viewer> withInFlight(std::vector<std::pair<std::uint64_t, std::string_view>> list,
                                     std::optional<ViewerCommand> command) {
    // Syncs the panes, then empties the queue. The state queries that creates are dropped, so the
    // pushed command is the front, that is, in flight.
    auto viewer = *Viewer::create(PageMemory::system(), *std::pmr::new_delete_resource(), kPaneColors);
    auto given = windows(*viewer, list);
    EXPECT_TRUE(viewer->syncPanes(given));
    ViewerCommandQueue& queue = viewer->commandQueue();
    while (!queue.empty()) queue.pop();
    if (command) {
        // push needs room made first, and the queue is empty but its capacity is not checked.
        EXPECT_TRUE(queue.ensureUnusedCapacity(1));
        queue.push(*command);
    }
    return viewer;
}

std::vector<std::string> infoLines(const LogCapture& capture) {
    std::vector<std::string> lines;
    // Takes every entry's message, whatever its level.
    for (const LogEntry& entry : capture.entries()) lines.push_back(entry.message);
    return lines;
}

TEST(ViewerCommandOutput, VersionAndWindowLists) {
    using Kind = ViewerCommand::Kind;
    const std::string layout1 = withChecksum("80x24,0,0,1");
    const std::string split = withChecksum("80x24,0,0{40x24,0,0,1,39x24,41,0,2}");
    struct Case {
        const char* name;
        Kind kind;
        std::string block;
        std::optional<Error> error;
        std::string version;            // after the block
        std::vector<std::uint64_t> panes;  // after the block (pane 1 before it)
        std::string actions;
        std::vector<std::string> log;
        std::size_t queued = 0;  // commands for new panes
    };
    // " \r\n" as a version gives an empty version, while "3.3a next" fails with ExtraEntry and
    // keeps the version empty.
    const Case cases[] = {
        {"a version", Kind::tmux_version, "3.4\r\n", {}, "3.4", {1}, "", {}},
        {"an empty version", Kind::tmux_version, " \r\n", {}, "", {1}, "", {}},
        {"a version of two words", Kind::tmux_version, "3.3a next\r\n", Error::ExtraEntry, "", {1}, "",
         {"failed to parse tmux version: 3.3a next"}},
        {"an empty window list frees every pane", Kind::list_windows, "", {}, "", {}, "windows 0", {}},
        {"two windows", Kind::list_windows, fmt::format("$1 @1 80 24 {}\r\n\r\n$1 @3 80 24 {}\r\n", split, layout1), {},
         "", {1, 2}, "windows 2", {}, 1},
        {"the fourth field followed by nothing", Kind::list_windows, "$1 @1 80 24\r\n", Error::MissingEntry, "", {1}, "",
         {"failed to parse list-windows line: $1 @1 80 24"}},
        {"a session id without its $", Kind::list_windows, fmt::format("1 @1 80 24 {}", split), Error::FormatError, "",
         {1}, "", {fmt::format("failed to parse list-windows line: 1 @1 80 24 {}", split)}},
        {"a bare @", Kind::list_windows, fmt::format("$1 @ 80 24 {}", split), Error::FormatError, "", {1}, "",
         {fmt::format("failed to parse list-windows line: $1 @ 80 24 {}", split)}},
        {"a bad width", Kind::list_windows, fmt::format("$1 @1 8x 24 {}", split), Error::FormatError, "", {1}, "",
         {fmt::format("failed to parse list-windows line: $1 @1 8x 24 {}", split)}},
        {"a sixth field", Kind::list_windows, fmt::format("$1 @1 80 24 {} x", split), Error::ExtraEntry, "", {1}, "",
         {fmt::format("failed to parse list-windows line: $1 @1 80 24 {} x", split)}},
        // A good line before the bad one changes nothing either.
        {"a bad checksum", Kind::list_windows, fmt::format("$1 @1 80 24 {}\n$1 @2 80 24 0000,80x24,0,0,7", split),
         Error::ChecksumMismatch, "", {1}, "", {"failed to parse window layout id=2 layout=0000,80x24,0,0,7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        auto viewer = withInFlight({{1, "80x24,0,0,1"}}, ViewerCommand{c.kind});
        std::pmr::vector<Viewer::Action> actions;
        // The command in flight decides how the block is read; `false` marks an ordinary block
        // end, not an error block.
        const auto processed = viewer->processCommandOutput(actions, c.block, false);
        EXPECT_EQ(processed.has_value(), !c.error.has_value());
        if (!processed && c.error) {
            EXPECT_EQ(processed.error(), *c.error);
        }
        EXPECT_EQ(viewer->tmuxVersion(), c.version);
        EXPECT_EQ(paneIds(*viewer), c.panes);
        EXPECT_EQ(describe(actions), c.actions);
        EXPECT_EQ(infoLines(capture), c.log);
        // The command is gone whatever came of it.
        EXPECT_EQ(viewer->commandQueue().count(), c.queued);
        // When a window list is emitted, it has as many windows as the viewer now keeps.
        if (!c.actions.empty()) {
            EXPECT_EQ(viewer->windows().size(), std::get<Viewer::Action::Windows>(actions[0].value).windows.size());
        }
    }
}

TEST(ViewerCommandOutput, CapturesAndPaneStates) {
    using Kind = ViewerCommand::Kind;
    struct Case {
        const char* name;
        ViewerCommand command;
        std::string block;
        bool errorBlock;
        std::vector<std::string> scrollback;
        std::string firstRow;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"history lines become scrollback", {Kind::pane_history, 1, false}, "a\r\nb\r\nc", false, {"a", "b", "c"}, "", {}},
        {"an error block is fed like output", {Kind::pane_visible, 1, false}, "no such pane", true, {}, "no such pane", {}},
        {"history of an untracked pane", {Kind::pane_history, 9, false}, "a", false, {}, "",
         {"received pane history for untracked pane id=9"}},
        {"visible of an untracked pane", {Kind::pane_visible, 9, true}, "a", false, {}, "",
         {"received pane visible for untracked pane id=9"}},
        {"state of an untracked pane, then a tracked one", {Kind::pane_state},
         "%9;0;0;1;;;;0;0;0;0;1;0;0;0;0;0;0;0;0;0;0;0;0;3;0,8;0\r\n%1;2;0;1;;;;0;0;0;0;1;0;0;0;0;0;0;0;0;0;0;0;0;3;0,8;0\r\n",
         false, {}, "", {"received pane state for untracked pane id=9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        auto viewer = withInFlight({{1, "20x4,0,0,1"}}, c.command);
        std::pmr::vector<Viewer::Action> actions;
        ASSERT_TRUE(viewer->processCommandOutput(actions, c.block, c.errorBlock));
        EXPECT_TRUE(actions.empty());
        TerminalState& terminal = *viewer->panes().find(1)->terminal;
        // Scrollback is read from the primary screen, whichever screen is active.
        EXPECT_EQ(::vessa::tmux::test_support::historyRows(*terminal.screenFor(ScreenKey::Primary)->screen), c.scrollback);
        EXPECT_EQ(::vessa::tmux::test_support::activeRows(terminal.screen())[0], c.firstRow);
        EXPECT_EQ(infoLines(capture), c.log);
    }
    // A pane-state line that does not parse fails after the lines before it were applied.
    auto viewer = withInFlight({{1, "20x4,0,0,1"}}, ViewerCommand{Kind::pane_state});
    std::pmr::vector<Viewer::Action> actions;
    LogCapture capture;
    const auto processed = viewer->processCommandOutput(
        actions, "%1;5;0;1;;;;0;0;0;0;1;0;0;0;0;0;0;0;0;0;0;0;0;3;;0\n%1;6;0;1\n", false);
    ASSERT_FALSE(processed);
    EXPECT_EQ(processed.error(), Error::MissingEntry);
    EXPECT_EQ(viewer->panes().find(1)->terminal->screen().cursor.x, 5);
    EXPECT_EQ(infoLines(capture), std::vector<std::string>{"failed to parse list-panes line: %1;6;0;1"});
    // A block that nothing asked for (the captures the good line asked for are dropped).
    while (!viewer->commandQueue().empty()) viewer->commandQueue().pop();
    capture.clear();
    ASSERT_TRUE(viewer->processCommandOutput(actions, "stray", true));
    // A block with nothing in flight is logged with its error flag and still counts as processed.
    EXPECT_EQ(infoLines(capture), std::vector<std::string>{"unexpected block output err=true"});
}

// A pane-state line for pane `id` on a 20x4 pane: cursor, alternate screen, saved cursor, history.
std::string stateOf(std::uint64_t id, int x, int y, bool alternate, int savedX, int savedY, int history) {
    // Fields in the pane-state order: id, cursor x and y, cursor flag 1, empty shape, colour and
    // blinking, alternate flag, saved cursor, insert 0, wrap 1, then zeros through focus and
    // bracketed paste, scroll region 0 to 3 for 4 rows, tab stops at 0 and 8, and the history
    // size.
    return fmt::format("%{};{};{};1;;;;{};{};{};0;1;0;0;0;0;0;0;0;0;0;0;0;0;3;0,8;{}", id, x, y, alternate ? 1 : 0, savedX,
                       savedY, history);
}

TEST(ViewerCommandOutput, ANewPanesCapturesFollowItsState) {
    struct Case {
        const char* name;
        std::string state;
        std::vector<std::string> queued;
        std::string targets;
    };
    // The three captures of pane 1: history, visible, and visible with "-a".
    const std::string history = "capture-pane -p -e -q -S - -E -1 -t %1";
    const std::string visible = "capture-pane -p -e -q -t %1";
    const std::string behind = "capture-pane -p -e -q -a -t %1";
    const Case cases[] = {
        // tmux answers for an empty history with the top visible row.
        {"no history", stateOf(1, 0, 0, false, 0, 0, 0), {visible, paneState()}, "P-"},
        {"a history", stateOf(1, 0, 0, false, 0, 0, 7), {history, visible, paneState()}, "PP-"},
        // The saved cursor of an earlier alternate screen asks for nothing.
        {"a history and a stale saved cursor", stateOf(1, 0, 0, false, 3, 2, 7), {history, visible, paneState()}, "PP-"},
        // What tmux shows is the alternate screen; -a is the primary behind it.
        {"the alternate screen shown", stateOf(1, 0, 0, true, 0, 0, 7), {history, visible, behind, paneState()}, "PAP-"},
        {"a pane tmux does not name", stateOf(2, 0, 0, true, 0, 0, 7), {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto viewer = withInFlight({{1, "20x4,0,0,1"}}, ViewerCommand{ViewerCommand::Kind::pane_state});
        std::pmr::vector<Viewer::Action> actions;
        ASSERT_TRUE(viewer->processCommandOutput(actions, c.state, false));
        EXPECT_EQ(queued(*viewer), c.queued);
        EXPECT_EQ(targets(*viewer), c.targets);
        // A pane is captured once: later states only apply.
        while (!viewer->commandQueue().empty()) viewer->commandQueue().pop();
        // Puts a pane-state query back in flight so the same state can be answered again.
        ASSERT_TRUE(viewer->commandQueue().ensureUnusedCapacity(1));
        viewer->commandQueue().push({ViewerCommand::Kind::pane_state});
        ASSERT_TRUE(viewer->processCommandOutput(actions, c.state, false));
        // The second answer for an already captured pane queues no capture.
        EXPECT_EQ(queued(*viewer), std::vector<std::string>{});
    }
}

// A pane that runs a full-screen program at attach time: each capture fills the screen tmux
// took it from, and output goes on on the alternate screen.
TEST(ViewerCommandOutput, APaneOnItsAlternateScreen) {
    auto viewer = *Viewer::create(PageMemory::system(), *std::pmr::new_delete_resource(), kPaneColors);
    viewer->next(blockEnd());
    viewer->next(sessionChanged(1));
    // Answers the version query; the first block below answers the window list queued with it.
    viewer->next({Notification::BlockEnd{"3.3a"}});
    // Alternate screen on, cursor at (3,3), saved cursor at (0,2), 2 history lines. It queues the
    // history, the visible capture into the alternate screen, the "-a" capture into the primary,
    // and a final state query.
    const std::string state = stateOf(1, 3, 3, true, 0, 2, 2);
    const std::vector<std::string> blocks = {fmt::format("$1 @1 20 4 {}", withChecksum("20x4,0,0,1")), state, "h1\r\nh2",
                                             "1\r\n2\r\n3\r\n:", "h3\r\n$ less f", state};
    for (const std::string& block : blocks) viewer->next({Notification::BlockEnd{block}});
    EXPECT_TRUE(viewer->commandQueue().empty());
    TerminalState& pane = *viewer->panes().find(1)->terminal;
    Screen& primary = *pane.screenFor(ScreenKey::Primary)->screen;
    EXPECT_EQ(pane.activeKey, ScreenKey::Alternate);
    EXPECT_EQ(::vessa::tmux::test_support::activeRows(pane.screen()), (std::vector<std::string>{"1", "2", "3", ":"}));
    // The alternate screen's cursor comes from the state's cursor fields.
    EXPECT_EQ((std::pair(pane.screen().cursor.x, pane.screen().cursor.y)), (std::pair<std::uint16_t, std::uint16_t>(3, 3)));
    EXPECT_EQ(::vessa::tmux::test_support::activeRows(primary), (std::vector<std::string>{"h3", "$ less f", "", ""}));
    EXPECT_EQ(::vessa::tmux::test_support::historyRows(primary), (std::vector<std::string>{"h1", "h2"}));
    // The primary's cursor comes from the saved-cursor fields, (0, 2).
    EXPECT_EQ((std::pair(primary.cursor.x, primary.cursor.y)), (std::pair<std::uint16_t, std::uint16_t>(0, 2)));
    // The raw string passes a backslash and three octal digits as tmux writes them; decoded to an
    // escape, it moves to row 2, column 1, so "x" lands on the second row.
    viewer->next({Notification::Output{1, R"(\033[2;1Hx)"}});
    EXPECT_EQ(::vessa::tmux::test_support::activeRows(pane.screen())[1], "x");
    // The program leaves its screen: the shell's screen comes back with its cursor.
    viewer->next({Notification::Output{1, R"(\033[?1049l$ )"}});
    EXPECT_EQ(::vessa::tmux::test_support::activeRows(pane.screen()), (std::vector<std::string>{"h3", "$ less f", "$", ""}));
}

TEST(ViewerCommandOutput, AHistoryCaptureScrollsOncePerRow) {
    // Whatever the block's length, the active area ends blank with the cursor home.
    for (const std::size_t lines : {1u, 3u, 24u, 30u}) {
        SCOPED_TRACE(lines);
        auto viewer = withInFlight({{1, "80x24,0,0,1"}}, ViewerCommand{ViewerCommand::Kind::pane_history, 1, false});
        std::string block;
        // Lines are joined by "\r\n" with nothing after the last one.
        for (std::size_t i = 0; i < lines; ++i) block += fmt::format("{}line {}", i ? "\r\n" : "", i);
        std::pmr::vector<Viewer::Action> actions;
        ASSERT_TRUE(viewer->processCommandOutput(actions, block, false));
        Screen& screen = viewer->panes().find(1)->terminal->screen();
        const auto history = ::vessa::tmux::test_support::historyRows(screen);
        // Each line scrolls once, so history holds exactly `lines` rows ending with the last line.
        ASSERT_EQ(history.size(), lines);
        EXPECT_EQ(history.back(), fmt::format("line {}", lines - 1));
        EXPECT_EQ(::vessa::tmux::test_support::activeRows(screen), std::vector<std::string>(24, ""));
        EXPECT_EQ(screen.cursor.x, 0);
        EXPECT_EQ(screen.cursor.y, 0);
    }
}

// Keeps a text alive for the rest of the test program, for notifications that only view it.
std::string_view kept(std::string text) {
    // A deque never moves its elements when appending at the end, so earlier views stay valid;
    // being static, the texts last until the program ends.
    static std::deque<std::string> texts;
    return texts.emplace_back(std::move(text));
}

// The viewer of a running session whose one window holds pane 1, with nothing in flight.
std::unique_ptr<Viewer> runningViewer() {
    auto viewer = *Viewer::create(PageMemory::system(), *std::pmr::new_delete_resource(), kPaneColors);
    // The blocks below answer, in order: the version, the window list, pane 1's state (history 0),
    // its visible capture and the state query queued after it.
    viewer->next(blockEnd());
    viewer->next(sessionChanged(1));
    viewer->next({Notification::BlockEnd{"3.3a"}});
    const std::string line = fmt::format("$1 @1 20 4 {}", withChecksum("20x4,0,0,1"));
    viewer->next({Notification::BlockEnd{line}});
    viewer->next({Notification::BlockEnd{"%1;0;0;1;;;;0;0;0;0;1;0;0;0;0;0;0;0;0;0;0;0;0;3;0,8;0"}});
    viewer->next(blockEnd());  // the visible screen
    viewer->next(blockEnd());  // the pane state after it
    EXPECT_TRUE(viewer->commandQueue().empty());
    return viewer;
}

TEST(ViewerNext, RunningSession) {
    using State = Viewer::State;
    const std::string listWindows =
        "list-windows -F '#{session_id} #{window_id} #{window_width} #{window_height} #{window_layout}'\n";
    const std::string split = withChecksum("20x4,0,0{10x4,0,0,1,9x4,11,0,2}");
    const std::string stateQuery = paneState() + "\n";
    struct Step {
        Notification notification;
        std::string actions;
        std::vector<std::uint64_t> panes;
        State state = State::running;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> log;
    };
    const Notification windowAdd{Notification::WindowAdd{5}};
    // Both layout strings are kept alive, since the notification only views them and the cases
    // outlive this line.
    const Notification splitLayout{Notification::LayoutChange{1, kept(split), kept(split), "*"}};
    const Case cases[] = {
        {"a window added while idle is listed at once", {{windowAdd, listWindows, {1}}}, {}},
        {"a window added while a command is in flight waits for its block",
         {{windowAdd, listWindows, {1}},
          {windowAdd, "", {1}},
          {{Notification::BlockEnd{kept(fmt::format("$1 @1 20 4 {}", withChecksum("20x4,0,0,1")))}}, "windows 1; " + listWindows,
           {1}}},
         {}},
        {"output for an untracked pane", {{{Notification::Output{7, "x"}}, "", {1}}},
         {"received output for untracked pane id=7"}},
        {"a layout with a wrong checksum",
         {{{Notification::LayoutChange{1, "0000,20x4,0,0,1", "", ""}}, "exit", {1}, State::defunct},
          {output(), "", {1}, State::defunct}},
         {"failed to parse window layout id=1 layout=0000,20x4,0,0,1", "failed to handle layout change, becoming defunct",
          "received notification in defunct state, ignoring"}},
        {"a layout change that adds a pane", {{splitLayout, "windows 1; " + stateQuery, {1, 2}}}, {}},
        {"a layout change for an unknown window", {{{Notification::LayoutChange{9, kept(split), kept(split), ""}}, "", {1}}},
         {"layout change for unknown window id=9"}},
        {"a session change while running",
         {{sessionChanged(4), "windows 0; " + listWindows, {}}, {{Notification::BlockEnd{""}}, "windows 0", {}}},
         {}},
        {"a block nobody asked for", {{blockEnd(), "", {1}}}, {"unexpected block output err=false"}},
        {"a block that does not parse",
         {{windowAdd, listWindows, {1}}, {{Notification::BlockEnd{"$1 @1 20"}}, "exit", {1}, State::defunct}},
         {"failed to parse list-windows line: $1 @1 20", "failed to process command output, becoming defunct"}},
        {"notifications that change nothing",
         {{{Notification::SessionsChanged{}}, "", {1}},
          {{Notification::WindowRenamed{1, "x"}}, "", {1}},
          {{Notification::WindowPaneChanged{1, 1}}, "", {1}},
          {{Notification::ClientDetached{"c"}}, "", {1}},
          {{Notification::ClientSessionChanged{"c", 2, "s"}}, "", {1}}},
         {}},
        {"exit", {{exitNotification(), "exit", {1}, State::defunct}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto viewer = runningViewer();
        LogCapture capture;
        for (const Step& step : c.steps) {
            EXPECT_EQ(describe(viewer->next(step.notification)), step.actions);
            EXPECT_EQ(paneIds(*viewer), step.panes);
            EXPECT_EQ(viewer->state(), step.state);
        }
        EXPECT_EQ(infoLines(capture), c.log);
    }
}

TEST(ViewerNext, OutputReachesThePaneAndASessionChangeKeepsTheVersion) {
    auto viewer = runningViewer();
    // "\015\012" is a carriage return and line feed, and "\033[1C" moves one column right, so
    // "there" starts at column 1 of row 2.
    EXPECT_TRUE(viewer->next({Notification::Output{1, R"(hi\015\012\033[1Cthere)"}}).empty());
    EXPECT_EQ(::vessa::tmux::test_support::activeRows(viewer->panes().find(1)->terminal->screen()),
              (std::vector<std::string>{"hi", " there", "", ""}));
    viewer->next(sessionChanged(9));
    EXPECT_EQ(viewer->sessionId(), 9u);
    // A session change keeps the tmux version but clears the windows.
    EXPECT_EQ(viewer->tmuxVersion(), "3.3a");
    EXPECT_TRUE(viewer->windows().empty());
}

TEST(ViewerNext, EveryFailureEndsInOneExit) {
    // Each allocation of a session change, a layout change and a window add fails in turn.
    const std::string split = withChecksum("20x4,0,0{10x4,0,0,1,9x4,11,0,2}");
    const Notification notifications[] = {
        sessionChanged(3), {Notification::LayoutChange{1, kept(split), kept(split), ""}}, {Notification::WindowAdd{2}}};
    for (const Notification& notification : notifications) {
        SCOPED_TRACE(notification.tagName());
        // For each n, a fresh running viewer has allocation n of the notification refused. The
        // loop ends at the first n where the viewer stays running, that is, nothing was refused;
        // every earlier n must produce exactly one exit.
        for (std::uint64_t n = 0;; ++n) {
            ASSERT_LT(n, 1000u);
            CountingMemory memory;
            auto viewer = *Viewer::create(PageMemory::system(), memory, kPaneColors);
            viewer->next(blockEnd());
            viewer->next(sessionChanged(1));
            viewer->next({Notification::BlockEnd{"3.3a"}});
            viewer->next({Notification::BlockEnd{kept(fmt::format("$1 @1 20 4 {}", withChecksum("20x4,0,0,1")))}});
            viewer->next({Notification::BlockEnd{"%1;0;0;1;;;;0;0;0;0;1;0;0;0;0;0;0;0;0;0;0;0;0;3;0,8;0"}});
            for (int i = 0; i < 2; ++i) viewer->next(blockEnd());
            // A full queue, so that a window add must grow it.
            ViewerCommandQueue& queue = viewer->commandQueue();
            while (queue.count() < queue.capacity()) queue.push({ViewerCommand::Kind::pane_state});
            memory.arm(n);
            const std::string actions = describe(viewer->next(notification));
            memory.disarm();
            // Staying running means allocation n was never reached, so every allocation has been
            // failed once.
            if (viewer->state() == Viewer::State::running) break;
            EXPECT_EQ(actions, "exit");
        }
    }
}

// Feeds the notifications of the control-mode string to a viewer and writes its commands back
// to tmux, as the live terminal does.
class ViewerFeeder final : public vessa::test_support::DcsRecordingHandler {
  public:
    ViewerFeeder(Viewer& viewer, int fd) : viewer_(&viewer), fd_(fd) {}

    // Only notifications reach the viewer; other requests are ignored, as are actions that are not
    // commands.
    void request(const DcsRequest& request) override {
        const auto* notification = std::get_if<Notification>(&request);
        if (!notification) return;
        for (const Viewer::Action& action : viewer_->next(*notification)) {
            const auto* command = std::get_if<Viewer::Action::Command>(&action.value);
            if (!command) continue;
            written.emplace_back(command->text);
            // Each command text must be written to tmux in one write; a short write fails the test
            // and ends this call.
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
    // The pid in the server name gives each run its own tmux server.
    const std::string server = fmt::format("wendlow-viewer-{}", ::getpid());
    int master = -1;
    // tmux gets a pseudo-terminal. The child execs tmux with no config file, in control mode, on
    // an 80x24 session running /bin/sh; _exit(127) ends the child if the exec fails.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("SHELL", "/bin/sh", 1);
        ::execlp("tmux", "tmux", "-L", server.c_str(), "-f", "/dev/null", "-CC", "new-session", "-x", "80", "-y",
                 "24", "/bin/sh", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto viewer = *Viewer::create(PageMemory::system(), *std::pmr::new_delete_resource(), kPaneColors);
    {
        Stream<ViewerFeeder> stream(ViewerFeeder(*viewer, master));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char buffer[4096];
        // Reads until the viewer is running, for at most 10 seconds. Each poll waits up to 100 ms,
        // and end of file or a read error stops the loop.
        while (viewer->state() != Viewer::State::running && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            const ssize_t length = ::read(master, buffer, sizeof buffer);
            if (length <= 0) break;
            // The stream turns tmux's bytes into requests for the feeder, which answers the
            // viewer's commands through the same descriptor.
            stream.nextSlice(std::string_view(buffer, static_cast<std::size_t>(length)));
        }
        EXPECT_EQ(viewer->state(), Viewer::State::running);
        // By the time the viewer is running, the version query is the only command written.
        EXPECT_EQ(stream.handler().written, std::vector<std::string>{"display-message -p '#{version}'\n"});
        // The stream is still in tmux control mode after the session has started.
        EXPECT_EQ(stream.handler().dcs.state(), DcsHandlerState::Tmux);
    }
    // A second tmux process stops the server by its -L name. Only then is the pseudo-terminal
    // closed and the first child reaped.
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
