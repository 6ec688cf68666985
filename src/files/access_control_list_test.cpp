/*
 * Tests the ACL parser, writers and the descriptor reader. attribute builds bytes by hand in the
 * kernel's layout, so valid and broken forms can be fed to the parser. A sweep of prefixes and
 * random bytes checks that nothing partial or malformed parses. A case table checks writers
 * against the mask, and a last test writes an ACL with setfacl and reads it back, skipping where
 * setfacl fails.
 */
#include "files/access_control_list.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "files/descriptor.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace wendlow::files {
namespace {

// The attribute's bytes for a version and entries, written out by hand.
std::string attribute(std::uint32_t version, const std::vector<AclEntry>& entries) {
    std::string bytes;
    // Appends value's low size bytes lowest first, the little-endian order the parser reads.
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    put(version, 4);
    for (const AclEntry& entry : entries) {
        put(static_cast<std::uint16_t>(entry.tag), 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

// Fills the id of entries that name no user or group in these tests.
constexpr std::uint32_t kNoId = 0xffffffff;
// Base entries: the owner with read and write (6), the owning group and others with read (4).
const AclEntry kOwner{AclTag::UserObject, 6, kNoId};
const AclEntry kOwningGroup{AclTag::GroupObject, 4, kNoId};
const AclEntry kOthers{AclTag::Other, 4, kNoId};

// The parser accepts entries in any order, so the reversed list parses. A header alone fails
// because it has no owner entry. A big-endian version reads as another number and fails.
TEST(AccessControlList, OnlyTheKernelsFormParses) {
    const AclEntry named_user{AclTag::User, 6, 1234};
    const AclEntry mask{AclTag::Mask, 6, kNoId};
    const std::string whole = attribute(2, {kOwner, named_user, kOwningGroup, mask, kOthers});
    struct Case {
        const char* name;
        std::string bytes;
        bool parses;
    };
    const Case cases[] = {
        {"owner, named user, group, mask, others", whole, true},
        {"the three base entries", attribute(2, {kOwner, kOwningGroup, kOthers}), true},
        {"entries in another order", attribute(2, {kOthers, mask, named_user, kOwningGroup, kOwner}), true},
        {"empty", "", false},
        {"a short header", std::string("\x02\x00\x00", 3), false},
        {"no entries", attribute(2, {}), false},
        {"version 1", attribute(1, {kOwner, kOwningGroup, kOthers}), false},
        {"version 2 big-endian", std::string("\x00\x00\x00\x02", 4) + whole.substr(4), false},
        {"a partial entry", whole.substr(0, whole.size() - 1), false},
        {"a byte past the last entry", whole + '\0', false},
        {"an unknown tag", attribute(2, {kOwner, kOwningGroup, kOthers, {static_cast<AclTag>(0x40), 6, 1}}), false},
        {"a permission bit past execute", attribute(2, {kOwner, kOwningGroup, {AclTag::Other, 8, kNoId}}), false},
        {"no owner", attribute(2, {kOwningGroup, kOthers}), false},
        {"two owners", attribute(2, {kOwner, kOwner, kOwningGroup, kOthers}), false},
        {"no owning group", attribute(2, {kOwner, kOthers}), false},
        {"no others", attribute(2, {kOwner, kOwningGroup}), false},
        {"two masks", attribute(2, {kOwner, kOwningGroup, mask, mask, kOthers}), false},
        {"a named user without a mask", attribute(2, {kOwner, named_user, kOwningGroup, kOthers}), false},
        {"a named group without a mask",
         attribute(2, {kOwner, kOwningGroup, {AclTag::Group, 2, 50}, kOthers}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_access_control_list(c.bytes).has_value(), c.parses) << c.name;
    }
    const auto parsed = parse_access_control_list(whole);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->entries, (std::vector<AclEntry>{kOwner, named_user, kOwningGroup, mask, kOthers}));
}

// Every prefix of a valid attribute and random bytes give a list or nothing, never a fault.
TEST(AccessControlList, AnyBytesGiveAListOrNothing) {
    // Only the full length parses: a shorter prefix either ends inside an entry or lacks a
    // required entry, such as others, the last one.
    const std::string whole = attribute(2, {kOwner, {AclTag::User, 7, 1}, kOwningGroup, {AclTag::Mask, 7, kNoId}, kOthers});
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        const auto parsed = parse_access_control_list(whole.substr(0, size));
        EXPECT_EQ(parsed.has_value(), size == whole.size()) << size;
    }
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = whole;
        // Resizing below 64 bytes either cuts the valid form or pads it with zero bytes, and about
        // a quarter of the bytes are then randomized. Whatever parses must hold one entry per
        // eight bytes after the header.
        bytes.resize(random() % 64);
        for (char& byte : bytes) {
            if (random() % 4 == 0) byte = static_cast<char>(random());
        }
        if (const auto parsed = parse_access_control_list(bytes)) {
            EXPECT_EQ(parsed->entries.size(), (bytes.size() - 4) / 8);
        }
    }
}

// Write counts only as far as the mask lets it, for named entries and the owning group alike; the owner and
// "others" are what the mode says.
TEST(AccessControlList, WritersAreTheEntriesTheMaskLetsWrite) {
    // "base entries only" has no mask, so the owning group's 6 makes it a writer, while the owner
    // and others, at 6 as well, are never listed. A mask of 5, read and execute, clears write from
    // the named user, the owning group and the named group alike.
    struct Case {
        const char* name;
        std::vector<AclEntry> entries;
        std::vector<AclEntry> writers;
    };
    const Case cases[] = {
        {"base entries only", {{AclTag::UserObject, 6, kNoId}, {AclTag::GroupObject, 6, kNoId}, {AclTag::Other, 6, kNoId}},
         {{AclTag::GroupObject, 6, kNoId}}},
        {"a named user with write",
         {kOwner, {AclTag::User, 6, 1001}, kOwningGroup, {AclTag::Mask, 6, kNoId}, kOthers},
         {{AclTag::User, 6, 1001}}},
        {"a named group with write",
         {kOwner, kOwningGroup, {AclTag::Group, 7, 100}, {AclTag::Mask, 7, kNoId}, kOthers},
         {{AclTag::Group, 7, 100}}},
        {"the mask takes write away",
         {kOwner, {AclTag::User, 6, 1001}, {AclTag::GroupObject, 6, kNoId}, {AclTag::Group, 7, 100},
          {AclTag::Mask, 5, kNoId}, kOthers},
         {}},
        {"the mask keeps write but the entry has none",
         {kOwner, {AclTag::User, 4, 1001}, kOwningGroup, {AclTag::Mask, 7, kNoId}, kOthers},
         {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AccessControlList{c.entries}.writers(), c.writers) << c.name;
    }
}

// What setfacl writes is what the kernel keeps; the reader finds it and the parser reads the entries back.
TEST(AccessControlList, ReadsWhatSetfaclWrote) {
    // A fresh 0644 file has no ACL attribute, so the reader gives an empty optional rather than an
    // error.
    test_support::TempDir dir;
    const std::string path = dir.file("file");
    std::ofstream(path) << "x";
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    const Descriptor plain(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(plain.is_open());
    const auto none = read_access_control_list(plain.fd());
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, std::nullopt);

    // Adds a named user with read and write and a named group with read. The parser only accepts
    // named entries together with a mask, so a successful parse shows the kernel kept one.
    const auto set = test_support::run_child({"/usr/bin/setfacl", "-m", "u:12345:rw,g:4321:r", path});
    // Stops the test where setfacl fails, rather than failing it.
    if (set.status != 0) GTEST_SKIP() << "no ACLs here: " << set.err;
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const auto bytes = read_access_control_list(file.fd());
    ASSERT_TRUE(bytes) << bytes.error();
    ASSERT_TRUE(bytes->has_value());
    const auto list = parse_access_control_list(**bytes);
    ASSERT_TRUE(list);
    const auto has = [&](AclEntry wanted) {
        return std::find(list->entries.begin(), list->entries.end(), wanted) != list->entries.end();
    };
    EXPECT_TRUE(has({AclTag::User, 6, 12345}));
    EXPECT_TRUE(has({AclTag::Group, 4, 4321}));
    // Only the named user writes: the named group has read only, and the owning group keeps the
    // mode's read.
    EXPECT_EQ(list->writers(), (std::vector<AclEntry>{{AclTag::User, 6, 12345}}));
}

}  // namespace
}  // namespace wendlow::files
