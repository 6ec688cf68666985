/*
 * Reads a file's access ACL attribute, parses the kernel's binary form into entries, and finds the
 * entries that can still write once the mask is applied. Both readers share read_attribute, which
 * retries with a growing buffer, and return raw bytes. parse_access_control_list checks the
 * layout, each entry and the entry counts before it returns a list, and writers works on any list.
 */
#include "files/access_control_list.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>

namespace wendlow::files {
namespace {

constexpr const char* kAttribute = "system.posix_acl_access";
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kEntrySize = 8;
// The kernel refuses larger attribute values.
constexpr std::size_t kLargestAttribute = 65536;

// Reads size bytes starting at at, last byte first, so the first byte ends lowest: the bytes 02 00
// 00 00 give 2. The caller keeps at+size within bytes, and size stays at most 4 so the result
// fits.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// AclTag has a fixed underlying type, so any 16-bit value may be cast to it. A value outside the
// six cases falls out of the switch and returns false.
bool known_tag(std::uint16_t tag) {
    switch (static_cast<AclTag>(tag)) {
        case AclTag::UserObject:
        case AclTag::User:
        case AclTag::GroupObject:
        case AclTag::Group:
        case AclTag::Mask:
        case AclTag::Other: return true;
    }
    return false;
}

// `get` is getxattr's form for one file: (buffer, size) -> size or -1 with errno.
template <typename Get>
std::expected<std::optional<std::string>, int> read_attribute(Get get) {
    // Starts with room for a header and 32 entries, 260 bytes. On ERANGE it grows fourfold to
    // 1040, 4160, 16640 and 66560, and it returns the error once a buffer of at least 65536 bytes
    // is still too small.
    std::string bytes(kHeaderSize + 32 * kEntrySize, '\0');
    for (;;) {
        const ssize_t size = get(bytes.data(), bytes.size());
        if (size >= 0) {
            // The returned size is the attribute's length, and the unused tail is cut off.
            bytes.resize(static_cast<std::size_t>(size));
            return bytes;
        }
        // No attribute: the mode says everything. No support: the file system keeps no ACLs at all.
        if (errno == ENODATA || errno == ENOTSUP) return std::nullopt;
        if (errno != ERANGE || bytes.size() >= kLargestAttribute) return std::unexpected(errno);
        bytes.resize(bytes.size() * 4);
    }
}

}  // namespace

std::vector<AclEntry> AccessControlList::writers() const {
    // Without a mask entry nothing is taken away, so the owning group's own bits count as they
    // are.
    std::uint16_t mask = kAclRead | kAclWrite | kAclExecute;
    for (const AclEntry& entry : entries) {
        if (entry.tag == AclTag::Mask) mask = entry.permissions;
    }
    std::vector<AclEntry> found;
    // Each entry is a copy, so the result carries the masked permissions and entries stays
    // unchanged. The owner and "others" are skipped.
    for (AclEntry entry : entries) {
        if (entry.tag != AclTag::User && entry.tag != AclTag::Group && entry.tag != AclTag::GroupObject) continue;
        entry.permissions &= mask;
        if (entry.permissions & kAclWrite) found.push_back(entry);
    }
    return found;
}

std::optional<AccessControlList> parse_access_control_list(std::string_view bytes) {
    // Only a header followed by whole entries passes: 3 bytes, or 4 plus 7, fail here.
    if (bytes.size() < kHeaderSize || (bytes.size() - kHeaderSize) % kEntrySize != 0) return std::nullopt;
    if (little_endian(bytes, 0, 4) != kVersion) return std::nullopt;
    AccessControlList list;
    for (std::size_t at = kHeaderSize; at < bytes.size(); at += kEntrySize) {
        const auto tag = static_cast<std::uint16_t>(little_endian(bytes, at, 2));
        const auto permissions = static_cast<std::uint16_t>(little_endian(bytes, at + 2, 2));
        // Only the bits 4, 2 and 1 may be set, so a permission value of 8 fails.
        if (!known_tag(tag) || (permissions & ~(kAclRead | kAclWrite | kAclExecute)) != 0) return std::nullopt;
        list.entries.push_back({static_cast<AclTag>(tag), permissions, little_endian(bytes, at + 4, 4)});
    }
    const auto count = [&](AclTag tag) {
        return std::count_if(list.entries.begin(), list.entries.end(),
                             [tag](const AclEntry& entry) { return entry.tag == tag; });
    };
    if (count(AclTag::UserObject) != 1 || count(AclTag::GroupObject) != 1 || count(AclTag::Other) != 1) {
        return std::nullopt;
    }
    const auto masks = count(AclTag::Mask);
    // A parsed list has zero or one mask, and a mask is required once any named user or group is
    // present.
    if (masks > 1 || (masks == 0 && count(AclTag::User) + count(AclTag::Group) > 0)) return std::nullopt;
    return list;
}

std::expected<std::optional<std::string>, int> read_access_control_list(int fd) {
    return read_attribute(
        [fd](char* buffer, std::size_t size) { return ::fgetxattr(fd, kAttribute, buffer, size); });
}

std::expected<std::optional<std::string>, int> read_access_control_list(const std::filesystem::path& path) {
    return read_attribute(
        [&path](char* buffer, std::size_t size) { return ::getxattr(path.c_str(), kAttribute, buffer, size); });
}

}  // namespace wendlow::files
