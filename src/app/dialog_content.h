#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace_overlay.h"
#include "model/workspace.h"

namespace wendlow::app {

struct DialogButton {
    std::string_view id;
    std::string_view label;
    bool operator==(const DialogButton&) const = default;
};

// A row of the shortcut help: the key label on the right, its description on the left.
struct ShortcutHelpRow {
    std::string_view key;
    std::string_view description;
};

// The 17 rows of the "Keyboard shortcuts" dialog, in order.
const std::array<ShortcutHelpRow, 17>& shortcut_help_rows();

// What a card dialog says: its title, body paragraphs, the hint under them and its buttons. The menu has
// no card: its entries come from `tab_menu_entries`.
struct DialogContent {
    std::string_view title;
    std::vector<std::string_view> body;
    std::string_view hint;
    std::vector<DialogButton> buttons;
    bool operator==(const DialogContent&) const = default;
};

DialogContent dialog_content(const WorkspaceOverlay& overlay);

struct MenuEntry {
    std::string_view label;
    bool enabled = false;
    bool operator==(const MenuEntry&) const = default;
};

// "Close tab", "Reorder left", "Reorder right": all disabled for a tab the model no longer has; the
// reorders only where the tab can move.
std::array<MenuEntry, 3> tab_menu_entries(const model::WorkspaceGroup& group, std::uint64_t tab_id);

}  // namespace wendlow::app
