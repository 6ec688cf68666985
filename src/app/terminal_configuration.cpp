#include "app/terminal_configuration.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "files/descriptor.h"
#include "files/small_file.h"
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
    "copy-on-select = true\n"
    "clipboard-read = ask\n"
    "clipboard-write = allow\n"
    "confirm-close-surface = true\n"
    "mouse-hide-while-typing = true\n"
    "keybind = ctrl+shift+c=copy_to_clipboard\n"
    "keybind = ctrl+shift+v=paste_from_clipboard\n"
    "keybind = shift+insert=paste_from_selection\n";

constexpr std::size_t kTerminalBackground = 49;
constexpr std::size_t kTerminalForeground = 50;
constexpr std::size_t kPaletteSize = 16;

std::string hex(std::uint32_t rgb) { return fmt::format("{:06x}", rgb & 0xffffffu); }

}  // namespace

std::optional<std::string> untrusted_configuration(const struct stat& file, const struct stat& directory, uid_t user) {
    constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
    if (file.st_uid != user) return fmt::format("it belongs to user {}, not {}", file.st_uid, user);
    if (file.st_mode & kOthersWrite) return fmt::format("it is writable by others (mode {:04o})", file.st_mode & 07777);
    if (directory.st_uid != user) return fmt::format("its directory belongs to user {}, not {}", directory.st_uid, user);
    if (directory.st_mode & kOthersWrite) {
        return fmt::format("its directory is writable by others (mode {:04o})", directory.st_mode & 07777);
    }
    return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> read_user_configuration(const std::filesystem::path& config_dir) {
    const std::filesystem::path path = config_dir / "vessa.conf";
    // Without O_NONBLOCK a FIFO would wait here for a writer, on the thread that draws every window.
    const files::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.is_open()) return std::nullopt;
    struct stat file {};
    if (::fstat(fd.get(), &file) != 0) return std::nullopt;
    if (!S_ISREG(file.st_mode)) return std::unexpected(std::string("it is not a regular file"));
    struct stat directory {};
    if (::stat(config_dir.c_str(), &directory) != 0) return std::nullopt;
    if (auto reason = untrusted_configuration(file, directory, ::geteuid())) return std::unexpected(std::move(*reason));
    auto text = files::read_up_to(fd.get(), kUserConfigurationLimit);
    if (!text) return std::nullopt;
    if (text->size() > kUserConfigurationLimit) {
        return std::unexpected(fmt::format("it is longer than {} bytes", kUserConfigurationLimit));
    }
    if (!text::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

std::string terminal_configuration(const windows::WorkspaceGroupWindowStyle& style, std::uint16_t font_size,
                                   const std::filesystem::path& config_dir,
                                   const std::function<void(const std::string&)>& warn) {
    std::string text(kBase);
    text += fmt::format("\nbackground = #{}\nforeground = #{}\n", hex(style[kTerminalBackground]),
                        hex(style[kTerminalForeground]));
    for (std::size_t n = 0; n < kPaletteSize; ++n) text += fmt::format("palette = {}=#{}\n", n, hex(style[n]));
    const auto user = read_user_configuration(config_dir);
    if (!user) {
        if (warn) warn(fmt::format("ignoring {}: {}", (config_dir / "vessa.conf").string(), user.error()));
    } else if (*user) {
        text += **user;
        text += '\n';
    }
    text += fmt::format("\nfont-size = {}\n", font_size);
    return text;
}

}  // namespace wendlow::app
