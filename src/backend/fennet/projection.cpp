/*
 * Turns a server session snapshot into the model's WorkspaceGroup while keeping a lasting map
 * between the server's text keys and numeric local ids. snapshot reads and checks the records,
 * then walks panes, then workspaces with their tabs, in snapshot order; id() numbers each key on
 * first sight, so that walk fixes the numbering. A tab with splits has its layout exported over
 * the socket unless its cached signature still matches, and tree() turns the exported root into a
 * PaneTree recursively. Entries in ids and names are added or overwritten but never removed here.
 * terminals and titles are replaced only once the whole snapshot has been projected.
 */
#include "backend/fennet/projection.h"

#include <cmath>
#include <unordered_set>

#include "backend/fennet/snapshot_reader.h"

namespace wendlow::backend::fennet {
namespace {

// The only snapshot protocol accepted; any other value refuses the snapshot before a map is
// touched.
constexpr std::uint32_t kProtocol = 22;
// tree() refuses a path longer than this on entry, so a chain of 32 splits with its deepest leaf
// 32 turns down is accepted, and 33 splits are not.
constexpr std::size_t kMaxSplitDepth = 32;

// A member of an object, or null when the value is no object or lacks it.
const Json& member(const Json& value, const char* name) {
    static const Json null_value;
    if (!value.is_object()) return null_value;
    const auto it = value.find(name);
    return it == value.end() ? null_value : *it;
}

// A number or null id becomes "", which then matches only a pane keyed by the empty string.
std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// What decides whether a tab's exported layout can be reused: its split descriptions and pane ids.
Json layout_signature(const Json& record) {
    Json splits = nullptr;
    if (const Json& list = member(record, "splits"); list.is_array()) {
        splits = Json::array();
        for (const Json& split : list) {
            splits.push_back(Json::array({member(split, "id"), member(split, "direction"), member(split, "ratio")}));
        }
    }
    Json panes = nullptr;
    if (const Json& list = member(record, "panes"); list.is_array()) {
        panes = Json::array();
        for (const Json& pane : list) panes.push_back(member(pane, "pane_id"));
    }
    return Json::array({std::move(splits), std::move(panes)});
}

}  // namespace

// Example: tab t5 with path {false, true} gives "split:t5:[false, true]", and the root split gives
// "split:t5:[]". The key is a position in a tab, so a split keeps its local id only as long as it
// stays at the same place.
std::string split_key(const std::string& tab, const std::vector<bool>& path) {
    std::string key = "split:" + tab + ":[";
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) key += ", ";
        key += path[i] ? "true" : "false";
    }
    return key + "]";
}

// Example: on a fresh projection, id("w1") returns 1 and sets next_id to 2; a second call returns
// 1 again. next_id only rises, so a local id is never handed to two keys.
std::uint64_t Projection::id(const std::string& key) {
    if (const auto it = ids.find(key); it != ids.end()) return it->second;
    const std::uint64_t allocated = next_id++;
    ids.emplace(key, allocated);
    names[allocated] = key;
    return allocated;
}

// For a pane this gives its current server pane id, not its "terminal:" key, because snapshot
// overwrites names for panes.
std::expected<std::string, std::string> Projection::name(std::uint64_t local) const {
    const auto it = names.find(local);
    if (it == names.end()) return std::unexpected("Fennet item no longer exists");
    return it->second;
}

