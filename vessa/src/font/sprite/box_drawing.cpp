/*
 * Renders the box-drawing block in one cell of the metrics. A table of four-letter arm styles is
 * turned at compile time into packed BoxLines. drawBoxDrawing sends dashed code points to
 * drawDashes, the rounded corners and diagonals to HandPath strokes, and every other code point to
 * drawBoxLines. drawBoxLines computes light, heavy and double bands across the cell from
 * box_thickness and asks armEnds where each arm stops at the centre, so junctions meet without
 * gaps. It then fills one rectangle per single arm and two per double arm. Only the rounded
 * corners return a stroke's error.
 */
#include "font/sprite/box_drawing.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vessa::font {

namespace {

using S = BoxLineStyle;

// The arms of each code point as four letters up, right, down, left ('-' none, 'L' light, 'H' heavy,
// 'D' double); "dash", "arc" and "diag" mark the characters drawn by the other operations.
constexpr std::array<std::string_view, 128> kBoxTable = {
    "-L-L", "-H-H", "L-L-", "H-H-", "dash", "dash", "dash", "dash", "dash", "dash", "dash", "dash", "-LL-", "-HL-", "-LH-", "-HH-",
    "--LL", "--LH", "--HL", "--HH", "LL--", "LH--", "HL--", "HH--", "L--L", "L--H", "H--L", "H--H", "LLL-", "LHL-", "HLL-", "LLH-",
    "HLH-", "HHL-", "LHH-", "HHH-", "L-LL", "L-LH", "H-LL", "L-HL", "H-HL", "H-LH", "L-HH", "H-HH", "-LLL", "-LLH", "-HLL", "-HLH",
    "-LHL", "-LHH", "-HHL", "-HHH", "LL-L", "LL-H", "LH-L", "LH-H", "HL-L", "HL-H", "HH-L", "HH-H", "LLLL", "LLLH", "LHLL", "LHLH",
    "HLLL", "LLHL", "HLHL", "HLLH", "HHLL", "LLHH", "LHHL", "HHLH", "LHHH", "HLHH", "HHHL", "HHHH", "dash", "dash", "dash", "dash",
    "-D-D", "D-D-", "-DL-", "-LD-", "-DD-", "--LD", "--DL", "--DD", "LD--", "DL--", "DD--", "L--D", "D--L", "D--D", "LDL-", "DLD-",
    "DDD-", "L-LD", "D-DL", "D-DD", "-DLD", "-LDL", "-DDD", "LD-D", "DL-L", "DD-D", "LDLD", "DLDL", "DDDD", "arc",  "arc",  "arc",
    "arc",  "diag", "diag", "diag", "---L", "L---", "-L--", "--L-", "---H", "H---", "-H--", "--H-", "-H-L", "L-H-", "-L-H", "H-L-",
};

// Any other letter, including '-', yields none.
constexpr S styleOf(char letter) {
    switch (letter) {
    case 'L': return S::light;
    case 'H': return S::heavy;
    case 'D': return S::double_;
    default: return S::none;
    }
}

// The table as BoxLines; the other operations' entries stay 0 and are picked by code point.
constexpr std::array<BoxLines, 128> kBoxLines = [] {
    // Value-initialised, so every entry the loop skips stays all-none, bits 0.
    std::array<BoxLines, 128> lines{};
    for (std::size_t i = 0; i < kBoxTable.size(); ++i) {
        const std::string_view entry = kBoxTable[i];
        // "arc" has three letters and fails the size test. "dash" and "diag" have four and must be
        // excluded by name, or their letters would be read as styles.
        if (entry.size() == 4 && entry != "dash" && entry != "diag")
            lines[i] = BoxLines::of(styleOf(entry[0]), styleOf(entry[1]), styleOf(entry[2]), styleOf(entry[3]));
    }
    return lines;
}();

// The light, heavy and double bands across a size.
struct Bands {
    // Half-open pixel ranges. A double line is two strokes, double0..light0 and light1..double1,
    // with the light band left empty between them.
    std::uint32_t light0, light1, heavy0, heavy1, double0, double1;
};

// Example, size 20 and t 1: light 9..10, heavy 9..11, double 8..11. Size 10 gives light 4..5,
// heavy 4..6, double 3..6.
Bands bandsAcross(std::uint32_t size, std::uint32_t t) {
    Bands b;
    b.light0 = satSub(size, t) / 2;
    b.light1 = satAdd(b.light0, t);
    b.heavy0 = satSub(size, satAdd(t, t)) / 2;
    b.heavy1 = satAdd(b.heavy0, satAdd(t, t));
    b.double0 = satSub(b.light0, t);
    b.double1 = satAdd(b.light1, t);
    return b;
}

// Where the arms along one axis stop at the centre, given the two arms across it (a, b) and the two
// along it (first towards the start edge, second towards the far edge).
std::pair<std::uint32_t, std::uint32_t> armEnds(const Bands& across, S a, S b, S first, S second) {
    // Returns where the first arm ends and where the second starts. A heavy crossing arm makes
    // both reach across the heavy band, so they overlap it completely.
    if (a == S::heavy || b == S::heavy) return {across.heavy1, across.heavy0};
    if (a == b && first != second) {
        // The arms stop at the crossing line's light band, which runs through.
        if (a == S::none) return {across.light1, across.light0};
        // Example U+2540 (heavy up, light elsewhere) in a 20-pixel-high cell with t 1: up ends at
        // row 9 and down starts at row 10, around the light horizontal band 9..10.
        return {across.light0, across.light1};
    }
    // A double crossing arm takes them to its outer edge: for U+2552 in 10×20 the light down arm
    // starts at row 8.
    if (a == S::double_ || b == S::double_) return {across.double1, across.double0};
    // Otherwise each arm runs across the light band, so light arms overlap there and a corner such
    // as U+250C meets with no gap.
    return {across.light1, across.light0};
}

void rect(SpriteCanvas& canvas, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
    fillRect(canvas, x0, x1, y0, y1);
}

void horizontalDashes(const CellMetrics& m, SpriteCanvas& canvas, std::uint32_t n, std::uint32_t thickness,
                      std::uint32_t requested_gap) {
    const std::uint32_t w = m.cell_width, h = m.cell_height, t = m.box_thickness;
    // Fewer than two pixels per dash: a solid line of box_thickness is drawn instead, even for the
    // heavy dashes.
    if (w < 2 * n) {
        const std::uint32_t top = satSub(h, t) / 2;
        rect(canvas, 0, w, top, satAdd(top, t));
        return;
    }
    if (thickness == 0) return;
    // The gap is capped at w / (2n), so the n gaps take at most half the width. rest is what is
    // left for dashes, and the first rest % n dashes get one extra pixel.
    const std::uint32_t gap = std::min(requested_gap, w / (2 * n));
    const std::uint32_t rest = w - n * gap;
    const std::uint32_t length = rest / n;
    const std::uint32_t top = satSub(h, thickness) / 2;
    // Half a gap, rounded down, comes before the first dash; the remainder comes after the last.
    // Example U+2504, w 10, t 1: gap min(4, 1) = 1, rest 7, dashes of 3, 2 and 2 at 0..3, 4..6 and
    // 7..9.
    std::uint64_t x = gap / 2;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t dash = length + (i < rest % n ? 1 : 0);
        fillRect(canvas, std::int64_t(x), std::int64_t(x + dash), top, std::int64_t{top} + thickness);
        x += dash + gap;
    }
}

