#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace wendlow::settings {

// The user's home directory: $HOME when set and not empty, else the user database's entry.
std::optional<std::string> home_dir();

// The base of per-user configuration: $XDG_CONFIG_HOME when set and not empty, else
// <home>/.config, else <fallback>/.config.
std::filesystem::path config_home(const std::optional<std::string>& xdg_config_home,
                                  const std::optional<std::string>& home, const std::filesystem::path& fallback);

// The program's configuration directory, <config home>/wendlow, for the given environment values.
std::filesystem::path config_dir(const std::optional<std::string>& xdg_config_home,
                                 const std::optional<std::string>& home);

// The same for this process. Never fails and creates nothing: writers create it when they need it.
std::filesystem::path config_dir();

}  // namespace wendlow::settings
