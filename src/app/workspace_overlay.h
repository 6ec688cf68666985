#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "model/workspace.h"

// The dialogs a workspace window shows, at most one at a time, and the divider drag in progress.
namespace wendlow::app {

namespace overlay {
struct Shortcuts {
    bool operator==(const Shortcuts&) const = default;
};
struct RenameWorkspace {
    std::uint64_t workspace_id = 0;
    bool operator==(const RenameWorkspace&) const = default;
};
struct RenameTab {
    std::uint64_t tab_id = 0;
    bool operator==(const RenameTab&) const = default;
};
struct ConfirmClose {
    std::vector<std::uint64_t> panes;
    bool closing_window = false;
    bool operator==(const ConfirmClose&) const = default;
};
struct ConfirmQuit {
    bool operator==(const ConfirmQuit&) const = default;
};
struct ConfirmCloseWorkspace {
    std::uint64_t workspace_id = 0;
    bool operator==(const ConfirmCloseWorkspace&) const = default;
};
struct ConfirmCloseTab {
    std::uint64_t tab_id = 0;
    bool operator==(const ConfirmCloseTab&) const = default;
};
struct TabContextMenu {
    std::uint64_t tab_id = 0;
    float x = 0;  // window coordinates of the press
    float y = 0;
    bool operator==(const TabContextMenu&) const = default;
};
struct ConfirmTakeControl {
    std::uint64_t pane_id = 0;
    bool operator==(const ConfirmTakeControl&) const = default;
};
// A paste that a pane's terminal holds because it could run as commands.
struct ConfirmPaste {
    std::uint64_t pane_id = 0;
    bool operator==(const ConfirmPaste&) const = default;
};
}  // namespace overlay

// The alternatives stand in tag order.
using WorkspaceOverlay =
    std::variant<overlay::Shortcuts, overlay::RenameWorkspace, overlay::RenameTab, overlay::ConfirmClose,
                 overlay::ConfirmQuit, overlay::ConfirmCloseWorkspace, overlay::ConfirmCloseTab,
                 overlay::TabContextMenu, overlay::ConfirmTakeControl, overlay::ConfirmPaste>;

// A divider being dragged: its split, the split's rectangle in pane-area coordinates, and its axis.
struct SplitDrag {
    std::uint64_t split_id = 0;
    model::Rect rect;
    model::Axis axis = model::Axis::Horizontal;
    bool operator==(const SplitDrag&) const = default;
};

}  // namespace wendlow::app
