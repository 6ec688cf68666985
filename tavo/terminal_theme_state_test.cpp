#include "tavo/terminal_theme_state.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

#include "support/temp_dir.h"

namespace tavo {
namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t entries(const std::filesystem::path& directory) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator()));
}

TEST(TerminalThemeState, WritesAPrivateUniquelyNamedFileAndRemovesItWithItsOwner) {
    wendlow::test_support::TempDir dir;
    const std::string text = std::string("font-size = 14\n") + std::string(70000, 'x') + '\0' + "tail\n";
    std::string path;
    {
        auto state = TerminalThemeState::create(text, dir.path());
        ASSERT_TRUE(state.has_value()) << state.error();
        path = state->path();
        const std::filesystem::path file(path);
        EXPECT_EQ(file.parent_path(), dir.path());
        EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")))
            << file.filename();
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(contents(path), text);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TerminalThemeState, EachTerminalOwnsOnlyItsOwnFile) {
    wendlow::test_support::TempDir dir;
    auto first = TerminalThemeState::create("a\n", dir.path());
    std::optional<TerminalThemeState> second{TerminalThemeState::create("b\n", dir.path()).value()};
    ASSERT_TRUE(first.has_value());
    ASSERT_NE(first->path(), second->path());
    const std::string second_path = second->path();

    second.reset();
    EXPECT_FALSE(std::filesystem::exists(second_path));
    EXPECT_EQ(contents(first->path()), "a\n");

    // A moved state hands the file on: the moved-from one no longer removes it.
    TerminalThemeState moved = std::move(*first);
    EXPECT_TRUE(first->path().empty());
    EXPECT_EQ(contents(moved.path()), "a\n");
    moved = TerminalThemeState();
    EXPECT_EQ(entries(dir.path()), 0u);
}

TEST(TerminalThemeState, AMissingDirectoryGivesTheSystemTextAndLeavesNothing) {
    wendlow::test_support::TempDir dir;
    auto state = TerminalThemeState::create("a\n", dir.path() / "missing");
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), "No such file or directory");
    EXPECT_EQ(entries(dir.path()), 0u);
}

TEST(TerminalThemeState, TemporaryDirectoryFollowsTmpdirElseTmp) {
    const char* saved = std::getenv("TMPDIR");
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    struct Case {
        std::optional<std::string> tmpdir;
        std::string expected;
    };
    for (const Case& c : {Case{"/var/tmp/x", "/var/tmp/x"}, Case{"", "/tmp"}, Case{std::nullopt, "/tmp"}}) {
        if (c.tmpdir) ::setenv("TMPDIR", c.tmpdir->c_str(), 1);
        else ::unsetenv("TMPDIR");
        EXPECT_EQ(temporary_directory(), c.expected) << c.tmpdir.value_or("(unset)");
    }
    if (before) ::setenv("TMPDIR", before->c_str(), 1);
    else ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace tavo
