/*
 * Local-shell backend whose commands edit the WorkspaceGroup model directly, plus the launch
 * command and directory for a pane's terminal. execute passes the command variant to Apply, whose
 * overloads find their targets by id and do nothing for unknown ones; execute reports success for
 * every command. New tabs and splits each take two consecutive ids from group.next_id. terminal
 * picks the working directory from the pane's record, then home, then the root, and runs $SHELL as
 * a login shell when it is valid UTF-8 and a regular file, else /bin/sh.
 */
#include "backend/shell_backend.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "backend/shell_quote.h"
#include "settings/config_dir.h"
#include "text/lossy_utf8.h"
#include "text/white_space.h"

namespace wendlow::backend {
namespace {

using model::PaneTree;
using model::Tab;
using model::Workspace;
using model::WorkspaceGroup;

// Returns nullptr when either index is out of range, which covers an empty group or a workspace
// with no tabs.
Tab* active_tab(WorkspaceGroup& group) {
    if (group.active_workspace_index >= group.workspaces.size()) return nullptr;
    Workspace& workspace = group.workspaces[group.active_workspace_index];
    if (workspace.active_tab_index >= workspace.tabs.size()) return nullptr;
    return &workspace.tabs[workspace.active_tab_index];
}

// Searches every workspace, not only the active one, and returns the first tab with that id.
Tab* find_tab(WorkspaceGroup& group, std::uint64_t id) {
    for (Workspace& workspace : group.workspaces) {
        for (Tab& tab : workspace.tabs) {
            if (tab.id == id) return &tab;
        }
    }
    return nullptr;
}

Workspace* find_workspace(WorkspaceGroup& group, std::uint64_t id) {
    auto it = std::find_if(group.workspaces.begin(), group.workspaces.end(),
                           [&](const Workspace& workspace) { return workspace.id == id; });
    return it == group.workspaces.end() ? nullptr : &*it;
}

void close_panes(WorkspaceGroup& group, const std::vector<std::uint64_t>& panes) {
    for (std::uint64_t pane : panes) group.close_pane(pane);
}

// One overload per command alternative for std::visit; each edits the referenced group in place.
struct Apply {
    WorkspaceGroup& group;

    void operator()(const BackendCommand::NewWorkspace& command) { group.new_workspace(command.directory); }

    void operator()(const BackendCommand::NewTab& command) {
        if (group.workspaces.empty()) {
            group.new_workspace(command.directory);
            return;
        }
        // The tab goes to the active workspace, whatever the command names.
        const std::size_t index = std::min(group.active_workspace_index, group.workspaces.size() - 1);
        // Takes two ids: n for the tab and n + 1 for its single pane. With next_id 4 the tab is 4,
        // the pane 5, and next_id becomes 6.
        const std::uint64_t n = group.next_id;
        group.next_id = n + 2;
        group.panes.push_back(model::Pane{n + 1, command.directory});
        Workspace& workspace = group.workspaces[index];
        workspace.tabs.push_back(Tab{n, std::nullopt, PaneTree::leaf(n + 1), n + 1, false});
        // The new tab, appended last, becomes the active tab of that workspace.
        workspace.active_tab_index = workspace.tabs.size() - 1;
    }

    // Takes two ids: v for the new pane and v + 1 for the split node. With next_id 6, pane 6 joins
    // split 7 beside the focused pane, focus moves to 6, and any zoom is cleared.
    void operator()(const BackendCommand::SplitPane& command) {
        Tab* tab = active_tab(group);
        if (tab == nullptr) return;
        const std::uint64_t v = group.next_id;
        group.next_id = v + 2;
        group.panes.push_back(model::Pane{v, command.directory});
        // The window names the focused pane in the command; the model's own focus is what is split.
        tab->tree.split(tab->focused_pane_id, v, v + 1, command.axis);
        tab->focused_pane_id = v;
        tab->zoomed = false;
    }

    void operator()(const BackendCommand::ClosePanes& command) { close_panes(group, command.panes); }

    void operator()(const BackendCommand::CloseTab& command) {
        if (Tab* tab = find_tab(group, command.tab)) close_panes(group, tab->tree.panes());
    }

