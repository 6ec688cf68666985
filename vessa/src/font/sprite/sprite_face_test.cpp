/*
 * Tests the sprite lookup and the pixel rules the drawn sprites keep. The first test sweeps every
 * Unicode code point plus the range from 0x200000 and checks that drawFunction answers exactly for
 * the listed ranges. The remaining tests draw box lines, blocks and other glyphs at each size in
 * kRuleSizes. They check that arms meet cell edges on fixed bands, that neighbours with matching
 * arms join without a step, and that tiles and complementary blocks leave no gaps. They also check
 * that mirror pairs and symmetric glyphs agree, and that random and extreme metrics draw inside
 * the canvas.
 */
#include "font/sprite/sprite_face.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "font/sprite/sprite_test_support.h"

namespace vessa::font {
namespace {

using namespace testing_support;

TEST(SpriteFace, DrawsExactlyTheListedRanges) {
    // The 0x200000 to 0x20000A entry is the only range above U+10FFFF. The powerline block is
    // listed as the three pieces that have shapes, not as the whole range drawFunction forwards.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges = {
        {0x200000, 0x20000A}, {0x2500, 0x257F}, {0x2580, 0x259F}, {0x25E2, 0x25E5}, {0x25F8, 0x25FA},
        {0x25FF, 0x25FF},     {0x2800, 0x28FF}, {0xE0B0, 0xE0BF}, {0xE0D2, 0xE0D2}, {0xE0D4, 0xE0D4},
        {0xF5D0, 0xF60D},
        // Symbols for Legacy Computing Supplement
        {0x1CC1B, 0x1CC1E}, {0x1CC21, 0x1CC2F}, {0x1CC30, 0x1CC3F}, {0x1CD00, 0x1CDE5}, {0x1CE00, 0x1CE01},
        {0x1CE0B, 0x1CE0C}, {0x1CE16, 0x1CE19}, {0x1CE51, 0x1CE8F}, {0x1CE90, 0x1CEAF},
        // Symbols for Legacy Computing
        {0x1FB00, 0x1FBAF}, {0x1FBBD, 0x1FBBF}, {0x1FBCE, 0x1FBEF},
    };
    const auto listed = [&](std::uint32_t cp) {
        for (auto [first, last] : ranges)
            if (cp >= first && cp <= last) return true;
        return false;
    };
    std::uint32_t mismatches = 0;
    // Every disagreement between the lookup and the list is counted, but only the first nine are
    // reported, so one wrong range doesn't flood the output.
    const auto check = [&](std::uint32_t cp) {
        const bool has = SpriteFace::drawFunction(cp) != nullptr;
        if (has != listed(cp) && ++mismatches < 10) ADD_FAILURE() << std::hex << "U+" << cp << " " << has;
    };
    // The first loop sweeps every Unicode code point. The second covers the range from 0x200000
    // plus one code point past its end, 0x20000B, which must map to nullptr.
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) check(cp);
    for (std::uint32_t cp = 0x200000; cp <= 0x20000B; ++cp) check(cp);
    EXPECT_EQ(mismatches, 0u);

    // Shared table entries give equal pointers, while the two slant directions and neighbouring
    // decorations must stay distinct.
    EXPECT_EQ(SpriteFace::drawFunction(0xE0BB), SpriteFace::drawFunction(0xE0BD));
    EXPECT_EQ(SpriteFace::drawFunction(0xE0B9), SpriteFace::drawFunction(0xE0BF));
    EXPECT_NE(SpriteFace::drawFunction(0xE0B9), SpriteFace::drawFunction(0xE0BB));
    EXPECT_NE(SpriteFace::drawFunction(0x200000), SpriteFace::drawFunction(0x200001));
    // Each of these sits right next to the end of a listed range and must still map to nullptr.
    for (std::uint32_t cp : {0x1CC1Fu, 0x1CC20u, 0x1CDE6u, 0x1CE02u, 0x1CE50u, 0x1CEB0u, 0x1FBB0u, 0x1FBBCu, 0x1FBC0u,
                             0x1FBCDu, 0x1FBF0u})
        EXPECT_EQ(SpriteFace::drawFunction(cp), nullptr) << std::hex << "U+" << cp;
}

}  // namespace
}  // namespace vessa::font

