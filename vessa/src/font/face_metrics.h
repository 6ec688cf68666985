#pragma once

#include <optional>

namespace vessa::font {

// The typographic values of one face, in pixels; vertical values upward from the baseline. A face's own
// measurement always fills cap_height, ex_height and ascii_height; other producers may lack them.
struct FaceMetrics {
    double px_per_em = 0.0;
    double cell_width = 0.0;  // the widest advance of the printable ASCII characters
    double ascent = 0.0;
    double descent = 0.0;  // negative for a face that reaches below the baseline
    double line_gap = 0.0;
    std::optional<double> underline_position;
    std::optional<double> underline_thickness;
    std::optional<double> strikethrough_position;
    std::optional<double> strikethrough_thickness;
    std::optional<double> cap_height;
    std::optional<double> ex_height;
    std::optional<double> ascii_height;  // height of the box that holds every printable ASCII glyph
    std::optional<double> ic_width;      // advance of the ideograph U+6C34

    // Derived values: a field counts when present and greater than 0, else the fallback stands in.
    double capHeight() const;     // else 0.75 × ascent
    double exHeight() const;      // else 0.75 × capHeight
    double asciiHeight() const;   // else 1.5 × capHeight
    double icWidth() const;       // else the smaller of asciiHeight and 2 × cell_width
    double lineHeight() const;    // ascent − descent + line_gap

    friend bool operator==(const FaceMetrics&, const FaceMetrics&) = default;
};

}  // namespace vessa::font
