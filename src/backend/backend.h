#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend_command.h"
#include "backend/backend_event.h"
#include "model/workspace.h"

namespace wendlow::backend {

// How a pane's terminal is started: a shell command line and its working directory.
struct TerminalLaunch {
    std::string command;
    std::string cwd;
    bool operator==(const TerminalLaunch&) const = default;
};

// What a window drives: where its terminals live and who owns its model. Called on the UI thread only;
// nothing but `shutdown` may wait.
class WorkspaceGroupBackend {
public:
    virtual ~WorkspaceGroupBackend() = default;

    // True when the model belongs to an outside server.
    virtual bool external() const = 0;
    virtual std::string window_name() const { return external() ? "Wendlow" : "Local terminal \u2014 Wendlow"; }
    // Stops background work.
    virtual void shutdown() {}
    // Events since the last call, oldest first.
    virtual std::vector<BackendEvent> poll() = 0;
    virtual std::expected<void, std::string> execute(BackendCommand command, model::WorkspaceGroup& group) = 0;
    virtual std::expected<TerminalLaunch, std::string> terminal(std::uint64_t pane,
                                                                const model::WorkspaceGroup& group) = 0;
    virtual std::expected<TerminalLaunch, std::string> takeover_terminal(std::uint64_t /*pane*/,
                                                                         const model::WorkspaceGroup& /*group*/) {
        return std::unexpected("This backend does not support taking terminal control");
    }
    // The backend's own title for a pane, preferred to the terminal's.
    virtual std::optional<std::string_view> title(std::uint64_t /*pane*/) const { return std::nullopt; }
};

}  // namespace wendlow::backend