namespace vessa::font {
namespace {

using namespace testing_support;

constexpr auto& kSizes = kRuleSizes;


// The glyphs drawn with box lines, arcs or node connections.
std::vector<std::uint32_t> lineGlyphs() {
    // Collects U+2500 to U+2570 without the dashed lines (U+2504 to U+250B, U+254C to U+254F),
    // then U+2574 to U+257F, 0xF5D0, 0xF5D1 and 0xF5D6 to 0xF60D. U+2571 to U+2573 and 0xF5D2 to
    // 0xF5D5 are left out.
    std::vector<std::uint32_t> all;
    for (std::uint32_t cp = 0x2500; cp <= 0x2570; ++cp) {
        const bool dash = (cp >= 0x2504 && cp <= 0x250B) || (cp >= 0x254C && cp <= 0x254F);
        if (!dash) all.push_back(cp);
    }
    for (std::uint32_t cp = 0x2574; cp <= 0x257F; ++cp) all.push_back(cp);
    all.push_back(0xF5D0);
    all.push_back(0xF5D1);
    for (std::uint32_t cp = 0xF5D6; cp <= 0xF60D; ++cp) all.push_back(cp);
    return all;
}

// The inked run set along one edge as a sorted list of positions.
std::vector<std::int32_t> inkedAlong(const Drawn& d, bool column, std::int32_t fixed, std::int32_t length) {
    // When column is true this scans down the column x = fixed, otherwise along the row y = fixed.
    // Positions come out ascending, which the exact comparison with a band needs.
    std::vector<std::int32_t> inked;
    for (std::int32_t i = 0; i < length; ++i)
        if (column ? d.inked(fixed, i) : d.inked(i, fixed)) inked.push_back(i);
    return inked;
}

std::vector<std::int32_t> band(std::uint32_t from, std::uint32_t to) {
    // The range is half-open: band(9, 11) is {9, 10}.
    std::vector<std::int32_t> b;
    for (std::uint32_t i = from; i < to; ++i) b.push_back(std::int32_t(i));
    return b;
}

// The arm bands that may reach an edge of a cell of `size`: light, heavy, double.
std::vector<std::vector<std::int32_t>> armBands(std::uint32_t size, std::uint32_t t) {
    // l0 centres a t-wide band and h0 a 2t-wide one; the double band is a t-wide strip on each
    // side of the light band. For size 20 and t = 2: light {9, 10}, heavy {8, 9, 10, 11}, double
    // {7, 8, 11, 12}.
    const std::uint32_t l0 = satSub(size, t) / 2, l1 = l0 + t;
    const std::uint32_t h0 = satSub(size, 2 * t) / 2, h1 = h0 + 2 * t;
    std::vector<std::int32_t> doubled = band(satSub(l0, t), l0);
    for (std::int32_t i : band(l1, l1 + t)) doubled.push_back(i);
    return {band(l0, l1), band(h0, h1), doubled};
}

TEST(SpritePixelRules, ArmsReachTheEdgesExactlyOnTheirBands) {
    for (const RuleSize& s : kSizes) {
        const CellMetrics m = cellOf(s.w, s.h, s.t);
        // Left and right edges are columns whose ink runs along the height, so they take bands
        // from s.h; top and bottom take them from s.w.
        const auto row_bands = armBands(s.h, s.t), column_bands = armBands(s.w, s.t);
        for (std::uint32_t cp : lineGlyphs()) {
            const Drawn d = draw(cp, m);
            ASSERT_EQ(d.error, Error::None);
            const auto check = [&](bool column, std::int32_t fixed, std::int32_t length,
                                   const std::vector<std::vector<std::int32_t>>& bands, const char* edge) {
                const auto inked = inkedAlong(d, column, fixed, length);
                // No ink on an edge means no arm reaches it, which is always allowed.
                if (inked.empty()) return;
                bool matches = false;
                // The edge's ink must equal one whole band exactly; a partial or wider run fails.
                for (const auto& b : bands) matches |= inked == b;
                EXPECT_TRUE(matches) << std::hex << "U+" << cp << std::dec << " " << s.w << "x" << s.h << " t="
                                     << s.t << " " << edge << " edge\n"
                                     << d.art(0, std::int32_t(s.w), 0, std::int32_t(s.h));
            };
            // A node's ring is the largest circle about the centre, so it reaches the edges of the
            // cell's narrow side whatever its connections: only top and bottom are arm edges there.
            const bool node = cp >= 0xF5EE && cp <= 0xF60D;
            if (!node) {
                check(true, 0, std::int32_t(s.h), row_bands, "left");
                check(true, std::int32_t(s.w) - 1, std::int32_t(s.h), row_bands, "right");
            }
            check(false, 0, std::int32_t(s.w), column_bands, "top");
            check(false, std::int32_t(s.h) - 1, std::int32_t(s.w), column_bands, "bottom");
        }
    }
}

// Which arm band an edge's ink is: 0 light, 1 heavy, 2 double, -1 none or another shape.
int bandClass(const std::vector<std::int32_t>& inked, const std::vector<std::vector<std::int32_t>>& bands) {
    // Bands are tried in order. An empty edge never matches, so no ink gives −1 even where a band
    // is empty, as when t is 0.
    for (std::size_t i = 0; i < bands.size(); ++i)
        if (!inked.empty() && inked == bands[i]) return int(i);
    return -1;
}

// Inked positions across the seam of a 2 × 1 (or 1 × 2) tiling, on the near and the far side.
std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>> seam(const Tiled& tiled, bool across,
                                                                       std::int32_t at, std::int32_t length) {
    std::vector<std::int32_t> near, far;
    for (std::int32_t i = 0; i < length; ++i) {
        // With across, this reads columns at − 1 and at down each row i; otherwise it reads rows.
        // Ink counts only from coverage 128 up, so faint anti-aliased fringes decide nothing.
        if ((across ? tiled.at(at - 1, i) : tiled.at(i, at - 1)) >= 128) near.push_back(i);
        if ((across ? tiled.at(at, i) : tiled.at(i, at)) >= 128) far.push_back(i);
    }
    return {near, far};
}

TEST(SpritePixelRules, NeighboursWithAgreeingArmsMeetWithoutAStep) {
    // Placed side by side as glyph rendering places them (padding spills onto the neighbour), every pair
    // whose touching arms have one style shows the same inked rows on both sides of the seam.
    for (const RuleSize& s : kSizes) {
        const CellMetrics m = cellOf(s.w, s.h, s.t);
        const std::int32_t w = std::int32_t(s.w), h = std::int32_t(s.h);
        const auto row_bands = armBands(s.h, s.t), column_bands = armBands(s.w, s.t);
        std::vector<std::uint32_t> glyphs = lineGlyphs();
        std::vector<Drawn> drawn;
        for (std::uint32_t cp : glyphs) drawn.push_back(draw(cp, m));
        for (std::size_t i = 0; i < drawn.size(); ++i)
            for (std::size_t j = 0; j < drawn.size(); ++j) {
                const Drawn &a = drawn[i], &b = drawn[j];
                const int right = bandClass(inkedAlong(a, true, w - 1, h), row_bands);
                // Only edges holding the same band kind are joined; an edge with no arm or another
                // shape classes as −1 and never pairs.
                if (right >= 0 && right == bandClass(inkedAlong(b, true, 0, h), row_bands)) {
                    Tiled tiled(2, 1, m);
                    tiled.place(0, 0, a);
                    tiled.place(1, 0, b);
                    // With at = w, near is a's last column w − 1 and far is b's first column w in
                    // the tiled image.
                    const auto [near, far] = seam(tiled, true, w, h);
                    ASSERT_EQ(near, far) << std::hex << "U+" << glyphs[i] << " U+" << glyphs[j] << std::dec << " "
                                         << s.w << "x" << s.h;
                }
                const int bottom = bandClass(inkedAlong(a, false, h - 1, w), column_bands);
                if (bottom >= 0 && bottom == bandClass(inkedAlong(b, false, 0, w), column_bands)) {
                    Tiled tiled(1, 2, m);
                    tiled.place(0, 0, a);
                    tiled.place(0, 1, b);
                    // Here the seam is at row h: a's bottom row against b's top row, compared
                    // across the width.
                    const auto [near, far] = seam(tiled, false, h, w);
                    ASSERT_EQ(near, far) << std::hex << "U+" << glyphs[i] << " above U+" << glyphs[j] << std::dec
                                         << " " << s.w << "x" << s.h;
                }
            }
    }
}

TEST(SpritePixelRules, TilesShowNoSeams) {
    for (const RuleSize& s : kSizes) {
        const CellMetrics m = cellOf(s.w, s.h, s.t);
        for (std::uint32_t cp : {0x2588u, 0x2591u, 0x2592u, 0x2593u, 0x2500u, 0x2502u}) {
            const Drawn d = draw(cp, m);
            Tiled tiled(3, 3, m);
            for (std::int32_t row = 0; row < 3; ++row)
                for (std::int32_t column = 0; column < 3; ++column) tiled.place(column, row, d);
            // Each tile's middle-cell pattern repeats exactly across every cell.
            for (std::int32_t y = 0; y < tiled.height(); ++y)
                for (std::int32_t x = 0; x < tiled.width(); ++x)
                    ASSERT_EQ(tiled.at(x, y), d.at(x % std::int32_t(s.w), y % std::int32_t(s.h)))
                        << std::hex << "U+" << cp << std::dec << " " << s.w << "x" << s.h << " at " << x << "," << y;
            if (cp == 0x2500) {
                // This is the top row of the light horizontal band: for h = 20 and t = 2 it is row
                // 9, which must be solid across all three cells.
                const std::uint32_t top = (s.h - s.t) / 2;
                for (std::int32_t x = 0; x < tiled.width(); ++x) ASSERT_EQ(tiled.at(x, std::int32_t(top)), 255);
            }
            if (cp == 0x2502) {
                const std::uint32_t left = (s.w - s.t) / 2;
                for (std::int32_t y = 0; y < tiled.height(); ++y) ASSERT_EQ(tiled.at(std::int32_t(left), y), 255);
            }
        }
    }
}

TEST(SpritePixelRules, ComplementsCoverEveryPixel) {
    // Each pair splits the cell between two block elements; together their coverage must reach 255
    // at every pixel.
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {
        {0x2580, 0x2584}, {0x258C, 0x2590}, {0x2587, 0x2594}, {0x2589, 0x2595}, {0x2596, 0x259C},
        {0x2597, 0x259B}, {0x2598, 0x259F}, {0x259D, 0x2599}, {0x259A, 0x259E},
    };
    for (const RuleSize& s : kSizes) {
        const CellMetrics m = cellOf(s.w, s.h, s.t);
        for (auto [a, b] : pairs) {
            const Drawn da = draw(a, m), db = draw(b, m);
            for (std::int32_t y = 0; y < std::int32_t(s.h); ++y)
                for (std::int32_t x = 0; x < std::int32_t(s.w); ++x)
                    ASSERT_EQ(std::max(da.at(x, y), db.at(x, y)), 255)
                        << std::hex << "U+" << a << "+" << b << std::dec << " " << s.w << "x" << s.h << " at " << x
                        << "," << y;
        }
    }
}

// Compares each canvas pixel, padding included, with the one reflected about the cell's horizontal
// midline: for h = 20, row 0 pairs with row 19 and row −1 with row 20. Returns the largest
// coverage difference found.
int flipDifference(const Drawn& a, std::int32_t h) {
    int worst = 0;
    for (std::int32_t y = -a.padding_y; y < a.height - a.padding_y; ++y)
        for (std::int32_t x = -a.padding_x; x < a.width - a.padding_x; ++x)
            worst = std::max(worst, std::abs(int(a.at(x, y)) - int(a.at(x, h - 1 - y))));
    return worst;
}

TEST(SpritePixelRules, MirrorPairsAndSymmetricGlyphs) {
    struct Pair {
        std::uint32_t a, b;
        int tolerance;  // 0 where b is drawn through the canvas mirror
    };
    // Pairs drawn separately differ by at most one coverage step of the anti-aliased fill, which
    // resolves coverage in sixteenths: the measured maximum is 16 (the corner triangles); the strokes
    // (arcs, diagonals) come out exact.
    constexpr int kCoverageStep = 16;
    // The powerline half circles and slot wedges get tolerance 0 because their left forms flip the
    // canvas of the right forms.
    const Pair pairs[] = {
        {0x256D, 0x256E, 0}, {0x256F, 0x2570, 0}, {0x2571, 0x2572, 0}, {0x25E2, 0x25E3, kCoverageStep},
        {0x25E4, 0x25E5, kCoverageStep}, {0xE0B0, 0xE0B2, kCoverageStep}, {0xE0B4, 0xE0B6, 0},
        {0xE0B5, 0xE0B7, 0}, {0xE0B8, 0xE0BA, kCoverageStep}, {0xE0BC, 0xE0BE, kCoverageStep},
        {0xE0D2, 0xE0D4, 0},
    };
    for (const RuleSize& s : kSizes) {
        // When w − t is odd, a centred band cannot split evenly: w = 10, t = 1 leaves 4 columns on
        // one side and 5 on the other, so the reflection would be shifted by one pixel.
        if ((s.w - s.t) % 2 != 0 || (s.h - s.t) % 2 != 0) continue;  // bands sit off-centre by design
        const CellMetrics m = cellOf(s.w, s.h, s.t);
        for (const Pair& p : pairs) {
            EXPECT_LE(mirrorDifference(draw(p.a, m), draw(p.b, m), std::int32_t(s.w)), p.tolerance)
                << std::hex << "U+" << p.a << "/" << p.b << std::dec << " " << s.w << "x" << s.h;
        }
        // These three crosses must each equal both their own left-right and top-bottom
        // reflections.
        for (std::uint32_t cp : {0x253Cu, 0x256Cu, 0x2573u}) {
            const Drawn d = draw(cp, m);
            EXPECT_EQ(mirrorDifference(d, d, std::int32_t(s.w)), 0) << std::hex << "U+" << cp;
            EXPECT_EQ(flipDifference(d, std::int32_t(s.h)), 0) << std::hex << "U+" << cp;
        }
    }
}

TEST(SpritePixelRules, AnyCellSizeDrawsInsideTheCanvas) {
    // ASan reports any write outside the canvas; every function must also come back clean.
    std::vector<std::uint32_t> all;
    // Collects every code point through U+1FFFF that has a draw function; the range from 0x200000
    // lies above that sweep and is added by the next loop.
    for (std::uint32_t cp = 0; cp <= 0x1FFFF; ++cp)
        if (SpriteFace::drawFunction(cp) != nullptr) all.push_back(cp);
    for (std::uint32_t cp = 0x200000; cp <= 0x20000A; ++cp) all.push_back(cp);
    // A fixed seed makes the 24 random cells reproducible, with widths 1 to 64, heights 1 to 128
    // and thicknesses 0 to 8.
    std::mt19937 random(35);
    for (int round = 0; round < 24; ++round) {
        const std::uint32_t w = 1 + random() % 64, h = 1 + random() % 128, t = random() % 9;
        CellMetrics m = cellOf(w, h, t);
        // Line positions go up to twice the height, and the overline from −h to h − 1, so
        // decorations can fall well outside the cell.
        m.underline_position = random() % (2 * h);
        m.strikethrough_position = random() % (2 * h);
        m.overline_position = std::int32_t(random() % (2 * h)) - std::int32_t(h);
        m.cursor_thickness = random() % 9;
        // The box is one or two cells wide, so drawing into a double-width box is covered as well.
        const std::uint32_t cells = 1 + random() % 2;
        for (std::uint32_t cp : all) {
            const Drawn d = draw(cp, m, w * cells, h);
            ASSERT_EQ(d.error, Error::None) << std::hex << "U+" << cp << std::dec << " " << w << "x" << h << " t=" << t;
        }
    }
    // Metrics at the ends of their ranges (adjustments in the configuration can push them there).
    // Strokes and circles are left out here: they come out right, but the rasterizer takes about a
    // second for each pen 2^31 pixels wide.
    const auto strokedOrCircle = [](std::uint32_t cp) {
        return (cp >= 0x256D && cp <= 0x2573) || (cp >= 0x25F8 && cp <= 0x25FF) ||
               (cp >= 0xE0B0 && cp <= 0xE0BF && cp % 2 == 1) || (cp >= 0xF5D6 && cp <= 0xF60D) ||
               cp == std::uint32_t(0x200002) || cp == std::uint32_t(0x200004) ||
               (cp >= 0x1CC30 && cp <= 0x1CC3F) || (cp >= 0x1CE00 && cp <= 0x1CE0C) ||
               (cp >= 0x1FB98 && cp <= 0x1FB99) || (cp >= 0x1FBA0 && cp <= 0x1FBAE) ||
               (cp >= 0x1FBBD && cp <= 0x1FBBF) || (cp >= 0x1FBD0 && cp <= 0x1FBEF);
    };
    for (std::uint32_t big : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
        // Thickness is 2^31 − 1 or 2^32 − 1, with every decoration metric pushed to the same
        // extreme; the cell itself stays 9 × 17.
        CellMetrics m = cellOf(9, 17, big);
        m.underline_position = big;
        m.underline_thickness = big;
        m.strikethrough_position = big;
        m.strikethrough_thickness = big;
        // overline_position is signed, so its extreme here is the most negative value.
        m.overline_position = INT32_MIN;
        m.overline_thickness = big;
        m.cursor_thickness = big;
        for (std::uint32_t cp : all) {
            if (strokedOrCircle(cp)) continue;
            // Neither the error nor the pixels are checked; each draw only has to finish without
            // writing outside the canvas.
            const Drawn d = draw(cp, m);
            (void)d;
        }
    }
}

}  // namespace
}  // namespace vessa::font
