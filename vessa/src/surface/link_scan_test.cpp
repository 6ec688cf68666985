/*
 * Tests findLinkAtPin through Surface::linkAtPin on a surface built with the given link rules.
 * Each case feeds text to the terminal, asks for the link at a cell of the active area while
 * holding terminalMutex, and compares the result, usually as rendered by describe. The cases cover
 * configuration order, modifier filtering, patterns cut off by the retry limit, empty matches over
 * multibyte text, byte-to-cell mapping across wide characters and pages, and an empty rule list.
 */
#include "surface/link_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/link_rule.h"
#include "surface/onig_probe_test_support.h"
#include "surface/surface_test_support.h"

namespace vessa {
namespace {

struct LinkPattern {
    std::string regex;
    std::uint8_t action = 0;
    std::uint16_t highlight = 0;
    std::uint8_t highlightKind = 0;
};

test_support::ThreadlessSurface linkSurface(const std::vector<LinkPattern>& patterns, std::uint16_t cols = 20) {
    return test_support::ThreadlessSurface(
        [&](Config& config) {
            config.link.rules.clear();
            // Rules take {regex, highlight, highlightKind, action}, an order different from
            // LinkPattern's fields.
            for (const LinkPattern& p : patterns) config.link.rules.push_back({p.regex, p.highlight, p.highlightKind, p.action});
        },
        cols, 6);
}

// The cell must lie in the active area, since the looked-up pin is dereferenced directly.
Pin activePin(test_support::ThreadlessSurface& f, std::uint16_t x, std::uint32_t y) {
    return *f.surface.terminal->screen().pages().pin({PointTag::Active, x, y});
}

// The found link as "start column-end column action", or "none".
std::string describe(test_support::ThreadlessSurface& f, const std::expected<std::optional<LinkMatch>, Error>& found) {
    // Coordinates are active-area points with an inclusive end, e.g. "4,0-6,0 action 0" for the
    // three cells of "bbb".
    if (!found) return std::string("error ") + std::string(errorName(found.error()));
    if (!*found) return "none";
    const PageList& pages = f.surface.terminal->screen().pages();
    const auto start = pages.pointFromPin(PointTag::Active, (*found)->selection.start());
    const auto end = pages.pointFromPin(PointTag::Active, (*found)->selection.end());
    return std::to_string(start->x) + "," + std::to_string(start->y) + "-" + std::to_string(end->x) + "," +
           std::to_string(end->y) + " action " + std::to_string((*found)->action);
}

TEST(LinkAtPin, FirstPatternWinsThenTheFirstMatchThatCoversTheCell) {
    auto f = linkSurface({{"b\\w+", 0}, {"\\w+ \\w+", 1}});
    test_support::feedTerminal(*f.surface.terminal, "aaa bbb ccc bbb2");
    struct Case {
        std::uint16_t column;
        std::string expected;
    };
    // Column 11: the first pattern matches only 4-6 and 12-15; the second matches 0-6, then
    // resumes at byte 7 and matches "ccc bbb2" at 8-15.
    const Case cases[] = {
        {4, "4,0-6,0 action 0"},    // both patterns cover it: the first configured wins
        {0, "0,0-6,0 action 1"},    // the first pattern matches elsewhere only
        {13, "12,0-15,0 action 0"}, // the second match of the first pattern
        {11, "8,0-15,0 action 1"},  // the scan goes on after the first match
        {18, "none"},
    };
    for (const Case& c : cases) {
        std::lock_guard lock(f.surface.terminalMutex);
        EXPECT_EQ(describe(f, f.surface.linkAtPin(activePin(f, c.column, 0), 0, false)), c.expected)
            << ::testing::Message() << "column " << c.column;
    }
}

TEST(LinkAtPin, PatternsThatHighlightWithModifiersNeedThemOnlyWhenAsked) {
    constexpr std::uint16_t kControl = 2;
    struct Case {
        std::uint8_t highlightKind;
        std::uint16_t mods;
        bool requireModifiers;
        bool found;
    };
    // Kind 2 applies only with mods equal to its highlight (kControl), so kControl | 1 fails;
    // without requireModifiers, or with kinds 0 and 1, the pattern always applies.
    const Case cases[] = {
        {2, 0, true, false},          {2, kControl, true, true}, {2, kControl | 1, true, false},
        {2, 0, false, true},          {0, 0, true, true},        {1, 0, true, true},
    };
    for (const Case& c : cases) {
        auto f = linkSurface({{"link", 0, kControl, c.highlightKind}});
        test_support::feedTerminal(*f.surface.terminal, "a link");
        std::lock_guard lock(f.surface.terminalMutex);
        auto found = f.surface.linkAtPin(activePin(f, 3, 0), c.mods, c.requireModifiers);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->has_value(), c.found) << ::testing::Message() << "kind " << int(c.highlightKind) << " mods "
                                               << c.mods << " require " << c.requireModifiers;
    }
}

TEST(LinkAtPin, PatternStoppedByTheRetryLimitIsSkipped) {
    // The row has no digit, so the alternation tries many ways of splitting the a's before it can
    // fail.
    const std::string runaway = "(\\w|\\w\\w)*\\d";
    const std::string row(40, 'a');
    // The engine itself gives up on this row at the limit the lookup uses.
    auto regex = Regex::init(runaway);
    ASSERT_TRUE(regex.has_value());
    EXPECT_EQ(test_support::onigSearchStatus(regex->value(), row, kLinkSearchRetryLimit),
              test_support::onigRetryLimitInSearchOver());
    auto f = linkSurface({{runaway, 1}, {"a{3}", 0}}, 50);
    test_support::feedTerminal(*f.surface.terminal, row);
    std::lock_guard lock(f.surface.terminalMutex);
    // The runaway pattern counts as no match, so the second pattern is tried: a{3} matches 0-2,
    // then 3-5, which covers column 4.
    EXPECT_EQ(describe(f, f.surface.linkAtPin(activePin(f, 4, 0), 0, false)), "3,0-5,0 action 0");
}

TEST(LinkAtPin, EmptyMatchesMoveOnByOneCharacter) {
    auto f = linkSurface({{"x*", 0}});
    test_support::feedTerminal(*f.surface.terminal, "é日 xx");
    std::lock_guard lock(f.surface.terminalMutex);
    // In bytes, é takes 2, 日 takes 3 and the space takes 1; empty matches at bytes 0, 2 and 5 step
    // forward by those lengths until "xx" matches bytes 6-8, which are cells 4-5 after the wide 日.
    EXPECT_EQ(describe(f, f.surface.linkAtPin(activePin(f, 5, 0), 0, false)), "4,0-5,0 action 0");
    // Column 0 is covered only by empty matches, which are never returned.
    EXPECT_EQ(describe(f, f.surface.linkAtPin(activePin(f, 0, 0), 0, false)), "none");
}

TEST(LinkAtPin, BytesMapToCellsPastWideCharactersAndAcrossPages) {
    auto f = linkSurface({{std::string(kDefaultLinkRegex)}}, 10);
    Screen& screen = f.surface.terminal->screen();
    // Fill the first page up to its last row, so the link starts there and wraps into the next page.
    const std::uint16_t capacity = screen.pages().first()->page().capacity.rows;
    std::string filler;
    // capacity - 1 rows of "-" put the link's line on the first page's last row.
    for (std::uint16_t i = 0; i + 1 < capacity; ++i) filler += "-\r\n";
    test_support::feedTerminal(*f.surface.terminal, filler + "日本 https://example.com/ab");
    std::lock_guard lock(f.surface.terminalMutex);
    PageList& pages = screen.pages();
    const Pin last = *pages.pin({PointTag::Active, 3, 5});
    auto found = f.surface.linkAtPin(last, 0, false);
    ASSERT_TRUE(found.has_value() && found->has_value());
    const Selection& link = (*found)->selection;
    // In 10 columns the 22-byte URL takes 5 cells on its first row, 10 on the next and 7 on the
    // third, so it ends at column 6.
    EXPECT_EQ(link.start().x, 5);  // two wide characters and a space before it
    EXPECT_EQ(link.end().x, 6);
    EXPECT_NE(link.start().node, link.end().node);
    EXPECT_EQ(link.start().node, pages.first());
    const std::string text = selectionString(screen, link, false).value();
    EXPECT_EQ(text, "https://example.com/ab");
}

TEST(LinkAtPin, NoPatternsOrNoLineGiveNothing) {
    auto f = linkSurface({});
    test_support::feedTerminal(*f.surface.terminal, "https://example.com");
    std::lock_guard lock(f.surface.terminalMutex);
    EXPECT_EQ(describe(f, f.surface.linkAtPin(activePin(f, 3, 0), 0, false)), "none");
}

}  // namespace
}  // namespace vessa
