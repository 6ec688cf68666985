/*
 * Tests the workspace view's key, mouse and Qt-routed input with the fixture's view placed in a
 * shown top-level window, and a spawned terminal for each of panes 3, 4 and 7. The ladder test
 * sends one chord per case through both consumes_key_down and capture_key_down. It then compares
 * the backend's executed commands with the expected ones and runs an optional check. Other tests
 * cover a disconnected server, the sidebar cycle, key-up handling, row and tab clicks, and real Qt
 * event delivery. Each test drains calls() before acting, so later checks see only the log entries
 * that action caused.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QKeyEvent>
#include <QTest>

#include <functional>

#include "app/workspace_group_view.h"
#include "editor/line_edit.h"
#include "support/chord.h"
#include "support/workspace_view_fixture.h"

namespace wendlow::app {
namespace {

namespace c = commands::shortcut_command;
using Command = backend::BackendCommand;
using Log = std::vector<std::string>;

using test_support::chord;

// The local view of the fixture inside a shown top-level window, with a terminal for every pane.
class WindowCommandsTest : public test_support::WorkspaceViewFixture {
protected:
    // Owns the top-level widget the view is reparented into; it is reset only after the fixture's
    // own teardown has run.
    std::unique_ptr<QWidget> window;

    // The flag is passed straight to the fixture's open. The final calls() discards the log
    // entries from spawning, so every test starts from an empty log.
    void open_in_window(bool external = false) {
        window = std::make_unique<QWidget>();
        open(external);
        view->setParent(window.get());
        view->resize(800, 600);
        view->show();
        window->show();
        for (const std::uint64_t pane : {3, 4, 7}) view->spawn_terminal(pane, {"/bin/sh", "/"});
        calls();
    }
    // The fixture tears down first, while the view is still parented to the window, and only then
    // is the window destroyed.
    void TearDown() override {
        WorkspaceViewFixture::TearDown();
        window.reset();
    }
    // The actions sent to terminals since the last look; visibility and focus calls left out.
    Log actions() {
        // Keeps only entries containing " action ": for example, "1 action clear_screen" is kept,
        // while visibility and focus entries are dropped.
        Log sent;
        for (const std::string& call : calls()) {
            if (call.find(" action ") != std::string::npos) sent.push_back(call);
        }
        return sent;
    }
    // The ladder deletes this file before each case, so its existence tells whether that case
    // saved.
    bool saved() const { return std::filesystem::exists(dir.path() / "preferences.json"); }
    // Each extra workspace is named "X" with id 100+index and has one tab with id 200+index. That
    // tab holds a single leaf reusing pane 3. The workspaces are pushed into the model directly,
    // so no backend command is recorded.
    void add_workspaces(std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) {
            model::Workspace extra{100 + index, "X", {model::Tab{200 + index, std::nullopt, model::PaneTree::leaf(3), 3,
                                                                  false}},
                                   0};
            view->model.workspaces.push_back(extra);
        }
    }
};

// Each case runs on a freshly opened view with fresh fake terminals, so no case sees another's
// state.
TEST_F(WindowCommandsTest, KeyDownLadder) {
    // The cases reach the fixture's members through the test's own class.
    using Self = std::remove_reference_t<decltype(*this)>;
    // Both setup and check may be null. The consumed flag is expected from the query and from the
    // capture alike, and dispatched lists the exact backend commands.
    struct KeyCase {
        const char* name;
        std::function<void(Self&)> setup;
        const char* chord;
        bool repeat;
        bool consumed;
        std::vector<Command> dispatched;
        std::function<void(Self&)> check;
    };
    // Builds a setup that writes the font size straight into the model, skipping any command.
    const auto font = [](std::uint16_t size) {
        return [size](auto& t) { t.view->model.font_size = size; };
    };
    const auto busy_tab_dialog = [](auto& t) { t.view->open_overlay(overlay::ConfirmCloseTab{6}); };
    // A failed ASSERT here returns only from this lambda, so the case still runs its chord and
    // check.
    const auto searching = [](auto& t) {
        t.view->command(c::Search{});
        ASSERT_EQ(t.view->search_pane, std::optional<std::uint64_t>(3));
    };
    const KeyCase cases[] = {
        {"cmd-1 with three workspaces selects the first",
         [](auto& t) {
             // Three workspaces with index 2 active: cmd-1 must move the selection to index 0 and
             // write the preferences file.
             t.add_workspaces(2);
             t.view->model.active_workspace_index = 2;
         },
         "cmd-1", false, true, {},
         [](auto& t) {
             EXPECT_EQ(t.view->model.active_workspace_index, 0u);
             EXPECT_TRUE(t.saved());
         }},
        {"cmd-9 with three workspaces changes nothing but saves",
         [](auto& t) { t.add_workspaces(2); }, "cmd-9", false, true, {},
         [](auto& t) {
             // Nine is past the three workspaces, so the index stays 0, yet the key is consumed
             // and the preferences are still written.
             EXPECT_EQ(t.view->model.active_workspace_index, 0u);
             EXPECT_TRUE(t.saved());
         }},
        {"cmd-t makes a tab in the active workspace", nullptr, "cmd-t", false, true,
         {Command::NewTab{"", 1}}, nullptr},
        {"holding cmd-t makes no second tab", nullptr, "cmd-t", true, true, {},
         [](auto& t) { EXPECT_FALSE(t.saved()); }},
        {"held cmd-= stops at 40", font(40), "cmd-=", true, true, {},
         [](auto& t) {
             // Starting at 40 with a repeated cmd-=, the size stays 40. Each of the three spawned
             // terminals is still sent set_font_size:40.
             EXPECT_EQ(t.view->model.font_size, 40);
             EXPECT_EQ(t.actions(), (Log{"1 action set_font_size:40", "2 action set_font_size:40",
                                       "3 action set_font_size:40"}));
         }},
        {"cmd-- at 8 keeps 8 and still tells every terminal", font(8), "cmd--", false, true, {},
         [](auto& t) {
             // At 8, cmd-- leaves the size at 8, yet each terminal is still sent the size.
             EXPECT_EQ(t.view->model.font_size, 8);
             EXPECT_EQ(t.actions(), (Log{"1 action set_font_size:8", "2 action set_font_size:8",
                                       "3 action set_font_size:8"}));
         }},
        {"cmd-0 resets the font size", font(20), "cmd-0", false, true, {},
         [](auto& t) { EXPECT_EQ(t.view->model.font_size, 14); }},
        {"held cmd-alt-right keeps moving the focus", nullptr, "cmd-alt-right", true, true, {},
         [](auto& t) { EXPECT_EQ(t.tab(0).focused_pane_id, 4u); }},
        {"ctrl-tab wraps to the first tab", [](auto& t) { t.view->model.workspaces[0].active_tab_index = 1; },
         "ctrl-tab", false, true, {}, [](auto& t) { EXPECT_EQ(t.view->model.workspaces[0].active_tab_index, 0u); }},
        {"ctrl-shift-tab from the first tab goes to the last", nullptr, "ctrl-shift-tab", false, true, {},
         [](auto& t) { EXPECT_EQ(t.view->model.workspaces[0].active_tab_index, 1u); }},
        {"cmd-j with one pane keeps it", [](auto& t) { t.view->model.workspaces[0].active_tab_index = 1; }, "cmd-j",
         false, true, {}, [](auto& t) { EXPECT_EQ(t.tab(1).focused_pane_id, 7u); }},
        {"cmd-j moves to the next pane", nullptr, "cmd-j", false, true, {},
         [](auto& t) { EXPECT_EQ(t.tab(0).focused_pane_id, 4u); }},
        {"cmd-enter zooms the focused pane", nullptr, "cmd-enter", false, true, {Command::ZoomPane{3, true}}, nullptr},
        {"cmd-alt-= equalizes the tab", nullptr, "cmd-alt-=", false, true, {Command::EqualizeTab{2}}, nullptr},
        {"cmd-w closes the focused pane without asking", nullptr, "cmd-w", false, true,
         {Command::ClosePanes{{3}}}, [](auto& t) { EXPECT_FALSE(t.view->overlay.has_value()); }},
        {"cmd-shift-w asks before a busy workspace closes",
         [](auto& t) { t.fakes.terminals[1]->needs_confirm = true; }, "cmd-shift-w", false, true, {},
         [](auto& t) {
             // Only the second fake terminal needs confirmation, yet the dialog lists all three
             // panes of the workspace.
             EXPECT_EQ(t.view->overlay, WorkspaceOverlay(overlay::ConfirmClose{{3, 4, 7}, false}));
         }},
        {"cmd-k clears the focused terminal", nullptr, "cmd-k", false, true, {},
         [](auto& t) { EXPECT_EQ(t.actions(), Log{"1 action clear_screen"}); }},
        {"cmd-grave is the desktop's", nullptr, "cmd-`", false, false, {}, nullptr},
        {"a plain key goes to the terminal", nullptr, "a", false, false, {}, nullptr},
        {"held shift-pagedown keeps scrolling", nullptr, "shift-pagedown", true, true, {},
         [](auto& t) { EXPECT_EQ(t.actions(), Log{"1 action scroll_page_down"}); }},
        {"close-tab dialog: cmd-t does nothing", busy_tab_dialog, "cmd-t", false, true, {},
         [](auto& t) { EXPECT_EQ(t.view->overlay, WorkspaceOverlay(overlay::ConfirmCloseTab{6})); }},
        {"close-tab dialog: enter closes the tab", busy_tab_dialog, "enter", false, true, {Command::CloseTab{6}},
         [](auto& t) { EXPECT_FALSE(t.view->overlay.has_value()); }},
        {"close-tab dialog: escape dismisses", busy_tab_dialog, "escape", false, true, {},
         [](auto& t) { EXPECT_FALSE(t.view->overlay.has_value()); }},
        {"close-tab dialog: any key is swallowed", busy_tab_dialog, "x", false, true, {}, nullptr},
        {"help: enter does nothing", [](auto& t) { t.view->command(c::ShowShortcuts{}); }, "enter", false, true, {},
         [](auto& t) { EXPECT_EQ(t.view->overlay, WorkspaceOverlay(overlay::Shortcuts{})); }},
        {"help: escape closes it", [](auto& t) { t.view->command(c::ShowShortcuts{}); }, "escape", false, true, {},
         [](auto& t) { EXPECT_FALSE(t.view->overlay.has_value()); }},
        {"rename dialog: enter goes to the editor", [](auto& t) { t.view->command(c::RenameTab{}); }, "enter",
         false, false, {}, nullptr},
        {"search field focused: cmd-k reaches the editor", searching, "cmd-k", false, false, {},
         [](auto& t) { EXPECT_EQ(t.actions(), Log{}); }},
        {"search field focused: escape ends the search", searching, "escape", false, true, {},
         [](auto& t) {
             // Escape removes the search pane and the editor, and the first terminal is told
             // end_search.
             EXPECT_FALSE(t.view->search_pane.has_value());
             EXPECT_EQ(t.view->editor, nullptr);
             EXPECT_EQ(t.actions().front(), "1 action end_search");
         }},
        {"search elsewhere: cmd-g goes to the searched pane",
         [](auto& t) {
             // The search pane is set directly without an editor, so it is pane 4 while pane 3
             // keeps the focus. The search keys then reach the second terminal.
             t.view->search_pane = 4;
         },
         "cmd-g", false, true, {}, [](auto& t) { EXPECT_EQ(t.actions(), Log{"2 action navigate_search:next"}); }},
        {"search elsewhere: cmd-t ends it first",
         [](auto& t) { t.view->search_pane = 4; }, "cmd-t", false, true, {Command::NewTab{"", 1}},
         [](auto& t) { EXPECT_EQ(t.actions().front(), "2 action end_search"); }},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh fakes restart the terminal list and the log's terminal numbering for this case.
        fakes = test_support::FakeTerminalFactory();
        open_in_window();
        // The file is removed after open, so saved() reflects only what the case itself did.
        std::filesystem::remove(dir.path() / "preferences.json");
        if (c.setup) c.setup(*this);
        // Drains the setup's log entries so the checks see only the chord's effects.
        calls();
        EXPECT_EQ(view->consumes_key_down(chord(c.chord, c.repeat)), c.consumed);
        // A second chord with the same text and repeat flag is built for the capture, which must
        // agree with the query.
        EXPECT_EQ(view->capture_key_down(chord(c.chord, c.repeat)), c.consumed);
        // The directory of new tabs is the terminal's and not under test here.
        for (Command& command : backend->executed) {
            // Blanking the directory lets NewTab{"", 1} compare equal whatever directory the
            // terminal reported.
            if (auto* tab = std::get_if<Command::NewTab>(&command.value)) tab->directory.clear();
        }
        EXPECT_EQ(backend->executed, c.dispatched);
        if (c.check) c.check(*this);
        // Dropping the view lets the next case's open_in_window build a new one.
        view.reset();
    }
}

TEST_F(WindowCommandsTest, DisconnectedServerRefusesModelEdits) {
    // Opens with the external flag. While disconnected is set, a model-editing chord is consumed
    // but reaches no backend.
    open_in_window(true);
    view->disconnected = "Connecting to local Fennet\u2026";
    EXPECT_TRUE(view->capture_key_down(chord("cmd-t")));
    EXPECT_TRUE(backend->executed.empty());
    EXPECT_EQ(view->status, std::optional<std::string>("Fennet is disconnected; command was not sent"));
    // Once connected, the status tells the last command's outcome: its error, or nothing after a success.
    view->disconnected.reset();
    // Once connected, a failing execute puts its error text into the status.
    backend->execute_error = "Fennet request failed: tab.create: timed out";
    EXPECT_TRUE(view->capture_key_down(chord("cmd-t")));
    EXPECT_EQ(view->status, backend->execute_error);
    backend->execute_error.reset();
    EXPECT_TRUE(view->capture_key_down(chord("cmd-t")));
    // Two executions: the one that failed and the one that succeeded. The refused chord while
    // disconnected left nothing.
    EXPECT_EQ(backend->executed.size(), 2u);
    EXPECT_EQ(view->status, std::nullopt);
    view->disconnected = "Connecting to local Fennet\u2026";
    // Closing a server's workspace always asks.
    view->command(c::CloseWorkspace{});
    EXPECT_EQ(view->overlay, WorkspaceOverlay(overlay::ConfirmCloseWorkspace{1}));
}

TEST_F(WindowCommandsTest, SidebarCyclesBackToItsFirstMode) {
    open_in_window();
    std::vector<model::SidebarMode> seen;
    // Three presses give Narrow, Off, then On, so the mode starts at On and the cycle has three
    // steps.
    for (int press = 0; press < 3; ++press) {
        view->capture_key_down(chord("cmd-b"));
        seen.push_back(view->model.sidebar);
    }
    EXPECT_EQ(seen, (std::vector{model::SidebarMode::Narrow, model::SidebarMode::Off, model::SidebarMode::On}));
}

TEST_F(WindowCommandsTest, KeyUpIsConsumedUnderADialogOrForACommand) {
    open_in_window();
    // A command chord's key-up is consumed and a plain key's is not, but under any dialog even a
    // plain key-up is consumed.
    EXPECT_TRUE(view->capture_key_up(chord("cmd-t")));
    EXPECT_FALSE(view->capture_key_up(chord("a")));
    view->open_overlay(overlay::Shortcuts{});
    EXPECT_TRUE(view->capture_key_up(chord("a")));
}

TEST_F(WindowCommandsTest, RowAndTabClicks) {
    open_in_window();
    add_workspaces(1);
    // The Click fields are built as {true, standard, count} on release: this is a left single
    // click on row 1.
    view->on_row_click(1, {true, true, 1});
    EXPECT_EQ(view->model.active_workspace_index, 1u);
    EXPECT_FALSE(view->overlay.has_value());
    // A double click on row 0 selects it and opens its rename dialog, with the editor prefilled
    // with the name "W".
    view->on_row_click(0, {true, true, 2});
    EXPECT_EQ(view->model.active_workspace_index, 0u);
    EXPECT_EQ(view->overlay, WorkspaceOverlay(overlay::RenameWorkspace{1}));
    ASSERT_NE(view->editor, nullptr);
    EXPECT_EQ(view->editor->text, "W");
    view->dismiss();
    // A right-button click on a tab does not select it.
    view->on_tab_click(1, {true, false, 1});
    EXPECT_EQ(view->model.workspaces[0].active_tab_index, 0u);
    // A standard double click on tab index 1 selects it and opens the rename dialog for its tab id
    // 6.
    view->on_tab_click(1, {true, true, 2});
    EXPECT_EQ(view->model.workspaces[0].active_tab_index, 1u);
    EXPECT_EQ(view->overlay, WorkspaceOverlay(overlay::RenameTab{6}));
}

// Through Qt: the key reaches the view ahead of the focused widget and ahead of the application's own
// Super+Q action, which runs only in windows without a view.
TEST_F(WindowCommandsTest, SuperQInAWorkspaceWindowStartsOneQuit) {
    int global_quits = 0;
    QWidget other;
    QAction action(&other);
    // An application-wide Meta+Q on another window counts its triggers, to show whether the key
    // escaped the view.
    action.setShortcut(QKeySequence(Qt::META | Qt::Key_Q));
    action.setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(&action, &QAction::triggered, [&] { ++global_quits; });
    other.addAction(&action);
    other.show();
    open_in_window();
    // One busy terminal makes the view's quit ask first, so the ConfirmQuit overlay shows the view
    // handled the key.
    fakes.terminals[0]->needs_confirm = true;
    // Activates the target, sends Meta+Q to its focused widget or to the window itself, then
    // flushes queued events.
    auto press_in = [](QWidget& target) {
        target.activateWindow();
        QApplication::setActiveWindow(&target);
        QTest::keyClick(target.focusWidget() ? target.focusWidget() : &target, Qt::Key_Q, Qt::MetaModifier);
        QCoreApplication::processEvents();
    };

    press_in(*window);
    EXPECT_EQ(global_quits, 0);
    EXPECT_EQ(view->overlay, WorkspaceOverlay(overlay::ConfirmQuit{}));

    // In a window without a view, the application's own action fires exactly once.
    press_in(other);
    EXPECT_EQ(global_quits, 1);
}

// Through Qt, as a Linux user types: the rename and search fields take Ctrl+A, C, X, V and Z ahead of the
// window's own keys.
TEST_F(WindowCommandsTest, TextFieldsTakeControlChords) {
    open_in_window();
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    // Opening the rename dialog must give the editor the window's keyboard focus, or the chords
    // would land elsewhere.
    view->command(c::RenameWorkspace{});
    ASSERT_NE(view->editor, nullptr);
    QWidget* field = view->editor.data();
    ASSERT_EQ(window->focusWidget(), field);
    // X11 gives a Ctrl chord's event a control character as its text.
    const auto control = [&](Qt::Key key, const char* text) {
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, Qt::ControlModifier, QString::fromLatin1(text));
            QApplication::sendEvent(window->focusWidget(), &event);
        }
    };
    // Empties the clipboard first, so a copy of the name is observable.
    QGuiApplication::clipboard()->setText("");
    control(Qt::Key_C, "\x03");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), view->model.workspaces[0].name);
    control(Qt::Key_X, "\x18");
    EXPECT_EQ(view->editor->text, "");
    QGuiApplication::clipboard()->setText("Renamed");
    control(Qt::Key_V, "\x16");
    // Two pastes give "RenamedRenamed". The Ctrl+Z then undoes the second paste, leaving
    // "Renamed".
    control(Qt::Key_V, "\x16");
    control(Qt::Key_Z, "\x1a");
    EXPECT_EQ(view->editor->text, "Renamed");
    backend->executed.clear();
    // Return commits the edited name as one RenameWorkspace command for workspace 1.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(backend->executed, (std::vector<Command>{Command::RenameWorkspace{1, "Renamed"}}));

    view->command(c::Search{});
    ASSERT_NE(view->editor, nullptr);
    ASSERT_EQ(window->focusWidget(), view->editor.data());
    // Drains the log so only the search chords' effects are checked.
    calls();
    control(Qt::Key_V, "\x16");
    control(Qt::Key_A, "\x01");
    EXPECT_TRUE(view->editor->all_selected);
    // The paste sends the search text to the first terminal once, and the select-all sends it
    // nothing.
    EXPECT_EQ(actions(), (Log{"1 action search:Renamed"}));
}

}  // namespace
}  // namespace wendlow::app
