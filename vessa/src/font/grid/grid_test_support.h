#pragma once

// Test support: a shared grid over the test fonts (the embedded faces plus the fonts the fontconfig fixture
// links), acquired for a font configuration at a size.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>

#include "font/fontconfig_test_support.h"
#include "font/grid/shared_grid_set.h"
#include "font/grid/svg_glyph_client.h"

namespace vessa::font::testing_support {

// The glyph a font of the grid gives a code point, 0 where it has none.
inline std::uint32_t glyphOf(SharedGrid& grid, FontIndex index, char32_t codepoint) {
    auto face = grid.resolver.collection.getFace(index);
    EXPECT_TRUE(face.has_value());
    return face ? (*face)->font().glyphForCharacter(codepoint).value_or(0) : 0;
}

class TestGrid {
  public:
    explicit TestGrid(const GridFontConfig& config = {}, DesiredSize size = DesiredSize{12.0f, 96, 96})
        : set_(fonts_.config()) {
        auto acquired = set_.acquire(config, size);
        if (!acquired) {
            ADD_FAILURE() << "no grid: error." << errorName(acquired.error());
            return;
        }
        grid_ = acquired->grid;
    }
    // A grid whose fontconfig also knows the font a script writes (run as `python3 SCRIPT PATH`), and whose
    // SVG glyphs are drawn through `svg`.
    TestGrid(const std::string& fontScript, std::shared_ptr<SvgGlyphClient> svg, const GridFontConfig& config,
             DesiredSize size = DesiredSize{12.0f, 96, 96})
        : set_(withFont(fonts_, fontScript), std::move(svg)) {
        auto acquired = set_.acquire(config, size);
        if (!acquired) {
            ADD_FAILURE() << "no grid: error." << errorName(acquired.error());
            return;
        }
        grid_ = acquired->grid;
    }
    // A grid whose primary face is the family's.
    static GridFontConfig family(const char* name) {
        GridFontConfig config;
        config.families[0].items = {name};
        return config;
    }

    SharedGrid& operator*() { return *grid_; }
    SharedGrid* operator->() { return grid_; }
    SharedGrid* get() { return grid_; }
    SharedGridSet& set() { return set_; }
    const FontconfigFixture& fonts() const { return fonts_; }

  private:
    static FcConfig* withFont(FontconfigFixture& fonts, const std::string& script) {
        const std::string font = fonts.fontsDirectory() + "/script_font.ttf";
        const std::string command = "/usr/bin/python3 '" + script + "' '" + font + "'";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "python3-fonttools is needed: " << command;
        if (!FcConfigAppFontAddFile(fonts.config(), reinterpret_cast<const FcChar8*>(font.c_str())))
            ADD_FAILURE() << "fontconfig cannot add " << font;
        return fonts.config();
    }

    FontconfigFixture fonts_;
    SharedGridSet set_;
    SharedGrid* grid_ = nullptr;
};

// The atlas invariant after concurrent rendering: every cache entry holds its glyph, every bitmap lies inside
// its atlas's one-pixel border, and no two bitmaps of one atlas share a pixel.
inline void expectAtlasesSound(const SharedGrid& grid) {
    std::vector<RenderedGlyph> placed;
    for (const auto& [key, entry] : grid.glyphs) {
        ASSERT_TRUE(entry.has_value()) << "an entry was left without its glyph";
        if (entry->glyph.width != 0 && entry->glyph.height != 0) placed.push_back(*entry);
    }
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Glyph& a = placed[i].glyph;
        const std::uint32_t size = placed[i].color ? grid.atlas_color.size() : grid.atlas_grayscale.size();
        EXPECT_TRUE(a.atlas_x >= 1 && a.atlas_y >= 1 && a.atlas_x + a.width <= size - 1 && a.atlas_y + a.height <= size - 1);
        for (std::size_t j = i + 1; j < placed.size(); ++j) {
            const Glyph& b = placed[j].glyph;
            if (placed[i].color != placed[j].color) continue;
            const bool apart = a.atlas_x + a.width <= b.atlas_x || b.atlas_x + b.width <= a.atlas_x ||
                               a.atlas_y + a.height <= b.atlas_y || b.atlas_y + b.height <= a.atlas_y;
            EXPECT_TRUE(apart) << "bitmaps " << i << " and " << j << " overlap";
        }
    }
}

}  // namespace vessa::font::testing_support