void verticalDashes(const CellMetrics& m, SpriteCanvas& canvas, std::uint32_t n, std::uint32_t thickness,
                    std::uint32_t requested_gap) {
    const std::uint32_t w = m.cell_width, h = m.cell_height, t = m.box_thickness;
    if (h < 2 * n) {
        const std::uint32_t left = satSub(w, t) / 2;
        rect(canvas, left, satAdd(left, t), 0, h);
        return;
    }
    if (thickness == 0) return;
    const std::uint32_t gap = std::min(requested_gap, h / (2 * n));
    const std::uint32_t rest = h - n * gap;
    const std::uint32_t length = rest / n;
    const std::uint32_t left = satSub(w, thickness) / 2;
    // Unlike the horizontal dashes these start at the top edge; the cell ends with a whole gap.
    std::uint64_t y = 0;
    // Example U+2506 in 10×20, t 1: gap min(4, 3) = 3, rest 11, dashes of 4, 4 and 3 at rows 0..4,
    // 7..11 and 14..17, leaving rows 17..20 empty.
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t dash = length + (i < rest % n ? 1 : 0);
        fillRect(canvas, left, std::int64_t{left} + thickness, std::int64_t(y), std::int64_t(y + dash));
        y += dash + gap;
    }
}

bool drawDashes(std::uint32_t cp, const CellMetrics& m, SpriteCanvas& canvas) {
    // Triple and quadruple dashes ask for a gap of at least 4 pixels. The double dashes ask for t
    // or 2t, and U+254E, though light, asks for 2t. Heavy dashes are twice box_thickness thick.
    const std::uint32_t t = m.box_thickness, heavy = satAdd(t, t), wide_gap = std::max(t, 4u);
    switch (cp) {
    case 0x2504: horizontalDashes(m, canvas, 3, t, wide_gap); return true;
    case 0x2505: horizontalDashes(m, canvas, 3, heavy, wide_gap); return true;
    case 0x2506: verticalDashes(m, canvas, 3, t, wide_gap); return true;
    case 0x2507: verticalDashes(m, canvas, 3, heavy, wide_gap); return true;
    case 0x2508: horizontalDashes(m, canvas, 4, t, wide_gap); return true;
    case 0x2509: horizontalDashes(m, canvas, 4, heavy, wide_gap); return true;
    case 0x250A: verticalDashes(m, canvas, 4, t, wide_gap); return true;
    case 0x250B: verticalDashes(m, canvas, 4, heavy, wide_gap); return true;
    case 0x254C: horizontalDashes(m, canvas, 2, t, t); return true;
    case 0x254D: horizontalDashes(m, canvas, 2, heavy, heavy); return true;
    case 0x254E: verticalDashes(m, canvas, 2, t, heavy); return true;
    case 0x254F: verticalDashes(m, canvas, 2, heavy, heavy); return true;
    default: return false;
    }
}

