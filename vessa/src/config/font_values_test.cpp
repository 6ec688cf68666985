#include "config/font_values.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(FontValues, StringListAppendsWholeTextsAndEmptiesOnEmpty) {
    StringList list;
    EXPECT_EQ(list.parse("-calt"), Error::None);
    EXPECT_EQ(list.parse(" a, \"b\" "), Error::None);
    EXPECT_EQ(list.items, (std::vector<std::string>{"-calt", " a, \"b\" "}));
    EXPECT_EQ(list.parse(std::nullopt), Error::ValueRequired);
    EXPECT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.parse(""), Error::None);
    EXPECT_TRUE(list.items.empty());
}

TEST(FontValues, FontStyleSetting) {
    using S = FontStyleSetting;
    EXPECT_EQ(S::parse("default"), (S{S::Kind::Default, {}}));
    EXPECT_EQ(S::parse("false"), (S{S::Kind::False, {}}));
    EXPECT_EQ(S::parse("Semibold Italic"), (S{S::Kind::Name, "Semibold Italic"}));
    EXPECT_EQ(S::parse("Default"), (S{S::Kind::Name, "Default"}));
    EXPECT_EQ(S::parse("0"), (S{S::Kind::Name, "0"}));
    EXPECT_EQ(S::parse(std::nullopt), std::unexpected(Error::ValueRequired));
}

TEST(FontValues, FontVariations) {
    struct Case {
        std::optional<std::string_view> text;
        Error error;
    };
    const Case cases[] = {
        {"wght = 600", Error::None},          {"wdth=", Error::InvalidValue},
        {"opsz5=1", Error::InvalidValue},     {"wgh=1", Error::InvalidValue},
        {"wght", Error::InvalidValue},        {"wght=x", Error::InvalidValue},
        {std::nullopt, Error::ValueRequired},
    };
    for (const Case& c : cases) {
        FontVariationList list;
        EXPECT_EQ(list.parse(c.text), c.error) << c.text.value_or("<absent>");
        EXPECT_EQ(list.items.size(), c.error == Error::None ? 1u : 0u);
    }
    FontVariationList list;
    ASSERT_EQ(list.parse("wght=600"), Error::None);
    ASSERT_EQ(list.parse(" wght =-1.5"), Error::None);
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[0], (FontVariation{600.0, 0x77676874}));
    EXPECT_EQ(list.items[1], (FontVariation{-1.5, 0x77676874}));
}

}  // namespace
}  // namespace vessa
