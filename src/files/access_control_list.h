#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A file's POSIX access control list as the kernel keeps it in the "system.posix_acl_access" attribute:
// where the mode's group bits are only the mask, and named users and groups may hold rights of their own.
namespace wendlow::files {

enum class AclTag : std::uint16_t {
    UserObject = 0x01,   // the owner
    User = 0x02,         // a named user
    GroupObject = 0x04,  // the owning group
    Group = 0x08,        // a named group
    Mask = 0x10,         // the most any entry but the owner's and others' grants
    Other = 0x20,
};

inline constexpr std::uint16_t kAclRead = 4;
inline constexpr std::uint16_t kAclWrite = 2;
inline constexpr std::uint16_t kAclExecute = 1;

struct AclEntry {
    AclTag tag;
    std::uint16_t permissions;  // kAclRead | kAclWrite | kAclExecute
    std::uint32_t id;           // the user or group of a named entry
    bool operator==(const AclEntry&) const = default;
};

struct AccessControlList {
    std::vector<AclEntry> entries;

    // The entries through which someone besides the owner and "others" may write: named users, named
    // groups and the owning group, each with its rights limited by the mask.
    std::vector<AclEntry> writers() const;
};

// The attribute's binary form: a little-endian version 2 in four bytes, then eight-byte entries of tag
// (two bytes), permissions (two bytes) and id (four bytes). None for anything else: another version, a
// partial entry, an unknown tag or permission bit, an owner, owning group or "others" entry missing or
// repeated, more than one mask, or named entries without one.
std::optional<AccessControlList> parse_access_control_list(std::string_view bytes);

// The attribute's bytes for an open file, or for a path (its last link followed); none when the file has
// no extended ACL or its file system keeps none. Errors are errno values.
std::expected<std::optional<std::string>, int> read_access_control_list(int fd);
std::expected<std::optional<std::string>, int> read_access_control_list(const std::filesystem::path& path);

}  // namespace wendlow::files
