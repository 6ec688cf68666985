#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "windows/style/window_style.h"

namespace wendlow::app {

// The user's "vessa.conf" is read only up to this size; a longer one is refused.
inline constexpr std::size_t kUserConfigurationLimit = 1'000'000;

// The account database as the trust check reads it: the system's, or a test's own.
struct GroupLookup {
    // The user's primary group; none when the user has no account.
    std::function<std::optional<gid_t>(uid_t user)> primary_group;
    // Everyone in the user's primary group: the accounts it lists as members and those whose primary group
    // it is. A listed name without an account counts as a user other than any real one. None when the
    // database could not be read or does not know the group, so that nobody can say who else is in it.
    std::function<std::optional<std::vector<uid_t>>(gid_t group)> members;

    // getgrgid_r, or a stand-in for it that makes the group database fail.
    using GroupReader = int (*)(gid_t, struct group*, char*, std::size_t, struct group**);

    // Reads the password and group databases when asked.
    static GroupLookup system(GroupReader read_group = ::getgrgid_r);
};

// Whether `group` is the user's private group (their primary group, with nobody else in it), where letting
// the group write is letting only the user write: the usual set-up under the file-creation mask 002. A
// group whose members cannot be looked up is not.
bool is_private_group(gid_t group, uid_t user, const GroupLookup& groups);

// A file or directory as the trust check sees it: its status and, when it has an extended one, its access
// control list's attribute (files/access_control_list.h). An attribute that could not be read is kept as
// no bytes, which no list parses from, so that it is refused.
struct CheckedFile {
    struct stat status {};
    std::optional<std::string> access_control_list;
};

// Why a user file that can name the command of every terminal must not be used: the file or its directory
// belongs to someone else, or can be written by others, by a group that is not the user's private one, or
// by a user or group that its access control list names. None when both are safe for `user`.
std::optional<std::string> untrusted_configuration(const CheckedFile& file, const CheckedFile& directory,
                                                   uid_t user, const GroupLookup& groups);

// The user's "vessa.conf" in `config_dir`. None when it is missing, unreadable or not UTF-8 (left out without
// a word); an error text when it is refused: not a regular file (a FIFO would block the reader), longer
// than the limit, or untrusted. Opened without blocking, so no kind of file can hold up the caller.
std::expected<std::optional<std::string>, std::string> read_user_configuration(
    const std::filesystem::path& config_dir, const GroupLookup& groups = GroupLookup::system());

// The whole configuration of one new terminal: a fixed base, the window's colours, the user's
// "vessa.conf" from `config_dir` and the window's font size. Later lines win, so the user's file overrides
// the base and the font size overrides both. A refused user file is left out and reported through `warn`
// in one line.
std::string terminal_configuration(const windows::WorkspaceGroupWindowStyle& style, std::uint16_t font_size,
                                   const std::filesystem::path& config_dir,
                                   const std::function<void(const std::string&)>& warn = {},
                                   const GroupLookup& groups = GroupLookup::system());

}  // namespace wendlow::app
