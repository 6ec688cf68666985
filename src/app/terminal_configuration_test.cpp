#include "app/terminal_configuration.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "files/access_control_list.h"
#include "input/binding_test_support.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace wendlow::app {
namespace {

// Every window carries these terminal colours, whatever its backend.
constexpr std::string_view kFontFourteenWithoutUserFile =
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
    "keybind = shift+insert=paste_from_selection\n"
    "keybind = super+digit_1=unbind\n"
    "keybind = super+digit_2=unbind\n"
    "keybind = super+digit_3=unbind\n"
    "keybind = super+digit_4=unbind\n"
    "keybind = super+digit_5=unbind\n"
    "keybind = super+digit_6=unbind\n"
    "keybind = super+digit_7=unbind\n"
    "keybind = super+digit_8=unbind\n"
    "\n"
    "background = #000000\n"
    "foreground = #d9dde5\n"
    "palette = 0=#252830\n"
    "palette = 1=#e27881\n"
    "palette = 2=#9bc78c\n"
    "palette = 3=#e4c58c\n"
    "palette = 4=#88a9e8\n"
    "palette = 5=#b79bdf\n"
    "palette = 6=#84c7ca\n"
    "palette = 7=#d9dde5\n"
    "palette = 8=#6d7482\n"
    "palette = 9=#ef9199\n"
    "palette = 10=#b2dda2\n"
    "palette = 11=#f1d7a2\n"
    "palette = 12=#a1bef7\n"
    "palette = 13=#cbb1f0\n"
    "palette = 14=#9fdee0\n"
    "palette = 15=#f5f6f8\n"
    "\n"
    "font-size = 14\n";

constexpr std::string_view kLastPaletteLine = "palette = 15=#f5f6f8\n";

// The user's file as its owner writes it, whatever the process's file-creation mask.
void write_user_file(const test_support::TempDir& dir, const std::string& text) {
    std::ofstream(dir.file("vessa.conf"), std::ios::binary) << text;
    std::filesystem::permissions(dir.file("vessa.conf"), std::filesystem::perms(0600));
}

TEST(TerminalConfiguration, WithoutAUserFileEveryWindowKindGivesTheSameText) {
    test_support::TempDir dir;
    for (auto kind : {windows::BackendKind::Shell, windows::BackendKind::Fennet,
                      windows::BackendKind::SshRemoteFennet}) {
        EXPECT_EQ(terminal_configuration(windows::WorkspaceGroupWindowStyle::for_kind(kind), 14, dir.path()),
                  kFontFourteenWithoutUserFile)
            << static_cast<int>(kind);
    }
}

TEST(TerminalConfiguration, UserFileAndFontSizeFollowThePalette) {
    struct Case {
        const char* name;
        std::optional<std::string> user_file;
        std::uint16_t font_size;
        std::string tail;  // everything after the last palette line
    };
    const Case cases[] = {
        {"no file", std::nullopt, 14, "\nfont-size = 14\n"},
        {"one digit", std::nullopt, 8, "\nfont-size = 8\n"},
        {"two digits", std::nullopt, 40, "\nfont-size = 40\n"},
        {"without final line feed", "font-size = 20", 14, "font-size = 20\n\nfont-size = 14\n"},
        {"with final line feed", "font-size = 20\n", 14, "font-size = 20\n\n\nfont-size = 14\n"},
        {"empty", "", 14, "\n\nfont-size = 14\n"},
        {"not UTF-8", "font-family = caf\xe9\n", 14, "\nfont-size = 14\n"},
        {"UTF-8 kept unchanged", "# caf\xc3\xa9\r\ntheme = x", 12, "# caf\xc3\xa9\r\ntheme = x\n\nfont-size = 12\n"},
    };
    const auto style = windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Shell);
    for (const Case& c : cases) {
        test_support::TempDir dir;
        if (c.user_file) write_user_file(dir, *c.user_file);
        const std::string text = terminal_configuration(style, c.font_size, dir.path());
        const auto at = text.find(kLastPaletteLine);
        ASSERT_NE(at, std::string::npos) << c.name;
        EXPECT_EQ(text.substr(0, at), kFontFourteenWithoutUserFile.substr(0, at)) << c.name;
        EXPECT_EQ(text.substr(at + kLastPaletteLine.size()), c.tail) << c.name;
    }
}

