#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "config/fixed_values.h"
#include "font/face_metrics.h"

namespace vessa {
struct Config;
}

namespace vessa::font {

// The grid every cell of a terminal sits in, in pixels; positions from the top of the cell unless stated.
struct CellMetrics {
    std::uint32_t cell_width = 1;
    std::uint32_t cell_height = 1;
    std::uint32_t cell_baseline = 0;  // distance of the baseline from the bottom of the cell
    std::uint32_t underline_position = 0;
    std::uint32_t underline_thickness = 1;
    std::uint32_t strikethrough_position = 0;
    std::uint32_t strikethrough_thickness = 1;
    std::int32_t overline_position = 0;  // may be negative
    std::uint32_t overline_thickness = 1;
    std::uint32_t box_thickness = 1;
    std::uint32_t cursor_thickness = 1;
    std::uint32_t cursor_height = 1;
    double icon_height = 1.0;         // icons that may span two cells
    double icon_height_single = 1.0;  // icons within one cell
    double face_width = 1.0;
    double face_height = 1.0;
    double face_y = 0.0;  // bottom of the face box above the bottom of the cell

    friend bool operator==(const CellMetrics&, const CellMetrics&) = default;
};

// The fields of CellMetrics, in order.
enum class MetricKey : std::uint8_t {
    cell_width,
    cell_height,
    cell_baseline,
    underline_position,
    underline_thickness,
    strikethrough_position,
    strikethrough_thickness,
    overline_position,
    overline_thickness,
    box_thickness,
    cursor_thickness,
    cursor_height,
    icon_height,
    icon_height_single,
    face_width,
    face_height,
    face_y,
};
inline constexpr std::size_t kMetricKeyCount = 17;

// One adjustment: a percent factor (1.2 is 120 %) or an absolute number of pixels.
using MetricModifier = MetricAdjustment;

// The adjustments present, indexed by MetricKey.
using MetricModifiers = std::array<std::optional<MetricModifier>, kMetricKeyCount>;

// The adjust-* settings of a configuration as modifiers (icon_height_single and the face keys have no setting).
MetricModifiers metricModifiersFromConfig(const Config& config);

// The cell grid of a primary face's metrics, adjusted by the modifiers present (applied in key order). Pure:
// every conversion to an integer field rounds half away from zero and saturates, and NaN gives 0.
CellMetrics calcCellMetrics(const FaceMetrics& face, const MetricModifiers& modifiers);

}  // namespace vessa::font
