#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "backend/fennet/call.h"

namespace wendlow::backend::fennet {

struct FennetWorkspace {
    std::string workspace_id;
    std::optional<std::string> label;
    std::optional<std::string> active_tab_id;
};

struct FennetTab {
    std::string tab_id;
    std::string workspace_id;
    std::optional<std::string> label;
};

struct FennetPane {
    std::optional<std::string> terminal_title_stripped;
    std::optional<std::string> terminal_title;
    std::optional<std::string> title;
    std::string pane_id;
    std::string terminal_id;
    std::optional<std::string> cwd;
};

struct Snapshot {
    std::uint32_t protocol = 0;
    std::vector<FennetWorkspace> workspaces;
    std::vector<FennetTab> tabs;
    std::vector<FennetPane> panes;
    std::vector<Json> layouts;  // read loosely, member by member, by the projection
    std::optional<std::string> focused_workspace_id;
};

// Reads the records strictly: objects by key (unknown keys ignored, required keys checked in record
// order) or arrays of exactly the fields in order; optional texts accept a string, null or absence.
std::expected<Snapshot, std::string> read_snapshot(const Json& value);

}  // namespace wendlow::backend::fennet