TEST(TerminalConfiguration, AUserFileThatIsADirectoryIsLeftOut) {
    test_support::TempDir dir;
    std::filesystem::create_directory(dir.path() / "vessa.conf");
    EXPECT_EQ(terminal_configuration(windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Fennet), 14,
                                     dir.path()),
              kFontFourteenWithoutUserFile);
}

// The library's configuration read from the text a Shell window writes with `user_file` as the user's
// vessa.conf and the window's font size, without a diagnostic.
std::optional<vessa::Config> load_with_user_file(const std::optional<std::string>& user_file,
                                                 std::uint16_t font_size = 14) {
    test_support::TempDir dir;
    if (user_file) write_user_file(dir, *user_file);
    const std::string path = dir.file("generated");
    std::ofstream(path, std::ios::binary) << terminal_configuration(
        windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Shell), font_size, dir.path());
    auto config = vessa::Config::initDefault();
    if (!config || config->loadFile(path) != vessa::Error::None) return std::nullopt;
    EXPECT_TRUE(config->_diagnostics.empty()) << config->_diagnostics.size() << " diagnostics";
    return std::move(*config);
}

// The action the configuration's bindings find for `event`, as binding text.
std::optional<std::string> bound_action(const vessa::Config& config, const vessa::KeyEvent& event) {
    const auto* entry = config.keybind.root.lookupKeyEvent(event);
    if (entry == nullptr) return std::nullopt;
    return vessa::test_support::actionText(std::get<vessa::BindingLeaf>(entry->value).action);
}

TEST(TerminalConfiguration, TheLibraryReadsTheTextWithoutADiagnosticAndTheLastFontSizeWins) {
    const auto config = load_with_user_file("font-size = 20\npalette = 1=#010203\n", 17);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->font_size, 17.0f);
}

// The Linux copy and paste of the base reach the library as bindings, with selections going to the
// primary selection only; a user's own lines for the chords replace them on every layout.
TEST(TerminalConfiguration, TheBaseCopiesOnSelectAndBindsTheLinuxClipboardKeys) {
    // Keys as X11 reports them: a Ctrl chord carries no printable text, Ctrl+Shift the letter Shift made. A
    // letter of a layout without Latin letters comes as the key of the US letter it stands for (С on the US C
    // key); a Latin layout's own letter (Ü) as an unidentified key, bound to nothing; Dvorak's J on the US C
    // key as the J key.
    struct Key {
        vessa::PhysicalKey key;
        std::string_view text;
        std::uint32_t unshifted;
        std::uint16_t mods;
        bool stands_for_us_letter;
        std::optional<std::string_view> base, with_user_lines;  // the action found
    };
    using vessa::Mods;
    using enum vessa::PhysicalKey;
    constexpr std::uint16_t kCtrlShift = Mods::kCtrl | Mods::kShift;
    constexpr std::string_view kCopy = "copy_to_clipboard:mixed", kPaste = "paste_from_clipboard";
    const Key keys[] = {
        {key_c, "", 'c', kCtrlShift, false, kCopy, std::nullopt},
        {key_v, "", 'v', kCtrlShift, false, kPaste, "text:HELLO"},
        {insert, "", 0, Mods::kShift, false, "paste_from_selection", "paste_from_selection"},
        {key_c, "", 'c', Mods::kSuper, false, kCopy, kCopy},
        {key_v, "", 'v', Mods::kSuper, false, kPaste, kPaste},
        {key_c, "\xd0\xa1", 0x441, kCtrlShift, true, kCopy, std::nullopt},
        {key_v, "\xd0\x9c", 0x43c, kCtrlShift, true, kPaste, "text:HELLO"},
        {unidentified, "\xc3\x9c", 0xfc, kCtrlShift, false, std::nullopt, std::nullopt},
        {key_j, "J", 'j', kCtrlShift, false, std::nullopt, std::nullopt},
    };
    for (const bool user_lines : {false, true}) {
        SCOPED_TRACE(user_lines ? "with the user's lines" : "base");
        const auto config =
            load_with_user_file(user_lines ? "keybind = ctrl+shift+c=unbind\nkeybind = ctrl+shift+v=text:HELLO\n"
                                           : std::optional<std::string>());
        ASSERT_TRUE(config.has_value());
        EXPECT_EQ(config->copy_on_select, vessa::config::CopyOnSelect::true_);
        for (const Key& key : keys) {
            vessa::KeyEvent event;
            event.key = key.key;
            event.text = key.text;
            event.unshiftedCodepoint = key.unshifted;
            event.mods = Mods{key.mods};
            event.standsForUsLetter = key.stands_for_us_letter;
            EXPECT_EQ(bound_action(*config, event), user_lines ? key.with_user_lines : key.base)
                << vessa::physicalKeyName(key.key) << " " << key.text << " mods " << key.mods;
        }
    }
}

