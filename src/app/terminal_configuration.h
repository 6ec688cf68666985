#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "windows/style/window_style.h"

namespace wendlow::app {

// The user's "vessa.conf" is read only up to this size; a longer one is refused.
inline constexpr std::size_t kUserConfigurationLimit = 1'000'000;

// Why a user file that can name the command of every terminal must not be used: the file or its directory
// belongs to someone else or can be written by others. None when both are safe for `user`.
std::optional<std::string> untrusted_configuration(const struct stat& file, const struct stat& directory, uid_t user);

// The user's "vessa.conf" in `config_dir`. None when it is missing, unreadable or not UTF-8 (left out without
// a word); an error text when it is refused: not a regular file (a FIFO would block the reader), longer
// than the limit, or untrusted. Opened without blocking, so no kind of file can hold up the caller.
std::expected<std::optional<std::string>, std::string> read_user_configuration(const std::filesystem::path& config_dir);

// The whole configuration of one new terminal: a fixed base, the window's colours, the user's
// "vessa.conf" from `config_dir` and the window's font size. Later lines win, so the user's file overrides
// the base and the font size overrides both. A refused user file is left out and reported through `warn`
// in one line.
std::string terminal_configuration(const windows::WorkspaceGroupWindowStyle& style, std::uint16_t font_size,
                                   const std::filesystem::path& config_dir,
                                   const std::function<void(const std::string&)>& warn = {});

}  // namespace wendlow::app
