#include "app/model_replacement.h"

#include <gtest/gtest.h>

#include <functional>

namespace wendlow::app {
namespace {

using model::PaneTree;

model::Tab tab(std::uint64_t id, PaneTree tree, std::uint64_t focused) {
    return model::Tab{id, std::nullopt, std::move(tree), focused, false};
}

PaneTree pair(std::uint64_t split, std::uint64_t first, std::uint64_t second, float ratio = 0.5f) {
    return PaneTree::split_of(split, model::Axis::Horizontal, ratio, PaneTree::leaf(first), PaneTree::leaf(second));
}

// Workspace 1: tab 10 (panes 11 | 12, 12 focused), tab 20 (21 | 22 at 0.3, 21 focused, active), tab 30 (31).
// Workspace 2: tab 40 (41). Workspace 1 is active; font 16, sidebar narrow.
model::WorkspaceGroup old_model() {
    model::WorkspaceGroup group;
    group.workspaces.push_back(
        {1, "A", {tab(10, pair(13, 11, 12), 12), tab(20, pair(23, 21, 22, 0.3f), 21), tab(30, PaneTree::leaf(31), 31)}, 1});
    group.workspaces.push_back({2, "B", {tab(40, PaneTree::leaf(41), 41)}, 0});
    group.font_size = 16;
    group.sidebar = model::SidebarMode::Narrow;
    return group;
}

// The server's copy: the same layout with its own selection (first everything, ratios 0.5, other focus),
// and its own font and sidebar.
model::WorkspaceGroup server_model() {
    model::WorkspaceGroup group;
    group.workspaces.push_back(
        {1, "A", {tab(10, pair(13, 11, 12), 11), tab(20, pair(23, 21, 22), 22), tab(30, PaneTree::leaf(31), 31)}, 0});
    group.workspaces.push_back({2, "B", {tab(40, PaneTree::leaf(41), 41)}, 0});
    group.font_size = 30;
    group.sidebar = model::SidebarMode::Off;
    return group;
}

void remove_tab(model::WorkspaceGroup& group, std::uint64_t id) {
    for (auto& workspace : group.workspaces) {
        std::erase_if(workspace.tabs, [id](const model::Tab& each) { return each.id == id; });
    }
}

const model::Tab& active(const model::WorkspaceGroup& group) {
    const auto& workspace = group.workspaces.at(group.active_workspace_index);
    return workspace.tabs.at(workspace.active_tab_index);
}

TEST(ModelReplacement, KeepsTheUsersSelectionAcrossSnapshots) {
    const struct {
        const char* name;
        std::function<void(model::WorkspaceGroup&)> old_edit;
        std::function<void(model::WorkspaceGroup&)> server_edit;
        std::optional<std::uint64_t> focus;
        bool dragging;
        std::size_t workspace;  // active index afterwards
        std::uint64_t tab;      // active tab id afterwards
        std::uint64_t pane;     // its focused pane
        bool focus_changed;
    } cases[] = {
        {"same layout", nullptr, nullptr, std::nullopt, false, 0, 20, 21, false},
        {"reordered workspaces", nullptr,
         [](auto& m) { std::swap(m.workspaces[0], m.workspaces[1]); }, std::nullopt, false, 1, 20, 21, false},
        {"active tab removed: the nearest earlier one", nullptr, [](auto& m) { remove_tab(m, 20); }, std::nullopt,
         false, 0, 10, 12, true},
        {"first tab removed while active: the next one", [](auto& m) { m.workspaces[0].active_tab_index = 0; },
         [](auto& m) {
             remove_tab(m, 10);
             m.workspaces[0].active_tab_index = 1;
         },
         std::nullopt, false, 0, 20, 21, true},
        {"old index past the end starts at the last tab", [](auto& m) { m.workspaces[0].active_tab_index = 7; },
         nullptr, std::nullopt, false, 0, 30, 31, true},
        {"focused pane removed: the server's focus", nullptr,
         [](auto& m) {
             m.workspaces[0].tabs[1].tree = PaneTree::leaf(22);
         },
         std::nullopt, false, 0, 20, 22, true},
        {"focus into another workspace", nullptr, nullptr, 41, false, 1, 40, 41, true},
        {"focus on an unknown pane changes nothing", nullptr, nullptr, 99, false, 0, 20, 21, false},
        {"workspace gone: the event's index", nullptr,
         [](auto& m) {
             m.workspaces.erase(m.workspaces.begin());
         },
         std::nullopt, false, 0, 40, 41, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model::WorkspaceGroup old = old_model();
        if (c.old_edit) c.old_edit(old);
        model::WorkspaceGroup incoming = server_model();
        if (c.server_edit) c.server_edit(incoming);
        const ReplacedModel replaced = replace_model(old, incoming, c.focus, c.dragging);
        EXPECT_EQ(replaced.model.active_workspace_index, c.workspace);
        EXPECT_EQ(active(replaced.model).id, c.tab);
        EXPECT_EQ(active(replaced.model).focused_pane_id, c.pane);
        EXPECT_EQ(replaced.focus_changed, c.focus_changed);
        // The window's own settings never come from the server.
        EXPECT_EQ(replaced.model.font_size, 16);
        EXPECT_EQ(replaced.model.sidebar, model::SidebarMode::Narrow);
    }
}

TEST(ModelReplacement, ADraggedTabKeepsItsRatiosUntilItsPanesChange) {
    const struct {
        const char* name;
        bool dragging;
        bool add_pane;
        float ratio;
    } cases[] = {
        {"dragging, same panes", true, false, 0.3f},
        {"dragging, a pane added", true, true, 0.5f},
        {"not dragging", false, false, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model::WorkspaceGroup incoming = server_model();
        if (c.add_pane) incoming.workspaces[0].tabs[1].tree.split(22, 24, 25, model::Axis::Vertical);
        const ReplacedModel replaced = replace_model(old_model(), incoming, std::nullopt, c.dragging);
        EXPECT_EQ(active(replaced.model).tree.as_split()->ratio, c.ratio);
    }
}

TEST(ModelReplacement, DirectoriesCompareByComponents) {
    const struct {
        const char* first;
        const char* second;
        bool same;
    } cases[] = {
        {"/a/b", "/a/b/", true},   {"/a/b", "/a//b", true}, {"/a/b", "/a/c", false},
        {"/a/b", "/a/b/c", false}, {"/", "/", true},        {"a/b", "/a/b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_directory(c.first, c.second), c.same) << c.first << " " << c.second;
    }
}

}  // namespace
}  // namespace wendlow::app
