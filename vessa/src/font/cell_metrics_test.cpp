/*
 * Checks calcCellMetrics against hand-worked faces through one table of cases, and
 * metricModifiersFromConfig against a default configuration with three adjust settings. Each case
 * names a face, a modifier array built by modifiers() and the fields it expects. valueOf reads any
 * field as a double, so one EXPECT_NEAR serves both integer and floating fields. Every case also
 * checks the lower limits the header promises. Most faces start from capEightFace, whose 13-pixel
 * cell keeps the arithmetic easy to trace.
 */
#include "font/cell_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"

namespace vessa::font {
namespace {

// Each helper fills the field its kind does not use with a fixed value: factor 1.0 here, and
// pixels 0 for percent. That makes every modifier built here fully determined, so EXPECT_EQ can
// compare it with one read from a configuration.
MetricModifier absolute(std::int32_t pixels) {
    return {.kind = MetricModifier::Kind::Absolute, .factor = 1.0, .pixels = pixels};
}
MetricModifier percent(double factor) { return {.kind = MetricModifier::Kind::Percent, .factor = factor, .pixels = 0}; }

// Keys not listed stay empty optionals, which means no adjustment for that key. A key listed twice
// keeps its last modifier.
MetricModifiers modifiers(std::initializer_list<std::pair<MetricKey, MetricModifier>> entries) {
    MetricModifiers result;
    for (const auto& [key, modifier] : entries) result[static_cast<std::size_t>(key)] = modifier;
    return result;
}

// Widens every field to double so one tolerance check covers them all. Every uint32 and int32
// value is exact in a double, so kU32Max and the int32 limits compare without rounding.
double valueOf(const CellMetrics& m, MetricKey key) {
    switch (key) {
        case MetricKey::cell_width: return m.cell_width;
        case MetricKey::cell_height: return m.cell_height;
        case MetricKey::cell_baseline: return m.cell_baseline;
        case MetricKey::underline_position: return m.underline_position;
        case MetricKey::underline_thickness: return m.underline_thickness;
        case MetricKey::strikethrough_position: return m.strikethrough_position;
        case MetricKey::strikethrough_thickness: return m.strikethrough_thickness;
        case MetricKey::overline_position: return m.overline_position;
        case MetricKey::overline_thickness: return m.overline_thickness;
        case MetricKey::box_thickness: return m.box_thickness;
        case MetricKey::cursor_thickness: return m.cursor_thickness;
        case MetricKey::cursor_height: return m.cursor_height;
        case MetricKey::icon_height: return m.icon_height;
        case MetricKey::icon_height_single: return m.icon_height_single;
        case MetricKey::face_width: return m.face_width;
        case MetricKey::face_height: return m.face_height;
        case MetricKey::face_y: return m.face_y;
    }
    // Reached only for a value outside the enumerators; NaN then fails every EXPECT_NEAR instead
    // of letting the check pass.
    return NAN;
}

// Ascent 10.4, descent −2.6, no line gap, cap height 8: a 13-pixel cell whose baseline sits 3 pixels up.
FaceMetrics capEightFace() {
    // 10.4 + 2.6 is exactly 13, so the cell height needs no rounding. Width 7.8 rounds to 8. The
    // face bottom sits at 3 − 2.6 = 0.4 above the cell bottom, the face_y the first case expects.
    FaceMetrics face;
    face.px_per_em = 12.0;
    face.cell_width = 7.8;
    face.ascent = 10.4;
    face.descent = -2.6;
    face.cap_height = 8.0;
    return face;
}

// Doubles, because valueOf returns double; all three values are exactly representable.
constexpr double kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr double kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr double kI32Max = std::numeric_limits<std::int32_t>::max();

TEST(CellMetrics, Cases) {
    using K = MetricKey;
    // Only the listed fields are checked for each case, so a case pins down just the values its
    // name is about.
    struct Case {
        std::string name;
        FaceMetrics face;
        MetricModifiers modifiers;
        std::vector<std::pair<MetricKey, double>> expected;
    };
    // Without a cap height, the expected lines come from the estimates worked in the comment on
    // the "no cap height" case.
    FaceMetrics plain = capEightFace();
    plain.cap_height.reset();

    FaceMetrics twentyDown;  // underline 20 pixels below the cell top
    // Ascent 16 and descent 4 give a 20-pixel cell with the baseline 4 up, that is 16 down. The
    // font's underline 4 below the baseline lands at 20. Adding −100 gives −80, which saturates to
    // 0 in the unsigned field, while the signed overline keeps −100. The thickness 1.5 rounds half
    // away from zero to 2.
    twentyDown.cell_width = 10;
    twentyDown.ascent = 16;
    twentyDown.descent = -4;
    twentyDown.underline_position = -4;
    twentyDown.underline_thickness = 1.5;

    FaceMetrics gapFace = capEightFace();  // face_y −0.3 lies below the padding 0.2
    gapFace.ascent = 10;
    gapFace.descent = -2;
    gapFace.line_gap = 0.6;

    FaceMetrics fontValues = capEightFace();
    fontValues.underline_thickness = 1.2;
    fontValues.strikethrough_thickness = 2.1;
    fontValues.strikethrough_position = 4;

    // An ascent of 1e12 pushes the cell height far past the uint32 range, so this face checks
    // saturation rather than wraparound.
    FaceMetrics huge = capEightFace();
    huge.ascent = 1e12;

    // NaN in the ascent, width and cap height. The header turns NaN into 0, so fields with a floor
    // show that floor (1) and the others show 0.
    FaceMetrics nan = capEightFace();
    nan.ascent = NAN;
    nan.cell_width = NAN;
    nan.cap_height = NAN;

    // Infinite extents must saturate at the uint32 top rather than give 0 or an undefined
    // conversion.
    FaceMetrics infinite = capEightFace();
    infinite.ascent = INFINITY;
    infinite.descent = -INFINITY;
    infinite.cell_width = INFINITY;

    // Worked numbers for the pixel cases on the 13-pixel cell: +4 gives 17, split 2 below and 2
    // above. The baseline rises from 3 to 5, face_y from 0.4 to 2.4, and positions measured from
    // the top grow by 2 (underline 11 to 13, overline 0 to 2). +3 gives 16, with 1 below and 2
    // above. −3 gives 10, with 2 taken below and 1 above: baseline 1, face_y −1.6, underline 10,
    // overline −1.
    const Case cases[] = {
        {"ascent 10.4, descent -2.6", capEightFace(), {},
         {{K::cell_height, 13}, {K::face_height, 13.0}, {K::cell_baseline, 3}, {K::face_y, 0.4}, {K::cell_width, 8},
          {K::face_width, 7.8}, {K::icon_height, 13.0}, {K::icon_height_single, 29.0 / 3.0}, {K::cursor_height, 13},
          {K::cursor_thickness, 1}, {K::overline_position, 0}}},
        // ex = 6, ut = st = 0.9: the underline 0.9 below the baseline and the strikethrough 3.45 above it, the
        // baseline 10 pixels below the cell top.
        {"cap 8 without ex height", capEightFace(), {},
         {{K::underline_thickness, 1}, {K::strikethrough_thickness, 1}, {K::overline_thickness, 1},
          {K::box_thickness, 1}, {K::underline_position, 11}, {K::strikethrough_position, 7}}},
        // cap = 7.8, ex = 5.85: strikethrough (5.85 + 0.8775) / 2 above the baseline.
        {"no cap height", plain, {}, {{K::underline_position, 11}, {K::strikethrough_position, 7}}},
        {"the font's own lines", fontValues, {},
         {{K::underline_thickness, 2}, {K::strikethrough_thickness, 3}, {K::underline_position, 11},
          {K::strikethrough_position, 6}, {K::box_thickness, 2}}},
        {"+4 px cell height moves the text down by 2", capEightFace(), modifiers({{K::cell_height, absolute(4)}}),
         {{K::cell_height, 17}, {K::cell_baseline, 5}, {K::face_y, 2.4}, {K::underline_position, 13},
          {K::strikethrough_position, 9}, {K::overline_position, 2}, {K::cursor_height, 13}}},
        {"+3 px: the odd pixel goes above when the face sits high", capEightFace(),
         modifiers({{K::cell_height, absolute(3)}}),
         {{K::cell_height, 16}, {K::cell_baseline, 4}, {K::face_y, 1.4}, {K::overline_position, 2}}},
        {"-3 px", capEightFace(), modifiers({{K::cell_height, absolute(-3)}}),
         {{K::cell_height, 10}, {K::cell_baseline, 1}, {K::face_y, -1.6}, {K::overline_position, -1},
          {K::underline_position, 10}}},
        {"+3 px: the odd pixel goes below when the face sits low", gapFace, modifiers({{K::cell_height, absolute(3)}}),
         {{K::cell_height, 16}, {K::cell_baseline, 4}, {K::face_y, 1.7}, {K::overline_position, 1}}},
        {"percent 0 on the width gives 1", capEightFace(), modifiers({{K::cell_width, percent(0)}}),
         {{K::cell_width, 1}}},
        {"a negative percent counts as 0", capEightFace(), modifiers({{K::cell_height, percent(-2)}}),
         {{K::cell_height, 1}}},
        {"-100 on an underline at 20 and on the overline", twentyDown,
         modifiers({{K::underline_position, absolute(-100)}, {K::overline_position, absolute(-100)}}),
         {{K::underline_position, 0}, {K::overline_position, -100}, {K::underline_thickness, 2}}},
        {"percent rounds half away from zero", capEightFace(), modifiers({{K::underline_thickness, percent(2.5)}}),
         {{K::underline_thickness, 3}}},
        {"icon height scales both icon heights", capEightFace(), modifiers({{K::icon_height, percent(2)}}),
         {{K::icon_height, 26.0}, {K::icon_height_single, 58.0 / 3.0}}},
        {"the single icon height alone", capEightFace(), modifiers({{K::icon_height_single, absolute(-100)}}),
         {{K::icon_height, 13.0}, {K::icon_height_single, 1.0}}},
        {"cursor height and thickness", capEightFace(),
         modifiers({{K::cursor_height, absolute(-20)}, {K::cursor_thickness, absolute(2)}}),
         {{K::cursor_height, 1}, {K::cursor_thickness, 3}}},
        {"thickness never below 1", capEightFace(), modifiers({{K::box_thickness, absolute(-5)}}),
         {{K::box_thickness, 1}}},
        {"u32 fields saturate at the top", huge,
         modifiers({{K::cell_width, percent(1e10)}, {K::strikethrough_thickness, absolute(kI32Max)}}),
         {{K::cell_height, kU32Max}, {K::cell_width, kU32Max}, {K::cursor_height, kU32Max}}},
        {"the overline saturates at the i32 ends", capEightFace(),
         modifiers({{K::overline_position, absolute(std::numeric_limits<std::int32_t>::min())},
                    {K::cell_height, absolute(-4)}}),
         {{K::overline_position, kI32Min}, {K::cell_height, 9}}},
        {"the overline saturates at the i32 top", capEightFace(),
         modifiers({{K::overline_position, absolute(kI32Max)}, {K::cell_height, absolute(4)}}),
         {{K::overline_position, kI32Max}}},
        {"NaN values give 0 and the limits", nan, {},
         {{K::cell_height, 1}, {K::cell_width, 1}, {K::cell_baseline, 0}, {K::face_height, 1.0}, {K::face_width, 1.0},
          {K::icon_height, 1.0}, {K::underline_thickness, 1}}},
        {"infinite values saturate", infinite, {}, {{K::cell_height, kU32Max}, {K::cell_width, kU32Max}}},
    };
    // Each case is computed once. A failure prints the case name and the key's position in
    // MetricKey.
    for (const Case& c : cases) {
        const CellMetrics metrics = calcCellMetrics(c.face, c.modifiers);
        for (const auto& [key, value] : c.expected) {
            EXPECT_NEAR(valueOf(metrics, key), value, 1e-9) << c.name << ", key " << static_cast<int>(key);
        }
        // Whatever the input, the fields keep their lower limits.
        EXPECT_GE(metrics.cell_width, 1u) << c.name;
        EXPECT_GE(metrics.cell_height, 1u) << c.name;
        EXPECT_GE(metrics.cursor_height, 1u) << c.name;
        EXPECT_GE(metrics.icon_height, 1.0) << c.name;
        EXPECT_GE(metrics.face_height, 1.0) << c.name;
    }
}

TEST(CellMetrics, ModifiersComeFromTheAdjustSettings) {
    auto config = Config::initDefault();
    // The checks below mean nothing unless initDefault and every setField succeed, so a failure
    // here stops the test.
    ASSERT_TRUE(config.has_value());
    ASSERT_EQ(config->setField("adjust-cell-height", "20%"), Error::None);
    ASSERT_EQ(config->setField("adjust-underline-position", "-3"), Error::None);
    ASSERT_EQ(config->setField("adjust-icon-height", "2"), Error::None);
    const MetricModifiers result = metricModifiersFromConfig(*config);
    // Walks every key, so a setting landing on the wrong key, or a key filled without any setting,
    // is caught.
    for (std::size_t key = 0; key < kMetricKeyCount; ++key) {
        const auto k = static_cast<MetricKey>(key);
        const bool set = k == MetricKey::cell_height || k == MetricKey::underline_position || k == MetricKey::icon_height;
        EXPECT_EQ(result[key].has_value(), set) << key;
    }
    EXPECT_EQ(result[static_cast<std::size_t>(MetricKey::cell_height)], percent(1.2));
    EXPECT_EQ(result[static_cast<std::size_t>(MetricKey::underline_position)], absolute(-3));
}

}  // namespace
}  // namespace vessa::font
