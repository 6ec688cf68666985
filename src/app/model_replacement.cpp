#include "app/model_replacement.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace wendlow::app {
namespace {

const model::Tab* active_tab_of(const model::WorkspaceGroup& group) {
    if (group.active_workspace_index >= group.workspaces.size()) return nullptr;
    const model::Workspace& workspace = group.workspaces[group.active_workspace_index];
    if (workspace.active_tab_index >= workspace.tabs.size()) return nullptr;
    return &workspace.tabs[workspace.active_tab_index];
}

bool has_leaf(const model::PaneTree& tree, std::uint64_t pane) {
    const std::vector<std::uint64_t> panes = tree.panes();
    return std::find(panes.begin(), panes.end(), pane) != panes.end();
}

std::optional<std::size_t> tab_index(const model::Workspace& workspace, std::uint64_t tab_id) {
    for (std::size_t index = 0; index < workspace.tabs.size(); ++index) {
        if (workspace.tabs[index].id == tab_id) return index;
    }
    return std::nullopt;
}

// The nearest surviving tab: from the old active tab backwards, then forwards after it.
std::optional<std::size_t> surviving_active_tab(const model::Workspace& old_workspace,
                                                const model::Workspace& workspace) {
    const std::size_t count = old_workspace.tabs.size();
    if (count == 0) return std::nullopt;
    const bool past_end = old_workspace.active_tab_index >= count;
    const std::size_t start = past_end ? count - 1 : old_workspace.active_tab_index;
    for (std::size_t index = start + 1; index-- > 0;) {
        if (auto found = tab_index(workspace, old_workspace.tabs[index].id)) return found;
    }
    if (past_end) return std::nullopt;
    for (std::size_t index = start + 1; index < count; ++index) {
        if (auto found = tab_index(workspace, old_workspace.tabs[index].id)) return found;
    }
    return std::nullopt;
}

}  // namespace

ReplacedModel replace_model(const model::WorkspaceGroup& old_model, model::WorkspaceGroup incoming,
                            std::optional<std::uint64_t> focus, bool dragging) {
    // 1.
    const bool old_workspace_in_range = old_model.active_workspace_index < old_model.workspaces.size();
    const model::Tab* old_tab = active_tab_of(old_model);
    const std::optional<std::uint64_t> old_focus =
        old_tab ? std::optional<std::uint64_t>(old_tab->focused_pane_id) : std::nullopt;
    std::optional<model::Tab> dragged;
    if (dragging && old_tab) dragged = *old_tab;
    // 2. The window's own settings.
    incoming.font_size = old_model.font_size;
    incoming.sidebar = old_model.sidebar;
    // 3.
    if (old_workspace_in_range) {
        const std::uint64_t id = old_model.workspaces[old_model.active_workspace_index].id;
        for (std::size_t index = 0; index < incoming.workspaces.size(); ++index) {
            if (incoming.workspaces[index].id == id) incoming.active_workspace_index = index;
        }
    }
    // 4.
    for (model::Workspace& workspace : incoming.workspaces) {
        auto old_workspace = std::find_if(old_model.workspaces.begin(), old_model.workspaces.end(),
                                          [&](const model::Workspace& old) { return old.id == workspace.id; });
        if (old_workspace == old_model.workspaces.end()) continue;
        if (auto active = surviving_active_tab(*old_workspace, workspace)) workspace.active_tab_index = *active;
        for (model::Tab& tab : workspace.tabs) {
            auto old = tab_index(*old_workspace, tab.id);
            if (!old) continue;
            const std::uint64_t kept = old_workspace->tabs[*old].focused_pane_id;
            if (has_leaf(tab.tree, kept)) tab.focused_pane_id = kept;
        }
    }
    // 5.
    if (focus) {
        for (std::size_t w = 0; w < incoming.workspaces.size() && focus; ++w) {
            model::Workspace& workspace = incoming.workspaces[w];
            for (std::size_t t = 0; t < workspace.tabs.size(); ++t) {
                if (!has_leaf(workspace.tabs[t].tree, *focus)) continue;
                workspace.tabs[t].focused_pane_id = *focus;
                workspace.active_tab_index = t;
                incoming.active_workspace_index = w;
                focus.reset();
                break;
            }
        }
    }
    // 8. A snapshot does not reset the ratios being dragged, unless the tab's panes changed.
    if (dragged) {
        if (model::Tab* tab = const_cast<model::Tab*>(active_tab_of(incoming));
            tab && tab->id == dragged->id && tab->tree.panes() == dragged->tree.panes()) {
            tab->tree = std::move(dragged->tree);
        }
    }
    // 9.
    const model::Tab* new_tab = active_tab_of(incoming);
    const std::optional<std::uint64_t> new_focus =
        new_tab ? std::optional<std::uint64_t>(new_tab->focused_pane_id) : std::nullopt;
    return {std::move(incoming), new_focus != old_focus};
}

bool same_directory(std::string_view first, std::string_view second) {
    auto components = [](std::string_view text) {
        std::vector<std::filesystem::path> parts;
        for (const std::filesystem::path& part : std::filesystem::path(text)) {
            if (!part.empty()) parts.push_back(part);
        }
        return parts;
    };
    return components(first) == components(second);
}

}  // namespace wendlow::app