    // Swaps the tab with its neighbour. A tab already at the edge it is moving toward stays put.
    // The active index follows whichever of the two swapped tabs was active: with tabs 2, 4, 6 and
    // the first active, moving 2 right gives 4, 2, 6 with index 1 active.
    void operator()(const BackendCommand::MoveTab& command) {
        for (Workspace& workspace : group.workspaces) {
            auto it = std::find_if(workspace.tabs.begin(), workspace.tabs.end(),
                                   [&](const Tab& tab) { return tab.id == command.tab; });
            if (it == workspace.tabs.end()) continue;
            const std::size_t i = static_cast<std::size_t>(it - workspace.tabs.begin());
            if ((!command.right && i == 0) || (command.right && i + 1 >= workspace.tabs.size())) return;
            const std::size_t target = command.right ? i + 1 : i - 1;
            std::swap(workspace.tabs[i], workspace.tabs[target]);
            if (workspace.active_tab_index == i) {
                workspace.active_tab_index = target;
            } else if (workspace.active_tab_index == target) {
                workspace.active_tab_index = i;
            }
            return;
        }
    }

    // All pane ids of every tab are collected first and closed afterwards, so closing does not
    // change the tabs while they are being read.
    void operator()(const BackendCommand::CloseWorkspace& command) {
        Workspace* workspace = find_workspace(group, command.workspace);
        if (workspace == nullptr) return;
        std::vector<std::uint64_t> panes;
        for (const Tab& tab : workspace->tabs) {
            const auto tab_panes = tab.tree.panes();
            panes.insert(panes.end(), tab_panes.begin(), tab_panes.end());
        }
        close_panes(group, panes);
    }

    void operator()(const BackendCommand::RenameWorkspace& command) {
        if (Workspace* workspace = find_workspace(group, command.workspace)) workspace->name = command.name;
    }

    void operator()(const BackendCommand::RenameTab& command) {
        if (Tab* tab = find_tab(group, command.tab)) tab->name = command.name;
    }

    // Offered to every tab's tree, since the command names only the split. Whatever the tree
    // stores is final; the tests show a request of 0.9 stored as 0.88.
    void operator()(const BackendCommand::SetSplitRatio& command) {
        for (Workspace& workspace : group.workspaces) {
            for (Tab& tab : workspace.tabs) tab.tree.set_ratio(command.split, command.ratio);
        }
    }

    void operator()(const BackendCommand::EqualizeTab& command) {
        if (Tab* tab = find_tab(group, command.tab)) tab->tree.equalize();
    }

    // Looks only at the active tab of the active workspace, and changes zoom only if that tab
    // contains the pane; otherwise the command does nothing.
    void operator()(const BackendCommand::ZoomPane& command) {
        Tab* tab = active_tab(group);
        if (tab == nullptr) return;
        const auto panes = tab->tree.panes();
        if (std::find(panes.begin(), panes.end(), command.pane) != panes.end()) tab->zoomed = command.zoomed;
    }
};

// An empty path is rejected before stat is called. stat follows symbolic links, so a link to a
// directory counts.
bool is_directory(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// shell stays empty when SHELL is unset; home comes from the settings helper.
ShellEnvironment ShellEnvironment::from_process() {
    ShellEnvironment environment;
    if (const char* shell = std::getenv("SHELL")) environment.shell = shell;
    environment.home = settings::home_dir();
    return environment;
}

// No command reports an error; unknown ids are ignored by the Apply overloads.
std::expected<void, std::string> ShellBackend::execute(BackendCommand command, model::WorkspaceGroup& group) {
    std::visit(Apply{group}, command.value);
    return {};
}

// "/bin/zsh" becomes "/bin/zsh -l"; a path with white space goes through shell_quote first, e.g.
// "'My Shell/bin/fish' -l".
std::string login_shell_command(const std::string& shell) {
    if (!text::contains_white_space(shell)) return shell + " -l";
    return shell_quote(shell) + " -l";
}

// The environment is fetched again on each call. The pane's directory is used only if it still
// exists; home is used without checking it; "/" is the last resort. The shell must be valid UTF-8
// and a regular file, but whether it is executable is not checked.
std::expected<TerminalLaunch, std::string> ShellBackend::terminal(std::uint64_t pane,
                                                                  const model::WorkspaceGroup& group) {
    const ShellEnvironment environment = environment_();
    std::string cwd;
    const auto record = std::find_if(group.panes.begin(), group.panes.end(),
                                     [&](const model::Pane& candidate) { return candidate.id == pane; });
    if (record != group.panes.end() && is_directory(record->directory)) {
        cwd = record->directory;
    } else if (environment.home) {
        cwd = *environment.home;
    } else {
        cwd = "/";
    }
    std::string shell = "/bin/sh";
    if (environment.shell && text::is_valid_utf8(*environment.shell) && is_regular_file(*environment.shell)) {
        shell = *environment.shell;
    }
    return TerminalLaunch{login_shell_command(shell), cwd};
}

}  // namespace wendlow::backend
