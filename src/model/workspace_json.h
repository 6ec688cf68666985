#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/small_file.h"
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

// Why a saved file gave no model: it is not there (the first run), or it is there but cannot be used.
struct FileProblem {
    bool missing = false;
    std::string error;
    bool operator==(const FileProblem&) const = default;
};

// Reads the saved file: refused when it cannot be read, is not a regular file, is too large, does not
// parse or fails `valid`. When given, `opened` receives the identity of the file that was opened.
std::expected<WorkspaceGroup, FileProblem> read_workspace_group_file(
    const std::filesystem::path& file, std::optional<files::FileIdentity>* opened = nullptr);

// The loading rule of the saved file: a missing, unreadable, too large, malformed or invalid file all
// give none, silently; the caller then starts from the empty model.
std::optional<WorkspaceGroup> load_workspace_group(const std::filesystem::path& file);

// A window's preferences, kept in "preferences.json" by every window that does not keep its layout.
inline constexpr std::string_view kPreferencesFile = "preferences.json";

struct Preferences {
    std::uint16_t font_size = 14;
    SidebarMode sidebar = SidebarMode::On;
    bool operator==(const Preferences&) const = default;
};

// One line of compact JSON, font size first: {"font_size":14,"sidebar":"on"}.
std::string write_preferences(const Preferences& preferences);

// An object with both keys in any order (others skipped; duplicates refused) or a two-element array.
// The font size must fit 16 bits; the caller clamps it. The sidebar also accepts the legacy booleans.
std::expected<Preferences, std::string> read_preferences(std::string_view document);

// Reads "preferences.json"; there is no size limit.
std::expected<Preferences, FileProblem> read_preferences_file(const std::filesystem::path& file);

// The shortest decimal that reads back as the same 32-bit float, in the notation of Python's repr.
std::string shortest_float_text(float value);

}  // namespace wendlow::model
