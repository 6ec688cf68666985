#include "font/glyph_constraint.h"

#include <algorithm>

namespace vessa::font {
namespace {

using Size = GlyphConstraint::Size;
using Align = GlyphConstraint::Align;

struct Group {
    double width;
    double height;
    double x;
    double y;
};

Group groupOf(const GlyphConstraint& c, const GlyphBox& glyph) {
    Group group{.width = glyph.width / c.relative_width, .height = glyph.height / c.relative_height, .x = 0, .y = 0};
    group.x = glyph.x - c.relative_x * group.width;
    group.y = glyph.y - c.relative_y * group.height;
    return group;
}

unsigned cellsOf(const GlyphConstraint& c, const CellMetrics& m, std::uint8_t constraint_width) {
    // A stretched glyph in a face nearly as wide as high would turn into a wide smear over two cells.
    if (c.size == Size::stretch && m.face_width > 0.9 * m.face_height) return 1;
    return std::min<unsigned>(c.max_constraint_width, constraint_width);
}

double heightReference(const GlyphConstraint& c, const CellMetrics& m, unsigned cells) {
    if (c.height == GlyphConstraint::Height::icon) return cells >= 2 ? m.icon_height : m.icon_height_single;
    return m.face_height;
}

struct Scales {
    double x;
    double y;
};

Scales scalesOf(const GlyphConstraint& c, const CellMetrics& m, const Group& group, unsigned cells) {
    if (c.size == Size::none) return {1.0, 1.0};
    const double fit_x = m.face_width * (cells - c.pad_left - c.pad_right) / group.width;
    const double fit_y = (1.0 - c.pad_top - c.pad_bottom) * heightReference(c, m, cells) / group.height;
    const double fit = std::min(fit_x, fit_y);
    switch (c.size) {
        case Size::none: break;
        case Size::shrink: {
            const double s = std::min({fit_x, 1.0, fit_y});
            return {s, s};
        }
        case Size::fit: return {fit, fit};
        case Size::fit_capped: {
            if (cells < 2) return {fit, fit};
            // Two cells allowed: grow no further than the glyph would in one cell, but never shrink for that.
            const double h1 = c.height == GlyphConstraint::Height::icon ? m.icon_height_single : m.face_height;
            const double fit1 = std::max(std::min(m.face_width * (1.0 - c.pad_left - c.pad_right) / group.width,
                                                  (1.0 - c.pad_top - c.pad_bottom) * h1 / group.height),
                                         1.0);
            const double s = fit > 1.0 ? fit1 : fit;
            return {s, s};
        }
        case Size::stretch: return {fit_x, fit_y};
    }
    return {1.0, 1.0};
}

Align normalised(Align align) { return static_cast<std::uint8_t>(align) > 4 ? Align::center_first_cell : align; }

double verticalPosition(const GlyphConstraint& c, const CellMetrics& m, double nh, double y0) {
    const double fh = m.face_height;
    const double start = c.pad_bottom * fh + m.face_y;
    const double end = fh - nh - c.pad_top * fh + m.face_y;
    const double middle = (start + end) / 2.0;
    switch (normalised(c.align_vertical)) {
        case Align::none: return end < start ? middle : std::clamp(y0, start, end);
        case Align::start: return start;
        case Align::end: return end;
        case Align::center:
        case Align::center_first_cell: return middle;
    }
    return middle;
}

double horizontalPosition(const GlyphConstraint& c, const CellMetrics& m, double nw, double x0, unsigned cells) {
    const double fw = m.face_width;
    const double total = fw + (static_cast<double>(cells) - 1.0) * m.cell_width;
    const double start = c.pad_left * fw;
    const double end = total - nw - c.pad_right * fw;
    switch (normalised(c.align_horizontal)) {
        case Align::none: return std::max(start, std::min(x0, end));
        case Align::start: return start;
        case Align::end: return std::max(start, end);
        case Align::center: return std::max(start, (start + end) / 2.0);
        case Align::center_first_cell: return std::max(start, (start + fw - nw - c.pad_right * fw) / 2.0);
    }
    return start;
}

}  // namespace

GlyphBox GlyphConstraint::placement(const GlyphBox& glyph, const CellMetrics& metrics,
                                    std::uint8_t constraint_width) const {
    const Group group = groupOf(*this, glyph);
    const unsigned cells = cellsOf(*this, metrics, constraint_width);
    Scales s = scalesOf(*this, metrics, group, cells);
    if (size != Size::none && max_xy_ratio && group.width * s.x > *max_xy_ratio * group.height * s.y)
        s.x = *max_xy_ratio * group.height * s.y / group.width;

    const double nw = group.width * s.x;
    const double nh = group.height * s.y;
    double x = group.x + group.width / 2.0 - nw / 2.0;
    double y = group.y + group.height / 2.0 - nh / 2.0;
    if (size != Size::none || align_vertical != Align::none) y = verticalPosition(*this, metrics, nh, y);
    if (size != Size::none || align_horizontal != Align::none) x = horizontalPosition(*this, metrics, nw, x, cells);

    return {.width = glyph.width * s.x,
            .height = glyph.height * s.y,
            .x = relative_x * nw + x,
            .y = relative_y * nh + y};
}

}  // namespace vessa::font
