#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "windows/style/window_style.h"

namespace wendlow::app {

// The whole configuration of one new terminal: a fixed base, the window's colours, the user's
// "vessa.conf" from `config_dir` (left out when it is missing, unreadable or not UTF-8) and the window's
// font size. Later lines win, so the user's file overrides the base and the font size overrides both.
std::string terminal_configuration(const windows::WorkspaceGroupWindowStyle& style, std::uint16_t font_size,
                                   const std::filesystem::path& config_dir);

}  // namespace wendlow::app
