#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/workspace.h"

namespace wendlow::model {

// The shell backend's saved workspaces, in the configuration directory.
inline constexpr std::string_view kShellWorkspacesFile = "shell-workspaces.json";

// Files this large or larger are ignored unread.
inline constexpr std::size_t kWorkspaceFileLimit = 1'000'000;

// The pretty-printed document (two-space indent, keys in model order). Fails only on a pane directory
// that is not valid UTF-8.
std::expected<std::string, std::string> write_workspace_group(const WorkspaceGroup& group);

// Reads a document into a model (not yet checked with `valid`). Records may be objects with keys in any
// order (unknown keys skipped) or exact-length arrays; missing and duplicate keys are refused.
std::expected<WorkspaceGroup, std::string> read_workspace_group(std::string_view document);

// The loading rule of the saved file: a missing, unreadable, too large, malformed or invalid file all
// give none, silently; the caller then starts from the empty model.
std::optional<WorkspaceGroup> load_workspace_group(const std::filesystem::path& file);

// The shortest decimal that reads back as the same 32-bit float, in the notation of Python's repr.
std::string shortest_float_text(float value);

}  // namespace wendlow::model