// Super on what a layout types in a digit key's place (é on the French 2 key, è on its 7 key) is bound to
// nothing in the base, so it reaches the program, and a user's line for the character holds. On a US
// keyboard the window takes Super and a digit before the terminal sees it.
TEST(TerminalConfiguration, TheBaseLeavesSuperOnTheDigitKeysPlacesToTheUsersLines) {
    using enum vessa::PhysicalKey;
    const auto base = load_with_user_file(std::nullopt);
    const auto with_lines = load_with_user_file("keybind = super+\xc3\xa9=text:SE\n");
    ASSERT_TRUE(base.has_value());
    ASSERT_TRUE(with_lines.has_value());
    for (const vessa::PhysicalKey place : {digit_1, digit_2, digit_3, digit_4, digit_5, digit_6, digit_7, digit_8,
                                           digit_9, digit_0}) {
        SCOPED_TRACE(vessa::physicalKeyName(place));
        vessa::KeyEvent event;
        event.key = unidentified;
        event.place = place;
        event.text = "\xc3\xa9";
        event.unshiftedCodepoint = 0xe9;
        event.mods = vessa::Mods{vessa::Mods::kSuper};
        EXPECT_EQ(bound_action(*base, event), std::nullopt);
        EXPECT_EQ(bound_action(*with_lines, event), "text:SE");
    }
}

CheckedFile status_of(uid_t owner, mode_t mode, gid_t group, std::optional<std::string> access_control_list) {
    CheckedFile checked;
    checked.status.st_uid = owner;
    checked.status.st_gid = group;
    checked.status.st_mode = mode;
    checked.access_control_list = std::move(access_control_list);
    return checked;
}

// An account database where group 1000 holds user 1000 alone, group 100 holds 1000 and 1001, group 1002
// lists 1003 besides 1000, and the members of group 1004 cannot be read; `primary` is user 1000's primary
// group.
constexpr uid_t kUser = 1000;
constexpr gid_t kPrivateGroup = 1000;
constexpr gid_t kSharedGroup = 100;
constexpr gid_t kListedGroup = 1002;
constexpr gid_t kUnreadableGroup = 1004;

GroupLookup lookup(gid_t primary) {
    return {[primary](uid_t user) { return user == kUser ? std::optional<gid_t>(primary) : std::nullopt; },
            [](gid_t group) -> std::optional<std::vector<uid_t>> {
                switch (group) {
                    case kPrivateGroup: return std::vector<uid_t>{kUser};
                    case kSharedGroup: return std::vector<uid_t>{kUser, 1001};
                    case kListedGroup: return std::vector<uid_t>{1003, kUser};
                    case kUnreadableGroup: return std::nullopt;
                    default: return std::vector<uid_t>{};
                }
            }};
}

