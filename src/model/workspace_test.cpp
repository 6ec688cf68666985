/*
 * Tests the workspace model: id allocation, pane-tree splitting and removal, how closing a pane
 * moves the active tab, workspace and focus, focus limits, ratio clamping, layout geometry,
 * neighbor search, and the consistency check valid. Helpers take ids from next_id the same way:
 * add_tab takes two ids for a tab and its pane, and split_focused takes two for a pane and its
 * split. Most tests build a model with them, apply one operation and check the indices and focus
 * that follow.
 */
#include "model/workspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace wendlow::model {
namespace {

// Workspace 1 / tab 2 / pane 3, then tabs and splits added the way the shell backend adds them.
WorkspaceGroup one_workspace() {
    // Gives workspace 1, tab 2 and pane 3, with next_id left at 4.
    WorkspaceGroup group;
    group.new_workspace("/home/a");
    return group;
}

// The tab takes id n and its only pane n + 1, and the new tab becomes active. Two calls after
// one_workspace give tabs 2, 4 and 6 holding panes 3, 5 and 7.
void add_tab(WorkspaceGroup& group, std::size_t workspace_index) {
    const std::uint64_t n = group.next_id;
    group.next_id = n + 2;
    group.panes.push_back(Pane{n + 1, "/tmp"});
    Workspace& workspace = group.workspaces[workspace_index];
    workspace.tabs.push_back(Tab{n, std::nullopt, PaneTree::leaf(n + 1), n + 1, false});
    workspace.active_tab_index = workspace.tabs.size() - 1;
}

// Splits the focused pane of the active tab. The new pane gets next_id, its split next_id + 1, and
// focus moves to the new pane. The EXPECT_TRUE fails if the focused pane is not a leaf of the
// tree.
std::uint64_t split_focused(WorkspaceGroup& group, Axis axis) {
    Tab& tab = group.workspaces[group.active_workspace_index].tabs[group.workspaces[group.active_workspace_index].active_tab_index];
    const std::uint64_t pane = group.next_id;
    group.next_id += 2;
    group.panes.push_back(Pane{pane, "/tmp"});
    EXPECT_TRUE(tab.tree.split(tab.focused_pane_id, pane, pane + 1, axis));
    tab.focused_pane_id = pane;
    return pane;
}

// Ids are used in the order workspace, tab, pane, so the second workspace takes 4, 5 and 6.
TEST(WorkspaceModel, NewWorkspaceAllocatesWorkspaceTabPaneInOrder) {
    WorkspaceGroup group;
    EXPECT_EQ(group.next_id, 1u);
    EXPECT_EQ(group.font_size, 14);
    EXPECT_EQ(group.sidebar, SidebarMode::On);

    group.new_workspace("/a");
    ASSERT_EQ(group.workspaces.size(), 1u);
    EXPECT_EQ(group.workspaces[0].id, 1u);
    EXPECT_EQ(group.workspaces[0].name, "Workspace 1");
    EXPECT_EQ(group.workspaces[0].tabs[0].id, 2u);
    EXPECT_EQ(group.workspaces[0].tabs[0].tree, PaneTree::leaf(3));
    EXPECT_EQ(group.workspaces[0].tabs[0].focused_pane_id, 3u);
    EXPECT_EQ(group.panes, (std::vector<Pane>{{3, "/a"}}));
    EXPECT_EQ(group.next_id, 4u);
    EXPECT_TRUE(group.valid());

    group.new_workspace("/b");
    EXPECT_EQ(group.workspaces[1].id, 4u);
    EXPECT_EQ(group.workspaces[1].tabs[0].id, 5u);
    EXPECT_EQ(group.workspaces[1].tabs[0].focused_pane_id, 6u);
    EXPECT_EQ(group.workspaces[1].name, "Workspace 2");
    EXPECT_EQ(group.active_workspace_index, 1u);
    EXPECT_EQ(group.next_id, 7u);

    // Names count the workspaces present, so they can repeat after a close.
    group.close_pane(3);
    group.new_workspace("/c");
    EXPECT_EQ(group.workspaces[0].name, "Workspace 2");
    EXPECT_EQ(group.workspaces[1].name, "Workspace 2");
}

TEST(WorkspaceModel, SplitReplacesTheFirstMatchingLeafOrNothing) {
    PaneTree tree = PaneTree::leaf(3);
    // Splitting an absent pane returns false and leaves the tree as it was.
    EXPECT_FALSE(tree.split(9, 4, 5, Axis::Horizontal));
    EXPECT_EQ(tree, PaneTree::leaf(3));

    EXPECT_TRUE(tree.split(3, 4, 5, Axis::Vertical));
    // A new split starts at ratio 0.5 with the old leaf first and the new pane second.
    EXPECT_EQ(tree, PaneTree::split_of(5, Axis::Vertical, 0.5f, PaneTree::leaf(3), PaneTree::leaf(4)));
    EXPECT_TRUE(tree.split(4, 6, 7, Axis::Horizontal));
    // panes lists leaves in tree order, first side before second.
    EXPECT_EQ(tree.panes(), (std::vector<std::uint64_t>{3, 4, 6}));

    // A copy is deep: changing it leaves the original alone.
    PaneTree copy = tree;
    copy.equalize();
    copy.set_ratio(5, 0.3f);
    EXPECT_EQ(tree.as_split()->ratio, 0.5f);
    EXPECT_EQ(copy.as_split()->ratio, 0.3f);
}

TEST(WorkspaceModel, ClosingTheLastPaneLeavesNothing) {
    WorkspaceGroup group = one_workspace();
    // Closing the only pane removes its tab and workspace, and the active index returns to 0.
    group.close_pane(3);
    EXPECT_TRUE(group.workspaces.empty());
    EXPECT_TRUE(group.panes.empty());
    EXPECT_EQ(group.active_workspace_index, 0u);
    EXPECT_FALSE(group.valid());
}

TEST(WorkspaceModel, ClosingATabMovesTheActiveIndexBackwards) {
    struct Case {
        std::size_t active_before;
        std::size_t closed;
        std::size_t active_after;
    };
    // Tabs A (pane 3), B (pane 5), C (pane 7).
    const Case cases[] = {{2, 1, 1}, {1, 1, 0}, {0, 0, 0}, {0, 2, 0}, {2, 2, 1}};
    for (const Case& c : cases) {
        WorkspaceGroup group = one_workspace();
        add_tab(group, 0);
        add_tab(group, 0);
        group.workspaces[0].active_tab_index = c.active_before;
        const std::uint64_t closed_tab = group.workspaces[0].tabs[c.closed].id;
        const std::uint64_t active_tab = group.workspaces[0].tabs[c.active_before].id;
        group.close_pane(group.workspaces[0].tabs[c.closed].focused_pane_id);
        ASSERT_EQ(group.workspaces[0].tabs.size(), 2u);
        EXPECT_EQ(group.workspaces[0].active_tab_index, c.active_after) << c.active_before << " " << c.closed;
        if (closed_tab != active_tab) {
            EXPECT_EQ(group.workspaces[0].tabs[c.active_after].id, active_tab);
        }
        EXPECT_TRUE(group.valid());
    }
}

TEST(WorkspaceModel, ClosingAWorkspaceActivatesTheOneMovingIntoItsPlace) {
    struct Case {
        std::size_t active_before;
        std::size_t closed;
        std::uint64_t active_workspace_after;
    };
    // Workspaces 1, 4 and 7 with panes 3, 6 and 9.
    const Case cases[] = {{1, 1, 7}, {2, 2, 4}, {2, 0, 7}, {0, 0, 4}, {0, 2, 1}};
    for (const Case& c : cases) {
        WorkspaceGroup group;
        for (int i = 0; i < 3; ++i) group.new_workspace("/");
        group.active_workspace_index = c.active_before;
        group.close_pane(group.workspaces[c.closed].tabs[0].focused_pane_id);
        ASSERT_EQ(group.workspaces.size(), 2u);
        EXPECT_EQ(group.workspaces[group.active_workspace_index].id, c.active_workspace_after)
            << c.active_before << " " << c.closed;
        EXPECT_TRUE(group.valid());
    }
}

TEST(WorkspaceModel, ClosingAPaneFocusesThePaneBeforeIt) {
    struct Case {
        int focused;  // index into [A, B, C]
        int closed;
        int focused_after;
    };
    // Closing the focused pane focuses the pane before it in tree order, or the next one when it
    // was first. Closing another pane keeps the focus where it was.
    const Case cases[] = {{1, 1, 0}, {0, 0, 1}, {2, 2, 1}, {2, 0, 2}, {0, 1, 0}};
    for (const Case& c : cases) {
        WorkspaceGroup group = one_workspace();
        const std::uint64_t b = split_focused(group, Axis::Horizontal);
        const std::uint64_t cc = split_focused(group, Axis::Vertical);
        const std::uint64_t panes[] = {3, b, cc};
        Tab& tab = group.workspaces[0].tabs[0];
        ASSERT_EQ(tab.tree.panes(), (std::vector<std::uint64_t>{3, b, cc}));
        tab.focused_pane_id = panes[c.focused];
        tab.zoomed = true;
        group.close_pane(panes[c.closed]);
        EXPECT_EQ(tab.focused_pane_id, panes[c.focused_after]) << c.focused << " " << c.closed;
        // Any close in the tab clears zoom, even when the closed pane was not the focused one.
        EXPECT_FALSE(tab.zoomed);
        EXPECT_EQ(group.panes.size(), 2u);
        EXPECT_TRUE(group.valid());
    }
}

TEST(WorkspaceModel, RemovingKeepsTheSurvivingSideAsItWas) {
    const PaneTree inner = PaneTree::split_of(7, Axis::Vertical, 0.3f, PaneTree::leaf(4), PaneTree::leaf(6));
    PaneTree tree = PaneTree::split_of(5, Axis::Horizontal, 0.7f, PaneTree::leaf(3), inner);
    // The removed leaf's parent split is replaced by the sibling subtree unchanged, keeping its
    // ratio and id.
    EXPECT_EQ(PaneTree(tree).removing(3), inner);
    EXPECT_EQ(PaneTree(tree).removing(6),
              PaneTree::split_of(5, Axis::Horizontal, 0.7f, PaneTree::leaf(3), PaneTree::leaf(4)));
    EXPECT_EQ(PaneTree(tree).removing(99), tree);
    // Removing an unknown id returns the tree unchanged; removing the only leaf leaves no tree.
    EXPECT_EQ(PaneTree::leaf(3).removing(3), std::nullopt);
}

TEST(WorkspaceModel, FocusOnlyWithinTheActiveTab) {
    WorkspaceGroup group = one_workspace();
    const std::uint64_t b = split_focused(group, Axis::Horizontal);
    add_tab(group, 0);
    const std::uint64_t other_tab_pane = group.workspaces[0].tabs[1].focused_pane_id;
    group.workspaces[0].active_tab_index = 0;
    // focus acts only on panes of the active tab in the active workspace. A pane of another tab is
    // ignored.
    group.focus(3);
    EXPECT_EQ(group.workspaces[0].tabs[0].focused_pane_id, 3u);
    group.focus(other_tab_pane);
    EXPECT_EQ(group.workspaces[0].tabs[0].focused_pane_id, 3u);
    group.focus(b);
    EXPECT_EQ(group.workspaces[0].tabs[0].focused_pane_id, b);
    // An out-of-range tab index makes focus do nothing instead of indexing past the end.
    group.workspaces[0].active_tab_index = 7;  // out of range: nothing happens
    group.focus(3);
    EXPECT_EQ(group.workspaces[0].tabs[0].focused_pane_id, b);
}

TEST(WorkspaceModel, SetRatioClampsAndIgnoresNonFinite) {
    const std::pair<float, float> cases[] = {
        {0.05f, 0.12f},
        {0.95f, 0.88f},
        {0.3f, 0.3f},
        {std::numeric_limits<float>::infinity(), 0.5f},
        {-std::numeric_limits<float>::infinity(), 0.5f},
        {std::numeric_limits<float>::quiet_NaN(), 0.5f},
    };
    // Only split 7 is targeted. Finite values clamp into 0.12 to 0.88, non-finite ones leave 0.5
    // in place, and the outer split never changes.
    for (const auto& [given, stored] : cases) {
        PaneTree tree = PaneTree::split_of(
            5, Axis::Horizontal, 0.5f, PaneTree::leaf(3),
            PaneTree::split_of(7, Axis::Vertical, 0.5f, PaneTree::leaf(4), PaneTree::leaf(6)));
        tree.set_ratio(7, given);
        EXPECT_EQ(tree.as_split()->second->as_split()->ratio, stored) << given;
        EXPECT_EQ(tree.as_split()->ratio, 0.5f);
    }
}

TEST(WorkspaceModel, LayoutDividesTheArea) {
    const PaneTree tree = PaneTree::split_of(
        5, Axis::Horizontal, 0.25f, PaneTree::leaf(3),
        PaneTree::split_of(7, Axis::Vertical, 0.5f, PaneTree::leaf(4), PaneTree::leaf(6)));
    std::vector<std::pair<std::uint64_t, Rect>> out;
    // A Horizontal split divides the width: 0.25 of width 100 gives pane 3 a width of 25 at x 10,
    // and the rest gets 75 at x 35. The Vertical split halves height 40 into two rows of 20, at y
    // 20 and y 40. Results are listed in leaf order.
    tree.layout(Rect{10, 20, 100, 40}, out);
    const std::vector<std::pair<std::uint64_t, Rect>> expected = {
        {3, {10, 20, 25, 40}}, {4, {35, 20, 75, 20}}, {6, {35, 40, 75, 20}}};
    EXPECT_EQ(out, expected);
}

TEST(WorkspaceModel, NeighborScoresDistanceAndPrefersLayoutOrderOnTies) {
    // A on the left, B over C on the right.
    const PaneTree tree = PaneTree::split_of(
        10, Axis::Horizontal, 0.5f, PaneTree::leaf(1),
        PaneTree::split_of(11, Axis::Vertical, 0.5f, PaneTree::leaf(2), PaneTree::leaf(3)));
    struct Case {
        std::uint64_t from;
        NeighborDirection direction;
        std::optional<std::uint64_t> expected;
    };
    // From pane 1 going right, panes 2 and 3 are equally near, and 2 wins by coming first in
    // layout order. An unknown pane, or an edge with nothing beyond it, gives no neighbor.
    const Case cases[] = {
        {1, NeighborDirection::Right, 2}, {2, NeighborDirection::Left, 1}, {3, NeighborDirection::Left, 1},
        {1, NeighborDirection::Up, std::nullopt}, {1, NeighborDirection::Left, std::nullopt},
        {2, NeighborDirection::Down, 3}, {3, NeighborDirection::Up, 2}, {2, NeighborDirection::Right, std::nullopt},
        {99, NeighborDirection::Right, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tree.neighbor(c.from, c.direction), c.expected)
            << c.from << " " << static_cast<int>(c.direction);
    }

    // The secondary distance counts twice: from the small bottom-right pane the nearer row wins.
    const PaneTree grid = PaneTree::split_of(
        10, Axis::Vertical, 0.5f,
        PaneTree::split_of(11, Axis::Horizontal, 0.5f, PaneTree::leaf(1), PaneTree::leaf(2)),
        PaneTree::split_of(12, Axis::Horizontal, 0.5f, PaneTree::leaf(3), PaneTree::leaf(4)));
    EXPECT_EQ(grid.neighbor(4, NeighborDirection::Left), 3u);
    EXPECT_EQ(grid.neighbor(4, NeighborDirection::Up), 2u);
}

TEST(WorkspaceModel, ValidRefusesBrokenModels) {
    // Base: workspace 1, tab 2, split 5 of panes 3 and 4; next_id 6.
    const auto base = [] {
        WorkspaceGroup group = one_workspace();
        Tab& tab = group.workspaces[0].tabs[0];
        tab.tree.split(3, 4, 5, Axis::Horizontal);
        group.panes.push_back(Pane{4, "/"});
        group.next_id = 6;
        return group;
    };
    ASSERT_TRUE(base().valid());

    // Each round wraps the tree so far as the first child of a new split, so the original leaf
    // goes one level deeper each time. The focused pane is that deepest leaf.
    const auto chain = [](std::size_t splits) {
        // A chain of splits whose deepest leaf lies `splits` levels down.
        WorkspaceGroup group;
        group.workspaces.push_back(Workspace{1, "w", {}, 0});
        std::uint64_t next = 2;
        PaneTree tree = PaneTree::leaf(next++);
        group.panes.push_back(Pane{tree.as_leaf()->pane, "/"});
        for (std::size_t i = 0; i < splits; ++i) {
            const std::uint64_t leaf = next++;
            group.panes.push_back(Pane{leaf, "/"});
            tree = PaneTree::split_of(next++, Axis::Horizontal, 0.5f, std::move(tree), PaneTree::leaf(leaf));
        }
        const std::uint64_t focused = tree.panes().front();
        group.workspaces[0].tabs.push_back(Tab{next++, std::nullopt, std::move(tree), focused, false});
        group.next_id = next;
        return group;
    };
    // 32 splits pass and 33 fail, which fixes the depth limit valid enforces.
    EXPECT_TRUE(chain(32).valid());  // 33 levels
    EXPECT_FALSE(chain(33).valid());

    struct Case {
        const char* name;
        std::function<void(WorkspaceGroup&)> change;
    };
    // The cases show the rules valid keeps: font size within 8 to 40, ratios within 0.12 to 0.88
    // and finite, ids unique across workspaces, tabs and splits, pane records matching leaves one
    // to one, and next_id above every id. Here next_id 5 collides with split 5.
    const Case cases[] = {
        {"no workspace", [](WorkspaceGroup& g) { g.workspaces.clear(); }},
        {"active workspace out of range", [](WorkspaceGroup& g) { g.active_workspace_index = 1; }},
        {"font size 7", [](WorkspaceGroup& g) { g.font_size = 7; }},
        {"font size 41", [](WorkspaceGroup& g) { g.font_size = 41; }},
        {"workspace without tabs",
         [](WorkspaceGroup& g) { g.workspaces.push_back(Workspace{7, "x", {}, 0}), g.next_id = 8; }},
        {"active tab out of range", [](WorkspaceGroup& g) { g.workspaces[0].active_tab_index = 1; }},
        {"focused pane not in tree", [](WorkspaceGroup& g) { g.workspaces[0].tabs[0].focused_pane_id = 9; }},
        {"ratio 0.1", [](WorkspaceGroup& g) { g.workspaces[0].tabs[0].tree.as_split()->ratio = 0.1f; }},
        {"ratio NaN",
         [](WorkspaceGroup& g) { g.workspaces[0].tabs[0].tree.as_split()->ratio = std::nanf(""); }},
        {"split id equal to tab id", [](WorkspaceGroup& g) { g.workspaces[0].tabs[0].tree.as_split()->id = 2; }},
        {"tab id equal to workspace id", [](WorkspaceGroup& g) { g.workspaces[0].tabs[0].id = 1; }},
        {"pane record without leaf", [](WorkspaceGroup& g) { g.panes.push_back(Pane{5, "/"}); }},
        {"leaf without pane record", [](WorkspaceGroup& g) { g.panes.pop_back(); }},
        {"duplicate pane record", [](WorkspaceGroup& g) { g.panes.push_back(Pane{4, "/"}); }},
        {"id equal to next_id", [](WorkspaceGroup& g) { g.next_id = 5; }},
        {"leaf used twice",
         [](WorkspaceGroup& g) {
             // Pane 4's record is dropped too, so every leaf still has a record and the duplicate
             // leaf is the only fault.
             g.workspaces[0].tabs[0].tree.as_split()->second = std::make_unique<PaneTree>(PaneTree::leaf(3));
             g.panes.pop_back();
         }},
    };
    for (const Case& c : cases) {
        WorkspaceGroup group = base();
        c.change(group);
        EXPECT_FALSE(group.valid()) << c.name;
    }
}

}  // namespace
}  // namespace wendlow::model