// The stroke's result is dropped, so callers cannot tell a failed diagonal from a drawn one.
void strokeDiagonal(const CellMetrics& m, SpriteCanvas& canvas, double x0, double y0, double x1, double y1) {
    HandPath path(canvas);
    path.moveTo(x0, y0);
    path.lineTo(x1, y1);
    (void)path.stroke(canvas, spriteStrokeOptions(m.box_thickness));
}

// Past the corners by half a pixel along the shorter side.
std::pair<double, double> diagonalOvershoot(const CellMetrics& m) {
    // Scaled by the slope so the extended ends stay on the line. In a 10×20 cell fx is 0.25 and fy
    // 0.5: the longer axis takes the half pixel.
    const double w = m.cell_width, h = m.cell_height;
    return {std::min(w / h, 1.0) / 2, std::min(h / w, 1.0) / 2};
}

}  // namespace

void drawBoxLines(const CellMetrics& m, SpriteCanvas& canvas, BoxLines lines) {
    const std::uint32_t w = m.cell_width, h = m.cell_height, t = m.box_thickness;
    const Bands hb = bandsAcross(h, t);  // rows of the arms running left and right
    const Bands vb = bandsAcross(w, t);  // columns of the arms running up and down
    const S up = lines.up(), right = lines.right(), down = lines.down(), left = lines.left();
    // Up and down are cut against the horizontal bands, with left and right as the crossing arms;
    // the next line swaps the roles for left and right.
    const auto [up_end, down_start] = armEnds(hb, left, right, up, down);
    const auto [left_end, right_start] = armEnds(vb, up, down, left, right);

    switch (up) {
    case S::light: rect(canvas, vb.light0, vb.light1, 0, up_end); break;
    case S::heavy: rect(canvas, vb.heavy0, vb.heavy1, 0, up_end); break;
    case S::double_:
        // Each line of a double up arm stops at the upper line of a double arm on its side,
        // joining it as a corner; otherwise it runs to up_end. For U+256C in 10×20 this gives
        // columns 3..4 and 5..6 over rows 0..9.
        rect(canvas, vb.double0, vb.light0, 0, left == S::double_ ? hb.light0 : up_end);
        rect(canvas, vb.light1, vb.double1, 0, right == S::double_ ? hb.light0 : up_end);
        break;
    case S::none: break;
    }
    switch (right) {
    case S::light: rect(canvas, right_start, w, hb.light0, hb.light1); break;
    case S::heavy: rect(canvas, right_start, w, hb.heavy0, hb.heavy1); break;
    case S::double_:
        // When up is double, the upper line starts after up's right line; when down is double, the
        // lower line starts after down's. For U+2554 in 10×20, right_start is double0 = 3: the
        // outer line covers columns 3..10 on row 8 and the inner one 5..10 on row 10.
        rect(canvas, up == S::double_ ? vb.light1 : right_start, w, hb.double0, hb.light0);
        rect(canvas, down == S::double_ ? vb.light1 : right_start, w, hb.light1, hb.double1);
        break;
    case S::none: break;
    }
    switch (down) {
    case S::light: rect(canvas, vb.light0, vb.light1, down_start, h); break;
    case S::heavy: rect(canvas, vb.heavy0, vb.heavy1, down_start, h); break;
    case S::double_:
        // Mirrors the up arm: lines beside a double left or right arm start at that arm's lower
        // line.
        rect(canvas, vb.double0, vb.light0, left == S::double_ ? hb.light1 : down_start, h);
        rect(canvas, vb.light1, vb.double1, right == S::double_ ? hb.light1 : down_start, h);
        break;
    case S::none: break;
    }
    switch (left) {
    case S::light: rect(canvas, 0, left_end, hb.light0, hb.light1); break;
    case S::heavy: rect(canvas, 0, left_end, hb.heavy0, hb.heavy1); break;
    case S::double_:
        // Mirrors the right arm towards the left edge, stopping before vb.light0 beside a double
        // up or down arm.
        rect(canvas, 0, up == S::double_ ? vb.light0 : left_end, hb.double0, hb.light0);
        rect(canvas, 0, down == S::double_ ? vb.light0 : left_end, hb.light1, hb.double1);
        break;
    case S::none: break;
    }
}