std::expected<model::PaneTree, std::string> Projection::tree(const Json& node, const std::string& tab,
                                                             std::vector<bool>& path, const PaneMap& panes) {
    // Checked first, so a too-deep node fails before it is given an id.
    if (path.size() > kMaxSplitDepth) return std::unexpected("Fennet split tree is too deep");
    const Json& type = member(node, "type");
    // Json compared with a string: a missing or non-string type matches neither "pane" nor
    // "split".
    if (type == "pane") {
        const auto it = panes.find(text_or_empty(member(node, "pane_id")));
        if (it == panes.end()) return std::unexpected("Fennet layout changed during refresh");
        return model::PaneTree::leaf(it->second);
    }
    if (type != "split") return std::unexpected("Invalid Fennet layout node");

    // The id and split_paths entry are made before ratio and direction are checked, so a node
    // rejected below may still have both.
    const std::uint64_t split = id(split_key(tab, path));
    split_paths[split] = SplitPath{tab, path};
    const Json& ratio_value = member(node, "ratio");
    // A missing or non-number ratio becomes NaN. The negated range test below rejects NaN as well
    // as 0, 1 and anything outside. The open range still admits 5e-324.
    const double ratio = ratio_value.is_number() ? ratio_value.get<double>() : std::nan("");
    if (!(ratio > 0.0 && ratio < 1.0)) return std::unexpected("Invalid Fennet split ratio");
    const Json& direction = member(node, "direction");
    // "right" maps to Horizontal and "down" to Vertical; any other value, null included, is
    // refused.
    model::Axis axis = model::Axis::Horizontal;
    if (direction == "down") {
        axis = model::Axis::Vertical;
    } else if (direction != "right") {
        return std::unexpected("Unknown Fennet split direction");
    }
    // The first child's turn is false and is flipped to true for the second. Both error paths pop
    // it, so the caller's path is always as it was before the call.
    path.push_back(false);
    auto first = tree(member(node, "first"), tab, path, panes);
    if (!first) {
        path.pop_back();
        return std::unexpected(std::move(first.error()));
    }
    path.back() = true;
    auto second = tree(member(node, "second"), tab, path, panes);
    path.pop_back();
    if (!second) return std::unexpected(std::move(second.error()));
    // The ratio is narrowed to float here, for example 0.25 becomes 0.25f.
    return model::PaneTree::split_of(split, axis, static_cast<float>(ratio), std::move(*first), std::move(*second));
}