// An access control list's attribute as the kernel stores it, from its entries.
std::string acl(const std::vector<files::AclEntry>& entries) {
    std::string bytes("\x02\x00\x00\x00", 4);
    for (const files::AclEntry& entry : entries) {
        const std::uint32_t fields[] = {static_cast<std::uint16_t>(entry.tag), entry.permissions, entry.id};
        const int sizes[] = {2, 2, 4};
        for (int field = 0; field < 3; ++field) {
            for (int i = 0; i < sizes[field]; ++i) bytes.push_back(static_cast<char>((fields[field] >> (8 * i)) & 0xff));
        }
    }
    return bytes;
}

// A list as setfacl makes it for "u:<named user>:<rights>" or "g:<named group>:<rights>" on a file whose
// owner may read and write, its group read, and others read, with the mask it computes.
std::string acl_naming(files::AclTag tag, std::uint32_t id, std::uint16_t permissions,
                       std::optional<std::uint16_t> mask = std::nullopt) {
    using files::AclTag;
    constexpr std::uint32_t none = 0xffffffff;
    std::vector<files::AclEntry> entries{{AclTag::UserObject, 6, none}};
    if (tag == AclTag::User) entries.push_back({tag, permissions, id});
    entries.push_back({AclTag::GroupObject, 4, none});
    if (tag == AclTag::Group) entries.push_back({tag, permissions, id});
    entries.push_back({AclTag::Mask, mask.value_or(static_cast<std::uint16_t>(permissions | 4)), none});
    entries.push_back({AclTag::Other, 4, none});
    return acl(entries);
}

