/*
 * Checks every text form of Rgb::parse against a table: channel scaling, '_' rules, intensities,
 * names, and rejected texts. It then parses every X11 name in random case and checks how many
 * names the table holds at each length.
 */
#include "color/rgb.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "color/x11_color_names.h"

namespace vessa {
namespace {

TEST(RgbParse, TextForms) {
    struct Case {
        std::string_view text;
        // nullopt means InvalidFormat is expected.
        std::optional<Rgb> expected;
    };
    // For example, "rgbi:0.1234567890123456789" gives 0.123456789012345 * 255 = 31.48, which
    // truncates to 31.
    const Case cases[] = {
        {"  #FF0000\t", Rgb{255, 0, 0}},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"#fff", Rgb{255, 255, 255}},
        {"#f00f", std::nullopt},
        {"#800800800", Rgb{127, 127, 127}},
        {"#800000008000", Rgb{127, 0, 127}},
        {"#12345", std::nullopt},
        {"#ggg", std::nullopt},
        {"rgb:f/80/800", Rgb{255, 128, 127}},
        {"rgb:0/0/0", Rgb{0, 0, 0}},
        {"rgb:ffff/0/0", Rgb{255, 0, 0}},
        {"rgb:1/2", std::nullopt},
        {"rgb:/1/2/", std::nullopt},
        {"rgb:/11/22", std::nullopt},
        {"rgb:12345/0/0", std::nullopt},
        {"rgb:1/2/3/4", std::nullopt},
        {"RGB:1/2/3", std::nullopt},
        {"rgbx:1/2/3", std::nullopt},
        {"rgb:1/2/", std::nullopt},
        {"rgbi:1/0.5/0", Rgb{255, 127, 0}},
        {"rgbi:.5/1./-0", Rgb{127, 255, 0}},
        {"rgbi:1.5/0/0", std::nullopt},
        {"rgbi:-0.1/0/0", std::nullopt},
        {"rgbi:1e0/0/0", std::nullopt},
        {"rgbi:./0/0", std::nullopt},
        {"rgbi:+/0/0", std::nullopt},
        {"rgbi:0.5.0/0/0", std::nullopt},
        {"rgbi:0.1234567890123456789/0/0", Rgb{31, 0, 0}},
        {"red", Rgb{255, 0, 0}},
        {"rEd", Rgb{255, 0, 0}},
        {"LIGHTGOLDENRODYELLOW", Rgb{250, 250, 210}},
        {"light goldenrod yellow", Rgb{250, 250, 210}},
        {"light  goldenrod yellow", std::nullopt},
        {"gray", Rgb{190, 190, 190}},
        {"web gray", Rgb{128, 128, 128}},
        {"maroon", Rgb{176, 48, 96}},
        {"grey50", Rgb{127, 127, 127}},
        {"DebianRed", std::nullopt},
        {"abc", Rgb{170, 187, 204}},
        {"808080", Rgb{128, 128, 128}},
        {"abcd", std::nullopt},
        {"#1_2000000", Rgb{1, 0, 0}},
        {"#_12000000", std::nullopt},
        {"#12_000000", std::nullopt},
        {"#f_f", std::nullopt},
        {"#ff_ff_", std::nullopt},
    };
    for (const Case& c : cases) {
        auto result = Rgb::parse(c.text);
        if (c.expected) {
            ASSERT_TRUE(result.has_value()) << c.text;
            EXPECT_EQ(*result, *c.expected) << c.text;
        } else {
            // Failures must be exactly InvalidFormat, not just any error.
            EXPECT_EQ(result, std::unexpected(Error::InvalidFormat)) << c.text;
        }
    }
}

TEST(RgbParse, EveryColourNameInRandomCase) {
    // The fixed seed makes the case pattern the same on every run.
    std::mt19937 random{782};
    // Lengths 0 to 22 fit the 24 bucket starts of kX11ColorNameStart.
    std::size_t lengthCounts[23] = {};
    for (const X11ColorName& entry : kX11ColorNames) {
        ++lengthCounts[entry.name.size()];
        std::string text{entry.name};
        for (char& c : text) {
            if (random() % 2 == 0)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            else
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // A name must come back with its own colour, whatever its case.
        EXPECT_EQ(Rgb::parse(text), entry.rgb) << text;
    }
    // These counts add up to 782, the table's size, so every entry is counted.
    const std::size_t expectedCounts[23] = {0,  0,  0,  2,  21, 56, 220, 52, 40, 64, 129, 45,
                                            37, 41, 37, 23, 8,  4,  0,   1,  1,  0,  1};
    for (std::size_t length = 0; length < 23; ++length)
        EXPECT_EQ(lengthCounts[length], expectedCounts[length]) << length;
}

}  // namespace
}  // namespace vessa