std::expected<model::WorkspaceGroup, std::string> Projection::snapshot(std::string_view socket, const Json& value) {
    // 1.-2. Read the records, then check the protocol; nothing has changed yet.
    auto read = read_snapshot(value);
    // Reader errors keep their own wording behind this prefix; up to the protocol check no member
    // has changed.
    if (!read) return std::unexpected("Invalid Fennet snapshot: " + read.error());
    const Snapshot& records = *read;
    if (records.protocol != kProtocol) {
        return std::unexpected("Fennet protocol " + std::to_string(records.protocol) +
                               " is unsupported; this client supports 22");
    }

    // 3.
    model::WorkspaceGroup group;
    // Rebuilt on each call, so only panes of this snapshot can be leaves or focused panes.
    PaneMap pane_map;
    std::unordered_map<std::uint64_t, std::string> new_terminals;
    std::unordered_map<std::uint64_t, std::string> new_titles;
    // Cleared before the walk: a failure below leaves these two maps partly rebuilt, while
    // terminals and titles still hold the last accepted snapshot.
    split_paths.clear();
    tab_workspaces.clear();

    // 4. Panes: a pane's identity follows its terminal.
    for (const FennetPane& pane : records.panes) {
        // Keyed by terminal id, so a pane keeps its local id when the server gives it a new pane
        // id. names then holds the current pane id for name().
        const std::uint64_t local = id("terminal:" + pane.terminal_id);
        names[local] = pane.pane_id;
        pane_map[pane.pane_id] = local;
        new_terminals[local] = pane.terminal_id;
        // The first present candidate decides, even when it is empty.
        const std::optional<std::string>& title =
            pane.title ? pane.title : pane.terminal_title_stripped ? pane.terminal_title_stripped : pane.terminal_title;
        if (title && !title->empty()) new_titles[local] = *title;
        // A missing cwd becomes an empty directory.
        group.panes.push_back(model::Pane{local, pane.cwd.value_or("")});
    }

    // 5. Workspaces, each with its tabs in snapshot order.
    for (const FennetWorkspace& fennet_workspace : records.workspaces) {
        // Taken before the push below, so it is this workspace's position in group.workspaces.
        const std::size_t index = group.workspaces.size();
        model::Workspace workspace;
        // Workspace and tab ids are used as keys without a prefix, beside the "terminal:" and
        // "split:" keys, all in one map.
        workspace.id = id(fennet_workspace.workspace_id);
        // Each workspace scans the whole tab list, so tabs keep snapshot order and a tab of an
        // unlisted workspace is never projected.
        for (const FennetTab& fennet_tab : records.tabs) {
            if (fennet_tab.workspace_id != fennet_workspace.workspace_id) continue;
            const Json* record = nullptr;
            for (const Json& candidate : records.layouts) {
                // The first layout with an equal tab_id wins; a non-string tab_id or a non-object
                // entry matches nothing.
                if (member(candidate, "tab_id") == fennet_tab.tab_id) {
                    record = &candidate;
                    break;
                }
            }
            if (record == nullptr) return std::unexpected("Missing Fennet tab layout");
            const auto focused = pane_map.find(text_or_empty(member(*record, "focused_pane_id")));
            if (focused == pane_map.end()) return std::unexpected("Missing focused Fennet pane");

            // A single leaf of the focused pane stands in for the tree and is kept only when
            // "splits" is an empty array.
            model::PaneTree pane_tree = model::PaneTree::leaf(focused->second);
            const Json& splits = member(*record, "splits");
            // A missing or non-array "splits" counts as not empty, so that tab's layout is
            // exported.
            if (!(splits.is_array() && splits.empty())) {
                Json signature = layout_signature(*record);
                Json root;
                const auto cached = layout_cache.find(fennet_tab.tab_id);
                // An equal signature reuses the cached root, and no request goes to the server.
                if (cached != layout_cache.end() && cached->second.first == signature) {
                    root = cached->second.second;
                } else {
                    auto exported = call(socket, "layout.export", OrderedJson{{"tab_id", fennet_tab.tab_id}});
                    // The call's error string is passed on as it is, for example "layout.export:
                    // no such tab".
                    if (!exported) return std::unexpected(std::move(exported.error()));
                    root = member(member(*exported, "layout"), "root");
                    // The cache is written before tree() checks the root, so a root tree() refuses
                    // stays cached until the tab's signature changes.
                    layout_cache[fennet_tab.tab_id] = {std::move(signature), root};
                }
                std::vector<bool> path;
                auto built = tree(root, fennet_tab.tab_id, path, pane_map);
                if (!built) return std::unexpected(std::move(built.error()));
                pane_tree = std::move(*built);
            }
            // Numbered after the tree, so a tab's split ids come before its own: split:t5:[] is 7
            // and t5 is 8.
            const std::uint64_t tab = id(fennet_tab.tab_id);
            tab_workspaces[tab] = fennet_workspace.workspace_id;
            const Json& zoomed = member(*record, "zoomed");
            // zoomed is true only for a boolean true; a missing or other value gives false.
            workspace.tabs.push_back(model::Tab{tab, fennet_tab.label, std::move(pane_tree), focused->second,
                                                zoomed.is_boolean() && zoomed.get<bool>()});
        }
        // An active tab id that was never seen, or that names a tab outside this workspace, leaves
        // active_tab_index at its default.
        if (fennet_workspace.active_tab_id) {
            if (const auto known = ids.find(*fennet_workspace.active_tab_id); known != ids.end()) {
                for (std::size_t i = 0; i < workspace.tabs.size(); ++i) {
                    if (workspace.tabs[i].id == known->second) {
                        workspace.active_tab_index = i;
                        break;
                    }
                }
            }
        }
        // Without a matching focused workspace, active_workspace_index keeps its default.
        if (records.focused_workspace_id == fennet_workspace.workspace_id) group.active_workspace_index = index;
        // An absent or empty label falls back to the workspace id, for example "w1".
        workspace.name = fennet_workspace.label && !fennet_workspace.label->empty() ? *fennet_workspace.label
                                                                                     : fennet_workspace.workspace_id;
        group.workspaces.push_back(std::move(workspace));
    }

    // 6. Forget layouts of tabs the server no longer has.
    std::unordered_set<std::string> listed;
    // Pruned by the whole tab list, not by the tabs projected above, so a tab whose workspace is
    // no longer listed keeps its cached layout.
    for (const FennetTab& tab : records.tabs) listed.insert(tab.tab_id);
    std::erase_if(layout_cache, [&](const auto& entry) { return !listed.contains(entry.first); });

    // 7.
    terminals = std::move(new_terminals);
    titles = std::move(new_titles);
    // Hands the model the first id not yet used, so ids the model makes itself do not collide with
    // these.
    group.next_id = next_id;
    return group;
}

}  // namespace wendlow::backend::fennet
