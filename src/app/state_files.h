#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "files/small_file.h"
#include "model/workspace.h"

// What a workspace window keeps across restarts: its preferences, or (for the first local-shell window)
// its whole layout, as JSON files in the configuration directory.
namespace wendlow::app {

// Where a window's files are and where a warning about a damaged one goes.
struct StateFiles {
    std::filesystem::path config_dir;
    // One line naming a file that exists but cannot be used; the file's bytes stay until the next save.
    std::function<void(const std::string&)> warn;
};

// The model a window starts with.
struct LoadedModel {
    model::WorkspaceGroup model;
    bool persist_workspaces = false;
    // The layout file that exists but was ignored, as it was when read: the first save keeps it aside
    // while it is still that file (see `keep_ignored_layout`).
    std::optional<files::FileIdentity> ignored_layout;
};

// Restoring (the first local-shell window): the saved layout when it can be used, else a fresh model;
// "preferences.json" is not read, and a damaged layout is warned about as kept by the next save. Otherwise
// a fresh model with the preferences' font size (clamped to 8..40) and sidebar mode when that file can be
// used.
LoadedModel load_model(bool restoring, const StateFiles& files);

// The file a window saves to, and the name it is written under first: the target's extension replaced by
// the process id and ".tmp".
std::filesystem::path state_file(const std::filesystem::path& config_dir, bool persist_workspaces);
std::filesystem::path temporary_file(const std::filesystem::path& target, pid_t process);

// Writes the layout (pretty JSON; nothing when there is no workspace) or the preferences (one compact
// line) through the temporary file, into the configuration directory made private (0700) when missing.
// With `ignored_layout` the layout file there is kept first (see `keep_ignored_layout`). Fails with
// "Could not save workspace: " and the cause.
std::expected<void, std::string> save_state(const model::WorkspaceGroup& model, bool persist_workspaces,
                                            const std::filesystem::path& config_dir,
                                            const std::optional<files::FileIdentity>& ignored_layout = std::nullopt);

// Moves the layout file that start-up ignored to "shell-workspaces.json.bad" beside it, replacing an older
// one, before anything replaces or removes it: the user's damaged layout is never lost. Only while the
// name still holds that file (`ignored`): another instance started on the same damaged file may have
// kept it aside and written a good one there since, which must not push the damaged one out of ".bad".
// A file already gone or replaced is no error; the error is the system's text.
std::expected<void, std::string> keep_ignored_layout(const std::filesystem::path& config_dir,
                                                     const files::FileIdentity& ignored);

}  // namespace wendlow::app
