#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/workspace.h"

namespace wendlow::app {

struct ReplacedModel {
    model::WorkspaceGroup model;
    // The active tab's focused pane is not the one it was.
    bool focus_changed = false;
};

// A model from the backend, as the window takes it: the window's font size and sidebar stay, the user's
// active workspace, tab and focused panes are found again by id, a focus pane (the pane a command just
// made) is brought forward, and while a divider is dragged the dragged tab keeps its local ratios unless
// its panes changed.
ReplacedModel replace_model(const model::WorkspaceGroup& old_model, model::WorkspaceGroup incoming,
                            std::optional<std::uint64_t> focus, bool dragging);

// Two directories name the same place when their components match: "/a/b/" and "/a/b" do.
bool same_directory(std::string_view first, std::string_view second);

}  // namespace wendlow::app
