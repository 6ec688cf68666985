/*
 * Turns a font face's measurements into whole-pixel cell metrics and then applies the user's
 * adjustments. `metricModifiersFromConfig` copies the configuration's adjustment keys into an
 * array indexed by MetricKey. `calcCellMetrics` fills in defaults for measurements the face leaves
 * out, rounds the base values, applies each present modifier in key order (changing the cell
 * height recentres the text) and then raises sizes and thicknesses to at least one pixel.
 */
#include "font/cell_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/config.h"

namespace vessa::font {
namespace {

// Rounds half away from zero, then converts with saturation: NaN gives 0, values past either end the end.
template <typename Int>
Int toInteger(double value) {
    // std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3. For an unsigned type,
    // anything rounding to zero or below gives 0.
    const double rounded = std::round(value);
    if (std::isnan(rounded)) return 0;
    if (rounded <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (rounded >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(rounded);
}

template <typename Int>
Int clampTo(std::int64_t value) {
    // Adds up in 64 bits and saturates, so a baseline of 3 moved by -5 gives 0 instead of wrapping
    // around.
    return static_cast<Int>(std::clamp<std::int64_t>(value, std::numeric_limits<Int>::min(),
                                                     std::numeric_limits<Int>::max()));
}

std::optional<double> counting(std::optional<double> value) {
    // Only strictly positive values count: zero, negative, NaN and missing values all fall back to
    // the defaults.
    if (value && *value > 0.0) return value;
    return std::nullopt;
}

// One field of the record, whatever its type.
struct Field {
    // fieldOf sets exactly one of these pointers, and apply writes through whichever one is set.
    std::uint32_t* u32 = nullptr;
    std::int32_t* i32 = nullptr;
    double* f64 = nullptr;
};

Field fieldOf(CellMetrics& metrics, MetricKey key) {
    switch (key) {
        case MetricKey::cell_width: return {.u32 = &metrics.cell_width};
        case MetricKey::cell_height: return {.u32 = &metrics.cell_height};
        case MetricKey::cell_baseline: return {.u32 = &metrics.cell_baseline};
        case MetricKey::underline_position: return {.u32 = &metrics.underline_position};
        case MetricKey::underline_thickness: return {.u32 = &metrics.underline_thickness};
        case MetricKey::strikethrough_position: return {.u32 = &metrics.strikethrough_position};
        case MetricKey::strikethrough_thickness: return {.u32 = &metrics.strikethrough_thickness};
        case MetricKey::overline_position: return {.i32 = &metrics.overline_position};
        case MetricKey::overline_thickness: return {.u32 = &metrics.overline_thickness};
        case MetricKey::box_thickness: return {.u32 = &metrics.box_thickness};
        case MetricKey::cursor_thickness: return {.u32 = &metrics.cursor_thickness};
        case MetricKey::cursor_height: return {.u32 = &metrics.cursor_height};
        case MetricKey::icon_height: return {.f64 = &metrics.icon_height};
        case MetricKey::icon_height_single: return {.f64 = &metrics.icon_height_single};
        case MetricKey::face_width: return {.f64 = &metrics.face_width};
        case MetricKey::face_height: return {.f64 = &metrics.face_height};
        case MetricKey::face_y: return {.f64 = &metrics.face_y};
    }
    // A key outside the switch gives no field, so apply changes nothing.
    return {};
}

template <typename Int>
Int adjustInteger(Int value, const MetricModifier& modifier) {
    if (modifier.kind == MetricModifier::Kind::Absolute) {
        // Adding in 64 bits means a large negative adjustment clamps at 0 for an unsigned field
        // instead of wrapping.
        return clampTo<Int>(std::int64_t{value} + std::int64_t{modifier.pixels});
    }
    // A negative factor counts as 0; for example 17 × 1.2 = 20.4 gives 20.
    return toInteger<Int>(static_cast<double>(value) * std::fmax(modifier.factor, 0.0));
}

double adjustFloat(double value, const MetricModifier& modifier) {
    // No limit here; calcCellMetrics raises the sizes afterwards, while face_y stays unlimited.
    if (modifier.kind == MetricModifier::Kind::Absolute) return value + modifier.pixels;
    return value * std::fmax(modifier.factor, 0.0);
}

void apply(Field field, const MetricModifier& modifier) {
    if (field.u32 != nullptr) *field.u32 = adjustInteger(*field.u32, modifier);
    if (field.i32 != nullptr) *field.i32 = adjustInteger(*field.i32, modifier);
    if (field.f64 != nullptr) *field.f64 = adjustFloat(*field.f64, modifier);
}

// A taller or shorter cell keeps the text centred: the baseline and face box move by one half of the change,
// the lines measured from the top by the other, the odd pixel going to the side with more room.
void recentre(CellMetrics& metrics, std::uint32_t oldHeight) {
    // Example: the height grows from 17 to 20 with face_height 16, so half = 1.5 and pad = 0.5.
    // face_y 1 > 0.5, so the baseline and face_y move by floor(1.5) = 1, and the underline,
    // strikethrough and overline move by ceil(1.5) = 2.
    const double half = (double(metrics.cell_height) - double(oldHeight)) / 2.0;
    const double pad = (double(oldHeight) - metrics.face_height) / 2.0;
    const bool roomBelow = metrics.face_y > pad;
    const auto bottomShift = static_cast<std::int64_t>(roomBelow ? std::floor(half) : std::ceil(half));
    const auto topShift = static_cast<std::int64_t>(roomBelow ? std::ceil(half) : std::floor(half));
    metrics.cell_baseline = clampTo<std::uint32_t>(std::int64_t{metrics.cell_baseline} + bottomShift);
    metrics.face_y += static_cast<double>(bottomShift);
    metrics.underline_position = clampTo<std::uint32_t>(std::int64_t{metrics.underline_position} + topShift);
    metrics.strikethrough_position = clampTo<std::uint32_t>(std::int64_t{metrics.strikethrough_position} + topShift);
    metrics.overline_position = clampTo<std::int32_t>(std::int64_t{metrics.overline_position} + topShift);
}

void applyModifier(CellMetrics& metrics, MetricKey key, const MetricModifier& modifier) {
    // The height is read before the modifier so that recentring knows by how much it changed.
    const std::uint32_t oldHeight = metrics.cell_height;
    apply(fieldOf(metrics, key), modifier);
    // An icon_height adjustment also scales or shifts the single-cell icon height.
    if (key == MetricKey::icon_height) apply(fieldOf(metrics, MetricKey::icon_height_single), modifier);
    if (key == MetricKey::cell_width) metrics.cell_width = std::max(metrics.cell_width, 1u);
    if (key == MetricKey::cell_height) {
        metrics.cell_height = std::max(metrics.cell_height, 1u);
        // Compared after the floor of 1, so a modifier that leaves the height unchanged moves
        // nothing.
        if (metrics.cell_height != oldHeight) recentre(metrics, oldHeight);
    }
}

}  // namespace

MetricModifiers metricModifiersFromConfig(const Config& config) {
    MetricModifiers modifiers;
    auto set = [&](MetricKey key, const std::optional<MetricAdjustment>& value) {
        // Each configuration key fills the slot of its MetricKey; the face_* keys are never filled
        // here.
        modifiers[static_cast<std::size_t>(key)] = value;
    };
    set(MetricKey::cell_width, config.adjust_cell_width);
    set(MetricKey::cell_height, config.adjust_cell_height);
    set(MetricKey::cell_baseline, config.adjust_font_baseline);
    set(MetricKey::underline_position, config.adjust_underline_position);
    set(MetricKey::underline_thickness, config.adjust_underline_thickness);
    set(MetricKey::strikethrough_position, config.adjust_strikethrough_position);
    set(MetricKey::strikethrough_thickness, config.adjust_strikethrough_thickness);
    set(MetricKey::overline_position, config.adjust_overline_position);
    set(MetricKey::overline_thickness, config.adjust_overline_thickness);
    set(MetricKey::cursor_thickness, config.adjust_cursor_thickness);
    set(MetricKey::cursor_height, config.adjust_cursor_height);
    set(MetricKey::box_thickness, config.adjust_box_thickness);
    set(MetricKey::icon_height, config.adjust_icon_height);
    return modifiers;
}

CellMetrics calcCellMetrics(const FaceMetrics& face, const MetricModifiers& modifiers) {
    // Defaults for what the face does not say.
    const double cap = counting(face.cap_height).value_or(face.ascent * 0.75);
    const double ex = counting(face.ex_height).value_or(cap * 0.75);
    double ut = ex * 0.15;
    double st = counting(face.strikethrough_thickness).value_or(ex * 0.15);
    // When the face gives an underline thickness, the strikethrough falls back to it instead of ex
    // × 0.15.
    if (auto thickness = counting(face.underline_thickness)) {
        ut = *thickness;
        st = counting(face.strikethrough_thickness).value_or(ut);
    }
    // By default the underline sits one thickness below the baseline, and the strikethrough is
    // centred on half the ex height.
    const double up = face.underline_position.value_or(-ut);
    const double sp = face.strikethrough_position.value_or((ex + st) / 2.0);

    // Base values.
    CellMetrics metrics;
    // Descent is below the baseline as a negative number: ascent 12, descent -4 and line gap 1
    // give a height of 17.
    const double faceHeight = face.ascent - face.descent + face.line_gap;
    const double roundedHeight = std::round(faceHeight);
    metrics.cell_height = std::max(toInteger<std::uint32_t>(faceHeight), 1u);
    const double faceBaseline = face.line_gap / 2.0 - face.descent;
    // The baseline moves by half of the rounding of the height; with the numbers above, round(0.5
    // + 4 - 0) = 5.
    const double baseline = std::round(faceBaseline - (roundedHeight - faceHeight) / 2.0);
    metrics.cell_baseline = toInteger<std::uint32_t>(baseline);
    // Line positions are measured down from the cell top: top = 17 - 5 = 12, and the default
    // underline gives 12 + 1.0125, which rounds to 13.
    const double top = roundedHeight - baseline;
    metrics.underline_position = toInteger<std::uint32_t>(top - up);
    metrics.strikethrough_position = toInteger<std::uint32_t>(top - sp);
    metrics.underline_thickness = std::max(toInteger<std::uint32_t>(std::ceil(ut)), 1u);
    metrics.strikethrough_thickness = std::max(toInteger<std::uint32_t>(std::ceil(st)), 1u);
    metrics.cell_width = std::max(toInteger<std::uint32_t>(face.cell_width), 1u);
    metrics.overline_position = 0;
    metrics.overline_thickness = metrics.underline_thickness;
    metrics.box_thickness = metrics.underline_thickness;
    metrics.cursor_thickness = 1;
    metrics.cursor_height = metrics.cell_height;
    metrics.icon_height = std::fmax(faceHeight, 1.0);
    // With height 17 and cap 9 this gives (17 + 18) / 3 ≈ 11.67.
    metrics.icon_height_single = std::fmax((faceHeight + 2.0 * cap) / 3.0, 1.0);
    metrics.face_width = std::fmax(face.cell_width, 1.0);
    metrics.face_height = std::fmax(faceHeight, 1.0);
    // The rounding left over between the whole-pixel baseline and the face's own baseline (0.5 in
    // the example), used when recentring.
    metrics.face_y = baseline - faceBaseline;

    // Adjustments.
    for (std::size_t key = 0; key < kMetricKeyCount; ++key) {
        if (modifiers[key]) applyModifier(metrics, static_cast<MetricKey>(key), *modifiers[key]);
    }

    // Final limits.
    metrics.icon_height = std::fmax(metrics.icon_height, 1.0);
    metrics.icon_height_single = std::fmax(metrics.icon_height_single, 1.0);
    metrics.face_width = std::fmax(metrics.face_width, 1.0);
    metrics.face_height = std::fmax(metrics.face_height, 1.0);
    for (std::uint32_t* thickness : {&metrics.underline_thickness, &metrics.strikethrough_thickness,
                                     &metrics.overline_thickness, &metrics.box_thickness, &metrics.cursor_thickness,
                                     &metrics.cursor_height}) {
        *thickness = std::max(*thickness, 1u);
    }
    return metrics;
}

}  // namespace vessa::font