// A user file can name the command every terminal runs: only the user may be able to change it. A group
// that holds the user alone, as a private group under the mask 002 does, changes nothing.
TEST(TerminalConfiguration, OnlyAFileAndDirectoryOfTheUserClosedToOthersAreTrusted) {
    struct Case {
        uid_t file_owner;
        mode_t file_mode;
        uid_t directory_owner;
        mode_t directory_mode;
        const char* reason;  // none: trusted
        gid_t group = kSharedGroup;        // of both
        gid_t primary = kPrivateGroup;     // the user's primary group
        std::optional<std::string> file_acl = std::nullopt;
        std::optional<std::string> directory_acl = std::nullopt;
    };
    using files::AclTag;
    const Case cases[] = {
        {kUser, S_IFREG | 0600, kUser, S_IFDIR | 0700, nullptr},
        {kUser, S_IFREG | 0644, kUser, S_IFDIR | 0755, nullptr},
        {kUser, S_IFREG | 0444, kUser, S_IFDIR | 0555, nullptr},
        {0, S_IFREG | 0644, kUser, S_IFDIR | 0755, "it belongs to user 0, not 1000"},
        {kUser, S_IFREG | 0664, kUser, S_IFDIR | 0755, "it is writable by its group (mode 0664)"},
        {kUser, S_IFREG | 0646, kUser, S_IFDIR | 0755, "it is writable by others (mode 0646)"},
        {kUser, S_IFREG | 0644, 1001, S_IFDIR | 0755, "its directory belongs to user 1001, not 1000"},
        {kUser, S_IFREG | 0644, kUser, S_IFDIR | 0775, "its directory is writable by its group (mode 0775)"},
        {kUser, S_IFREG | 0644, kUser, S_IFDIR | 0777, "its directory is writable by others (mode 0777)"},
        {kUser, S_IFREG | 0644, kUser, S_IFDIR | 01777, "its directory is writable by others (mode 1777)"},
        // The user's private group.
        {kUser, S_IFREG | 0664, kUser, S_IFDIR | 0775, nullptr, kPrivateGroup},
        {kUser, S_IFREG | 0620, kUser, S_IFDIR | 02770, nullptr, kPrivateGroup},
        {kUser, S_IFREG | 0666, kUser, S_IFDIR | 0775, "it is writable by others (mode 0666)", kPrivateGroup},
        {kUser, S_IFREG | 0664, kUser, S_IFDIR | 0777, "its directory is writable by others (mode 0777)",
         kPrivateGroup},
        // The user's primary group with another member, by primary group or by listing.
        {kUser, S_IFREG | 0664, kUser, S_IFDIR | 0755, "it is writable by its group (mode 0664)", kSharedGroup,
         kSharedGroup},
        {kUser, S_IFREG | 0644, kUser, S_IFDIR | 0775, "its directory is writable by its group (mode 0775)",
         kListedGroup, kListedGroup},
        // A group of the user alone that is not their primary group.
        {kUser, S_IFREG | 0664, kUser, S_IFDIR | 0755, "it is writable by its group (mode 0664)", kPrivateGroup,
         kSharedGroup},
        // The user's primary group when the group database cannot say who else is in it.
        {kUser, S_IFREG | 0664, kUser, S_IFDIR | 0755, "it is writable by its group, which cannot be looked up (mode 0664)",
         kUnreadableGroup, kUnreadableGroup},
        {kUser, S_IFREG | 0644, kUser, S_IFDIR | 0775,
         "its directory is writable by its group, which cannot be looked up (mode 0775)", kUnreadableGroup,
         kUnreadableGroup},
        // A group whose members cannot be read that is not the user's primary group is shared as any other.
        {kUser, S_IFREG | 0664, kUser, S_IFDIR | 0755, "it is writable by its group (mode 0664)", kUnreadableGroup},
        // An access control list: the mode's group bits are its mask, and named users and groups write as far
        // as the mask lets them.
        {kUser, S_IFREG | 0664, kUser, S_IFDIR | 0755, "it is writable through its access control list (user 1001)",
         kPrivateGroup, kPrivateGroup, acl_naming(AclTag::User, 1001, 6)},
        {kUser, S_IFREG | 0664, kUser, S_IFDIR | 0775,
         "its directory is writable through its access control list (user 1001)", kPrivateGroup, kPrivateGroup,
         std::nullopt, acl_naming(AclTag::User, 1001, 7)},
        {kUser, S_IFREG | 0664, kUser, S_IFDIR | 0755, "it is writable through its access control list (group 100)",
         kPrivateGroup, kPrivateGroup, acl_naming(AclTag::Group, kSharedGroup, 6)},
        {kUser, S_IFREG | 0664, kUser, S_IFDIR | 0755,
         "it is writable through its access control list (group 1004, which cannot be looked up)", kPrivateGroup,
         kUnreadableGroup, acl_naming(AclTag::Group, kUnreadableGroup, 6)},
        {kUser, S_IFREG | 0644, kUser, S_IFDIR | 0755, nullptr, kPrivateGroup, kPrivateGroup,
         acl_naming(AclTag::User, 1001, 4)},
        {kUser, S_IFREG | 0644, kUser, S_IFDIR | 0755, nullptr, kPrivateGroup, kPrivateGroup,
         acl_naming(AclTag::User, 1001, 6, 4)},
        {kUser, S_IFREG | 0664, kUser, S_IFDIR | 0755, nullptr, kPrivateGroup, kPrivateGroup,
         acl_naming(AclTag::User, kUser, 6)},
        {kUser, S_IFREG | 0664, kUser, S_IFDIR | 0755, nullptr, kPrivateGroup, kPrivateGroup,
         acl_naming(AclTag::Group, kPrivateGroup, 6)},
        // The owning group reads only, whatever the mask in the mode's group bits lets through.
        {kUser, S_IFREG | 0664, kUser, S_IFDIR | 0755, nullptr, kSharedGroup, kPrivateGroup,
         acl_naming(AclTag::User, kUser, 6)},
        {kUser, S_IFREG | 0664, kUser, S_IFDIR | 0755, "it is writable by its group (mode 0664)", kSharedGroup,
         kPrivateGroup,
         acl({{AclTag::UserObject, 6, 0}, {AclTag::GroupObject, 6, 0}, {AclTag::Mask, 6, 0}, {AclTag::Other, 4, 0}})},
        // A list that is not the kernel's form, or that could not be read.
        {kUser, S_IFREG | 0644, kUser, S_IFDIR | 0755,
         "it is possibly writable through its access control list, which cannot be read", kPrivateGroup,
         kPrivateGroup, acl_naming(AclTag::User, 1001, 6).substr(0, 20)},
        {kUser, S_IFREG | 0644, kUser, S_IFDIR | 0755,
         "its directory is possibly writable through its access control list, which cannot be read", kPrivateGroup,
         kPrivateGroup, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto reason = untrusted_configuration(
            status_of(c.file_owner, c.file_mode, c.group, c.file_acl),
            status_of(c.directory_owner, c.directory_mode, c.group, c.directory_acl), kUser, lookup(c.primary));
        if (c.reason == nullptr) {
            EXPECT_EQ(reason, std::nullopt) << std::oct << c.file_mode << " " << c.directory_mode << std::dec
                                            << " group " << c.group;
        } else {
            EXPECT_EQ(reason, std::optional<std::string>(c.reason)) << " group " << c.group;
        }
    }
}

// The system's database knows the user's own primary group, and the user in it.
TEST(TerminalConfiguration, TheSystemLookupFindsTheUserInTheirPrimaryGroup) {
    const GroupLookup groups = GroupLookup::system();
    const auto primary = groups.primary_group(::geteuid());
    ASSERT_TRUE(primary.has_value());
    const auto members = groups.members(*primary);
    ASSERT_TRUE(members.has_value());
    EXPECT_NE(std::find(members->begin(), members->end(), ::geteuid()), members->end());
    EXPECT_FALSE(groups.primary_group(static_cast<uid_t>(-2)).has_value());
}

// A group database that cannot be read could have listed anyone in the user's group: the group counts as
// shared, and a file it may write is left out with the reason. A database that does not know the user's
// primary group, which the password database names, has failed as surely: getgrgid_r answers "not found"
// when its service is unavailable or its file unreadable.
TEST(TerminalConfiguration, AGroupDatabaseThatFailsMakesTheGroupShared) {
    const struct {
        const char* name;
        GroupLookup::GroupReader read_group;
    } readers[] = {
        {"an error", [](gid_t, struct group*, char*, std::size_t, struct group** found) {
             *found = nullptr;
             return EIO;
         }},
        {"not found", [](gid_t, struct group*, char*, std::size_t, struct group** found) {
             *found = nullptr;
             return 0;
         }},
    };
    const uid_t user = ::geteuid();
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.name);
        const GroupLookup groups = GroupLookup::system(reader.read_group);
        const auto primary = groups.primary_group(user);
        ASSERT_TRUE(primary.has_value());
        EXPECT_EQ(groups.members(*primary), std::nullopt);
        EXPECT_FALSE(is_private_group(*primary, user, groups));

        test_support::TempDir dir;
        const std::filesystem::path config = dir.path() / "wendlow";
        std::filesystem::create_directory(config);
        std::filesystem::permissions(config, std::filesystem::perms(0700));
        std::ofstream(config / "vessa.conf") << "cursor-style = bar";
        ASSERT_EQ(::chown((config / "vessa.conf").c_str(), user, *primary), 0);
        std::filesystem::permissions(config / "vessa.conf", std::filesystem::perms(0660));
        std::vector<std::string> warnings;
        const std::string text = terminal_configuration(
            windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Shell), 14, config,
            [&](const std::string& line) { warnings.push_back(line); }, groups);
        EXPECT_EQ(text, kFontFourteenWithoutUserFile);
        EXPECT_EQ(warnings, std::vector<std::string>{"ignoring " + (config / "vessa.conf").string() +
                                                     ": it is writable by its group, which cannot be looked up "
                                                     "(mode 0660)"});
        // Where the database can be read and the group holds the user alone, the same file is used.
        if (is_private_group(*primary, user, GroupLookup::system())) {
            warnings.clear();
            EXPECT_NE(terminal_configuration(windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Shell),
                                             14, config, [&](const std::string& line) { warnings.push_back(line); }),
                      kFontFourteenWithoutUserFile);
            EXPECT_TRUE(warnings.empty());
        }
    }
}

