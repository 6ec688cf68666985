/*
 * Checks parseFontFeatures against a table of inputs. Each entry gives the features the input
 * yields and the text of every rejected item as the logged warnings quote it. A second test checks
 * that the shaper places the configured settings after its own liga setting, in the given order.
 */
#include "font/shaper/font_feature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font/shaper/shaper.h"
#include "os/log_capture.h"

namespace vessa::font {
namespace {

// The parameter's array size of 5 includes the literal's terminating null, and only the four tag
// characters are copied into the feature.
FontFeature feature(const char (&tag)[5], std::uint32_t value) { return FontFeature{value, {tag[0], tag[1], tag[2], tag[3]}}; }

// Every captured entry must be a warning in scope font_shaper. Only the messages are returned, in
// logging order, for comparison with the expected rejections.
std::vector<std::string> warnings(const LogCapture& log) {
    std::vector<std::string> out;
    for (const LogEntry& entry : log.entries()) {
        EXPECT_EQ(entry.scope, "font_shaper");
        EXPECT_EQ(entry.level, LogLevel::Warning);
        out.push_back(entry.message);
    }
    return out;
}

// Rebuilds the warning's message format, so a case lists only the rejected item's text.
std::string rejected(const std::string& item) { return "failed to parse font feature setting: \"" + item + "\""; }

TEST(FontFeature, ItemsParseOrAreRejectedThroughTheirComma) {
    struct Case {
        std::string text;
        std::vector<FontFeature> features;
        std::vector<std::string> rejected_items;
    };
    const Case cases[] = {
        // Every way of switching a feature on, off, or to an alternate.
        {"liga", {feature("liga", 1)}, {}},
        {"+liga", {feature("liga", 1)}, {}},
        {"liga=1", {feature("liga", 1)}, {}},
        {"liga 1", {feature("liga", 1)}, {}},
        {"liga on", {feature("liga", 1)}, {}},
        {"liga ON  ", {feature("liga", 1)}, {}},
        {"-liga", {feature("liga", 0)}, {}},
        {"liga=0", {feature("liga", 0)}, {}},
        {"liga off", {feature("liga", 0)}, {}},
        {"liga Off", {feature("liga", 0)}, {}},
        {"liga=2", {feature("liga", 2)}, {}},
        {"ss01 = 7", {feature("ss01", 7)}, {}},
        {"\t 'dlig' on", {feature("dlig", 1)}, {}},
        {"\"cv01\"=3", {feature("cv01", 3)}, {}},
        {"c'v'02", {feature("cv02", 1)}, {}},
        {"liga=4294967295", {feature("liga", 4294967295u)}, {}},
        // Spaces inside the first four characters belong to the tag.
        {"a bc", {feature("a bc", 1)}, {}},
        {"calt=0, ss01", {feature("calt", 0), feature("ss01", 1)}, {}},
        {"liga,", {feature("liga", 1)}, {}},
        // Rejections: the logged text runs from after the previous item through the comma that ended it.
        {"liga,xx,kern", {feature("liga", 1), feature("kern", 1)}, {"xx,"}},
        {"liga, xx ,kern", {feature("liga", 1), feature("kern", 1)}, {" xx ,"}},
        {"+liga=1", {}, {"+liga=1"}},
        {"+liga on", {}, {"+liga on"}},
        {"-kern 0", {}, {"-kern 0"}},
        {"liga=4294967296,calt", {feature("calt", 1)}, {"liga=4294967296,"}},
        {"liga 1x", {}, {"liga 1x"}},
        {"liga 1 ", {}, {"liga 1 "}},
        {"liga onx,kern", {feature("kern", 1)}, {"liga onx,"}},
        {"liga of", {}, {"liga of"}},
        {"liga yes", {}, {"liga yes"}},
        {"li", {}, {"li"}},
        {"li,ga", {}, {"li,", "ga"}},
        {",liga", {feature("liga", 1)}, {","}},
        {"liga,  ", {feature("liga", 1)}, {"  "}},
        {"", {}, {}},
    };
    // A fresh LogCapture and output vector for each case keep warnings and features from leaking
    // between cases. SCOPED_TRACE names the failing input.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        std::vector<FontFeature> parsed;
        parseFontFeatures(c.text, parsed);
        EXPECT_EQ(parsed, c.features);
        std::vector<std::string> expected;
        for (const std::string& item : c.rejected_items) expected.push_back(rejected(item));
        EXPECT_EQ(warnings(log), expected);
    }
}

TEST(FontFeature, ConfiguredSettingsFollowTheDefaultLigatures) {
    const std::string_view strings[] = {"-liga", "calt=0, ss01"};
    // Both strings are parsed in order after the shaper's own setting. So "-liga" follows the
    // liga=1 at the front, and then "calt=0, ss01" adds two more settings.
    auto shaper = Shaper::init(strings);
    ASSERT_TRUE(shaper.has_value());
    // The liga tag appears twice, which shows that settings are appended and not merged. A later
    // value for the same tag comes after the earlier one.
    const std::vector<FontFeature> expected{feature("liga", 1), feature("liga", 0), feature("calt", 0),
                                            feature("ss01", 1)};
    EXPECT_EQ(shaper->features, expected);
}

}  // namespace
}  // namespace vessa::font
