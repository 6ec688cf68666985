#include "config/link_rule.h"

#include <gtest/gtest.h>

#include "config/link_rule_match.h"

namespace vessa {
namespace {

// The built-in rule has to compile and find what users click on: URLs and file paths.
TEST(LinkRule, DefaultRegexCompilesAndMatchesUrlsAndPaths) {
    EXPECT_EQ(kDefaultLinkRegex.size(), 675u);
    struct Case {
        std::string_view text;
        std::string_view match;
    };
    const Case cases[] = {
        {"see https://example.com/a?b=c, then", "https://example.com/a?b=c"},
        {"mailto:someone@example.org.", "mailto:someone@example.org"},
        {"open ./src/main.cpp now", "./src/main.cpp"},
        {"edit ~/notes.md", "~/notes.md"},
        {"plain words only", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(firstDefaultLinkMatch(c.text), std::string{c.match}) << c.text;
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