// What lies at the name decides: the user's own closed file is used; a file or directory others may
// write, anything but a regular file, and an overlong file are left out with one line saying why.
TEST(TerminalConfiguration, RefusedUserFilesAreLeftOutWithOneLine) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& directory)> make;
        std::optional<std::string> warning;  // after "ignoring <path>: "
        bool used;
        std::optional<GroupLookup> groups = std::nullopt;  // by default the files' group is shared
    };
    const auto regular = [](mode_t file_mode, mode_t directory_mode) {
        return [=](const std::filesystem::path& directory) {
            std::ofstream(directory / "vessa.conf") << "cursor-style = bar";
            std::filesystem::permissions(directory / "vessa.conf", std::filesystem::perms(file_mode));
            std::filesystem::permissions(directory, std::filesystem::perms(directory_mode));
        };
    };
    const auto sized = [](std::size_t size) {
        return [=](const std::filesystem::path& directory) {
            std::ofstream(directory / "vessa.conf") << std::string(size, '#');
            std::filesystem::permissions(directory / "vessa.conf", std::filesystem::perms(0600));
        };
    };
    // The group the test's files get, as the user's private group or as one shared with another user.
    const uid_t user = ::geteuid();
    const gid_t group = ::getegid();
    const GroupLookup private_group{[group](uid_t) { return std::optional<gid_t>(group); },
                                    [user](gid_t) { return std::vector<uid_t>{user}; }};
    const GroupLookup shared_group{[group](uid_t) { return std::optional<gid_t>(group); },
                                   [user](gid_t) { return std::vector<uid_t>{user, user + 1}; }};
    const Case cases[] = {
        {"closed", regular(0600, 0700), std::nullopt, true},
        {"readable by all", regular(0644, 0755), std::nullopt, true},
        {"file writable by the group", regular(0620, 0700), "it is writable by its group (mode 0620)", false},
        {"file writable by all", regular(0666, 0700), "it is writable by others (mode 0666)", false},
        {"directory writable by all", regular(0600, 0777), "its directory is writable by others (mode 0777)", false},
        {"the user's private group, under the mask 002", regular(0664, 0775), std::nullopt, true, private_group},
        {"directory writable by a shared group", regular(0644, 0775),
         "its directory is writable by its group (mode 0775)", false},
        {"directory", [](const std::filesystem::path& directory) { std::filesystem::create_directory(directory / "vessa.conf"); },
         "it is not a regular file", false},
        {"FIFO", [](const std::filesystem::path& directory) { ::mkfifo((directory / "vessa.conf").c_str(), 0600); },
         "it is not a regular file", false},
        {"at the limit", sized(kUserConfigurationLimit), std::nullopt, true},
        {"past the limit", sized(kUserConfigurationLimit + 1), "it is longer than 1000000 bytes", false},
        {"missing", [](const std::filesystem::path&) {}, std::nullopt, false},
    };
    const auto style = windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Shell);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const std::filesystem::path config = dir.path() / "wendlow";
        std::filesystem::create_directory(config);
        std::filesystem::permissions(config, std::filesystem::perms(0700));
        c.make(config);
        std::vector<std::string> warnings;
        // A reader that waited for a FIFO's writer would never return: give it one after a while.
        auto generated = std::async(std::launch::async, [&] {
            const auto warn = [&](const std::string& line) { warnings.push_back(line); };
            return terminal_configuration(style, 14, config, warn, c.groups.value_or(shared_group));
        });
        if (generated.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
            ADD_FAILURE() << "reading the user file blocked";
            const int writer = ::open((config / "vessa.conf").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        const std::string text = generated.get();
        std::filesystem::permissions(config, std::filesystem::perms(0700));
        EXPECT_EQ(text.size() > kFontFourteenWithoutUserFile.size(), c.used);
        if (c.warning) {
            EXPECT_EQ(warnings, std::vector<std::string>{"ignoring " + (config / "vessa.conf").string() + ": " + *c.warning});
        } else {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        }
    }
}

