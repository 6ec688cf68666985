/*
 * Checks the precedence of `config_dir` using explicit values instead of the process environment:
 * `XDG_CONFIG_HOME` first, then the home directory, then a path relative to the working directory.
 */
#include "settings/config_dir.h"

#include <gtest/gtest.h>

namespace wendlow::settings {
namespace {

struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
};

TEST(ConfigDir, FollowsXdgThenHomeThenWorkingDirectory) {
    const Case cases[] = {
        {"/x/conf", "/home/u", "/x/conf/wendlow"},
        {std::nullopt, "/home/u", "/home/u/.config/wendlow"},
        {"", "/home/u", "/home/u/.config/wendlow"},  // empty counts as unset
        {std::nullopt, std::nullopt, "./.config/wendlow"},
    };
    for (const auto& c : cases) {
        // Compares as `std::filesystem::path` values, not as raw strings.
        EXPECT_EQ(config_dir(c.xdg, c.home), std::filesystem::path(c.expected));
    }
}

}  // namespace
}  // namespace wendlow::settings
