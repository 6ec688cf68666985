// Box drawing and blocks against GNU Unifont, rendered by FreeType at its native 8 × 16 cell: the
// arms reaching each cell edge, and the regions of the blocks, agree with Unifont's drawing except
// where listed below with the reason (the regions of all blocks but the shades agree exactly).

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <map>
#include <string>
#include <vector>

#include "font/sprite/sprite_test_support.h"

namespace vessa::font {
namespace {

using namespace testing_support;

constexpr const char* kUnifont = "/usr/share/fonts/opentype/unifont/unifont.otf";
// Plane 1, where Symbols for Legacy Computing live.
constexpr const char* kUnifontUpper = "/usr/share/fonts/opentype/unifont/unifont_upper.otf";

// A code point as Unifont draws it in an 8 × 16 cell: true where inked.
class Unifont {
public:
    explicit Unifont(const char* path = kUnifont) {
        if (FT_Init_FreeType(&library_) != 0) return;
        if (FT_New_Face(library_, path, 0, &face_) != 0) face_ = nullptr;
        if (face_ != nullptr) FT_Set_Pixel_Sizes(face_, 0, 16);
    }
    ~Unifont() {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (library_ != nullptr) FT_Done_FreeType(library_);
    }
    bool loaded() const { return face_ != nullptr; }

    std::array<std::array<bool, 8>, 16> glyph(std::uint32_t cp) const {
        std::array<std::array<bool, 8>, 16> cell{};
        const FT_UInt index = FT_Get_Char_Index(face_, cp);
        if (index == 0 || FT_Load_Glyph(face_, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return cell;
        const FT_Bitmap& bitmap = face_->glyph->bitmap;
        const int ascent = int(face_->size->metrics.ascender >> 6);
        for (unsigned row = 0; row < bitmap.rows; ++row)
            for (unsigned column = 0; column < bitmap.width; ++column) {
                const unsigned char byte = bitmap.buffer[int(row) * bitmap.pitch + int(column / 8)];
                const int x = face_->glyph->bitmap_left + int(column);
                const int y = ascent - face_->glyph->bitmap_top + int(row);
                if (x >= 0 && x < 8 && y >= 0 && y < 16 && (byte >> (7 - column % 8) & 1)) cell[y][x] = true;
            }
        return cell;
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

// The style of the ink along an edge: runs of inked pixels, "-" none, "L" one thin run, "H" one thick
// run, "D" two runs.
template <class Inked>
char edgeStyle(Inked inked, int length) {
    std::vector<int> runs;
    for (int i = 0; i < length; ++i) {
        if (!inked(i)) continue;
        if (i == 0 || !inked(i - 1)) runs.push_back(0);
        ++runs.back();
    }
    if (runs.empty()) return '-';
    if (runs.size() == 2) return 'D';
    if (runs.size() == 1) return runs[0] == 1 ? 'L' : 'H';
    return '?';
}

template <class Inked>
std::string arms(Inked inked) {
    std::string styles;
    styles += edgeStyle([&](int x) { return inked(x, 0); }, 8);
    styles += edgeStyle([&](int y) { return inked(7, y); }, 16);
    styles += edgeStyle([&](int x) { return inked(x, 15); }, 8);
    styles += edgeStyle([&](int y) { return inked(0, y); }, 16);
    return styles;
}

TEST(SpriteUnifont, BoxDrawingArmsAgree) {
    Unifont unifont;
    ASSERT_TRUE(unifont.loaded()) << kUnifont << " is missing: install fonts-unifont (scripts/deps.sh)";
    const CellMetrics m = cellOf(8, 16, 1);
    // Differences, each with its reason. Our dashes leave half a gap at the left edge and the rest at
    // the right (vertical dashes: the whole gap at the bottom), so that a row of dashed cells repeats
    // with even gaps; Unifont's dashes touch an edge instead. Every other arm agrees.
    const char* dashes = "dash placement: the gaps sit at the cell edges";
    const std::map<std::uint32_t, const char*> differences = {
        {0x2504, dashes}, {0x2505, dashes}, {0x2506, dashes}, {0x2507, dashes}, {0x254D, dashes},
    };
    std::string report;
    for (std::uint32_t cp = 0x2500; cp <= 0x257F; ++cp) {
        const Drawn d = draw(cp, m);
        const auto theirs = unifont.glyph(cp);
        const std::string ours_arms = arms([&](int x, int y) { return d.inked(x, y); });
        const std::string their_arms = arms([&](int x, int y) { return theirs[std::size_t(y)][std::size_t(x)]; });
        if (ours_arms != their_arms && !differences.contains(cp)) {
            char line[80];
            std::snprintf(line, sizeof line, "U+%04X ours %s unifont %s\n", cp, ours_arms.c_str(), their_arms.c_str());
            report += line;
        }
    }
    EXPECT_EQ(report, "");
}

TEST(SpriteUnifont, BlockRegionsAgree) {
    Unifont unifont;
    ASSERT_TRUE(unifont.loaded()) << kUnifont << " is missing: install fonts-unifont (scripts/deps.sh)";
    const CellMetrics m = cellOf(8, 16, 1);
    std::string report;
    for (std::uint32_t cp = 0x2580; cp <= 0x259F; ++cp) {
        if (cp >= 0x2591 && cp <= 0x2593) continue;  // shades: a uniform coverage here, a dither pattern there
        const Drawn d = draw(cp, m);
        const auto theirs = unifont.glyph(cp);
        int differing = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) differing += d.inked(x, y) != theirs[std::size_t(y)][std::size_t(x)];
        if (differing != 0) {
            char line[80];
            std::snprintf(line, sizeof line, "U+%04X %d pixels\n", cp, differing);
            report += line;
        }
    }
    EXPECT_EQ(report, "");
}

TEST(SpriteUnifont, LegacyComputingRegionsAgree) {
    Unifont unifont(kUnifontUpper);
    ASSERT_TRUE(unifont.loaded()) << kUnifontUpper << " is missing: install fonts-unifont (scripts/deps.sh)";
    const CellMetrics m = cellOf(8, 16, 1);
    // Sextants and eighths agree pixel for pixel. The wedges differ only on their slanted edges, by one
    // or two pixels in 32 of the 44: there our anti-aliased coverage, read as ink from one half up,
    // falls on the other side of Unifont's hand-drawn staircase. Every solid or empty pixel agrees.
    constexpr int kSlantedEdgePixels = 2;
    std::string report;
    const auto compare = [&](std::uint32_t first, std::uint32_t last, int allowed_on_edges) {
        for (std::uint32_t cp = first; cp <= last; ++cp) {
            const Drawn d = draw(cp, m);
            const auto theirs = unifont.glyph(cp);
            int solid = 0, edge = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 8; ++x) {
                    if (d.inked(x, y) == theirs[std::size_t(y)][std::size_t(x)]) continue;
                    const bool partial = d.at(x, y) != 0 && d.at(x, y) != 255;
                    ++(partial ? edge : solid);
                }
            if (solid != 0 || edge > allowed_on_edges) {
                char line[80];
                std::snprintf(line, sizeof line, "U+%04X %d solid, %d edge pixels\n", cp, solid, edge);
                report += line;
            }
        }
    };
    compare(0x1FB00, 0x1FB3B, 0);  // sextants
    compare(0x1FB3C, 0x1FB67, kSlantedEdgePixels);  // wedges
    compare(0x1FB70, 0x1FB7B, 0);  // eighths
    EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace vessa::font
