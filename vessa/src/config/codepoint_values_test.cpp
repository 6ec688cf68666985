/*
 * Checks range syntax through a helper that drains the iterator. It also checks both map parsers,
 * including how they accumulate over several parse calls, and checks WordCharacters escapes and
 * UTF-8 handling.
 */
#include "config/codepoint_values.h"

#include <gtest/gtest.h>

#include "config/word_characters.h"

namespace vessa {
namespace {

using Ranges = std::vector<CodepointRange>;

// Mirrors the maps' loop: collects ranges until there are none, and stops at the first error.
std::expected<Ranges, Error> ranges(std::string_view text) {
    CodepointRangeIterator iterator{text};
    Ranges result;
    while (true) {
        auto range = iterator.next();
        if (!range) return std::unexpected(range.error());
        if (!*range) return result;
        result.push_back(**range);
    }
}

TEST(CodepointRanges, Syntax) {
    struct Case {
        std::string_view text;
        std::expected<Ranges, Error> expected;
    };
    // "U+E000 " fails because the blank follows a single code point. The map parsers trim blanks
    // before the iterator sees the text.
    const Case cases[] = {
        {"U+E000", Ranges{{0xE000, 0xE000}}},
        {"U+e000-U+E0fF", Ranges{{0xE000, 0xE0FF}}},
        {"U+E000 - U+E0FF , U+F000", Ranges{{0xE000, 0xE0FF}, {0xF000, 0xF000}}},
        {"U+E000,U+F000", Ranges{{0xE000, 0xE000}, {0xF000, 0xF000}}},
        {"U+E000-U+E001,", Ranges{{0xE000, 0xE001}}},
        {"U+E000,", std::unexpected(Error::InvalidValue)},
        {"U+E0FF-U+E000", std::unexpected(Error::InvalidValue)},
        {"u+E000", std::unexpected(Error::InvalidValue)},
        {"U+", std::unexpected(Error::InvalidValue)},
        {"U+E000-", std::unexpected(Error::InvalidValue)},
        {"U+E000 ", std::unexpected(Error::InvalidValue)},
        {"U+E000;U+E001", std::unexpected(Error::InvalidValue)},
        {"U+1FFFFF", Ranges{{0x1FFFFF, 0x1FFFFF}}},
        {"U+200000", std::unexpected(Error::InvalidValue)},
        {"U+0000000041", Ranges{{0x41, 0x41}}},
        {"", Ranges{}},
    };
    for (const Case& c : cases) EXPECT_EQ(ranges(c.text), c.expected) << c.text;
}

TEST(CodepointFontMap, EntriesShareTheFamily) {
    CodepointFontMap map;
    EXPECT_EQ(map.parse("U+E000-U+E0FF,U+F000=Symbols Font"), Error::None);
    EXPECT_EQ(map.ranges, (Ranges{{0xE000, 0xE0FF}, {0xF000, 0xF000}}));
    // Only the family is set: no style, no variations, the plain fields zero.
    FontDescriptor symbols;
    symbols.family = "Symbols Font";
    EXPECT_EQ(map.requests, (std::vector<FontDescriptor>{symbols, symbols}));
    // The left side is empty after trimming, so nothing is added and the two earlier ranges
    // remain.
    EXPECT_EQ(map.parse(" = Nothing"), Error::None);
    EXPECT_EQ(map.ranges.size(), 2u);
    // "U+E000" has no '=' and fails for that reason.
    for (std::string_view bad : {"U+E0FF-U+E000=X", "u+E000=X", "U+E000,=X", "U+E000"}) {
        CodepointFontMap fresh;
        EXPECT_EQ(fresh.parse(bad), Error::InvalidValue) << bad;
    }
    EXPECT_EQ(map.parse(std::nullopt), Error::ValueRequired);
    CodepointFontMap one;
    // A trailing comma is accepted after a range but not after a single code point.
    EXPECT_EQ(one.parse("U+E000-U+E001,=X"), Error::None);
    EXPECT_EQ(one.ranges.size(), 1u);
}

TEST(CodepointReplacementMap, TextAndCodepointReplacements) {
    CodepointReplacementMap map;
    // All four calls append to one map, in call order.
    EXPECT_EQ(map.parse("U+2500-U+257F=+"), Error::None);
    // "U+0020" is stored as the code point 0x20, not as text.
    EXPECT_EQ(map.parse("U+00A0 = U+0020"), Error::None);
    // An empty replacement is stored as an empty string.
    EXPECT_EQ(map.parse("U+00AD="), Error::None);
    EXPECT_EQ(map.parse("U+2022=\xE2\x80\xA2\xE2\x80\xA2"), Error::None);
    EXPECT_EQ(map.ranges, (Ranges{{0x2500, 0x257F}, {0xA0, 0xA0}, {0xAD, 0xAD}, {0x2022, 0x2022}}));
    EXPECT_EQ(map.replacements,
              (std::vector<CodepointReplacement>{std::string{"+"}, char32_t{0x20}, std::string{},
                                                 std::string{"\xE2\x80\xA2\xE2\x80\xA2"}}));
    // The bad values are invalid hex, more than 21 bits, invalid UTF-8, no '=', and a left side
    // that is not a range.
    for (std::string_view bad : {"U+2500=U+ZZ", "U+2500=U+200000", "U+2500=\xFF", "U+2500", "x=y"}) {
        CodepointReplacementMap fresh;
        EXPECT_EQ(fresh.parse(bad), Error::InvalidValue) << bad;
    }
    // "U+" alone is not a code point but ordinary text.
    CodepointReplacementMap text;
    // "U" does not start with "U+", so it is kept as text.
    EXPECT_EQ(text.parse("U+41=U"), Error::None);
    EXPECT_EQ(text.replacements[0], CodepointReplacement{std::string{"U"}});
}

TEST(WordCharacters, EscapesAndUtf8) {
    using Points = std::vector<char32_t>;
    struct Case {
        std::optional<std::string_view> text;
        std::expected<Points, Error> expected;
    };
    // Every expected list begins with 0, even for empty text. A lone backslash, an unknown escape
    // and malformed UTF-8 all give InvalidValue.
    const Case cases[] = {
        {"\\t,;", Points{0, U'\t', U',', U';'}},
        {"", Points{0}},
        {"aa", Points{0, U'a', U'a'}},
        {"\\u{2502}\xE2\x94\x82\\x41", Points{0, 0x2502, 0x2502, 0x41}},
        {"\\xff", Points{0, 0xFF}},
        {"\\", std::unexpected(Error::InvalidValue)},
        {"ab\\q", std::unexpected(Error::InvalidValue)},
        {"\xC0\x80", std::unexpected(Error::InvalidValue)},
        {"\xED\xA0\x80", std::unexpected(Error::InvalidValue)},
        {"\xF4\x90\x80\x80", std::unexpected(Error::InvalidValue)},
        {"\xE2\x94", std::unexpected(Error::InvalidValue)},
        {"\x80", std::unexpected(Error::InvalidValue)},
        {std::nullopt, std::unexpected(Error::ValueRequired)},
    };
    for (const Case& c : cases) {
        auto result = WordCharacters::parse(c.text);
        if (c.expected) {
            ASSERT_TRUE(result.has_value()) << *c.text;
            EXPECT_EQ(result->codePoints, *c.expected) << *c.text;
        } else {
            // value_or prints "<absent>" for the case where the value is missing.
            ASSERT_FALSE(result.has_value()) << c.text.value_or("<absent>");
            EXPECT_EQ(result.error(), c.expected.error()) << c.text.value_or("<absent>");
        }
    }
}

}  // namespace
}  // namespace vessa
