/*
 * Tests ShellBackend through its public calls: interface defaults, id allocation for new tabs and
 * splits, tab moves, the remaining model commands, and the terminal command and directory. The
 * helper `after` applies commands to a group, expects each to succeed and returns the edited copy.
 * In these tests the first NewWorkspace yields workspace 1, tab 2 and pane 3, leaving next_id at
 * 4, and later ids follow from the two-per-tab and two-per-split rule. The terminal test makes
 * real files in a temporary directory, because the backend stats the shell path and the pane's
 * directory.
 */
#include "backend/shell_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include "support/temp_dir.h"

namespace wendlow::backend {
namespace {

using model::Axis;
using model::PaneTree;
using model::WorkspaceGroup;


// The group is taken by value, so the caller's group is only replaced when it assigns the result;
// a fresh backend is enough because all state lives in the group.
WorkspaceGroup after(std::initializer_list<BackendCommand> commands, WorkspaceGroup group = {}) {
    ShellBackend backend;
    for (const BackendCommand& command : commands) EXPECT_TRUE(backend.execute(command, group));
    return group;
}

// window_name, title, takeover_terminal and shutdown are not declared by ShellBackend, so this
// checks the base class's defaults.
TEST(ShellBackend, InterfaceDefaults) {
    ShellBackend backend;
    WorkspaceGroup group;
    EXPECT_FALSE(backend.external());
    EXPECT_EQ(backend.window_name(), "Local terminal \u2014 Wendlow");
    EXPECT_TRUE(backend.poll().empty());
    EXPECT_EQ(backend.title(3), std::nullopt);
    EXPECT_EQ(backend.takeover_terminal(3, group).error(), "This backend does not support taking terminal control");
    backend.shutdown();
}

// The workspace id 77 in NewTab is ignored; on an empty model the result equals a plain
// NewWorkspace, down to the pane ids.
TEST(ShellBackend, NewTabOnAnEmptyModelIsANewWorkspace) {
    const WorkspaceGroup by_tab = after({BackendCommand::NewTab{"/tmp", 77}});
    const WorkspaceGroup by_workspace = after({BackendCommand::NewWorkspace{"/tmp", std::nullopt}});
    EXPECT_EQ(by_tab, by_workspace);
    EXPECT_EQ(by_tab.workspaces[0].id, 1u);
    EXPECT_EQ(by_tab.workspaces[0].name, "Workspace 1");
    EXPECT_EQ(by_tab.panes, (std::vector<model::Pane>{{3, "/tmp"}}));
}

// After the first workspace, next_id is 4, so the new tab takes 4 and 5; the split then takes pane
// 6 and split 7, leaving 8.
TEST(ShellBackend, NewTabThenSplitAllocateIdsInOrder) {
    WorkspaceGroup group = after({BackendCommand::NewWorkspace{"/home", std::nullopt}});
    group = after({BackendCommand::NewTab{"/tmp", 999}}, group);
    auto& workspace = group.workspaces[0];
    ASSERT_EQ(workspace.tabs.size(), 2u);
    EXPECT_EQ(workspace.tabs[1].id, 4u);
    EXPECT_EQ(workspace.tabs[1].tree, PaneTree::leaf(5));
    EXPECT_EQ(workspace.active_tab_index, 1u);
    EXPECT_EQ(group.next_id, 6u);

    // The split names pane 3 but the active tab's focused pane (5) is what splits.
    group = after({BackendCommand::SplitPane{3, Axis::Vertical, "/var"}}, group);
    const auto& tab = group.workspaces[0].tabs[1];
    // The pane that was split comes first, the new pane second, at an even 0.5 ratio.
    EXPECT_EQ(tab.tree, PaneTree::split_of(7, Axis::Vertical, 0.5f, PaneTree::leaf(5), PaneTree::leaf(6)));
    EXPECT_EQ(tab.focused_pane_id, 6u);
    EXPECT_EQ(group.panes.back(), (model::Pane{6, "/var"}));
    EXPECT_EQ(group.next_id, 8u);
    EXPECT_TRUE(group.valid());

    // New tabs go to the active workspace, not the named one.
    group = after({BackendCommand::NewWorkspace{"/w", 1}}, group);
    // The new workspace became active, so the first is made active again to show NewTab ignores
    // its own workspace id.
    group.active_workspace_index = 0;
    group = after({BackendCommand::NewTab{"/x", 8}}, group);
    EXPECT_EQ(group.workspaces[0].tabs.size(), 3u);
    EXPECT_EQ(group.workspaces[1].tabs.size(), 1u);
}

// Each row: index of the moved tab, direction, active index before, expected id order, expected
// active index after. The first two rows push at an edge, the next two follow the active tab as it
// moves, the fifth has the active tab as the swap target, and the last leaves an unrelated active
// tab alone.
TEST(ShellBackend, MoveTabSwapsAndKeepsTheActiveTab) {
    struct Case {
        std::size_t moved;
        bool right;
        std::size_t active_before;
        std::vector<std::uint64_t> order;
        std::size_t active_after;
    };
    // Tabs 2, 4, 6.
    const Case cases[] = {
        {0, false, 0, {2, 4, 6}, 0}, {2, true, 2, {2, 4, 6}, 2}, {0, true, 0, {4, 2, 6}, 1},
        {1, false, 0, {4, 2, 6}, 1}, {1, true, 2, {2, 6, 4}, 1}, {1, true, 0, {2, 6, 4}, 0},
    };
    for (const Case& c : cases) {
        // Makes tabs 2, 4 and 6 (with panes 3, 5 and 7) in workspace 1.
        WorkspaceGroup group = after({BackendCommand::NewWorkspace{"/", std::nullopt}, BackendCommand::NewTab{"/", 1},
                                      BackendCommand::NewTab{"/", 1}});
        group.workspaces[0].active_tab_index = c.active_before;
        const std::uint64_t active_id = group.workspaces[0].tabs[c.active_before].id;
        group = after({BackendCommand::MoveTab{group.workspaces[0].tabs[c.moved].id, c.right}}, group);
        std::vector<std::uint64_t> order;
        for (const auto& tab : group.workspaces[0].tabs) order.push_back(tab.id);
        EXPECT_EQ(order, c.order) << c.moved << c.right;
        EXPECT_EQ(group.workspaces[0].active_tab_index, c.active_after) << c.moved << c.right;
        // The active index must still point at the same tab by id, not just the expected number.
        EXPECT_EQ(group.workspaces[0].tabs[c.active_after].id, active_id);
    }
}

TEST(ShellBackend, CloseRenameRatioEqualizeZoom) {
    WorkspaceGroup base = after({BackendCommand::NewWorkspace{"/", std::nullopt},
                                 BackendCommand::SplitPane{3, Axis::Horizontal, "/"},
                                 BackendCommand::SplitPane{4, Axis::Vertical, "/"}, BackendCommand::NewTab{"/", 1},
                                 BackendCommand::NewWorkspace{"/", std::nullopt}});
    // Workspace 1: tab 2 (panes 3, 4, 6 under splits 5 and 7), tab 8 (pane 9); workspace 10 (tab 11, pane 12).
    ASSERT_TRUE(base.valid());

    // Split 7 is the inner split of tab 2; the 0.9 request is stored as 0.88.
    WorkspaceGroup g = after({BackendCommand::SetSplitRatio{7, 0.9f}}, base);
    EXPECT_EQ(g.workspaces[0].tabs[0].tree.as_split()->second->as_split()->ratio, 0.88f);
    // Equalizing sets the ratio back to 0.5, giving the tree it had in base.
    g = after({BackendCommand::EqualizeTab{2}}, g);
    EXPECT_EQ(g.workspaces[0].tabs[0].tree, base.workspaces[0].tabs[0].tree);

    // The unknown tab 99 is ignored while the other two renames still apply.
    g = after({BackendCommand::RenameWorkspace{10, "build"}, BackendCommand::RenameTab{8, "logs"},
               BackendCommand::RenameTab{99, "nothing"}},
              base);
    EXPECT_EQ(g.workspaces[1].name, "build");
    EXPECT_EQ(g.workspaces[0].tabs[1].name, "logs");

    // Zoom only acts on the active tab of the active workspace (workspace 10 is active).
    g = after({BackendCommand::ZoomPane{3, true}}, base);
    // Pane 3 lies in the first workspace, which is not active, so the group is unchanged.
    EXPECT_EQ(g, base);
    g = after({BackendCommand::ZoomPane{12, true}}, base);
    EXPECT_TRUE(g.workspaces[1].tabs[0].zoomed);

    // Closing tab 2 closes panes 3, 4 and 6, leaving panes 9 and 12 and only tab 8 in the first
    // workspace.
    g = after({BackendCommand::CloseTab{2}}, base);
    EXPECT_EQ(g.workspaces[0].tabs.size(), 1u);
    EXPECT_EQ(g.panes.size(), 2u);
    EXPECT_TRUE(g.valid());

    // Only workspace 10 and its pane 12 remain.
    g = after({BackendCommand::CloseWorkspace{1}}, base);
    ASSERT_EQ(g.workspaces.size(), 1u);
    EXPECT_EQ(g.workspaces[0].id, 10u);
    EXPECT_EQ(g.panes, (std::vector<model::Pane>{{12, "/"}}));

    // Closing 12 empties workspace 10, which disappears; tab 2 keeps only pane 4, and its splits
    // are gone.
    g = after({BackendCommand::ClosePanes{{3, 6, 12}}}, base);
    EXPECT_EQ(g.workspaces.size(), 1u);
    EXPECT_EQ(g.workspaces[0].tabs[0].tree, PaneTree::leaf(4));

    // Unknown targets change nothing and still succeed.
    g = after({BackendCommand::CloseTab{99}, BackendCommand::CloseWorkspace{99}, BackendCommand::MoveTab{99, true},
               BackendCommand::EqualizeTab{99}, BackendCommand::SetSplitRatio{99, 0.3f}},
              base);
    EXPECT_EQ(g, base);
}

// The made files are regular but not executable, which is enough, as only the regular-file check
// applies. Each case gives $SHELL and the expected command; the pane's directory is the temporary
// one, so the cwd never changes.
TEST(ShellBackend, TerminalCommandAndDirectory) {
    test_support::TempDir dir;
    const auto make_file = [&](const std::string& name) {
        const auto path = dir.path() / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        return path.string();
    };
    const std::string plain = make_file("bin/zsh");
    const std::string spaced = make_file("My Shell/bin/fish");
    const std::string quote = make_file("it's here/sh");
    // A no-break space counts as white space here, so this path is quoted too.
    const std::string no_break_space = make_file("a\u00a0b/sh");

    struct Case {
        std::optional<std::string> shell;
        std::string command;
    };
    const Case cases[] = {
        {plain, plain + " -l"},
        {spaced, "'" + spaced + "' -l"},
        {quote, "'" + dir.path().string() + "/it'\\''s here/sh' -l"},
        {no_break_space, "'" + no_break_space + "' -l"},
        {std::nullopt, "/bin/sh -l"},
        {dir.path().string() + "/missing", "/bin/sh -l"},
        {dir.path().string(), "/bin/sh -l"},  // a directory, not a file
        {std::string("/bin/sh\xff"), "/bin/sh -l"},
    };
    WorkspaceGroup group = after({BackendCommand::NewWorkspace{dir.path().string(), std::nullopt}});
    for (const Case& c : cases) {
        ShellBackend backend([&] { return ShellEnvironment{c.shell, "/home/u"}; });
        const auto launch = backend.terminal(3, group);
        ASSERT_TRUE(launch);
        EXPECT_EQ(launch->command, c.command);
        EXPECT_EQ(launch->cwd, dir.path().string());
    }

    // A pane whose directory is gone, or no record at all, starts at home, else at the root.
    group.panes[0].directory = (dir.path() / "gone").string();
    // The directory no longer exists, so home is used; pane 42 below has no record at all and also
    // gets home.
    EXPECT_EQ(ShellBackend([] { return ShellEnvironment{std::nullopt, "/home/u"}; }).terminal(3, group)->cwd, "/home/u");
    EXPECT_EQ(ShellBackend([] { return ShellEnvironment{std::nullopt, "/home/u"}; }).terminal(42, group)->cwd, "/home/u");
    // With neither a usable directory nor a home, the terminal starts at the root.
    EXPECT_EQ(ShellBackend([] { return ShellEnvironment{}; }).terminal(3, group)->cwd, "/");
}

}  // namespace
}  // namespace wendlow::backend
