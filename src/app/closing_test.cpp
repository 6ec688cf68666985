/*
 * Tests how a workspace window closes panes, tabs, whole windows and the application, and when it
 * asks first. `ClosingTest` opens a view whose fake backend replays close commands on the model,
 * gives panes 3, 4 and 7 a fake terminal each, and marks the chosen ones as needing confirmation.
 * Each table-driven test then resets the view and the terminal fakes between cases. `QuitTest`
 * builds several top-level windows that share the fixture's counters, and runs the Qt event loop
 * to see whether a quit request really ends the application.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <fstream>

#include "app/dialog_widget.h"
#include "app/state_files.h"
#include "app/workspace_group_view.h"
#include "editor/line_edit.h"
#include "support/workspace_view_fixture.h"

namespace wendlow::app {
namespace {

using Command = backend::BackendCommand;

// Closing panes edits the model as the shell backend would.
void close_in_model(const Command& command, model::WorkspaceGroup& group) {
    // A `ClosePanes` command closes every listed pane.
    if (const auto* close = std::get_if<Command::ClosePanes>(&command.value)) {
        for (const std::uint64_t pane : close->panes) group.close_pane(pane);
    } else if (const auto* tab = std::get_if<Command::CloseTab>(&command.value)) {
        for (const model::Workspace& workspace : group.workspaces) {
            for (const model::Tab& each : workspace.tabs) {
                if (each.id != tab->tab) continue;
                for (const std::uint64_t pane : each.tree.panes()) group.close_pane(pane);
                return;
            }
        }
    }
}

// `removed` counts calls to the view's `remove_window` hook; tests reset it per case.
class ClosingTest : public test_support::WorkspaceViewFixture {
protected:
    int removed = 0;

    // Every pane gets a terminal; `busy` panes would stop a process.
    void open_with_terminals(bool external, std::set<std::uint64_t> busy = {}) {
        open(external);
        // Makes dispatched commands change the fake model, so later view updates see the panes
        // gone.
        backend->apply = close_in_model;
        view->remove_window = [this] { ++removed; };
        for (const std::uint64_t pane : {3, 4, 7}) view->spawn_terminal(pane, {"/bin/sh", "/"});
        // A terminal asks before closing only if its pane is in `busy`.
        for (const auto& state : fakes.terminals) state->needs_confirm = busy.contains(pane_of(*state));
        // The calls recorded during setup are dropped; only what a test triggers afterwards
        // matters.
        calls();
    }
    // The terminals were made in pane order.
    static std::uint64_t pane_of(const test_support::FakeTerminalState& state) {
        static constexpr std::uint64_t kPanes[] = {0, 3, 4, 7};
        return kPanes[state.number];
    }
    // Collects the panes whose fake terminal was dropped by the view.
    std::set<std::uint64_t> dropped_panes() {
        std::set<std::uint64_t> dropped;
        for (const auto& state : fakes.terminals) {
            if (state->dropped) dropped.insert(pane_of(*state));
        }
        return dropped;
    }
    bool saved_preferences() const { return std::filesystem::exists(dir.path() / "preferences.json"); }
};

// Idle panes close at once and save preferences; one busy pane turns the whole request into a
// dialog that dispatches and drops nothing. Closing a window removes it without a backend command,
// while closing every pane without `closing_window` dispatches `ClosePanes` and then removes the
// window without saving preferences.
TEST_F(ClosingTest, ClosingAsksOnlyBeforeStoppingALocalProcess) {
    const struct {
        const char* name;
        bool external;
        std::set<std::uint64_t> busy;
        std::vector<std::uint64_t> panes;
        bool closing_window;
        std::optional<WorkspaceOverlay> dialog;
        std::vector<Command> dispatched;
        std::set<std::uint64_t> dropped;
        bool saved;
        int removed;
    } cases[] = {
        {"idle pane", false, {}, {4}, false, std::nullopt, {Command::ClosePanes{{4}}}, {4}, true, 0},
        {"busy pane", false, {4}, {4}, false, overlay::ConfirmClose{{4}, false}, {}, {}, false, 0},
        {"busy window", false, {7}, {3, 4, 7}, true, overlay::ConfirmClose{{3, 4, 7}, true}, {}, {}, false, 0},
        {"idle window", false, {}, {3, 4, 7}, true, std::nullopt, {}, {3, 4, 7}, true, 1},
        {"last panes", false, {}, {3, 4, 7}, false, std::nullopt, {Command::ClosePanes{{3, 4, 7}}}, {3, 4, 7}, false,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removed = 0;
        fakes = test_support::FakeTerminalFactory();
        // Deletes the preferences file so `saved` reflects only this case.
        std::filesystem::remove(dir.path() / "preferences.json");
        open_with_terminals(c.external, c.busy);
        view->request_close(c.panes, c.closing_window);
        EXPECT_EQ(view->overlay, c.dialog);
        // A dialog being open must go together with a modal widget, and no dialog with none.
        EXPECT_EQ(view->modal() != nullptr, c.dialog.has_value());
        EXPECT_EQ(backend->executed, c.dispatched);
        EXPECT_EQ(dropped_panes(), c.dropped);
        EXPECT_EQ(saved_preferences(), c.saved);
        EXPECT_EQ(removed, c.removed);
        // Destroys the view before the next case opens a fresh one.
        view.reset();
    }
}

// All three panes are busy here, so the confirmation is the only route to closing. A tab id the
// model no longer has, or an overlay that is not a confirmation, does nothing. Every case must
// still clear the overlay and leave no frozen frames.
TEST_F(ClosingTest, ConfirmingCarriesOutTheDialogsAction) {
    const struct {
        const char* name;
        bool external;
        WorkspaceOverlay dialog;
        std::vector<Command> dispatched;
        std::set<std::uint64_t> dropped;
        int removed;
    } cases[] = {
        {"panes", false, overlay::ConfirmClose{{4}, false}, {Command::ClosePanes{{4}}}, {4}, 0},
        {"window", false, overlay::ConfirmClose{{3, 4, 7}, true}, {}, {3, 4, 7}, 1},
        // A server's hidden tab has no terminal once the dialog's `sync` ran; the shown ones stay.
        {"server workspace", true, overlay::ConfirmCloseWorkspace{1}, {Command::CloseWorkspace{1}}, {7}, 0},
        {"local tab", false, overlay::ConfirmCloseTab{6}, {Command::CloseTab{6}}, {7}, 0},
        {"server tab", true, overlay::ConfirmCloseTab{6}, {Command::CloseTab{6}}, {7}, 0},
        {"tab closed meanwhile", false, overlay::ConfirmCloseTab{99}, {}, {}, 0},
        {"not a confirmation", false, overlay::Shortcuts{}, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removed = 0;
        fakes = test_support::FakeTerminalFactory();
        open_with_terminals(c.external, {3, 4, 7});
        view->open_overlay(c.dialog);
        view->confirm_close();
        EXPECT_FALSE(view->overlay.has_value());
        EXPECT_TRUE(view->frozen_frames.empty());
        EXPECT_EQ(backend->executed, c.dispatched);
        EXPECT_EQ(dropped_panes(), c.dropped);
        EXPECT_EQ(removed, c.removed);
        view.reset();
    }
}

// Closing the last panes removes the window in both cases; only a view with `persist_workspaces`
// set keeps the layout file, and a later window deletes it.
TEST_F(ClosingTest, TheLastWorkspaceOfTheRestoringWindowForgetsItsLayout) {
    for (const bool persisting : {true, false}) {
        SCOPED_TRACE(persisting ? "restoring window" : "later window");
        removed = 0;
        fakes = test_support::FakeTerminalFactory();
        open_with_terminals(false);
        view->persist_workspaces = persisting;
        const auto layout = state_file(dir.path(), true);
        // Writes a layout file so its survival or deletion can be checked.
        std::ofstream(layout) << "{}";
        view->close_terminals(Command::ClosePanes{{3, 4, 7}}, {3, 4, 7});
        EXPECT_EQ(std::filesystem::exists(layout), !persisting);
        EXPECT_EQ(removed, 1);
        view.reset();
    }
}

TEST_F(ClosingTest, ClosingTheSearchedPaneEndsTheSearch) {
    open_with_terminals(false);
    view->search_pane = 4;
    view->start_editor("x");
    view->close_terminals(Command::ClosePanes{{4}}, {4});
    EXPECT_FALSE(view->search_pane.has_value());
    EXPECT_EQ(view->editor, nullptr);
    // The search is ended on the shell's side before anything else the close triggers.
    EXPECT_EQ(calls().front(), "2 action end_search");
}

// Reorders dispatch `MoveTab`, with true meaning a move to the right. A busy tab, and any server
// tab even when idle, opens `ConfirmCloseTab` instead of closing. A tab that is gone gets no
// dialog and no command.
TEST_F(ClosingTest, TabMenuActions) {
    const struct {
        const char* name;
        bool external;
        std::set<std::uint64_t> busy;
        std::uint64_t tab;
        TabMenuAction action;
        std::optional<WorkspaceOverlay> dialog;
        std::vector<Command> dispatched;
    } cases[] = {
        {"reorder left", false, {}, 6, TabMenuAction::ReorderLeft, std::nullopt, {Command::MoveTab{6, false}}},
        {"reorder right", false, {}, 2, TabMenuAction::ReorderRight, std::nullopt, {Command::MoveTab{2, true}}},
        {"close idle tab", false, {}, 6, TabMenuAction::Close, std::nullopt, {Command::CloseTab{6}}},
        {"close busy tab", false, {4}, 2, TabMenuAction::Close, overlay::ConfirmCloseTab{2}, {}},
        {"close server tab", true, {}, 6, TabMenuAction::Close, overlay::ConfirmCloseTab{6}, {}},
        {"close a tab that is gone", false, {}, 99, TabMenuAction::Close, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes = test_support::FakeTerminalFactory();
        open_with_terminals(c.external, c.busy);
        view->open_overlay(overlay::TabContextMenu{c.tab, 10, 10});
        view->tab_menu_action(c.tab, c.action);
        EXPECT_EQ(view->overlay, c.dialog);
        EXPECT_EQ(backend->executed, c.dispatched);
        view.reset();
    }
}

// Two windows, each a top-level widget holding its view, as the window opener builds them.
class QuitTest : public ClosingTest {
protected:
    std::vector<std::unique_ptr<QWidget>> windows;

    // `open` replaces the fixture's `view`, so each window's view is released to its widget. The
    // Qt parent then owns it and destroys it with `windows`. Only the newest terminal is marked
    // busy, which is the one just spawned.
    WorkspaceGroupView* add_window(bool external, bool busy) {
        windows.push_back(std::make_unique<QWidget>());
        open(external);
        view->setParent(windows.back().get());
        view->remove_window = [this] { ++removed; };
        view->spawn_terminal(7, {"/bin/sh", "/"});
        fakes.terminals.back()->needs_confirm = busy;
        return view.release();  // owned by its window
    }
    // Runs the application from `start` until it quits (true) or a second has passed.
    static bool quits(std::function<void()> start) {
        QTimer give_up;
        give_up.setSingleShot(true);
        QObject::connect(&give_up, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        give_up.start(1000);
        QTimer::singleShot(0, &give_up, std::move(start));
        return QCoreApplication::exec() == 0;
    }
};

// Only the window with a busy local process asks; cancelling closes its dialog and keeps both
// windows and the terminal.
TEST_F(QuitTest, TheBusyWindowAsksAndCancelKeepsBoth) {
    WorkspaceGroupView* first = add_window(false, false);
    WorkspaceGroupView* second = add_window(false, true);
    request_quit();
    EXPECT_FALSE(first->overlay.has_value());
    EXPECT_EQ(second->overlay, WorkspaceOverlay(overlay::ConfirmQuit{}));
    second->dismiss();
    EXPECT_FALSE(second->overlay.has_value());
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(fakes.terminals.back()->dropped, false);
}

// A busy terminal in a server window does not hold up quitting, so no dialog appears and the loop
// ends.
TEST_F(QuitTest, ServerWindowsQuitAtOnceEvenWhenBusy) {
    WorkspaceGroupView* server = add_window(true, true);
    add_window(false, false);
    EXPECT_TRUE(quits(request_quit));
    EXPECT_FALSE(server->overlay.has_value());
    EXPECT_EQ(removed, 0);
}

TEST_F(QuitTest, ConfirmingTheQuitQuits) {
    WorkspaceGroupView* busy = add_window(false, true);
    request_quit();
    ASSERT_TRUE(busy->overlay.has_value());
    EXPECT_TRUE(quits([busy] { busy->confirm_close(); }));
}

}  // namespace
}  // namespace wendlow::app
