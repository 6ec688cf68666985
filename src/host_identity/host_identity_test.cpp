/*
 * Checks clean_hostname against a table of inputs and expected results, covering trimming,
 * single-suffix removal, control characters and the 256-byte limit. It also checks that host_name
 * takes the first source that survives cleaning and otherwise falls back. The final assertion runs
 * against the real system sources.
 */
#include "host_identity/host_identity.h"

#include <gtest/gtest.h>

namespace wendlow::host_identity {
namespace {

struct CleanCase {
    std::string input;
    std::optional<std::string> expected;
};

TEST(CleanHostname, Table) {
    // Worked cases: "studio.local .local" is trimmed, loses one ".local", and is trimmed again to
    // "studio.local". U+3000 and U+00A0 count as white space. U+0085 is refused as a C1 control.
    const CleanCase cases[] = {
        {"studio", "studio"},
        {"studio.local", "studio"},
        {"  studio.local \n", "studio"},
        {"studio.local .local", "studio.local"},
        {"studio.local.local", "studio.local"},
        {"studio.LOCAL", "studio.LOCAL"},
        {".local", std::nullopt},
        {" \t ", std::nullopt},
        {"", std::nullopt},
        {"\u3000studio\u00a0", "studio"},
        {"stu\tdio", std::nullopt},
        {"stu\u0085dio", std::nullopt},
        {"stu\x7f" "dio", std::nullopt},
        {"caf\u00e9", "caf\u00e9"},
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(256, 'a'), std::nullopt},
        {std::string(255, 'a') + ".local", std::string(255, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_hostname(c.input), c.expected) << "input: " << c.input;
}

TEST(HostName, FirstSourceThatSurvivesCleaningWins) {
    const auto answer = [](std::optional<std::string> value) { return [value] { return value; }; };
    // The first answer ".local" cleans to an empty name and is refused, so the second source wins
    // as "box".
    HostNameSources sources{answer(".local"), answer("  box.local\n"), answer("env-name")};
    EXPECT_EQ(host_name(sources), "box");

    sources = {answer(std::nullopt), answer(std::nullopt), answer("env-name")};
    EXPECT_EQ(host_name(sources), "env-name");

    // The control character refuses the only answer, and the two empty answers leave the fallback.
    sources = {answer("bad\x01"), answer(std::nullopt), answer(std::nullopt)};
    EXPECT_EQ(host_name(sources), "unknown-host");

    // This cannot be empty: every accepted name is non-empty, and so is the fallback.
    EXPECT_FALSE(host_name().empty());
}

}  // namespace
}  // namespace wendlow::host_identity
