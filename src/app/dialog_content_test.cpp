/*
 * Pins the exact text of the dialog cards, the shortcut help rows and the tab-menu enablement. The
 * expected strings are written out again here because the constants in `dialog_content.cpp` sit in
 * an unnamed namespace. The tests therefore compare against independent copies, so any wording
 * change must be made in both places.
 */
#include "app/dialog_content.h"

#include <gtest/gtest.h>

namespace wendlow::app {
namespace {

TEST(DialogContent, EveryCardOverlay) {
    // Every close-type confirmation is expected to share this cancel button.
    const DialogButton cancel{"cancel-close", "Cancel"};
    const std::string_view stops = "A process is still running. Closing its terminal will stop it.";
    const struct {
        WorkspaceOverlay overlay;
        DialogContent expected;
    } cases[] = {
        {overlay::Shortcuts{},
         {"Keyboard shortcuts", {}, "Drag dividers to resize. Double-click a divider to equalize it. Esc to return.", {}}},
        {overlay::RenameWorkspace{1}, {"Rename workspace", {}, "Enter to save \xc2\xb7 Esc to cancel", {}}},
        {overlay::RenameTab{2}, {"Rename tab", {}, "Enter to save \xc2\xb7 Esc to cancel", {}}},
        {overlay::ConfirmClose{{3}, false},
         {"Close running session?", {stops}, {}, {cancel, {"confirm-close", "Close session"}}}},
        {overlay::ConfirmClose{{3}, true}, {"Close window?", {stops}, {}, {cancel, {"confirm-close", "Close window"}}}},
        {overlay::ConfirmQuit{},
         {"Quit Wendlow?",
          {"Local processes are still running. Quitting will stop them in all windows."},
          {},
          {cancel, {"confirm-close", "Quit"}}}},
        {overlay::ConfirmCloseWorkspace{1},
         {"Close running session?", {stops}, {}, {cancel, {"confirm-close", "Close session"}}}},
        {overlay::ConfirmCloseTab{2},
         {"Close tab?",
          {"Closing this tab will stop all of its terminals and running processes."},
          {},
          {cancel, {"confirm-close", "Close tab"}}}},
        {overlay::ConfirmTakeControl{3},
         {"Take control of this terminal?",
          {"Fennet reports another client holding control. It does not provide that client's name or process ID.",
           "Taking control disconnects the other client's attachment to this terminal. The shell and running "
           "programs keep running."},
          {},
          {{"cancel-take-control", "Cancel"}, {"confirm-take-control", "Take control"}}}},
    };
    // The title is streamed on failure to tell the cases apart.
    for (const auto& c : cases) {
        EXPECT_EQ(dialog_content(c.overlay), c.expected) << c.expected.title;
    }
}

TEST(DialogContent, ShortcutHelpRowsCharacterForCharacter) {
    const char* expected[][2] = {
        {"Super+Shift+N", "New window"},
        {"Super+N", "New workspace"},
        {"Super+1\xe2\x80\xa6" "9", "Switch workspace"},
        {"Super+\xe2\x86\x91 / \xe2\x86\x93", "Previous / next workspace"},
        {"Super+T", "New tab"},
        {"Ctrl+1\xe2\x80\xa6" "9", "Switch tab (hold Ctrl for hints)"},
        {"Super+\xe2\x86\x90 / \xe2\x86\x92 \xc2\xb7 Ctrl+Shift+Tab / Ctrl+Tab", "Previous / next tab"},
        {"Super+D", "Split right"},
        {"Super+Shift+D", "Split down"},
        {"Super+Alt+arrows", "Focus adjacent pane"},
        {"Super+W", "Close pane / last tab"},
        {"Super+Enter", "Zoom focused pane"},
        {"Super++ / \xe2\x88\x92 / 0", "Font size"},
        {"Super+F", "Search scrollback"},
        {"Super+K", "Clear console"},
        {"Super+B", "Sidebar: on \xe2\x86\x92 narrow \xe2\x86\x92 off"},
        {"Double-click its name", "Rename tab / workspace"},
    };
    const auto& rows = shortcut_help_rows();
    // Stops the test before the loop could index `expected` out of range when the counts differ.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].key, expected[i][0]) << i;
        EXPECT_EQ(rows[i].description, expected[i][1]) << i;
    }
}

TEST(DialogContent, MenuEntriesAreEnabledByTheTabsPosition) {
    model::WorkspaceGroup group;
    model::Workspace one{1, "one", {}, 0};
    // Each tab holds a single pane numbered its id plus 10.
    for (std::uint64_t id : {10, 11, 12}) one.tabs.push_back(model::Tab{id, std::nullopt, model::PaneTree::leaf(id + 10), id + 10, false});
    // A workspace with one tab: it can be closed but moved neither way.
    model::Workspace two{2, "two", {model::Tab{20, std::nullopt, model::PaneTree::leaf(30), 30, false}}, 0};
    group.workspaces = {one, two};
    const struct {
        std::uint64_t tab;
        bool close, left, right;
    } cases[] = {{10, true, false, true}, {11, true, true, true}, {12, true, true, false},
                 {20, true, false, false}, {99, false, false, false}};
    for (const auto& c : cases) {
        const auto entries = tab_menu_entries(group, c.tab);
        EXPECT_EQ(entries[0], (MenuEntry{"Close tab", c.close})) << c.tab;
        EXPECT_EQ(entries[1], (MenuEntry{"Reorder left", c.left})) << c.tab;
        EXPECT_EQ(entries[2], (MenuEntry{"Reorder right", c.right})) << c.tab;
    }
}

}  // namespace
}  // namespace wendlow::app
