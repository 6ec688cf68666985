#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dialog_layout.h"
#include "model/workspace.h"

// Where every element of a workspace window goes, computed without a display: painting, hit-testing,
// hover colours, cursors and tooltips all read this one layout.
namespace wendlow::app {

// What an element is; painting picks its colours and the mouse its handler by this.
enum class WindowPart : std::uint8_t {
    TabBar,
    TabStrip,
    Tab,
    TabTitle,
    TabPaneCount,
    TabBadge,
    Sidebar,
    SidebarHeader,
    WorkspaceList,
    WorkspaceRow,
    WorkspaceName,
    WorkspaceHint,
    WorkspaceDirectory,
    WorkspaceNumber,
    ShortcutHint,
    MobileButton,
    SearchBar,
    SearchLabel,
    SearchField,
    FindButton,
    StatusRow,
    Banner,
    BannerButton,
    PaneArea,
    Pane,
    PaneHeader,
    PaneMark,
    PaneTitle,
    PaneBody,
    // "Starting terminal…" in a pane without a terminal or message.
    PaneText,
    Divider,
    EmptyState,
    EmptyText,
    LauncherButton,
    // A text shown with a copy button: a widget of its own placed over this rectangle.
    Message,
};

struct WindowElement {
    WindowPart part = WindowPart::TabBar;
    // The element id: "workspace-tab-bar", "find-close", "start-fennet", … and, for "tab", "workspace",
    // "pane", "splitter", "take-control" and the like, the model id in `number`.
    std::string_view id;
    std::optional<std::uint64_t> number;
    model::Rect rect;
    std::string text;
    float text_size = 12;
    // The active workspace or tab, the focused pane (with several shown), a running launcher's button.
    bool active = false;
    // The row index of a workspace or tab row, from 0.
    std::size_t index = 0;
    // A divider's split axis.
    model::Axis axis = model::Axis::Horizontal;
    // Elements inside a scrolling list are cut to the list's rectangle.
    std::optional<model::Rect> clip;
};

// How a local-server window's launcher shows: none in other windows.
enum class LauncherShown : std::uint8_t { None, Idle, Running };

// Everything the layout reads, besides the model.
struct WindowLayoutInput {
    float width = 0;
    float height = 0;
    bool full_screen = false;
    bool window_active = true;
    bool control_held = false;
    bool overlay_open = false;
    bool editor = false;
    bool editor_focused = false;
    bool searching = false;
    bool relay = false;
    // The relay is starting or ready.
    bool relay_active = false;
    std::optional<std::string> disconnected;
    std::optional<std::string> status;
    LauncherShown launcher = LauncherShown::None;
    std::optional<std::string> launch_error;
    // The pane area as stored after the last layout, in window coordinates.
    model::Rect pane_area_bounds;
    // Scroll positions of the tab strip (x) and the workspace list (y).
    float tab_scroll = 0;
    float workspace_scroll = 0;
    // The user's home directory, for the rows' directory lines.
    std::string home = "/";
    std::function<bool(std::uint64_t pane)> readonly;
    std::function<std::string(const model::Tab&)> tab_title;
    std::function<bool(std::uint64_t pane)> has_terminal;
    const std::map<std::uint64_t, std::string>* terminal_titles = nullptr;
    const std::map<std::uint64_t, std::string>* terminal_errors = nullptr;
};

struct WindowLayout {
    // In painting order: containers before their children, dividers after every pane.
    std::vector<WindowElement> elements;
    // Where the pane area is now, in window coordinates; stored for the next layout when it changed.
    model::Rect pane_area;
    // The full length of the tab row and of the workspace list, for scrolling.
    float tab_strip_width = 0;
    float tab_content_width = 0;
    float workspace_list_height = 0;
    float workspace_content_height = 0;
    // The tab-number badges are shown.
    bool hints = false;
};

WindowLayout window_layout(const model::WorkspaceGroup& group, const WindowLayoutInput& input,
                           const MeasureText& measure);

// The element that takes a press at a point: a button, row, divider or pane, else the tab bar; none
// elsewhere. Elements cut by a list take no press outside it.
const WindowElement* window_element_at(const WindowLayout& layout, float x, float y);

// The first element with this id (and number), none when absent.
const WindowElement* find_element(const WindowLayout& layout, std::string_view id,
                                  std::optional<std::uint64_t> number = std::nullopt);

// "<workspace> — <window name>", or the window name alone without an active workspace.
std::string window_title(const model::WorkspaceGroup& group, std::string_view window_name);

// The badges on the first nine tabs, shown while Control is held in the active window with no dialog open
// and the line editor not focused.
bool tab_hints_shown(const WindowLayoutInput& input);

// A directory for a row: "~" or "~/rest" below the home directory (by whole components), else in full;
// bytes that are not UTF-8 are replaced.
std::string home_shortened(std::string_view directory, std::string_view home);

// The ratio of the split with this id, searched first subtree first.
std::optional<float> ratio(const model::PaneTree& tree, std::uint64_t split_id);

// A split of the pane area: its id, ratio, axis and whole rectangle.
struct DividerEntry {
    std::uint64_t split_id = 0;
    float ratio = 0.5f;
    model::Axis axis = model::Axis::Horizontal;
    model::Rect rect;
    bool operator==(const DividerEntry&) const = default;
};

// The active workspace and its active tab, none when an index is out of range.
const model::Workspace* active_workspace(const model::WorkspaceGroup& group);
model::Workspace* active_workspace(model::WorkspaceGroup& group);
const model::Tab* active_tab(const model::WorkspaceGroup& group);
model::Tab* active_tab(model::WorkspaceGroup& group);

// The panes a window shows: the active tab's focused pane when it is zoomed, else all its leaves in order.
std::vector<std::uint64_t> shown_panes(const model::WorkspaceGroup& group);

namespace pane_area {
// Appends the tree's splits in pre-order, cutting the rectangle as the panes' layout does.
void collect(const model::PaneTree& tree, model::Rect rect, std::vector<DividerEntry>& out);
}  // namespace pane_area

}  // namespace wendlow::app
