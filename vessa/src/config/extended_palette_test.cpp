/*
 * Tests the Lab conversions against the colorspacious Python package run as a child process. It
 * also checks the generated cube and ramp for several background, foreground and option
 * combinations. Finally it checks that IoDerivedConfig::init copies configuration fields and runs
 * palette generation.
 */
#include "config/extended_palette.h"

#include <cmath>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "config/io_derived_config.h"
#include "support/child_process.h"

namespace vessa {
namespace {

// colorspacious (D65, sRGB) converts the same colours independently; one output line per input line.
std::vector<std::array<double, 3>> colorspacious(std::string_view from, std::string_view to,
                                                 const std::vector<std::array<float, 3>>& colors) {
    // Nine significant digits print each float in a form that reads back to the same float.
    std::ostringstream input;
    input.precision(9);
    for (const auto& c : colors) input << c[0] << ' ' << c[1] << ' ' << c[2] << '\n';
    // All colours go in one argument, one per line. The script splits that argument on line feeds
    // and drops the empty piece after the final one, so output lines match input lines in order.
    const auto result = wendlow::test_support::run_child(
        {"/usr/bin/python3", "-c",
         "import sys\n"
         "from colorspacious import cspace_convert\n"
         "for line in sys.argv[3].split('\\n')[:-1]:\n"
         "    out = cspace_convert([float(v) for v in line.split()], sys.argv[1], sys.argv[2])\n"
         "    print(' '.join(repr(float(v)) for v in out))\n",
         std::string(from), std::string(to), input.str()});
    // A nonzero status fails the test with the child's error output. The returned vector then
    // holds only what was parsed, which the callers' size assertions catch.
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::array<double, 3>> out;
    std::istringstream lines(result.out);
    std::array<double, 3> value{};
    while (lines >> value[0] >> value[1] >> value[2]) out.push_back(value);
    return out;
}

// The palette defaults, then 300 colours from a fixed seed so every run uses the same ones, then
// pure red, black and white as extreme cases.
std::vector<Rgb> sampleColors() {
    const auto defaults = Palette::defaultColors();
    std::vector<Rgb> colors(defaults.begin(), defaults.end());
    std::mt19937 random(11);
    // Casting the generator's output to uint8 keeps its low 8 bits.
    for (int i = 0; i < 300; ++i)
        colors.push_back({static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                          static_cast<std::uint8_t>(random())});
    colors.push_back({255, 0, 0});
    colors.push_back({0, 0, 0});
    colors.push_back({255, 255, 255});
    return colors;
}

TEST(LabConversion, AgreesWithColorspacious) {
    const std::vector<Rgb> colors = sampleColors();
    std::vector<std::array<float, 3>> rgbInput;
    std::vector<std::array<float, 3>> labInput;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> nudge(-6.0f, 6.0f);
    // Each Lab value for the reverse check is nudged by up to 6 in every component, with L kept
    // within 0 to 100.
    for (Rgb c : colors) {
        rgbInput.push_back({float(c.r), float(c.g), float(c.b)});
        const LabColor lab = srgbToLab(c);
        // Near real colours, and sometimes just outside the gamut, where channels are clamped.
        labInput.push_back({std::clamp(lab.l + nudge(random), 0.0f, 100.0f), lab.a + nudge(random), lab.b + nudge(random)});
    }
    const auto labs = colorspacious("sRGB255", "CIELab", rgbInput);
    ASSERT_EQ(labs.size(), colors.size());
    // Each Lab component must agree within 0.5.
    for (std::size_t i = 0; i < colors.size(); ++i) {
        const LabColor lab = srgbToLab(colors[i]);
        EXPECT_NEAR(lab.l, labs[i][0], 0.5) << i;
        EXPECT_NEAR(lab.a, labs[i][1], 0.5) << i;
        EXPECT_NEAR(lab.b, labs[i][2], 0.5) << i;
    }
    const auto rgbs = colorspacious("CIELab", "sRGB255", labInput);
    ASSERT_EQ(rgbs.size(), labInput.size());
    for (std::size_t i = 0; i < labInput.size(); ++i) {
        const Rgb ours = labToSrgb({labInput[i][0], labInput[i][1], labInput[i][2]});
        const std::array<int, 3> channels{ours.r, ours.g, ours.b};
        for (int k = 0; k < 3; ++k) {
            // The reference channels are unclamped reals, so they are clamped and rounded the way
            // toByte does before allowing a difference of 1.
            const double theirs = std::floor(std::clamp(rgbs[i][k], 0.0, 255.0) + 0.5);
            EXPECT_NEAR(channels[k], theirs, 1.0) << i << " channel " << k;
        }
    }
    // Pure red must survive the round trip exactly.
    EXPECT_EQ(labToSrgb(srgbToLab({255, 0, 0})), (Rgb{255, 0, 0}));
}

// The largest per-channel difference. The uint8 channels promote to int, so a negative difference
// is fine before abs.
int distance(Rgb a, Rgb b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

TEST(ExtendedPalette, GeneratesTheCubeAndRampAroundUserEntries) {
    const Rgb dark{0x10, 0x10, 0x18};
    const Rgb light{0xf0, 0xe8, 0xe0};
    struct Case {
        std::string name;
        std::vector<std::string> entries;
        Rgb background;
        Rgb foreground;
        bool generate;
        bool harmonious;
        Rgb first;  // expected entry 16
        Rgb last;   // expected entry 231
    };
    // Default entries 16 and 231 are what an unchanged palette must show in the cases where
    // generation does not run.
    const Rgb defaults16 = Palette::defaultColors()[16];
    const Rgb defaults231 = Palette::defaultColors()[231];
    // In "light background" the foreground is darker and harmony is off, so the two swap and entry
    // 16 is still the dark colour. With harmony the background stays at entry 16. "user entries
    // kept" sets entry 16 itself, so its expected first corner is the user's colour.
    const Case cases[] = {
        {"off", {"3=#ff0000"}, dark, light, false, false, defaults16, defaults231},
        {"nothing set", {}, dark, light, true, false, defaults16, defaults231},
        {"dark background", {"3=#aabb00"}, dark, light, true, false, dark, light},
        {"light background", {"3=#aabb00"}, light, dark, true, false, dark, light},
        {"light background, harmonious", {"3=#aabb00"}, light, dark, true, true, light, dark},
        {"user entries kept", {"3=#aabb00", "100=#123456", "16=#654321"}, dark, light, true, false,
         Rgb{0x65, 0x43, 0x21}, light},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Palette palette;
        // Each entry marks its index as user set, which the isUserSet checks below and the
        // generator's skipping rely on.
        for (const std::string& entry : c.entries) ASSERT_EQ(palette.parseEntry(entry), Error::None);
        std::array<Rgb, 256> out{};
        generateExtendedPalette({palette, c.background, c.foreground, c.generate, c.harmonious}, out);
        // A tolerance of 1 per channel allows for rounding in the Lab round trip.
        EXPECT_LE(distance(out[16], c.first), 1);
        EXPECT_LE(distance(out[231], c.last), 1);
        for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], palette.colors[i]) << i;
        for (std::size_t i = 0; i < 256; ++i) {
            if (palette.isUserSet(static_cast<std::uint8_t>(i))) {
                EXPECT_EQ(out[i], palette.colors[i]) << i;
            }
        }
        // With generation off or no user entry, the output must equal the configured palette
        // unchanged.
        if (!c.generate || c.entries.empty()) {
            EXPECT_EQ(out, palette.colors);
            continue;
        }
        // The cube's other corners are the base colours 1 to 6.
        const std::pair<std::size_t, std::size_t> corners[] = {{196, 1}, {46, 2}, {226, 3}, {21, 4}, {201, 5}, {51, 6}};
        for (auto [index, baseIndex] : corners) EXPECT_LE(distance(out[index], palette.colors[baseIndex]), 1) << index;
        // The ramp stays strictly between its two ends.
        for (std::size_t i = 232; i < 256; ++i) {
            EXPECT_NE(out[i], c.background) << i;
            EXPECT_NE(out[i], c.foreground) << i;
        }
        // Entry 100 keeps the user's colour, while its neighbours 99 and 101 are regenerated and
        // differ from the configured colours.
        if (palette.isUserSet(100)) {
            EXPECT_EQ(out[100], (Rgb{0x12, 0x34, 0x56}));
            EXPECT_NE(out[99], palette.colors[99]);
            EXPECT_NE(out[101], palette.colors[101]);
        }
    }
}

TEST(IoDerivedConfig, CopiesItsFieldsAndExtendsThePalette) {
    // Starts from the default configuration and sets fields through their configuration keys and
    // text values.
    Config config = std::move(*Config::initDefault());
    for (auto [key, value] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"enquiry-response", "hello"},
             {"image-storage-limit", "1234"},
             {"cursor-style", "block_hollow"},
             {"cursor-style-blink", "false"},
             {"cursor-color", "#010203"},
             {"osc-color-report-format", "8-bit"},
             {"clipboard-write", "deny"},
             {"palette-generate", "true"},
             {"palette", "100=#123456"}}) {
        ASSERT_EQ(config.setField(key, value), Error::None) << key;
    }
    // The theme is set directly, so the conditional state that init copies is a known value.
    config._conditional_state.theme = ConditionalState::Theme::Dark;
    auto derived = IoDerivedConfig::init(config);
    ASSERT_TRUE(derived);
    // Changing the source after init must not change the derived value, so the derived config
    // holds its own string.
    config.enquiry_response = "changed";
    EXPECT_EQ(derived->enquiry_response, "hello");
    EXPECT_EQ(derived->image_storage_limit, 1234u);
    EXPECT_EQ(derived->cursor_style, config::CursorStyle::block_hollow);
    EXPECT_EQ(derived->cursor_blink, false);
    EXPECT_EQ(derived->cursor_color, (ColorOrCell{ColorOrCell::Kind::Color, Rgb{1, 2, 3}}));
    // The text "8-bit" maps to the enumerator v8_bit.
    EXPECT_EQ(derived->osc_color_report_format, config::OscColorReportFormat::v8_bit);
    EXPECT_EQ(derived->clipboard_write, config::ClipboardAccess::deny);
    EXPECT_EQ(derived->conditional_state, config._conditional_state);
    EXPECT_EQ(derived->palette[100], (Rgb{0x12, 0x34, 0x56}));
    // palette-generate together with a user entry turns generation on, so entry 16 is the cube's
    // first corner, here within 1 of the background.
    EXPECT_LE(distance(derived->palette[16], config.background), 1);
    EXPECT_EQ(derived->foreground, config.foreground);
}

}  // namespace
}  // namespace vessa
