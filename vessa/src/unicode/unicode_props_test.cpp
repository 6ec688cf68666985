/*
 * Tests the per-code-point property lookup and grapheme break decisions. The Widths,
 * VariationSelectorBasesAndGraphemeWidth and EmojiPresentation tests check single properties
 * against hand-picked code points. The breaks helper turns graphemeBreak calls into the list of
 * cluster-start indexes, which Clusters compares against hand-written sequences. UnicodeBreakTest
 * replays the Unicode data file GraphemeBreakTest.txt through the same helper, skipping cases that
 * contain control code points read from GraphemeBreakProperty.txt, as well as cases whose break
 * rules differ here.
 */
#include "unicode/unicode_props.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vessa::unicode {
namespace {

TEST(UnicodeProps, Widths) {
    struct Case {
        std::uint32_t codepoint;
        unsigned width;
    };
    // 0x1FFFFF lies above the Unicode range but within the 21 bits props keeps, so it still has
    // table entries.
    const Case cases[] = {
        {0x41, 1},     {0x4E00, 2},   {0x301, 0},  {0x1F600, 2}, {0x200B, 0}, {0xAD, 1},
        {0x1160, 0},   {0x11A8, 0},   {0xFF21, 2}, {0x200D, 0},  {0xFEFF, 0}, {0xFE0F, 0},
        {0x10FFFF, 1}, {0x1FFFFF, 1}, {0x2764, 1}, {0x1F46A, 2}, {0xAC00, 2}, {0x0915, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(props(c.codepoint).width(), c.width) << std::hex << c.codepoint;
}

TEST(UnicodeProps, VariationSelectorBasesAndGraphemeWidth) {
    EXPECT_TRUE(props('#').variationSelectorBase());
    EXPECT_TRUE(props(0x1F46A).variationSelectorBase());
    EXPECT_TRUE(props(0x2764).variationSelectorBase());
    EXPECT_FALSE(props(0x1F600).variationSelectorBase());
    EXPECT_FALSE(props('a').variationSelectorBase());
    EXPECT_TRUE(props(0x301).zeroWidthInGrapheme());
    EXPECT_TRUE(props(0x200D).zeroWidthInGrapheme());
    EXPECT_FALSE(props(0x1F600).zeroWidthInGrapheme());
    EXPECT_EQ(props(0x2764).breakClass(), BreakClass::Pictographic);
    EXPECT_EQ(props(0x1F46A).breakClass(), BreakClass::PictographicModifierBase);
    EXPECT_EQ(props(0x1F3FB).breakClass(), BreakClass::EmojiModifier);
}

// Emoji_Presentation decides whether a code point without a selector asks for a colour glyph: pictographs that
// default to text (U+2603, U+2764, digits) must not carry it.
TEST(UnicodeProps, EmojiPresentation) {
    const std::pair<std::uint32_t, bool> cases[] = {
        {0x1F600, true}, {0x231A, true}, {0x1F1E6, true}, {0x2603, false},
        {0x2764, false}, {'1', false},   {'a', false},    {0x6C34, false},
    };
    for (const auto& [codepoint, expected] : cases) {
        EXPECT_EQ(props(codepoint).emojiPresentation(), expected) << std::hex << codepoint;
    }
}

// The cluster boundaries of a code-point sequence, as the indexes that start a new cluster.
std::vector<std::size_t> breaks(const std::vector<std::uint32_t>& codepoints) {
    std::vector<std::size_t> result;
    // The state starts at 0 and is threaded through every adjacent pair. A break between i-1 and i
    // records i, so input of fewer than two code points yields no breaks.
    BreakState state = 0;
    for (std::size_t i = 1; i < codepoints.size(); ++i)
        if (graphemeBreak(codepoints[i - 1], codepoints[i], state)) result.push_back(i);
    return result;
}

TEST(GraphemeBreak, Clusters) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> codepoints;
        std::vector<std::size_t> breaks;
    };
    // Expected lists hold the indexes that start a new cluster. In "letter zwj emoji", the ZWJ
    // joins the letter as a plain joiner but leaves state None, so the emoji starts a new cluster
    // at index 2.
    const Case cases[] = {
        {"regional indicators pair up", {0x1F1E6, 0x1F1E8, 0x1F1E6, 0x1F1E8}, {2}},
        {"odd regional indicator", {0x1F1E6, 0x1F1E8, 0x1F1E6}, {2}},
        {"emoji zwj emoji", {0x1F468, 0x200D, 0x1F469}, {}},
        {"letter zwj emoji", {0x61, 0x200D, 0x1F469}, {2}},
        {"modifier after base", {0x1F44D, 0x1F3FB}, {}},
        {"modifier after other pictograph", {0x2764, 0x1F3FB}, {1}},
        {"modifier after letter", {0x61, 0x1F3FB}, {1}},
        {"conjunct", {0x0915, 0x094D, 0x0915}, {}},
        {"conjunct with zwj", {0x0915, 0x094D, 0x200D, 0x0915}, {}},
        {"two consonants", {0x0915, 0x0915}, {1}},
        {"hangul l v t", {0x1100, 0x1161, 0x11A8}, {}},
        {"hangul t after l", {0x1100, 0x11A8}, {1}},
        {"prepend joins", {0x0600, 0x41}, {}},
        {"combining mark", {0x65, 0x301, 0x66}, {2}},
        {"spacing mark", {0x0915, 0x093E}, {}},
        {"family sequence", {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(breaks(c.codepoints), c.breaks) << c.name;
}

std::filesystem::path unicodeDataDir() {
    return "/usr/share/unicode";
}

std::set<std::uint32_t> controlCodepoints() {
    std::set<std::uint32_t> result;
    // If the file cannot be opened, getline fails at once and the set comes back empty.
    std::ifstream in(unicodeDataDir() / "auxiliary/GraphemeBreakProperty.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto semi = line.find(';');
        // The property value is the text between the semicolon and the trailing comment.
        const std::string value = line.substr(semi + 1, line.find('#') - semi - 1);
        if (value.find("Control") == std::string::npos && value.find(" CR") == std::string::npos &&
            value.find(" LF") == std::string::npos)
            continue;
        const std::string span = line.substr(0, semi);
        const auto dots = span.find("..");
        const std::uint32_t first = std::stoul(span.substr(0, dots), nullptr, 16);
        // A field without ".." names a single code point; a range is inserted inclusively at both
        // ends.
        const std::uint32_t last =
            dots == std::string::npos ? first : std::stoul(span.substr(dots + 2), nullptr, 16);
        for (std::uint32_t cp = first; cp <= last; ++cp) result.insert(cp);
    }
    return result;
}

// Unicode's own break tests. Excluded, with the reason:
// - cases with control characters, carriage returns or line feeds: printing never asks for
//   breaks around them;
// - an emoji modifier after anything but a modifier base: here it starts a new cluster;
// - a conjunct consonant after consonant + linker: the conjunct rule joins them, the data
//   version shipped here predates that rule.
TEST(GraphemeBreak, UnicodeBreakTest) {
    const auto path = unicodeDataDir() / "auxiliary/GraphemeBreakTest.txt";
    // Fails outright rather than letting the loop below find no lines and pass without checking
    // anything.
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: the Debian package unicode-data is not installed";
    const std::set<std::uint32_t> controls = controlCodepoints();
    std::ifstream in(path);
    std::string line;
    int checked = 0;
    int excluded = 0;
    while (std::getline(in, line)) {
        // Drops the trailing comment; lines that held only a comment become empty and are skipped.
        line = line.substr(0, line.find('#'));
        if (line.empty()) continue;
        std::istringstream tokens(line);
        std::string token;
        std::vector<std::uint32_t> codepoints;
        std::vector<std::size_t> expected;
        bool breakNext = false;
        while (tokens >> token) {
            // One marker token sets breakNext and the other clears it. Only the marker just before
            // a code point counts, and never before the first one. For the tokens break, A,
            // no-break, B, break, C, break, the code points are A, B and C, and expected is {2}.
            if (token == "\xC3\xB7") {
                breakNext = true;
            } else if (token == "\xC3\x97") {
                breakNext = false;
            } else {
                if (breakNext && !codepoints.empty()) expected.push_back(codepoints.size());
                codepoints.push_back(static_cast<std::uint32_t>(std::stoul(token, nullptr, 16)));
            }
        }
        bool exclude = false;
        bool consonant = false;
        bool linked = false;
        // Walks the sequence tracking a consonant and then a linker after it. Extend, ZWJ and
        // further linkers leave this tracking unchanged, any other class resets it, and a
        // consonant arriving while linked excludes the case.
        for (std::size_t i = 0; i < codepoints.size(); ++i) {
            const BreakClass klass = props(codepoints[i]).breakClass();
            if (controls.contains(codepoints[i])) exclude = true;
            if (klass == BreakClass::EmojiModifier &&
                (i == 0 || props(codepoints[i - 1]).breakClass() != BreakClass::PictographicModifierBase))
                exclude = true;
            if (klass == BreakClass::ConjunctConsonant) {
                if (linked) exclude = true;
                consonant = true;
                linked = false;
            } else if (klass == BreakClass::ConjunctLinker && consonant) {
                linked = true;
            } else if (klass != BreakClass::Extend && klass != BreakClass::Zwj &&
                       klass != BreakClass::ConjunctLinker) {
                consonant = linked = false;
            }
        }
        if (exclude) {
            ++excluded;
            continue;
        }
        ++checked;
        EXPECT_EQ(breaks(codepoints), expected) << line;
    }
    // Guards against a file that parses to almost nothing and against exclusions swallowing most
    // of the cases.
    EXPECT_GT(checked, 300);
    EXPECT_LT(excluded, checked);
}

}  // namespace
}  // namespace vessa::unicode
