/*
 * Table-driven checks of the colour value parsers. Each case pairs an input, absent included, with
 * the expected value or error, and failures print the input so a broken case can be found. The
 * palette test also walks all 256 entries after every parse, so it proves both that exactly one
 * entry changes on success and that none change on failure.
 */
#include "config/color_values.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

using Kind = ColorOrCell::Kind;

TEST(ColorValues, ColorOrCell) {
    struct Case {
        std::optional<std::string_view> text;
        std::expected<ColorOrCell, Error> expected;
    };
    // The mixed-case keyword falls through to Rgb::parse and fails there, showing that keyword
    // matching is case-sensitive.
    const Case cases[] = {
        {"cell-foreground", ColorOrCell{Kind::CellForeground, {}}},
        {"cell-background", ColorOrCell{Kind::CellBackground, {}}},
        {"Cell-Foreground", std::unexpected(Error::InvalidValue)},
        {"#102030", ColorOrCell{Kind::Color, {0x10, 0x20, 0x30}}},
        {" red ", ColorOrCell{Kind::Color, {255, 0, 0}}},
        {"nope", std::unexpected(Error::InvalidValue)},
        {std::nullopt, std::unexpected(Error::ValueRequired)},
    };
    // An absent input is printed as "<absent>" because value_or needs some text to show.
    for (const Case& c : cases)
        EXPECT_EQ(ColorOrCell::parse(c.text), c.expected) << c.text.value_or("<absent>");
}

TEST(ColorValues, BoldColor) {
    EXPECT_EQ(BoldColor::parse("bright"), (BoldColor{BoldColor::Kind::Bright, {}}));
    EXPECT_EQ(BoldColor::parse("Bright"), std::unexpected(Error::InvalidValue));
    EXPECT_EQ(BoldColor::parse("#fff"), (BoldColor{BoldColor::Kind::Color, {255, 255, 255}}));
    EXPECT_EQ(BoldColor::parse(std::nullopt), std::unexpected(Error::ValueRequired));
}

TEST(ColorValues, PaletteEntries) {
    struct Case {
        std::optional<std::string_view> text;
        Error error;
        int index;  // the entry set on success
        Rgb color;
    };
    // An index of -1 marks a case where no entry may be set; 256 and -1 are both Overflow because
    // the index is read as an 8-bit unsigned integer.
    const Case cases[] = {
        {"0x10=#ff0000", Error::None, 16, {255, 0, 0}},
        {"3 = red", Error::None, 3, {255, 0, 0}},
        {"255=#010203", Error::None, 255, {1, 2, 3}},
        {"0b11=rgb:1/2/3", Error::None, 3, {0x11, 0x22, 0x33}},
        {"256=#ff0000", Error::Overflow, -1, {}},
        {"-1=#ff0000", Error::Overflow, -1, {}},
        {"12", Error::InvalidValue, -1, {}},
        {"x=#ff0000", Error::InvalidValue, -1, {}},
        {"=#ff0000", Error::InvalidValue, -1, {}},
        {"1=notacolor", Error::InvalidValue, -1, {}},
        {"1=", Error::InvalidValue, -1, {}},
        {std::nullopt, Error::ValueRequired, -1, {}},
    };
    for (const Case& c : cases) {
        // A fresh palette per case keeps a change made by one case from leaking into the next.
        Palette palette;
        EXPECT_EQ(palette.parseEntry(c.text), c.error) << c.text.value_or("<absent>");
        // Every entry is checked: only c.index may be flagged and recoloured; all others must
        // still equal the default table.
        for (int index = 0; index < 256; ++index) {
            const auto entry = static_cast<std::uint8_t>(index);
            const bool set = index == c.index;
            EXPECT_EQ(palette.isUserSet(entry), set) << index;
            EXPECT_EQ(palette.colors[entry], set ? c.color : Palette::defaultColors()[entry]) << index;
        }
    }
}

TEST(ColorValues, ColorList) {
    using Colors = std::vector<Rgb>;
    struct Case {
        std::optional<std::string_view> text;
        std::expected<Colors, Error> expected;
    };
    // The trailing comma after the 64th colour is skipped by the parser, so this is exactly 64
    // colours.
    std::string sixtyFour;
    for (int i = 0; i < 64; ++i) sixtyFour += "#000000,";
    // Adds a 65th colour with no trailing comma, which must be rejected as InvalidValue.
    const std::string sixtyFive = sixtyFour + "#ffffff";
    const Case cases[] = {
        {",#000000,,#ffffff,", Colors{{0, 0, 0}, {255, 255, 255}}},
        {" red , blue ", Colors{{255, 0, 0}, {0, 0, 255}}},
        {",,", std::unexpected(Error::InvalidValue)},
        {"", std::unexpected(Error::ValueRequired)},
        {std::nullopt, std::unexpected(Error::ValueRequired)},
        {"#000000,nope", std::unexpected(Error::InvalidValue)},
        {sixtyFour, Colors(64, Rgb{0, 0, 0})},
        {sixtyFive, std::unexpected(Error::InvalidValue)},
    };
    for (const Case& c : cases) {
        auto result = ColorList::parse(c.text);
        if (c.expected) {
            // ASSERT stops the test here, so result is never dereferenced when it holds an error.
            ASSERT_TRUE(result.has_value()) << *c.text;
            EXPECT_EQ(result->colors, *c.expected);
        } else {
            ASSERT_FALSE(result.has_value()) << c.text.value_or("<absent>");
            EXPECT_EQ(result.error(), c.expected.error()) << c.text.value_or("<absent>");
        }
    }
}

}  // namespace
}  // namespace vessa
