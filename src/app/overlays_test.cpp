#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <functional>

#include "app/dialog_content.h"
#include "app/workspace_group_view.h"
#include "editor/line_edit.h"
#include "support/workspace_view_fixture.h"
#include "ui/keystroke.h"

namespace wendlow::app {
namespace {

using OverlaysTest = test_support::WorkspaceViewFixture;
using Log = std::vector<std::string>;

// A 2 × 1 frame: one opaque red pixel, one half-transparent blue one.
TerminalFrame two_pixels() { return {{0, 0, 255, 255, 255, 0, 0, 128}, 2, 1}; }

ui::Keystroke key(std::string name) {
    ui::Keystroke stroke;
    stroke.key = std::move(name);
    return stroke;
}

TEST_F(OverlaysTest, OpeningEndsTheSearchAndFreezesOnlyShownPanes) {
    const struct {
        const char* name;
        bool zoomed;
        Log snapshots;
        std::set<std::uint64_t> frozen;
    } cases[] = {
        {"split", false, {"1 snapshot", "2 snapshot"}, {3}},
        {"zoomed", true, {"1 snapshot"}, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes = test_support::FakeTerminalFactory();
        open(true);
        view->sync();
        lay_out_all();
        view->sync();
        fakes.terminals[0]->frame = two_pixels();  // pane 4's snapshot fails
        view->search_pane = 4;
        tab(0).zoomed = c.zoomed;
        calls();

        view->open_overlay(overlay::Shortcuts{});
        Log log = calls();
        EXPECT_EQ(log.front(), "2 action end_search");
        Log snapshots;
        std::copy_if(log.begin(), log.end(), std::back_inserter(snapshots),
                     [](const std::string& call) { return call.ends_with("snapshot"); });
        EXPECT_EQ(snapshots, c.snapshots);
        std::set<std::uint64_t> frozen;
        for (const auto& [pane, image] : view->frozen_frames) frozen.insert(pane);
        EXPECT_EQ(frozen, c.frozen);
        const QImage& image = view->frozen_frames.at(3);
        EXPECT_EQ(image.size(), QSize(2, 1));
        EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 0, 255));
        EXPECT_EQ(image.pixelColor(1, 0).alpha(), 128);
        EXPECT_FALSE(view->search_pane.has_value());
        for (const auto& [pane, terminal] : view->terminals) EXPECT_FALSE(terminal->shown) << pane;

        view->dismiss();
        EXPECT_FALSE(view->overlay.has_value());
        EXPECT_TRUE(view->frozen_frames.empty());
        EXPECT_TRUE(view->terminals.at(3)->shown);
        view.reset();
    }
}

// A dialog opened over another (the tab menu's "Close tab") finds the terminals hidden and without frames
// of their own: it shows the frames the first dialog froze, and freezes anew what a terminal can give.
TEST_F(OverlaysTest, ADialogReplacingAnotherKeepsTheFramesItCannotTakeAgain) {
    open(false);
    view->sync();
    lay_out_all();
    view->sync();
    fakes.terminals[0]->frame = two_pixels();
    view->open_overlay(overlay::TabContextMenu{2, 10, 10});
    ASSERT_TRUE(view->frozen_frames.contains(3));
    EXPECT_FALSE(view->frozen_frames.contains(4));

    fakes.terminals[0]->frame = std::unexpected(std::string("capture native terminal frame"));
    fakes.terminals[1]->frame = TerminalFrame{{0, 255, 0, 255}, 1, 1};
    view->open_overlay(overlay::ConfirmCloseTab{2});
    ASSERT_TRUE(view->frozen_frames.contains(3));
    EXPECT_EQ(view->frozen_frames.at(3).pixelColor(0, 0), QColor(255, 0, 0, 255));
    ASSERT_TRUE(view->frozen_frames.contains(4));
    EXPECT_EQ(view->frozen_frames.at(4).pixelColor(0, 0), QColor(0, 255, 0, 255));

    // Without a dialog open, nothing earlier is kept.
    view->dismiss();
    view->open_overlay(overlay::Shortcuts{});
    EXPECT_FALSE(view->frozen_frames.contains(3));
}

TEST_F(OverlaysTest, SearchEditorSendsEveryChangeToTheSearchedPane) {
    open(false);
    view->sync();
    view->search_pane = 4;
    view->start_editor("");
    calls();
    view->editor->replace_text("a", std::nullopt);
    view->editor->replace_text("b", std::nullopt);
    view->editor->handle_key(key("enter"));
    view->editor->handle_key(key("backspace"));
    view->editor->handle_key(key("backspace"));
    EXPECT_EQ(calls(), (Log{"2 action search:a", "2 action search:ab", "2 action navigate_search:next",
                            "2 action search:a", "2 action search:"}));
    view->editor->handle_key(key("escape"));
    EXPECT_EQ(calls().front(), "2 action end_search");
    EXPECT_FALSE(view->search_pane.has_value());
    EXPECT_EQ(view->editor, nullptr);
}

TEST_F(OverlaysTest, RenamesAreTrimmedAndABlankOneIsDropped) {
    const struct {
        const char* name;
        WorkspaceOverlay opened;
        std::string typed;
        std::vector<backend::BackendCommand> dispatched;
        bool saved;
    } cases[] = {
        {"blank", overlay::RenameTab{2}, " \t ", {}, false},
        {"padded tab", overlay::RenameTab{2}, "  Logs  ", {backend::BackendCommand::RenameTab{2, "Logs"}}, true},
        {"workspace", overlay::RenameWorkspace{1}, "Build",
         {backend::BackendCommand::RenameWorkspace{1, "Build"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(false);
        std::filesystem::remove(dir.path() / "preferences.json");
        view->open_overlay(c.opened);
        view->start_editor("old");
        view->editor->replace_text(c.typed, std::nullopt);
        view->editor->handle_key(key("enter"));
        EXPECT_EQ(backend->executed, c.dispatched);
        EXPECT_EQ(std::filesystem::exists(dir.path() / "preferences.json"), c.saved);
        EXPECT_FALSE(view->overlay.has_value());
        EXPECT_EQ(view->editor, nullptr);
        view.reset();
    }
}

// A paste that the terminal holds (its lines could run as commands) asks first, after the library's call
// has returned; only the question's answer writes it or drops it, and every way of closing the question
// answers. A program's clipboard reads and held writes are refused without a question.
TEST_F(OverlaysTest, HeldPasteAsksAndItsAnswerWritesOrDropsIt) {
    const struct {
        const char* name;
        std::function<void(WorkspaceGroupView&)> answer;
        std::string written;
    } cases[] = {
        {"enter", [](WorkspaceGroupView& v) { v.capture_key_down(key("enter")); }, "1 paste 1"},
        {"escape", [](WorkspaceGroupView& v) { v.capture_key_down(key("escape")); }, "1 paste 0"},
        {"paste button", [](WorkspaceGroupView& v) { v.answer_paste(true); }, "1 paste 1"},
        {"cancel button", [](WorkspaceGroupView& v) { v.answer_paste(false); }, "1 paste 0"},
        {"closed", [](WorkspaceGroupView& v) { v.dismiss(); }, "1 paste 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes = test_support::FakeTerminalFactory();
        open(false);
        view->sync();
        const ClipboardPolicy& policy = fakes.terminals[0]->clipboard;
        EXPECT_FALSE(policy({"read", ClipboardApproval::Kind::Read}));
        EXPECT_FALSE(policy({"write", ClipboardApproval::Kind::Write}));
        EXPECT_FALSE(policy({"echo one\necho two\n", ClipboardApproval::Kind::Paste}));
        EXPECT_FALSE(view->overlay.has_value());
        QCoreApplication::processEvents();
        ASSERT_EQ(view->overlay, WorkspaceOverlay(overlay::ConfirmPaste{3}));
        const DialogContent content = dialog_content(*view->overlay);
        EXPECT_EQ(content.title, "Paste text with line breaks?");
        EXPECT_EQ(content.body, std::vector<std::string_view>{"It may run as commands in this terminal."});
        EXPECT_EQ(content.buttons,
                  (std::vector<DialogButton>{{"cancel-paste", "Cancel"}, {"confirm-paste", "Paste"}}));
        calls();

        c.answer(*view);
        EXPECT_FALSE(view->overlay.has_value());
        const Log log = calls();
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& call) { return call.find(" paste ") != std::string::npos; }), 1);
        ASSERT_FALSE(log.empty());
        // The terminal is back, focused, before the text goes to it.
        EXPECT_EQ(log.back(), c.written);
        EXPECT_TRUE(view->terminals.at(3)->active);
        view.reset();
    }
}

// A paste held while another dialog is open is dropped; that dialog stays.
TEST_F(OverlaysTest, HeldPasteBehindAnotherDialogIsDropped) {
    open(false);
    view->sync();
    view->open_overlay(overlay::Shortcuts{});
    calls();
    EXPECT_FALSE(fakes.terminals[0]->clipboard({"echo one\n", ClipboardApproval::Kind::Paste}));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->overlay, WorkspaceOverlay(overlay::Shortcuts{}));
    EXPECT_EQ(calls(), Log{"1 paste 0"});
}

}  // namespace
}  // namespace wendlow::app
