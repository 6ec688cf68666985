#include "app/terminal_configuration.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "text/lossy_utf8.h"

namespace wendlow::app {
namespace {

constexpr std::string_view kBase =
    "# Vessa owns terminal semantics, scrollback, selection, shaping, and GPU rendering.\n"
    "# Colors come from this window's WorkspaceGroupWindowStyle.\n"
    "font-size = 14\n"
    "window-padding-x = 10\n"
    "window-padding-y = 8\n"
    "scrollback-limit-bytes = 100000000\n"
    "cursor-style = block\n"
    "cursor-style-blink = true\n"
    "shell-integration = detect\n"
    "shell-integration-features = cursor,sudo,title\n"
    "copy-on-select = clipboard\n"
    "clipboard-read = ask\n"
    "clipboard-write = allow\n"
    "confirm-close-surface = true\n"
    "mouse-hide-while-typing = true\n";

constexpr std::size_t kTerminalBackground = 49;
constexpr std::size_t kTerminalForeground = 50;
constexpr std::size_t kPaletteSize = 16;

std::string hex(std::uint32_t rgb) { return fmt::format("{:06x}", rgb & 0xffffffu); }

// The user's own file, only when it reads whole as UTF-8; anything else is left out without a word.
std::optional<std::string> read_user_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    try {
        // A directory opens but throws on the first read.
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
    if (in.bad() || !text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace

std::string terminal_configuration(const windows::WorkspaceGroupWindowStyle& style, std::uint16_t font_size,
                                   const std::filesystem::path& config_dir) {
    std::string text(kBase);
    text += fmt::format("\nbackground = #{}\nforeground = #{}\n", hex(style[kTerminalBackground]),
                        hex(style[kTerminalForeground]));
    for (std::size_t n = 0; n < kPaletteSize; ++n) text += fmt::format("palette = {}=#{}\n", n, hex(style[n]));
    if (auto user = read_user_file(config_dir / "vessa.conf")) {
        text += *user;
        text += '\n';
    }
    text += fmt::format("\nfont-size = {}\n", font_size);
    return text;
}

}  // namespace wendlow::app
