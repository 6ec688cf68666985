/*
 * Checks that the built-in link pattern compiles with the project's Regex wrapper and finds the
 * expected spans. It also checks that defaultLinkRule fills its fields with the pinned values.
 */
#include "config/link_rule.h"

#include <gtest/gtest.h>

#include "os/regex.h"

namespace vessa {
namespace {

// The built-in rule has to compile and find what users click on: URLs and file paths.
TEST(LinkRule, DefaultRegexCompilesAndMatchesUrlsAndPaths) {
    // Pins the pattern's length, so any edit to the pattern must also touch this test.
    EXPECT_EQ(kDefaultLinkRegex.size(), 675u);
    struct Case {
        std::string_view text;
        std::string_view match;
    };
    // Trailing ',' and '.' must stay outside the match.
    const Case cases[] = {
        {"see https://example.com/a?b=c, then", "https://example.com/a?b=c"},
        {"mailto:someone@example.org.", "mailto:someone@example.org"},
        {"open ./src/main.cpp now", "./src/main.cpp"},
        {"edit ~/notes.md", "~/notes.md"},
        {"plain words only", ""},
    };
    ASSERT_TRUE(regexInit());
    auto regex = Regex::init(kDefaultLinkRegex);
    ASSERT_TRUE(regex);
    for (const Case& c : cases) {
        auto found = regex->search(c.text);
        std::string_view match;
        if (found) {
            match = c.text.substr(found->start(0), found->end(0) - found->start(0));
        } else {
            // No match must be reported as Mismatch; the match then stays empty and is compared
            // with "".
            EXPECT_EQ(found.error(), Error::Mismatch) << c.text;
        }
        EXPECT_EQ(match, c.match) << c.text;
    }
}

TEST(LinkRule, DefaultRuleFields) {
    LinkRule rule = defaultLinkRule();
    EXPECT_EQ(rule.regex, kDefaultLinkRegex);
    EXPECT_EQ(rule.highlight, 8);
    EXPECT_EQ(rule.highlightKind, 3);
    EXPECT_EQ(rule.action, 0);
}

}  // namespace
}  // namespace vessa
