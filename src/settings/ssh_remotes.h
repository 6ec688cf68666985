#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The user's list of SSH remotes, "ssh-remotes.cfg" in the configuration directory: one destination per
// line, read leniently and only ever appended to, so hand-made lines and comments survive.
namespace wendlow::settings {

inline constexpr std::string_view kSshRemotesFile = "ssh-remotes.cfg";

// The destinations of the file's text in file order: lines split at "\n" (a "\r" before it dropped),
// trimmed of Unicode white space, empty lines and "#" comments skipped. Duplicates and entries that ssh
// would refuse are kept; they are checked only when chosen. A line that is not UTF-8 is skipped alone,
// its number (from 1) added to `skipped` when given, so one bad byte costs no other line.
std::vector<std::string> parse_ssh_remotes(std::string_view text,
                                           std::vector<std::size_t>* skipped = nullptr);

// The file's whole text; empty when it does not exist. Fails with the reason when it cannot be read, is
// not a regular file, or is not UTF-8.
std::expected<std::string, std::string> read_ssh_remotes_file(const std::filesystem::path& path);

// The destinations of the file for a list to choose from: every usable line, with one line given to `warn`
// naming the file and the lines it skipped. Fails with the reason only when the file cannot be read or is
// not a regular file; a missing file lists nothing.
std::expected<std::vector<std::string>, std::string> load_ssh_remotes(
    const std::filesystem::path& path, const std::function<void(const std::string&)>& warn);

struct AddedRemote {
    std::vector<std::string> remotes;  // the list after the addition
    std::size_t index = 0;             // the destination's first position in it
    bool written = false;              // false when it was listed already
};

// Adds a checked, trimmed destination unless the file already lists it (exact comparison): creates the
// directory (private), appends the line (after a "\n" when the file does not end with one) in one write, and
// syncs the file. Fails with the reason.
std::expected<AddedRemote, std::string> add_ssh_remote(const std::filesystem::path& path, std::string_view destination);

}  // namespace wendlow::settings
