#include "app/terminal_configuration.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "files/access_control_list.h"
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
    // By character only: a layout without Latin letters reaches them too, its С on the US C key standing for
    // c, and a user's own line for these chords replaces them.
    "keybind = ctrl+shift+c=copy_to_clipboard\n"
    "keybind = ctrl+shift+v=paste_from_clipboard\n"
    "keybind = shift+insert=paste_from_selection\n"
    // The window selects workspaces with Super and a digit itself. The library's tab bindings of the digit
    // keys' places, which no window serves, would swallow Super on whatever another layout types there (é
    // and è on a French keyboard) before the program or the user's own line for that character saw it.
    "keybind = super+digit_1=unbind\n"
    "keybind = super+digit_2=unbind\n"
    "keybind = super+digit_3=unbind\n"
    "keybind = super+digit_4=unbind\n"
    "keybind = super+digit_5=unbind\n"
    "keybind = super+digit_6=unbind\n"
    "keybind = super+digit_7=unbind\n"
    "keybind = super+digit_8=unbind\n";

constexpr std::size_t kTerminalBackground = 49;
constexpr std::size_t kTerminalForeground = 50;
constexpr std::size_t kPaletteSize = 16;

std::string hex(std::uint32_t rgb) { return fmt::format("{:06x}", rgb & 0xffffffu); }

// Calls a reentrant account-database function with a buffer that grows until the entry fits. Zero when
// found, else the function's error (ENOENT when there is no such entry).
template <typename Entry, typename Read>
int read_entry(Entry& entry, std::vector<char>& buffer, Read read) {
    buffer.resize(4096);
    for (;;) {
        Entry* found = nullptr;
        const int error = read(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0) return error;
        return found == nullptr ? ENOENT : 0;
    }
}

std::optional<gid_t> system_primary_group(uid_t user) {
    passwd account{};
    std::vector<char> buffer;
    if (read_entry(account, buffer, [user](passwd* entry, char* data, std::size_t size, passwd** found) {
            return ::getpwuid_r(user, entry, data, size, found);
        }) != 0) {
        return std::nullopt;
    }
    return account.pw_gid;
}

std::optional<std::vector<uid_t>> system_group_members(gid_t group, GroupLookup::GroupReader read_group) {
    // What a listed name without an account stands for: never the user who asks.
    constexpr uid_t kStranger = static_cast<uid_t>(-1);
    std::vector<uid_t> members;
    std::vector<char> buffer;
    struct group entry {};
    const int found = read_entry(entry, buffer,
                                 [group, read_group](struct group* into, char* data, std::size_t size,
                                                     struct group** result) {
                                     return read_group(group, into, data, size, result);
                                 });
    // A database that fails could have listed anyone. The group is one the password database names as a
    // user's primary group, so a group database that does not know it has failed too: getgrgid_r reports
    // an unavailable service or an unreadable file as "no such group".
    if (found != 0) return std::nullopt;
    std::vector<char> account_buffer;
    for (char** name = entry.gr_mem; name != nullptr && *name != nullptr; ++name) {
        passwd account{};
        const bool known = read_entry(account, account_buffer,
                                      [name](passwd* into, char* data, std::size_t size, passwd** result) {
                                          return ::getpwnam_r(*name, into, data, size, result);
                                      }) == 0;
        members.push_back(known ? account.pw_uid : kStranger);
    }
    // Every account whose primary group it is. Enumerating the password database is cheap where it is
    // local files; a directory service that does not enumerate adds only what it lists. An enumeration
    // that fails before its end may have missed someone.
    std::vector<char> enumeration_buffer;
    ::setpwent();
    passwd account{};
    int next = 0;
    while ((next = read_entry(account, enumeration_buffer,
                              [](passwd* into, char* data, std::size_t size, passwd** result) {
                                  return ::getpwent_r(into, data, size, result);
                              })) == 0) {
        if (account.pw_gid == group) members.push_back(account.pw_uid);
    }
    ::endpwent();
    if (next != ENOENT) return std::nullopt;
    return members;
}

// Who is in a group besides the user, as far as the databases tell.
enum class GroupMembers { user_alone, others, unknown };

// The user alone only in their primary group with nobody else listed; unknown when that group's members
// cannot be looked up, which counts as others.
GroupMembers members_of(gid_t group, uid_t user, const GroupLookup& groups) {
    if (groups.primary_group(user) != group) return GroupMembers::others;
    const auto members = groups.members(group);
    if (!members) return GroupMembers::unknown;
    const bool alone = std::all_of(members->begin(), members->end(), [user](uid_t member) { return member == user; });
    return alone ? GroupMembers::user_alone : GroupMembers::others;
}

