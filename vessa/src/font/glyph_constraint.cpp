/*
 * Computes the size and position at which a glyph is drawn inside one or more terminal cells,
 * following a GlyphConstraint. placement first widens the glyph's box to the group it belongs to,
 * picks how many cells the group may span, derives x and y scale factors for the size mode,
 * optionally caps the width-to-height ratio, then positions the scaled group with the vertical and
 * horizontal alignment rules before mapping back to the glyph's own share of the group. Every
 * helper is a pure function of its arguments.
 */
#include "font/glyph_constraint.h"

#include <algorithm>

namespace vessa::font {
namespace {

using Size = GlyphConstraint::Size;
using Align = GlyphConstraint::Align;

// The box of the whole group the glyph belongs to, in the same cell-space units as GlyphBox.
struct Group {
    double width;
    double height;
    double x;
    double y;
};

// The glyph occupies relativeWidth and relativeHeight of its group and sits at relativeX and
// relativeY within it; e.g. a glyph 5 wide at x 5 with relativeWidth 0.5 and relativeX 0.5 gives a
// group 10 wide at x 0.
Group groupOf(const GlyphConstraint& c, const GlyphBox& glyph) {
    Group group{.width = glyph.width / c.relativeWidth, .height = glyph.height / c.relativeHeight, .x = 0, .y = 0};
    group.x = glyph.x - c.relativeX * group.width;
    group.y = glyph.y - c.relativeY * group.height;
    return group;
}

unsigned cellsOf(const GlyphConstraint& c, const CellMetrics& m, std::uint8_t constraint_width) {
    // A stretched glyph in a face nearly as wide as high would turn into a wide smear over two cells.
    if (c.size == Size::Stretch && m.face_width > 0.9 * m.face_height) return 1;
    return std::min<unsigned>(c.maxConstraintWidth, constraint_width);
}

double heightReference(const GlyphConstraint& c, const CellMetrics& m, unsigned cells) {
    // Icon height depends on the cell count: with the test metrics, two cells give 16 and one cell
    // gives 12.
    if (c.height == GlyphConstraint::Height::Icon) return cells >= 2 ? m.icon_height : m.icon_height_single;
    return m.face_height;
}

struct Scales {
    double x;
    double y;
};

Scales scalesOf(const GlyphConstraint& c, const CellMetrics& m, const Group& group, unsigned cells) {
    if (c.size == Size::None) return {1.0, 1.0};
    // Scale to fill the allowed cells' width minus side padding, e.g. two cells of width 10 and a
    // 30-wide group give 20 / 30.
    const double fit_x = m.face_width * (cells - c.padLeft - c.padRight) / group.width;
    const double fit_y = (1.0 - c.padTop - c.padBottom) * heightReference(c, m, cells) / group.height;
    const double fit = std::min(fit_x, fit_y);
    switch (c.size) {
        case Size::None: break;
        case Size::Shrink: {
            // Includes 1.0 so shrink can only reduce: a 4 by 4 glyph that would fit at 2.5 stays
            // at scale 1.
            const double s = std::min({fit_x, 1.0, fit_y});
            return {s, s};
        }
        case Size::Fit: return {fit, fit};
        case Size::FitCapped: {
            if (cells < 2) return {fit, fit};
            // Two cells allowed: grow no further than the glyph would in one cell, but never shrink for that.
            const double h1 = c.height == GlyphConstraint::Height::Icon ? m.icon_height_single : m.face_height;
            // fit1 is the fit for one cell, floored at 1.0; e.g. an 8 by 8 glyph over two tall
            // cells has fit 2.5 but grows only to 1.25, while a 12 by 12 glyph gets fit1 of 1 and
            // keeps its size.
            const double fit1 = std::max(std::min(m.face_width * (1.0 - c.padLeft - c.padRight) / group.width,
                                                  (1.0 - c.padTop - c.padBottom) * h1 / group.height),
                                         1.0);
            // When the two-cell fit shrinks the glyph, that fit is used as is, so a 30 by 10 glyph
            // shrinks to 20 wide.
            const double s = fit > 1.0 ? fit1 : fit;
            return {s, s};
        }
        // Stretch scales each axis on its own, so the aspect ratio is not kept.
        case Size::Stretch: return {fit_x, fit_y};
    }
    return {1.0, 1.0};
}

// Alignment values above 4 are treated as CenterFirstCell.
Align normalised(Align align) { return static_cast<std::uint8_t>(align) > 4 ? Align::CenterFirstCell : align; }

double verticalPosition(const GlyphConstraint& c, const CellMetrics& m, double nh, double y0) {
    const double fh = m.face_height;
    const double start = c.padBottom * fh + m.face_y;
    const double end = fh - nh - c.padTop * fh + m.face_y;
    const double middle = (start + end) / 2.0;
    switch (normalised(c.alignVertical)) {
        // std::clamp requires start not above end, so a group taller than the room is centred
        // instead of clamped.
        case Align::None: return end < start ? middle : std::clamp(y0, start, end);
        case Align::Start: return start;
        case Align::End: return end;
        case Align::Center:
        case Align::CenterFirstCell: return middle;
    }
    return middle;
}

double horizontalPosition(const GlyphConstraint& c, const CellMetrics& m, double nw, double x0, unsigned cells) {
    const double fw = m.face_width;
    // The width spanned: the face width of the first cell plus full cell widths for the extra
    // cells, e.g. 10 + 10 = 20 for two tall cells.
    const double total = fw + (static_cast<double>(cells) - 1.0) * m.cell_width;
    const double start = c.padLeft * fw;
    const double end = total - nw - c.padRight * fw;
    switch (normalised(c.alignHorizontal)) {
        // Unlike the vertical case, start wins when the room is too small, so the group never goes
        // left of the left padding.
        case Align::None: return std::max(start, std::min(x0, end));
        case Align::Start: return start;
        case Align::End: return std::max(start, end);
        case Align::Center: return std::max(start, (start + end) / 2.0);
        // Centres within the first cell only: a 8-wide glyph in a 10-wide face lands at (0 + 10 -
        // 8) / 2 = 1 even when two cells are allowed.
        case Align::CenterFirstCell: return std::max(start, (start + fw - nw - c.padRight * fw) / 2.0);
    }
    return start;
}

}  // namespace

GlyphBox placement(const GlyphConstraint& c, const GlyphBox& glyph, const CellMetrics& metrics,
                   std::uint8_t constraint_width) {
    const Group group = groupOf(c, glyph);
    const unsigned cells = cellsOf(c, metrics, constraint_width);
    Scales s = scalesOf(c, metrics, group, cells);
    // Narrows only the x scale: a 20 by 10 glyph fit at 0.5 would be 10 by 5, and a ratio of 1
    // cuts its width to 5.
    if (c.size != Size::None && c.maxXyRatio && group.width * s.x > *c.maxXyRatio * group.height * s.y)
        s.x = *c.maxXyRatio * group.height * s.y / group.width;

    const double nw = group.width * s.x;
    const double nh = group.height * s.y;
    // The default position keeps the scaled group centred on its old centre; with no size and no
    // alignment it stays the original box.
    double x = group.x + group.width / 2.0 - nw / 2.0;
    double y = group.y + group.height / 2.0 - nh / 2.0;
    if (c.size != Size::None || c.alignVertical != Align::None) y = verticalPosition(c, metrics, nh, y);
    if (c.size != Size::None || c.alignHorizontal != Align::None) x = horizontalPosition(c, metrics, nw, x, cells);

    // relativeX times the scaled group width puts the glyph back at its place inside the group.
    return {.width = glyph.width * s.x,
            .height = glyph.height * s.y,
            .x = c.relativeX * nw + x,
            .y = c.relativeY * nh + y};
}

}  // namespace vessa::font