Error drawBoxArc(const CellMetrics& m, SpriteCanvas& canvas, BoxArc corner) {
    const double w = m.cell_width, h = m.cell_height, t = m.box_thickness;
    // cx and cy are the middles of the light bands, so the arc lines up with light straight lines.
    // In 10×20 with t 1 they are 4.5 and 9.5, and r is 5.
    const double cx = t / 2 + satSub(m.cell_width, m.box_thickness) / 2;
    const double cy = t / 2 + satSub(m.cell_height, m.box_thickness) / 2;
    const double r = std::min(w, h) / 2;
    // Controls a quarter radius from the corner point bend tighter than a circular quarter.
    const double q = r / 4;
    const bool downwards = corner == BoxArc::down_right || corner == BoxArc::down_left;
    const bool rightwards = corner == BoxArc::down_right || corner == BoxArc::up_right;
    const double sy = downwards ? 1 : -1, sx = rightwards ? 1 : -1;
    HandPath path(canvas);
    // For ╭ in 10×20 the path runs from (4.5, 20) up to (4.5, 14.5), bends to (9.5, 9.5) and goes
    // on to (10, 9.5).
    path.moveTo(cx, downwards ? h : 0);
    path.lineTo(cx, cy + sy * r);
    path.curveTo(cx, cy + sy * q, cx + sx * q, cy, cx + sx * r, cy);
    path.lineTo(rightwards ? w : 0, cy);
    // This stroke's error is the only one drawBoxDrawing passes on.
    return path.stroke(canvas, spriteStrokeOptions(t));
}

void drawDiagonalUpperLeftToLowerRight(const CellMetrics& m, SpriteCanvas& canvas) {
    const auto [fx, fy] = diagonalOvershoot(m);
    // In 10×20 this runs from (−0.25, −0.5) to (10.25, 20.5).
    strokeDiagonal(m, canvas, -fx, -fy, m.cell_width + fx, m.cell_height + fy);
}

void drawDiagonalUpperRightToLowerLeft(const CellMetrics& m, SpriteCanvas& canvas) {
    const auto [fx, fy] = diagonalOvershoot(m);
    strokeDiagonal(m, canvas, m.cell_width + fx, -fy, -fx, m.cell_height + fy);
}

Error drawBoxDrawing(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t, std::uint32_t,
                     const CellMetrics& m) {
    // The box width and height are ignored: everything is drawn in the metrics' cell. Code points
    // outside the block draw nothing and succeed.
    if (cp < 0x2500 || cp > 0x257F) return Error::None;
    if (drawDashes(cp, m, canvas)) return Error::None;
    switch (cp) {
    case 0x256D: return drawBoxArc(m, canvas, BoxArc::down_right);
    case 0x256E: return drawBoxArc(m, canvas, BoxArc::down_left);
    case 0x256F: return drawBoxArc(m, canvas, BoxArc::up_left);
    case 0x2570: return drawBoxArc(m, canvas, BoxArc::up_right);
    case 0x2571: drawDiagonalUpperRightToLowerLeft(m, canvas); return Error::None;
    case 0x2572: drawDiagonalUpperLeftToLowerRight(m, canvas); return Error::None;
    case 0x2573:
        drawDiagonalUpperRightToLowerLeft(m, canvas);
        drawDiagonalUpperLeftToLowerRight(m, canvas);
        return Error::None;
    // Reached only for line entries. The range check keeps the index within 0..127, and dashes,
    // arcs and diagonals have returned above, so none of their all-none entries is drawn here.
    default: drawBoxLines(m, canvas, kBoxLines[cp - 0x2500]); return Error::None;
    }
}

}  // namespace vessa::font