// Who besides the user can write the file or directory: "others", its group when that is not the user's
// private group, or a user or group that its access control list names; none when nobody can. With an
// access control list the mode's group bits are only its mask, so the list says what the group may do.
std::optional<std::string> other_writers(const CheckedFile& checked, uid_t user, const GroupLookup& groups) {
    const struct stat& status = checked.status;
    const mode_t mode = status.st_mode & 07777;
    if (mode & S_IWOTH) return fmt::format("writable by others (mode {:04o})", mode);
    const auto owning_group = [&]() -> std::optional<std::string> {
        switch (members_of(status.st_gid, user, groups)) {
            case GroupMembers::user_alone: return std::nullopt;
            case GroupMembers::others: return fmt::format("writable by its group (mode {:04o})", mode);
            case GroupMembers::unknown:
                return fmt::format("writable by its group, which cannot be looked up (mode {:04o})", mode);
        }
        return std::nullopt;
    };
    if (!checked.access_control_list) return (mode & S_IWGRP) ? owning_group() : std::nullopt;
    const auto list = files::parse_access_control_list(*checked.access_control_list);
    if (!list) return std::string("possibly writable through its access control list, which cannot be read");
    for (const files::AclEntry& writer : list->writers()) {
        switch (writer.tag) {
            case files::AclTag::GroupObject:
                if (auto writers = owning_group()) return writers;
                break;
            case files::AclTag::User:
                if (writer.id != user) {
                    return fmt::format("writable through its access control list (user {})", writer.id);
                }
                break;
            case files::AclTag::Group:
                switch (members_of(writer.id, user, groups)) {
                    case GroupMembers::user_alone: break;
                    case GroupMembers::others:
                        return fmt::format("writable through its access control list (group {})", writer.id);
                    case GroupMembers::unknown:
                        return fmt::format(
                            "writable through its access control list (group {}, which cannot be looked up)",
                            writer.id);
                }
                break;
            default: break;
        }
    }
    return std::nullopt;
}

// The access control list's attribute as `CheckedFile` keeps it; an unreadable one as no bytes.
std::optional<std::string> access_control_list_of(const std::expected<std::optional<std::string>, int>& read) {
    if (!read) return std::string();
    return *read;
}

}  // namespace

GroupLookup GroupLookup::system(GroupReader read_group) {
    return {system_primary_group, [read_group](gid_t group) { return system_group_members(group, read_group); }};
}

bool is_private_group(gid_t group, uid_t user, const GroupLookup& groups) {
    return members_of(group, user, groups) == GroupMembers::user_alone;
}

std::optional<std::string> untrusted_configuration(const CheckedFile& file, const CheckedFile& directory,
                                                   uid_t user, const GroupLookup& groups) {
    if (file.status.st_uid != user) return fmt::format("it belongs to user {}, not {}", file.status.st_uid, user);
    if (auto writers = other_writers(file, user, groups)) return fmt::format("it is {}", *writers);
    if (directory.status.st_uid != user) {
        return fmt::format("its directory belongs to user {}, not {}", directory.status.st_uid, user);
    }
    if (auto writers = other_writers(directory, user, groups)) return fmt::format("its directory is {}", *writers);
    return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> read_user_configuration(
    const std::filesystem::path& config_dir, const GroupLookup& groups) {
    const std::filesystem::path path = config_dir / "vessa.conf";
    // Without O_NONBLOCK a FIFO would wait here for a writer, on the thread that draws every window.
    const files::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.is_open()) return std::nullopt;
    CheckedFile file;
    if (::fstat(fd.get(), &file.status) != 0) return std::nullopt;
    if (!S_ISREG(file.status.st_mode)) return std::unexpected(std::string("it is not a regular file"));
    file.access_control_list = access_control_list_of(files::read_access_control_list(fd.get()));
    CheckedFile directory;
    if (::stat(config_dir.c_str(), &directory.status) != 0) return std::nullopt;
    directory.access_control_list = access_control_list_of(files::read_access_control_list(config_dir));
    if (auto reason = untrusted_configuration(file, directory, ::geteuid(), groups)) {
        return std::unexpected(std::move(*reason));
    }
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
                                   const std::function<void(const std::string&)>& warn,
                                   const GroupLookup& groups) {
    std::string text(kBase);
    text += fmt::format("\nbackground = #{}\nforeground = #{}\n", hex(style[kTerminalBackground]),
                        hex(style[kTerminalForeground]));
    for (std::size_t n = 0; n < kPaletteSize; ++n) text += fmt::format("palette = {}=#{}\n", n, hex(style[n]));
    const auto user = read_user_configuration(config_dir, groups);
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
