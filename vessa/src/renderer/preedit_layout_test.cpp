/*
 * Table-driven test of layoutPreedit. Each case builds a preedit from a shape string, lays it out
 * on row 2 and compares the range and placements. It then checks that no glyph's last cell reaches
 * past the row.
 */
#include "renderer/preedit_layout.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vessa {
namespace {

// 'n' a narrow code point, 'w' a two-cell one.
std::vector<FrameInput::PreeditCodepoint> preeditOf(std::string_view shape) {
    std::vector<FrameInput::PreeditCodepoint> out;
    // Only the `wide` flag feeds layoutPreedit's width, so the shape letters alone decide each
    // code point's cell count.
    for (char c : shape) out.push_back({c == 'w' ? 0x3042u : 'a', c == 'w'});
    return out;
}

TEST(PreeditLayoutTest, Placement) {
    struct Case {
        const char* name;
        std::string shape;
        std::uint16_t cursorX;
        std::uint16_t cols;
        PreeditRange range;
        std::vector<PreeditPlacement> glyphs;
    };
    // Twelve narrow at column 1 of 10: room is 9, width 10 stops at index 2, end 10, shift 1, so
    // index 2 starts at column 0. Four wide at column 1 of 5: shift 2 puts index 1 at -1, so it is
    // dropped.
    const Case cases[] = {
        {"fits at the cursor", "nn", 3, 10, {2, 3, 4}, {{0, 3}, {1, 4}}},
        {"five at 8 of 10 shift left", "nnnnn", 8, 10, {2, 7, 9}, {{2, 7}, {3, 8}, {4, 9}}},
        {"wide at the last column", "w", 9, 10, {2, 8, 9}, {{0, 8}}},
        {"wider than the row from column 0", "nnnnnnnnnnnnnnn", 0, 10, {2, 0, 9},
         {{5, 0}, {6, 1}, {7, 2}, {8, 3}, {9, 4}, {10, 5}, {11, 6}, {12, 7}, {13, 8}, {14, 9}}},
        {"wider than the row from column 1", "nnnnnnnnnnnn", 1, 10, {2, 0, 9},
         {{2, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 5}, {8, 6}, {9, 7}, {10, 8}, {11, 9}}},
        {"wide code points cut at column 0", "wwww", 1, 5, {2, 0, 4}, {{2, 1}, {3, 3}}},
        {"empty", "", 4, 10, {2, 4, 4}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto preedit = preeditOf(c.shape);
        const PreeditLayout layout = layoutPreedit(preedit, c.cursorX, 2, c.cols);
        EXPECT_EQ(layout.range, c.range);
        EXPECT_EQ(layout.glyphs, c.glyphs);
        for (const PreeditPlacement& glyph : layout.glyphs) {
            // A wide glyph also covers x + 1, so that second cell must stay below cols too.
            EXPECT_LT(glyph.x + (preedit[glyph.index].wide ? 1 : 0), c.cols);
        }
    }
}

}  // namespace
}  // namespace vessa
