/*
 * Turns each BackendCommand into requests to the Fennet server. Execute is a visitor with one
 * overload per command variant, and Projection::execute dispatches through std::visit. Each
 * overload first maps local numeric ids to server names through the projection and returns that
 * lookup error before sending anything, then sends one or more requests through call. The outcome
 * is an error string, nullopt, or the terminal id of a pane the server created. Commands that send
 * several requests stop at the first failure, and requests already sent stay applied.
 */
#include "backend/fennet/projection.h"

#include <cmath>

namespace wendlow::backend::fennet {
namespace {

using CommandOutcome = std::expected<std::optional<std::string>, std::string>;

// The terminal of a pane the server just created: "root_pane" first, else "pane".
std::optional<std::string> created_terminal(const Json& result) {
    // A non-object result, such as an array or null, yields no terminal rather than an error.
    if (!result.is_object()) return std::nullopt;
    auto examined = result.find("root_pane");
    // "pane" is consulted only when "root_pane" is absent; a "root_pane" that is present but not
    // an object gives nullopt without falling back.
    if (examined == result.end()) examined = result.find("pane");
    if (examined == result.end() || !examined->is_object()) return std::nullopt;
    const auto terminal = examined->find("terminal_id");
    if (terminal == examined->end() || !terminal->is_string()) return std::nullopt;
    return terminal->get<std::string>();
}

// A failed call passes its error through unchanged; a successful one succeeds even when its result
// names no terminal.
CommandOutcome single(std::string_view socket, std::string_view method, OrderedJson params) {
    auto result = call(socket, method, std::move(params));
    if (!result) return std::unexpected(std::move(result.error()));
    return created_terminal(*result);
}

// Keeps the order of the turns, so {false, true} becomes [false,true] and an empty path becomes
// [].
OrderedJson path_json(const std::vector<bool>& path) {
    OrderedJson out = OrderedJson::array();
    for (bool turn : path) out.push_back(turn);
    return out;
}

struct Execute {
    const Projection& projection;
    std::string_view socket;

    CommandOutcome operator()(const BackendCommand::NewWorkspace& command) const {
        // Without a source workspace the member is still sent, as JSON null.
        OrderedJson source = nullptr;
        if (command.source_workspace) {
            auto name = projection.name(*command.source_workspace);
            if (!name) return std::unexpected(std::move(name.error()));
            source = *name;
        }
        return single(socket, "workspace.create", OrderedJson{{"source_workspace_id", source}, {"focus", false}});
    }

    CommandOutcome operator()(const BackendCommand::NewTab& command) const {
        // A tab with no workspace to go in is created as a new workspace.
        if (!command.workspace) return single(socket, "workspace.create", OrderedJson{{"focus", false}});
        auto workspace = projection.name(*command.workspace);
        if (!workspace) return std::unexpected(std::move(workspace.error()));
        return single(socket, "tab.create", OrderedJson{{"workspace_id", *workspace}, {"focus", false}});
    }

    CommandOutcome operator()(const BackendCommand::SplitPane& command) const {
        auto pane = projection.name(command.pane);
        if (!pane) return std::unexpected(std::move(pane.error()));
        // Horizontal maps to "right"; any other axis maps to "down".
        return single(socket, "pane.split",
                      OrderedJson{{"target_pane_id", *pane},
                                  {"direction", command.axis == model::Axis::Horizontal ? "right" : "down"},
                                  {"focus", false}});
    }

    CommandOutcome operator()(const BackendCommand::ClosePanes& command) const {
        // Panes close one by one in the given order; a failed lookup or call stops the loop and
        // panes closed before it stay closed, while an empty list sends nothing and succeeds.
        for (std::uint64_t local : command.panes) {
            auto pane = projection.name(local);
            if (!pane) return std::unexpected(std::move(pane.error()));
            auto closed = call(socket, "pane.close", OrderedJson{{"pane_id", *pane}});
            if (!closed) return std::unexpected(std::move(closed.error()));
        }
        return std::nullopt;
    }

    CommandOutcome operator()(const BackendCommand::CloseTab& command) const {
        auto tab = projection.name(command.tab);
        if (!tab) return std::unexpected(std::move(tab.error()));
        return single(socket, "tab.close", OrderedJson{{"tab_id", *tab}});
    }

