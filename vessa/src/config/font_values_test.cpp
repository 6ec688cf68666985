/*
 * Tests the font value parsers and FontDescriptor::hash. The parser tests check what each accepted
 * or rejected text leaves in the value. The hash test changes one field at a time against a base
 * descriptor, and checks which variation values must collide after truncation and which must not.
 */
#include "config/font_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vessa {
namespace {

// The list grows by one whole text per parse. An absent value changes nothing, and an empty text
// clears the list.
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
    // Matching is case-sensitive and "0" is not read as false, so both become style names.
    EXPECT_EQ(S::parse("Default"), (S{S::Kind::Name, "Default"}));
    EXPECT_EQ(S::parse("0"), (S{S::Kind::Name, "0"}));
    EXPECT_EQ(S::parse(std::nullopt), std::unexpected(Error::ValueRequired));
}

TEST(FontValues, FontVariations) {
    struct Case {
        std::optional<std::string_view> text;
        Error error;
    };
    // "opsz5" and "wgh" fail because the tag must be exactly four characters. "wdth=" and "wght=x"
    // fail on the number, and "wght" fails for lacking '='.
    const Case cases[] = {
        {"wght = 600", Error::None},          {"wdth=", Error::InvalidValue},
        {"opsz5=1", Error::InvalidValue},     {"wgh=1", Error::InvalidValue},
        {"wght", Error::InvalidValue},        {"wght=x", Error::InvalidValue},
        {std::nullopt, Error::ValueRequired},
    };
    for (const Case& c : cases) {
        FontVariationList list;
        EXPECT_EQ(list.parse(c.text), c.error) << c.text.value_or("<absent>");
        // A failed parse must append nothing to a fresh list.
        EXPECT_EQ(list.items.size(), c.error == Error::None ? 1u : 0u);
    }
    // The same axis may be given twice; both entries stay, in order, with blanks around the tag
    // and before the value ignored.
    FontVariationList list;
    ASSERT_EQ(list.parse("wght=600"), Error::None);
    ASSERT_EQ(list.parse(" wght =-1.5"), Error::None);
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[0], (FontVariation{600.0, 0x77676874}));
    EXPECT_EQ(list.items[1], (FontVariation{-1.5, 0x77676874}));
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {

// Descriptors key caches by their hash: every field must count, texts must not run into each other, and a
// variation value counts truncated (saturating, NaN as 0), so no configured value makes hashing undefined.
TEST(FontValues, FontDescriptorHash) {
    // Builds a descriptor with family "Mono" and applies one change, so each case differs from
    // base in a single field.
    auto with = [](auto change) {
        FontDescriptor descriptor;
        descriptor.family = "Mono";
        change(descriptor);
        return descriptor;
    };
    const FontDescriptor base = with([](FontDescriptor&) {});
    const FontDescriptor differing[] = {
        with([](FontDescriptor& d) { d.family.reset(); }),
        with([](FontDescriptor& d) { d.family = "Mon"; d.style = "o"; }),
        with([](FontDescriptor& d) { d.family = ""; }),
        with([](FontDescriptor& d) { d.style = "Bold"; }),
        with([](FontDescriptor& d) { d.codepoint = 0x41; }),
        with([](FontDescriptor& d) { d.size = 12; }),
        with([](FontDescriptor& d) { d.bold = true; }),
        with([](FontDescriptor& d) { d.italic = true; }),
        with([](FontDescriptor& d) { d.monospace = true; }),
        with([](FontDescriptor& d) { d.variations.items = {{700, 0x77676874}}; }),
    };
    for (const FontDescriptor& d : differing) EXPECT_NE(d.hash(), base.hash()) << d.family.value_or("(none)");

    struct Same {
        double a;
        double b;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Each pair truncates to the same integer: 700 for the first, 0 for -0.9 and 0.9, 0 for NaN,
    // and the int64 maximum and minimum for the infinities and ±1e300.
    const Same same[] = {
        {700.25, 700.75},
        {-0.9, 0.9},
        {std::nan(""), 0},
        {inf, 1e300},
        {-inf, -1e300},
    };
    for (const Same& s : same) {
        const FontDescriptor a = with([&](FontDescriptor& d) { d.variations.items = {{s.a, 0x77676874}}; });
        const FontDescriptor b = with([&](FontDescriptor& d) { d.variations.items = {{s.b, 0x77676874}}; });
        EXPECT_EQ(a.hash(), b.hash()) << s.a << " " << s.b;
    }
    // ±1e300 saturate to opposite ends of the int64 range, so their hashes must still differ.
    EXPECT_NE(with([](FontDescriptor& d) { d.variations.items = {{1e300, 0x77676874}}; }).hash(),
              with([](FontDescriptor& d) { d.variations.items = {{-1e300, 0x77676874}}; }).hash());
}

}  // namespace
}  // namespace vessa
