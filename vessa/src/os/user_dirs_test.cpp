/*
 * Table-driven tests of the user directory helpers, each fed a made-up environment map or entry
 * list, so that only the unset-HOME case of HomeDir reads the real user database. The cases cover
 * which source wins when several are present, how empty values are treated, the length limits, and
 * the resources check against a temporary directory tree.
 */
#include "os/user_dirs.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

namespace vessa {
namespace {

using PathResult = std::expected<std::string, Error>;

std::string databaseHome() {
    // Reads the same user database entry that homeDir falls back to, giving "" when there is none.
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

TEST(UserDirs, EnvironmentMapSplitsAtTheFirstEquals) {
    char a[] = "A=1=2";
    char b[] = "EMPTY=";
    char c[] = "NOEQUALS";
    char d[] = "A=second";
    char* entries[] = {a, b, c, d, nullptr};
    const auto map = environmentMap(entries);
    // The first A wins over "A=second", NOEQUALS is dropped and "EMPTY=" keeps an empty value.
    EXPECT_EQ(map, (ProcessEnvironment{{"A", "1=2"}, {"EMPTY", ""}}));
}

TEST(UserDirs, HomeDir) {
    struct Case {
        ProcessEnvironment environment;
        std::expected<std::string, Error> expected;
    };
    const Case cases[] = {
        {{{"HOME", "/home/someone"}}, "/home/someone"},
        {{{"HOME", ""}}, ""},  // set but empty is still the answer
        {{}, databaseHome()},
        {{{"HOME", std::string(1025, 'h')}}, std::unexpected(Error::BufferTooSmall)},
    };
    for (const auto& c : cases) EXPECT_EQ(homeDir(c.environment), c.expected);
}

TEST(UserDirs, XdgDirAndConfigFiles) {
    struct Case {
        ProcessEnvironment environment;
        XdgOptions options;
        std::expected<std::string, Error> expected;
    };
    const Case cases[] = {
        {{{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/h"}}, {.subdir = "vessa/config"}, "/xdg/vessa/config"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, {.subdir = "vessa/config"}, "/h/.config/vessa/config"},
        {{{"HOME", "/h"}}, {}, "/h/.config"},
        {{{"XDG_CONFIG_HOME", "/xdg"}}, {.subdir = "s", .home = "/other"}, "/other/.config/s"},
        {{{"HOME", ""}}, {.subdir = "s"}, std::unexpected(Error::NoHomeDir)},
    };
    for (const auto& c : cases) EXPECT_EQ(xdgDir(c.environment, c.options), c.expected);

    const ProcessEnvironment environment{{"HOME", "/h"}};
    EXPECT_EQ(xdgLegacyConfigFile(environment), "/h/.config/vessa/config");
    EXPECT_EQ(xdgConfigFile(environment), "/h/.config/vessa/config.vessa");
}

TEST(UserDirs, AppSupportDir) {
    struct Case {
        ProcessEnvironment environment;
        std::string_view subPath;
        std::expected<std::string, Error> expected;
    };
    const Case cases[] = {
        {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/h"}}, "state", "/data/com.wendlow.vessa/state"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "", "/h/.local/share/com.wendlow.vessa"},
        {{{"HOME", ""}}, "x", std::unexpected(Error::NoHomeDir)},
    };
    for (const auto& c : cases) EXPECT_EQ(appSupportDir(c.environment, c.subPath), c.expected);
}

TEST(UserDirs, TmpDir) {
    struct Case {
        std::vector<std::string> entries;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "/tmp"},
        {{"TMPDIR=/var/tmp/"}, "/var/tmp"},
        {{"TMPDIR=/var/tmp///"}, "/var/tmp"},
        {{"TMP=/scratch"}, "/scratch"},
        {{"TMP=/scratch", "TMPDIR=/first"}, "/first"},
        {{"TMPDIR=/first", "TMPDIR=/second"}, "/first"},
        {{"TMPDIRX=/no", "XTMP=/no"}, "/tmp"},
        {{"TMPDIR=", "TMP=/fallback"}, "/fallback"},
        {{"TMPDIR=/"}, "/"},
    };
    for (const auto& c : cases) {
        // entry.data() must yield char* for the list, which needs non-const copies of the strings.
        std::vector<std::string> storage = c.entries;
        std::vector<char*> entries;
        for (auto& entry : storage) entries.push_back(entry.data());
        entries.push_back(nullptr);
        EXPECT_EQ(tmpDir(entries.data()), c.expected);
    }
}

TEST(UserDirs, ResourcesDirNeedsTheTerminfoEntry) {
    char pattern[] = "/tmp/vessa-resources-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path base = pattern;
    std::filesystem::create_directories(base / "share/terminfo/78");
    std::ofstream(base / "share/terminfo/78/xterm-vessa") << "entry";
    // This tree has the terminfo directory but not the file, so the access check fails with
    // FileNotFound.
    std::filesystem::create_directories(base / "Contents/Resources/terminfo/78");

    EXPECT_EQ(resourcesDirHasTerminfo(base.string(), "share"), (base / "share").string());
    EXPECT_EQ(resourcesDirHasTerminfo(base.string(), "Contents/Resources"),
              PathResult(std::unexpected(Error::FileNotFound)));
    // 1000 bytes plus "/share" plus "/terminfo/78/xterm-vessa" comes to 1030 bytes, over the
    // limit.
    EXPECT_EQ(resourcesDirHasTerminfo(std::string(1000, 'a'), "share"),
              PathResult(std::unexpected(Error::NoSpaceLeft)));
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace vessa