// An access control list that lets another user or group write the file or its directory gets it left out,
// as the user's own does not, on a real file system with lists set by setfacl. The named ids are never
// the test's own user, so a test run as root is checked the same way.
TEST(TerminalConfiguration, AFileOrDirectoryThatItsAccessControlListOpensIsLeftOut) {
    test_support::TempDir probe_dir;
    std::ofstream(probe_dir.file("probe")) << "x";
    const auto probe = test_support::run_child({"/usr/bin/setfacl", "-m", "u:12345:r", probe_dir.file("probe")});
    if (probe.status != 0) GTEST_SKIP() << "no access control lists on this file system: " << probe.err;

    const std::string self = std::to_string(::geteuid());
    struct Case {
        const char* name;
        std::vector<std::string> file_entries;       // for "setfacl -m" on vessa.conf; none: no call
        std::vector<std::string> directory_entries;  // the same for its directory
        std::optional<std::string> warning;           // after "ignoring <path>: "
    };
    const Case cases[] = {
        {"another user may write the file", {"u:12345:rw"}, {},
         "it is writable through its access control list (user 12345)"},
        {"another group may write the file", {"g:4321:rw"}, {},
         "it is writable through its access control list (group 4321)"},
        {"another user may write the directory", {}, {"u:12345:rwx"},
         "its directory is writable through its access control list (user 12345)"},
        {"another group may write the directory", {}, {"g:4321:rwx"},
         "its directory is writable through its access control list (group 4321)"},
        {"another user may only read", {"u:12345:r"}, {"u:12345:rx"}, std::nullopt},
        {"the mask takes write away", {"u:12345:rw,m::r"}, {}, std::nullopt},
        {"the user is named", {"u:" + self + ":rw"}, {}, std::nullopt},
    };
    const auto style = windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Shell);
    const uid_t user = ::geteuid();
    const gid_t group = ::getegid();
    // A group shared with someone else: only the list may make the mask in the group bits harmless.
    const GroupLookup shared_group{[group](uid_t) { return std::optional<gid_t>(group); },
                                   [user](gid_t) { return std::vector<uid_t>{user, user + 1}; }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const std::filesystem::path config = dir.path() / "wendlow";
        std::filesystem::create_directory(config);
        std::filesystem::permissions(config, std::filesystem::perms(0755));
        std::ofstream(config / "vessa.conf") << "cursor-style = bar";
        std::filesystem::permissions(config / "vessa.conf", std::filesystem::perms(0644));
        // setfacl works the mask out from the entries unless they give one.
        const auto set = [](const std::vector<std::string>& entries, const std::filesystem::path& path) {
            for (const std::string& entry : entries) {
                const auto result = test_support::run_child({"/usr/bin/setfacl", "-m", entry, path.string()});
                ASSERT_EQ(result.status, 0) << entry << ": " << result.err;
            }
        };
        set(c.file_entries, config / "vessa.conf");
        set(c.directory_entries, config);
        std::vector<std::string> warnings;
        const std::string text =
            terminal_configuration(style, 14, config, [&](const std::string& line) { warnings.push_back(line); },
                                   shared_group);
        EXPECT_EQ(text != kFontFourteenWithoutUserFile, !c.warning.has_value());
        if (c.warning) {
            EXPECT_EQ(warnings, std::vector<std::string>{"ignoring " + (config / "vessa.conf").string() + ": " + *c.warning});
        } else {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        }
    }
}

}  // namespace
}  // namespace wendlow::app