    CommandOutcome operator()(const BackendCommand::MoveTab& command) const {
        auto tab = projection.name(command.tab);
        if (!tab) return std::unexpected(std::move(tab.error()));
        // The tab's workspace comes from the projection and can be missing even when the tab's own
        // name resolves.
        const auto workspace = projection.tab_workspaces.find(command.tab);
        if (workspace == projection.tab_workspaces.end()) return std::unexpected("Fennet tab no longer exists");
        // The current order is read from the server rather than the projection, since the position
        // decides the insert index.
        auto listed = call(socket, "tab.list", OrderedJson{{"workspace_id", workspace->second}});
        if (!listed) return std::unexpected(std::move(listed.error()));
        const auto tabs = listed->is_object() ? listed->find("tabs") : listed->end();
        if (!listed->is_object() || tabs == listed->end() || !tabs->is_array()) {
            return std::unexpected("Missing Fennet tab list");
        }
        std::optional<std::size_t> position;
        for (std::size_t i = 0; i < tabs->size(); ++i) {
            const Json& entry = (*tabs)[i];
            // Entries that are not objects or lack "tab_id" are skipped; the match is on the
            // server name.
            if (entry.is_object() && entry.contains("tab_id") && entry["tab_id"] == *tab) {
                position = i;
                break;
            }
        }
        if (!position) return std::unexpected("Fennet tab no longer exists");
        // Moving the first tab left or the last tab right succeeds without a tab.move, which also
        // keeps position - 1 from wrapping below zero.
        if ((!command.right && *position == 0) || (command.right && *position + 1 >= tabs->size())) {
            return std::nullopt;
        }
        // The server inserts before the given index of the list as it was before the move.
        const std::size_t insert_index = command.right ? *position + 2 : *position - 1;
        // Example: the tab at position 1 of four moving right sends 3, landing it after its old
        // right neighbour; moving left sends 0.
        return single(socket, "tab.move", OrderedJson{{"tab_id", *tab}, {"insert_index", insert_index}});
    }

    CommandOutcome operator()(const BackendCommand::CloseWorkspace& command) const {
        auto workspace = projection.name(command.workspace);
        if (!workspace) return std::unexpected(std::move(workspace.error()));
        return single(socket, "workspace.close", OrderedJson{{"workspace_id", *workspace}});
    }

    CommandOutcome operator()(const BackendCommand::RenameWorkspace& command) const {
        auto workspace = projection.name(command.workspace);
        if (!workspace) return std::unexpected(std::move(workspace.error()));
        return single(socket, "workspace.rename", OrderedJson{{"workspace_id", *workspace}, {"label", command.name}});
    }

    CommandOutcome operator()(const BackendCommand::RenameTab& command) const {
        auto tab = projection.name(command.tab);
        if (!tab) return std::unexpected(std::move(tab.error()));
        return single(socket, "tab.rename", OrderedJson{{"tab_id", *tab}, {"label", command.name}});
    }

    CommandOutcome operator()(const BackendCommand::SetSplitRatio& command) const {
        // Splits have no server name; split_paths gives the owning tab and the path from its
        // layout root, and a split absent from it fails before any request.
        const auto split = projection.split_paths.find(command.split);
        if (split == projection.split_paths.end()) return std::unexpected("Fennet split no longer exists");
        // A finite ratio is sent unclamped and widened from float, so 0.95f goes out as
        // 0.949999988079071; NaN or infinity goes out as null.
        const OrderedJson ratio =
            std::isfinite(command.ratio) ? OrderedJson(static_cast<double>(command.ratio)) : OrderedJson(nullptr);
        return single(socket, "layout.set_split_ratio",
                      OrderedJson{{"tab_id", split->second.tab}, {"path", path_json(split->second.path)}, {"ratio", ratio}});
    }

    CommandOutcome operator()(const BackendCommand::EqualizeTab& command) const {
        auto tab = projection.name(command.tab);
        if (!tab) return std::unexpected(std::move(tab.error()));
        // Every recorded split of this tab gets 0.5, in split_paths's iteration order; a tab
        // without splits sends nothing, and the first failed call stops the loop.
        for (const auto& [split, where] : projection.split_paths) {
            if (where.tab != *tab) continue;
            auto set = call(socket, "layout.set_split_ratio",
                            OrderedJson{{"tab_id", where.tab}, {"path", path_json(where.path)}, {"ratio", 0.5}});
            if (!set) return std::unexpected(std::move(set.error()));
        }
        return std::nullopt;
    }

    CommandOutcome operator()(const BackendCommand::ZoomPane& command) const {
        auto pane = projection.name(command.pane);
        if (!pane) return std::unexpected(std::move(pane.error()));
        return single(socket, "pane.zoom", OrderedJson{{"pane_id", *pane}, {"mode", command.zoomed ? "on" : "off"}});
    }
};

}  // namespace

// The projection is only read here; any change to it comes from the caller's next snapshot.
std::expected<std::optional<std::string>, std::string> Projection::execute(std::string_view socket,
                                                                           BackendCommand command) const {
    return std::visit(Execute{*this, socket}, command.value);
}

}  // namespace wendlow::backend::fennet
