#include "app/state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/private_file.h"
#include "files/state_file.h"
#include "model/workspace_json.h"
#include "text/error_text.h"

namespace wendlow::app {
namespace {

constexpr std::uint16_t kSmallestFont = 8;
constexpr std::uint16_t kLargestFont = 40;

void warn_about(const StateFiles& files, const std::filesystem::path& file, const std::string& error) {
    if (files.warn) files.warn(fmt::format("ignoring {}: {}; the defaults apply until the next save", file.string(), error));
}

std::filesystem::path kept_layout(const std::filesystem::path& file) { return file.string() + ".bad"; }

std::unexpected<std::string> save_failure(const std::string& cause) {
    return std::unexpected("Could not save workspace: " + cause);
}

}  // namespace

LoadedModel load_model(bool restoring, const StateFiles& files) {
    LoadedModel loaded;
    if (restoring) {
        loaded.persist_workspaces = true;
        const auto file = files.config_dir / std::string(model::kShellWorkspacesFile);
        std::optional<files::FileIdentity> opened;
        auto group = model::read_workspace_group_file(file, &opened);
        if (group) {
            loaded.model = std::move(*group);
        } else if (!group.error().missing) {
            // A file that could not even be opened is known by its name's entry.
            struct stat status {};
            if (!opened && ::lstat(file.c_str(), &status) == 0) opened = files::identity_of(status);
            loaded.ignored_layout = opened;
            if (files.warn) {
                files.warn(
                    fmt::format("ignoring {}: {}; the defaults apply, and the next save keeps the file as {}",
                                file.string(), group.error().error, kept_layout(file).string()));
            }
        }
        return loaded;
    }
    const auto file = files.config_dir / std::string(model::kPreferencesFile);
    const auto preferences = model::read_preferences_file(file);
    if (preferences) {
        loaded.model.font_size = std::clamp(preferences->font_size, kSmallestFont, kLargestFont);
        loaded.model.sidebar = preferences->sidebar;
    } else if (!preferences.error().missing) {
        warn_about(files, file, preferences.error().error);
    }
    return loaded;
}

std::filesystem::path state_file(const std::filesystem::path& config_dir, bool persist_workspaces) {
    return config_dir / std::string(persist_workspaces ? model::kShellWorkspacesFile : model::kPreferencesFile);
}

std::filesystem::path temporary_file(const std::filesystem::path& target, pid_t process) {
    return target.parent_path() / fmt::format("{}.{}.tmp", target.stem().string(), process);
}

std::expected<void, std::string> save_state(const model::WorkspaceGroup& model, bool persist_workspaces,
                                            const std::filesystem::path& config_dir,
                                            const std::optional<files::FileIdentity>& ignored_layout) {
    std::string bytes;
    if (persist_workspaces) {
        if (model.workspaces.empty()) return {};
        auto document = model::write_workspace_group(model);
        if (!document) return save_failure(document.error());
        bytes = std::move(*document);
    } else {
        bytes = model::write_preferences({model.font_size, model.sidebar});
    }
    // Private, whatever the file-creation mask: the directory holds the user's "vessa.conf", which is
    // trusted only while nobody else can change it.
    if (auto made = files::make_private_directories(config_dir); !made) {
        return save_failure(system_error(made.error()));
    }
    const auto target = state_file(config_dir, persist_workspaces);
    if (persist_workspaces && ignored_layout) {
        if (auto kept = keep_ignored_layout(config_dir, *ignored_layout); !kept) return save_failure(kept.error());
    }
    const auto temporary = temporary_file(target, ::getpid());
    // Truncating a temporary already there refuses a symbolic link planted at its name, so a link
    // cannot redirect the write. No fsync: every command saves, on the UI thread; the rename alone keeps
    // the target whole.
    const auto saved = files::save_state_file({target, temporary, false, nullptr, {}}, bytes);
    if (!saved) return save_failure(files::write_error_text(saved.error()));
    return {};
}

std::expected<void, std::string> keep_ignored_layout(const std::filesystem::path& config_dir,
                                                     const files::FileIdentity& ignored) {
    const auto file = state_file(config_dir, true);
    // The name's own entry: a link put there since is not the file that was read through it.
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(fmt::format("could not keep {} as {}: {}", file.string(), kept_layout(file).string(),
                                           system_error()));
    }
    if (files::identity_of(status) != ignored) return {};
    // One rename: the damaged bytes are at one of the two names at every moment.
    if (::rename(file.c_str(), kept_layout(file).c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(fmt::format("could not keep {} as {}: {}", file.string(),
                                           kept_layout(file).string(), system_error()));
    }
    return {};
}

}  // namespace wendlow::app
