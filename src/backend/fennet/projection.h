#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backend/backend_command.h"
#include "backend/fennet/call.h"
#include "model/workspace.h"

namespace wendlow::backend::fennet {

// Where a split sits: its server tab and the turns from the root (false = first, true = second).
struct SplitPath {
    std::string tab;
    std::vector<bool> path;
    bool operator==(const SplitPath&) const = default;
};

// The server backend's translation between the server's text ids and the model's ids, stable for as long
// as the projection lives. Owned by one worker thread.
struct Projection {
    std::uint64_t next_id = 1;
    std::unordered_map<std::string, std::uint64_t> ids;    // server key -> local id
    std::unordered_map<std::uint64_t, std::string> names;  // local id -> server text
    std::map<std::uint64_t, SplitPath> split_paths;        // splits of the last projection
    std::unordered_map<std::uint64_t, std::string> terminals;  // local pane id -> terminal id
    std::unordered_map<std::uint64_t, std::string> titles;     // local pane id -> title
    std::unordered_map<std::string, std::pair<Json, Json>> layout_cache;  // tab id -> (signature, root node)
    std::unordered_map<std::uint64_t, std::string> tab_workspaces;        // local tab id -> server workspace id

    using PaneMap = std::unordered_map<std::string, std::uint64_t>;  // server pane id -> local id

    // Builds a whole model from a session snapshot, fetching the layouts of changed tabs from `socket`.
    std::expected<model::WorkspaceGroup, std::string> snapshot(std::string_view socket, const Json& value);
    // The key's local id, allocated on first use.
    std::uint64_t id(const std::string& key);
    // The server text of a local id.
    std::expected<std::string, std::string> name(std::uint64_t id) const;
    // One node of an exported layout as a split tree.
    std::expected<model::PaneTree, std::string> tree(const Json& node, const std::string& tab,
                                                     std::vector<bool>& path, const PaneMap& panes);
    // Sends one command to the server; success carries the terminal id of a pane the server created.
    std::expected<std::optional<std::string>, std::string> execute(std::string_view socket,
                                                                   BackendCommand command) const;
};

// The key of a split in `ids`: "split:<tab>:[false, true]".
std::string split_key(const std::string& tab, const std::vector<bool>& path);

}  // namespace wendlow::backend::fennet
