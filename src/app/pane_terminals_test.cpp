/*
 * Exercises the pane-terminal side of WorkspaceGroupView through the shared view fixture, with a
 * fake terminal factory and a scripted backend standing in for the terminal library and the
 * server. Most tests open a view, call sync and compare the calls the fakes log. Each logged line
 * starts with the fake's number in creation order, not its pane id. The checks cover when sync
 * creates, shows, hides and drops terminals for each backend, how failed launches are kept and
 * retried, each configuration file's life, the fallbacks behind readonly, tab_title and cwd, where
 * actions and reconnects go, which terminal is told it has the focus, and the size a new terminal
 * starts at.
 */
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "app/terminal_configuration.h"
#include "app/workspace_group_view.h"
#include "support/workspace_view_fixture.h"

namespace wendlow::app {
namespace {

using PaneTerminalsTest = test_support::WorkspaceViewFixture;
using test_support::ScriptedBackend;
using Log = std::vector<std::string>;

// Walks both backends through the same zoom, unzoom, dialog and dismissal. Panes 3 and 4 share tab
// 0, so fake 1 is pane 3 and fake 2 is pane 4 until pane 4 is relaunched.
TEST_F(PaneTerminalsTest, SyncKeepsTerminalsInLineWithZoomOverlaysAndBackend) {
    struct Case {
        const char* name;
        bool external;
        Log first_sync;  // new terminals, hidden until their first layout
        Log laid_out;    // after the layout and another sync
        Log zoomed;      // the tab zoomed on pane 3
        Log unzoomed;
        Log overlay;     // a dialog opens
        Log dismissed;
    };
    // With a server, zooming on pane 3 disposes pane 4's terminal. deactivate hides and unfocuses
    // fake 2 before it is dropped, then fake 1, already visible, gets only a focus call. Unzooming
    // launches pane 4 again as fake 3, which sends no visible call because it has no layout yet.
    // Local shells only hide fake 2 and show it again, since its earlier layout still stands.
    const Case cases[] = {
        {"server",
         true,
         {"1 create", "1 scroll-reporting 1", "2 create", "2 scroll-reporting 1", "1 focus 0", "2 focus 0"},
         {"1 visible 1", "1 focus 0", "2 visible 1", "2 focus 0"},
         {"2 visible 0", "2 focus 0", "2 drop", "1 focus 0"},
         {"3 create", "3 scroll-reporting 1", "1 focus 0", "3 focus 0"},
         {"1 visible 0", "1 focus 0", "3 focus 0"},
         {"1 visible 1", "1 focus 0", "3 visible 1", "3 focus 0"}},
        {"local shells",
         false,
         {"1 create", "1 scroll-reporting 0", "2 create", "2 scroll-reporting 0", "1 focus 0", "2 focus 0"},
         {"1 visible 1", "1 focus 0", "2 visible 1", "2 focus 0"},
         {"1 focus 0", "2 visible 0", "2 focus 0"},
         {"1 focus 0", "2 visible 1", "2 focus 0"},
         {"1 visible 0", "1 focus 0", "2 visible 0", "2 focus 0"},
         {"1 visible 1", "1 focus 0", "2 visible 1", "2 focus 0"}},
    };
    // Fresh fakes per case restart the creation numbers at 1, which both cases' first-sync logs
    // rely on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes = test_support::FakeTerminalFactory();
        open(c.external);
        // The first sync creates both terminals and calls set_focus(false) on each, but not
        // set_visible: laid_out is still false and shown already matches it.
        view->sync();
        EXPECT_EQ(calls(), c.first_sync);
        // The layout gives each terminal a frame; only the next sync turns that into
        // set_visible(true), when apply_visibility finds laid_out and shown differ.
        lay_out_all();
        view->sync();
        EXPECT_EQ(calls(), c.laid_out);

        tab(0).zoomed = true;
        view->sync();
        EXPECT_EQ(calls(), c.zoomed);
        tab(0).zoomed = false;
        view->sync();
        EXPECT_EQ(calls(), c.unzoomed);

        // In the server case fake 3 is laid out here but was never shown, so the dialog's
        // deactivate sends it only a focus call, and the dismissal is what first shows it.
        lay_out_all();
        view->overlay = overlay::ConfirmQuit{};
        view->sync();
        EXPECT_EQ(calls(), c.overlay);
        // While any overlay is set, sync runs deactivate on each terminal, which clears active.
        for (const auto& [pane, terminal] : view->terminals) EXPECT_FALSE(terminal->active) << pane;
        view->overlay.reset();
        view->sync();
        EXPECT_EQ(calls(), c.dismissed);
        // Both backends end with terminals for panes 3 and 4 only; with a server, pane 4's is the
        // relaunched fake 3.
        EXPECT_EQ(terminal_panes(), (std::set<std::uint64_t>{3, 4}));
        view.reset();
        // Destroying the view drops every terminal, and with each one its configuration file in
        // the temporary directory.
        EXPECT_EQ(temporary_files(), 0u);
    }
}

// Tab index 1 shows only pane 7. With a server the terminals of panes 3 and 4 go as soon as their
// tab is left; local shells keep them until their pane leaves the model.
TEST_F(PaneTerminalsTest, LeavingATabDropsServerTerminalsButKeepsLocalShells) {
    for (const bool external : {true, false}) {
        SCOPED_TRACE(external ? "server" : "local shells");
        fakes = test_support::FakeTerminalFactory();
        open(external);
        view->sync();
        view->model.workspaces[0].active_tab_index = 1;
        view->sync();
        const std::set<std::uint64_t> expected = external ? std::set<std::uint64_t>{7} : std::set<std::uint64_t>{3, 4, 7};
        EXPECT_EQ(terminal_panes(), expected);
        // A pane that leaves the model loses its terminal with every backend.
        view->model.panes.erase(view->model.panes.begin());
        // find_pane no longer finds pane 3, the first in the model, so gone() holds for it with
        // either backend.
        view->sync();
        EXPECT_FALSE(view->terminals.contains(3));
        view.reset();
    }
}

TEST_F(PaneTerminalsTest, AFailedLaunchIsRetriedOnlyAfterATabSwitchWithAServer) {
    for (const bool external : {true, false}) {
        SCOPED_TRACE(external ? "server" : "local shells");
        fakes = test_support::FakeTerminalFactory();
        open(external);
        backend->failures[4] = "pane 4 is gone";
        view->sync();
        EXPECT_EQ(view->terminal_errors, (std::map<std::uint64_t, std::string>{{4, "pane 4 is gone"}}));
        EXPECT_TRUE(view->terminals.contains(3));
        // sync skips a pane that has an entry in terminal_errors, so this second sync launches
        // nothing and launches stays {3, 4}.
        view->sync();
        EXPECT_EQ(backend->launches, (std::vector<std::uint64_t>{3, 4}));

        backend->failures.clear();
        // With a server, leaving the tab erases pane 4's error along with the terminals, so
        // returning launches 3 and 4 again. Local shells keep pane 3's terminal and pane 4's
        // error, so only pane 7 is launched and the error stays.
        view->model.workspaces[0].active_tab_index = 1;
        view->sync();
        view->model.workspaces[0].active_tab_index = 0;
        view->sync();
        if (external) {
            EXPECT_EQ(backend->launches, (std::vector<std::uint64_t>{3, 4, 7, 3, 4}));
            EXPECT_TRUE(view->terminal_errors.empty());
        } else {
            EXPECT_EQ(backend->launches, (std::vector<std::uint64_t>{3, 4, 7}));
            EXPECT_TRUE(view->terminal_errors.contains(4));
        }
        view.reset();
    }
}

TEST_F(PaneTerminalsTest, WithoutAFactoryPanesWait) {
    // Opened without a terminal factory, sync neither asks the backend for launches nor records
    // errors.
    open(true, false);
    view->sync();
    EXPECT_TRUE(backend->launches.empty());
    EXPECT_TRUE(view->terminals.empty());
    EXPECT_TRUE(view->terminal_errors.empty());
}

// Each case fails at a different step of create_terminal: the NUL check on the directory, the one
// on the command, the configuration file write, and the factory.
TEST_F(PaneTerminalsTest, SpawnFailuresLeaveNoTerminalFileOrSubscription) {
    struct Case {
        const char* name;
        backend::TerminalLaunch launch;
        bool unwritable_tmpdir;
        std::optional<std::string> factory_error;
        std::string error;
    };
    const Case cases[] = {
        {"NUL in directory", {"/bin/sh", std::string("/sr\0v", 5)}, false, std::nullopt,
         "terminal working directory contains a NUL byte: " + std::string("/sr\0v", 5)},
        {"NUL in command", {std::string("/bin/sh\0-x", 10), "/"}, false, std::nullopt,
         "terminal command contains a NUL byte"},
        {"TMPDIR missing", {"/bin/sh", "/"}, true, std::nullopt,
         "Could not write the terminal configuration in " + (tmp.path() / "missing").string() +
             ": No such file or directory"},
        {"factory", {"/bin/sh", "/"}, false, "dozudara could not create a terminal surface",
         "initialize libvessa: dozudara could not create a terminal surface"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes = test_support::FakeTerminalFactory();
        if (c.factory_error) fakes.failures.push_back(*c.factory_error);
        open(false);
        // A missing TMPDIR makes the configuration file's creation fail. It is reset to the
        // fixture's directory right after the spawn, so later cases and temporary_files() look in
        // the usual place.
        if (c.unwritable_tmpdir) ::setenv("TMPDIR", (tmp.path() / "missing").c_str(), 1);
        view->spawn_terminal(3, c.launch);
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        // A failed spawn only records the error. The focus subscription is connected only after
        // creation succeeds, and the configuration file is either never written (NUL checks) or
        // dropped with the failed request.
        EXPECT_EQ(view->terminal_errors, (std::map<std::uint64_t, std::string>{{3, c.error}}));
        EXPECT_TRUE(view->terminals.empty());
        EXPECT_TRUE(view->terminal_focus_subscriptions.empty());
        EXPECT_EQ(temporary_files(), 0u);
        view.reset();
    }
}

TEST_F(PaneTerminalsTest, EachTerminalGetsItsOwnPrivateConfigurationFile) {
    // The expected text below comes from terminal_configuration with the same style, font size and
    // directory, here one holding a user vessa.conf.
    std::ofstream(dir.file("vessa.conf")) << "cursor-style = bar";
    open(false);
    view->model.font_size = 21;
    backend->launch = {"exec bash -l", "/srv/caf\xe9"};
    view->sync();
    ASSERT_EQ(fakes.terminals.size(), 2u);
    const test_support::FakeTerminalState& first = *fakes.terminals[0];
    EXPECT_EQ(first.configuration_text, terminal_configuration(view->style, 21, dir.path()));
    // Each terminal gets its own file in the fixture's temporary directory.
    EXPECT_EQ(std::filesystem::path(first.configuration_path).parent_path(), tmp.path());
    EXPECT_NE(first.configuration_path, fakes.terminals[1]->configuration_path);
    EXPECT_EQ(first.command, "exec bash -l");
    // lossy_utf8 turns the invalid byte 0xE9 into the replacement character U+FFFD, whose UTF-8
    // form is EF BF BD.
    EXPECT_EQ(first.cwd, "/srv/caf\xef\xbf\xbd");
    // The file is readable and writable by its owner alone, mode 0600.
    EXPECT_EQ(std::filesystem::status(first.configuration_path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A program's clipboard reads and held writes are refused.
    EXPECT_FALSE(first.clipboard({"read", ClipboardApproval::Kind::Read}));
    EXPECT_FALSE(first.clipboard({"write", ClipboardApproval::Kind::Write}));

    // Disposing pane 3's terminal deletes its file and leaves the other terminal's in place.
    view->dispose_terminal(3);
    EXPECT_FALSE(std::filesystem::exists(first.configuration_path));
    EXPECT_TRUE(std::filesystem::exists(fakes.terminals[1]->configuration_path));
}

// A user file others may write is left out of every new terminal's configuration; each refusal is one
// line in the window's log. (A FIFO is refused the same way, see the configuration's own tests.)
TEST_F(PaneTerminalsTest, ARefusedUserFileIsLeftOutAndLogged) {
    std::vector<std::string> warnings;
    configure = [&](ViewEnvironment& environment) {
        environment.warn = [&](const std::string& line) { warnings.push_back(line); };
    };
    std::ofstream(dir.file("vessa.conf")) << "command = /tmp/not-mine";
    // Mode 0666 makes the file writable by others, so each configuration is built as if no user
    // directory existed, matching the text built for /nonexistent.
    std::filesystem::permissions(dir.file("vessa.conf"), std::filesystem::perms(0666));
    open(false);
    view->sync();
    ASSERT_EQ(fakes.terminals.size(), 2u);
    for (const auto& terminal : fakes.terminals) {
        EXPECT_EQ(terminal->configuration_text, terminal_configuration(view->style, view->model.font_size, "/nonexistent"));
    }
    const std::string line = "ignoring " + dir.file("vessa.conf") + ": it is writable by others (mode 0666)";
    // create_terminal builds the configuration anew for each terminal, so two terminals log the
    // same refusal twice.
    EXPECT_EQ(warnings, (std::vector<std::string>{line, line}));
    view.reset();  // before the log it writes to
}

// spawn_terminal disconnects any earlier subscription for the pane and dispose_terminal removes
// it, so a hundred rounds on pane 3 leave neither files nor subscriptions behind.
TEST_F(PaneTerminalsTest, ManySpawnAndDisposeCyclesLeaveTheTemporaryDirectoryAsItWas) {
    open(false);
    for (int i = 0; i < 100; ++i) {
        view->spawn_terminal(3, {"/bin/sh", "/"});
        ASSERT_TRUE(view->terminals.contains(3));
        view->dispose_terminal(3);
    }
    EXPECT_EQ(temporary_files(), 0u);
    EXPECT_TRUE(view->terminal_focus_subscriptions.empty());
}

// readonly is a case-sensitive starts_with on "[Read-only:" and only applies with a server; a
// missing title gives false.
TEST_F(PaneTerminalsTest, ReadonlyNeedsTheExactPrefixOnAServer) {
    const struct {
        bool external;
        std::optional<std::string> title;
        bool readonly;
    } cases[] = {
        {true, "[Read-only:", true},       {true, "[Read-only: pane 4", true}, {true, "[Read-only", false},
        {true, "[read-only: x", false},    {true, std::nullopt, false},       {false, "[Read-only: x", false},
    };
    for (const auto& c : cases) {
        open(c.external);
        if (c.title) view->terminal_titles[3] = *c.title;
        EXPECT_EQ(view->readonly(3), c.readonly) << c.title.value_or("(none)") << " external " << c.external;
        view.reset();
    }
}

// Sources in order: a non-empty tab name, a non-empty backend title, a non-empty terminal title,
// then the last component of the pane's directory, else "Terminal".
TEST_F(PaneTerminalsTest, TabTitleTakesTheFirstThatApplies) {
    const struct {
        const char* name;
        std::optional<std::string> tab_name;
        std::optional<std::string> backend_title;
        std::optional<std::string> terminal_title;
        std::string directory;
        std::string expected;
    } cases[] = {
        {"name", "Build", "server", "shell", "/srv", "Build"},
        {"empty name", "", "server", "shell", "/srv", "server"},
        {"empty backend title", std::nullopt, "", "shell", "/srv", "shell"},
        {"directory", std::nullopt, std::nullopt, "", "/srv/logs/", "logs"},
        {"root", std::nullopt, std::nullopt, std::nullopt, "/", "Terminal"},
        {"dot dot", std::nullopt, std::nullopt, std::nullopt, "/srv/..", "Terminal"},
        {"empty directory", std::nullopt, std::nullopt, std::nullopt, "", "Terminal"},
    };
    for (const auto& c : cases) {
        open(true);
        tab(0).name = c.tab_name;
        if (c.backend_title) backend->titles[3] = *c.backend_title;
        if (c.terminal_title) view->terminal_titles[3] = *c.terminal_title;
        // For "/srv/logs/", trimming the slash leaves "/srv/logs", whose filename is "logs". "/"
        // keeps its one slash and has an empty filename, and "/srv/.." ends in "..", so both fall
        // back to "Terminal".
        view->model.panes[0].directory = c.directory;
        EXPECT_EQ(view->tab_title(tab(0)), c.expected) << c.name;
        view.reset();
    }
}

TEST_F(PaneTerminalsTest, CwdPrefersAnExistingReportedDirectory) {
    const std::string existing = dir.path().string();
    const std::string deleted = (dir.path() / "deleted").string();
    const struct {
        const char* name;
        std::optional<std::string> reported;  // none: no terminal
        std::string stored;
        std::optional<std::string> home;
        std::string expected;
    } cases[] = {
        {"reported", existing, "/", "/home", existing},
        {"nothing reported", "", existing, "/home", existing},
        {"no terminal", std::nullopt, existing, "/home", existing},
        {"reported deleted", deleted, existing, tmp.path().string(), tmp.path().string()},
        {"deleted, no home", deleted, existing, std::nullopt, "/"},
    };
    for (const auto& c : cases) {
        // The view is built by hand rather than by open so that each case sets its own home.
        ViewEnvironment environment;
        environment.config_dir = dir.path();
        environment.home = c.home;
        environment.terminal_factory = fakes.factory();
        view = std::make_unique<WorkspaceGroupView>(
            backend::ShellConfig{}, false, windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Shell),
            std::move(environment));
        view->backend = std::make_unique<ScriptedBackend>(false);
        view->model = test_support::two_tabs();
        view->model.panes[0].directory = c.stored;
        // Only cases with a reported directory get a terminal; the fake's directory is set after
        // creation, and cwd reads it through directory().
        if (c.reported) {
            view->spawn_terminal(3, {"/bin/sh", "/"});
            fakes.terminals.back()->directory = *c.reported;
        }
        // In "reported deleted" the stored directory exists but is never consulted, since only an
        // empty report falls back to it. The reported path is not a directory, so home wins; with
        // no home the result is "/".
        EXPECT_EQ(view->cwd(), c.expected) << c.name;
        view.reset();
    }
}

TEST_F(PaneTerminalsTest, ActionsGoToTheSearchedPaneAndClearConsoleFollowsTheBackend) {
    for (const bool external : {true, false}) {
        fakes = test_support::FakeTerminalFactory();
        open(external);
        view->sync();
        // Reading the log here discards the sync's calls, so the expectation holds only the calls
        // that follow.
        calls();
        view->search_pane = 4;
        tab(0).focused_pane_id = 3;
        // search_pane wins over the tab's focused pane, so pane 4, fake 2, gets the search.
        view->terminal_action("search:abc");
        // An action containing a NUL byte is dropped before it reaches any terminal.
        view->terminal_action(std::string_view("bad\0action", 10));
        view->search_pane.reset();
        view->terminal_action("copy_to_clipboard");
        // A server gets ctrl-l as a press and a release with modifier bit 2, kControl; local
        // shells run clear_screen instead.
        view->clear_console(*view->terminals.at(3));
        const Log clear = external ? Log{"1 key press l 2", "1 key release l 2"} : Log{"1 action clear_screen"};
        Log expected{"2 action search:abc", "1 action copy_to_clipboard"};
        expected.insert(expected.end(), clear.begin(), clear.end());
        EXPECT_EQ(calls(), expected) << external;
        view.reset();
    }
}

// confirm_take_control dismisses the dialog in every case. reconnect_terminal then acts only for a
// connected server, a shown pane, and a title with the read-only prefix.
TEST_F(PaneTerminalsTest, ReconnectDoesNothingUnlessAShownReadOnlyPaneOfAConnectedServer) {
    const struct {
        const char* name;
        bool disconnected;
        std::uint64_t pane;
        std::string title;
        bool replaced;
    } cases[] = {
        {"read-only", false, 4, "[Read-only: pane", true},
        {"disconnected", true, 4, "[Read-only: pane", false},
        {"not shown", false, 7, "[Read-only: pane", false},
        {"not read-only", false, 4, "shell", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes = test_support::FakeTerminalFactory();
        open(true);
        view->sync();
        // Any value in disconnected counts as disconnected.
        if (c.disconnected) view->disconnected = "Connecting to fennet\u2026";
        view->terminal_titles[c.pane] = c.title;
        view->overlay = overlay::ConfirmTakeControl{c.pane};
        view->confirm_take_control();
        EXPECT_FALSE(view->overlay.has_value());
        EXPECT_EQ(backend->takeovers.size(), c.replaced ? 1u : 0u);
        // A replacement disposes fake 2, creates a third fake, focuses pane 4, and erases its
        // read-only title along with the old terminal.
        if (c.replaced) {
            EXPECT_TRUE(fakes.terminals[1]->dropped);
            EXPECT_EQ(fakes.terminals.size(), 3u);
            EXPECT_EQ(tab(0).focused_pane_id, 4u);
            EXPECT_FALSE(view->terminal_titles.contains(4));
        }
        view.reset();
    }
}

TEST_F(PaneTerminalsTest, ARefusedReconnectKeepsTheOldTerminalAndShowsTheError) {
    open(true);
    view->sync();
    view->terminal_titles[3] = "[Read-only: pane";
    backend->failures[3] = "Fennet refused the terminal";
    // With takeover false the launch comes from backend->terminal, which fails here; the error
    // goes to status before anything is disposed.
    view->reconnect_terminal(3, false);
    EXPECT_EQ(view->status, "Fennet refused the terminal");
    EXPECT_FALSE(fakes.terminals[0]->dropped);
    // Any other dialog leaves the take-over alone.
    view->overlay = overlay::ConfirmQuit{};
    // confirm_take_control returns at once unless the overlay is ConfirmTakeControl, so
    // ConfirmQuit stays open.
    view->confirm_take_control();
    EXPECT_TRUE(view->overlay.has_value());
    EXPECT_TRUE(backend->takeovers.empty());
}

TEST_F(PaneTerminalsTest, FocusingATerminalMakesItsPaneTheFocusedPane) {
    open(false);
    view->resize(400, 300);
    // The window must be shown and active: focus_terminal reports focus only when the widget holds
    // it and the window is active.
    view->show();
    QApplication::setActiveWindow(view.get());
    view->sync();
    lay_out_all();
    view->sync();
    view->focus_terminal();
    EXPECT_TRUE(view->terminals.at(3)->widget()->hasFocus());
    EXPECT_TRUE(view->terminals.at(3)->focused);
    EXPECT_EQ(fakes.log->back(), "1 focus 1");

    // Focusing pane 4's widget fires the focusChanged listener, which calls on_terminal_focus and
    // moves the model's focused pane.
    view->terminals.at(4)->widget()->setFocus();
    EXPECT_EQ(tab(0).focused_pane_id, 4u);
}

// Exactly one terminal is told it has the focus: the one holding the keyboard in the active window. Its
// flag follows a click into another pane, a dialog, and the window losing and regaining the focus without a
// click; no sync tells a terminal otherwise.
TEST_F(PaneTerminalsTest, OnlyTheTerminalWithTheKeyboardIsToldItHasTheFocus) {
    open(false);
    view->resize(400, 300);
    view->show();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->sync();
    lay_out_all();
    view->sync();
    view->focus_terminal();
    PaneTerminal& left = *view->terminals.at(3);
    PaneTerminal& right = *view->terminals.at(4);
    const auto flags = [&] { return std::pair{left.focused, right.focused}; };
    // What the terminals are told by a sync: focus calls only.
    const auto synced = [&] {
        calls();
        view->sync();
        Log focus;
        for (const std::string& call : calls()) {
            if (call.find(" focus ") != std::string::npos) focus.push_back(call);
        }
        return focus;
    };
    // After focus_terminal only pane 3's terminal holds the keyboard, and a sync repeats the same
    // flags through set_focus.
    EXPECT_EQ(flags(), std::pair(true, false));
    EXPECT_EQ(synced(), (Log{"1 focus 1", "2 focus 0"}));

    // A click into the right pane moves the keyboard there.
    right.widget()->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(flags(), std::pair(false, true));
    EXPECT_EQ(synced(), (Log{"1 focus 0", "2 focus 1"}));

    // A dialog holds the keyboard while it is open; closing it gives it back to the focused pane only.
    view->open_overlay(overlay::Shortcuts{});
    EXPECT_EQ(flags(), std::pair(false, false));
    view->dismiss();
    EXPECT_EQ(flags(), std::pair(false, true));
    EXPECT_EQ(synced(), (Log{"1 focus 0", "2 focus 1"}));

    // The window loses the focus, then gets it back as a window manager gives it, with no click.
    QApplication::setActiveWindow(nullptr);
    EXPECT_EQ(flags(), std::pair(false, false));
    EXPECT_EQ(synced(), (Log{"1 focus 0", "2 focus 0"}));
    QApplication::setActiveWindow(view.get());
    EXPECT_EQ(flags(), std::pair(false, true));
    EXPECT_EQ(synced(), (Log{"1 focus 0", "2 focus 1"}));
}

// A new terminal starts on the rectangle that the window's next frame gives its pane's body, so its program
// sees its real size from the start: in a split, in a tab left before any frame, after a resize no frame has
// measured yet, and zoomed.
TEST_F(PaneTerminalsTest, NewTerminalStartsWhereTheNextFrameLaysItsPaneOut) {
    open(false);
    view->resize(800, 500);
    view->show();
    // Every launch succeeds, so the backend's launches are in the order the fakes were made.
    auto requested = [&](std::uint64_t pane) -> QRect {
        const auto at = std::find(backend->launches.begin(), backend->launches.end(), pane);
        if (at == backend->launches.end()) {
            ADD_FAILURE() << "no terminal was made for pane " << pane;
            return QRect();
        }
        const auto geometry = fakes.terminals.at(static_cast<std::size_t>(at - backend->launches.begin()))->geometry;
        EXPECT_TRUE(geometry.has_value()) << "pane " << pane << " was made without a place";
        return geometry.value_or(QRect());
    };
    auto expect_laid_out_as_requested = [&](std::initializer_list<std::uint64_t> panes) {
        for (const std::uint64_t pane : panes) {
            SCOPED_TRACE(::testing::Message() << "pane " << pane);
            // Waits up to 5000 ms for laid_out, then compares the rectangle the request carried
            // with where the widget was placed.
            ASSERT_TRUE(QTest::qWaitFor([&] { return view->terminals.at(pane)->laid_out; }, 5'000));
            const QRect asked = requested(pane);
            const QRect placed = view->terminals.at(pane)->widget()->geometry();
            EXPECT_EQ(asked, placed) << "asked " << asked.x() << "," << asked.y() << " " << asked.width() << "x"
                                     << asked.height() << ", placed " << placed.x() << "," << placed.y() << " "
                                     << placed.width() << "x" << placed.height();
        }
    };
    // Tab 2's split, then at once tab 6: panes 3 and 4 are left before any frame.
    view->sync();
    // Switching away right after the first sync means panes 3 and 4 were created before any frame,
    // from pane_body_geometry alone; as local shells they survive the switch.
    view->model.workspaces[0].active_tab_index = 1;
    view->sync();
    expect_laid_out_as_requested({7});
    view->model.workspaces[0].active_tab_index = 0;
    view->sync();
    expect_laid_out_as_requested({3, 4});
    // Different x positions show that each pane of the split started in its own half.
    EXPECT_NE(requested(3).x(), requested(4).x());

    // A bigger window, and before it is painted a new pane beside 7 on tab 6.
    view->resize(1000, 640);
    tab(1).tree = model::PaneTree::split_of(9, model::Axis::Vertical, 0.5f, model::PaneTree::leaf(7),
                                            model::PaneTree::leaf(8));
    view->model.panes.push_back({8, "/srv"});
    view->model.workspaces[0].active_tab_index = 1;
    view->sync();
    expect_laid_out_as_requested({8});

    // Tab 2 zoomed on a new pane 10 in place of 4: it starts on the whole pane area.
    tab(0).tree = model::PaneTree::split_of(5, model::Axis::Horizontal, 0.5f, model::PaneTree::leaf(3),
                                            model::PaneTree::leaf(10));
    tab(0).focused_pane_id = 10;
    // Zoomed on pane 10, its body is the whole pane area, so it starts wider than pane 3's half.
    tab(0).zoomed = true;
    view->model.panes.push_back({10, "/srv"});
    view->model.workspaces[0].active_tab_index = 0;
    view->sync();
    expect_laid_out_as_requested({10});
    EXPECT_GT(requested(10).width(), requested(3).width());
}

}  // namespace
}  // namespace wendlow::app
