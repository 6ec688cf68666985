#include "font/grid/glyph_render.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <signal.h>

#include <array>
#include <cmath>
#include <optional>
#include <cstring>
#include <memory_resource>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "font/face.h"
#include "font/fontconfig_test_support.h"
#include "font/grid/grid_test_support.h"
#include "font/grid/shared_grid_set.h"
#include "font/grid/svg_glyph_client.h"
#include "font/sprite/decorations.h"
#include "os/log_capture.h"
#include "support/busy_cores.h"
#include "support/child_process.h"
#include "support/hang_guard.h"

namespace vessa::font {
namespace {

using testing_support::glyphOf;

using testing_support::fixture;
using testing_support::kSize;

using testing_support::FontconfigFixture;


// The heap, counting what passes through and failing on demand.
class CountingAllocator final : public raster::Allocator {
  public:
    void* allocate(std::size_t bytes, std::size_t alignment) override {
        ++allocations;
        if (fail) return nullptr;
        return raster::heapAllocator().allocate(bytes, alignment);
    }
    bool resizeInPlace(void* block, std::size_t oldBytes, std::size_t newBytes) override {
        return raster::heapAllocator().resizeInPlace(block, oldBytes, newBytes);
    }
    void deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
        raster::heapAllocator().deallocate(block, bytes, alignment);
    }
    int allocations = 0;
    bool fail = false;
};

CellMetrics tenByTwenty() {
    CellMetrics m;
    m.cell_width = 10;
    m.cell_height = 20;
    m.cursor_height = 16;
    m.cursor_thickness = 2;
    m.underline_position = 17;
    m.underline_thickness = 1;
    m.box_thickness = 1;
    m.face_width = 10;
    m.face_height = 20;
    return m;
}

TEST(GlyphCacheKey, EveryKeyedFieldTellsEntriesApart) {
    RenderOptions base;
    base.grid_metrics = tenByTwenty();
    std::vector<std::uint64_t> keys{glyphCacheKey(FontIndex{0}, 65, base)};
    auto add = [&](FontIndex index, std::uint32_t glyph, RenderOptions options) {
        keys.push_back(glyphCacheKey(index, glyph, options));
    };
    RenderOptions o = base;
    add(FontIndex::make(FontStyle::bold, 0), 65, base);
    add(FontIndex::sprite(), 65, base);
    add(FontIndex{0}, 66, base);
    add(FontIndex{0}, 65 | (1u << 31), base);  // the top bit of the glyph still counts
    o = base, o.cell_count = 2, add(FontIndex{0}, 65, o);
    o = base, o.cell_count = 1, add(FontIndex{0}, 65, o);  // a present 1 differs from absent
    o = base, o.constraint_width = 2, add(FontIndex{0}, 65, o);
    o = base, o.thicken = true, add(FontIndex{0}, 65, o);
    o = base, o.thicken_strength = 254, add(FontIndex{0}, 65, o);
    EXPECT_EQ(std::set<std::uint64_t>(keys.begin(), keys.end()).size(), keys.size());

    // The grid has one set of metrics and the constraint follows from the code point: neither is keyed.
    o = base;
    o.grid_metrics.cell_width = 99;
    o.constraint = kEmojiConstraint;
    EXPECT_EQ(glyphCacheKey(FontIndex{0}, 65, o), keys.front());
}

struct SpriteCase {
    std::string name;
    std::uint32_t codepoint;
    std::optional<std::uint8_t> cell_count;
    Glyph expected;  // atlas position left out
    bool opaque;     // every pixel of the bitmap fully covered
};

TEST(GlyphRenderSprites, TrimsTheCanvasAndPlacesTheBitmap) {
    const SpriteCase cases[] = {
        {"full block fills the cell", 0x2588, std::nullopt, {10, 20, 0, 20, 0, 0}, true},
        {"lower half block", 0x2584, std::nullopt, {10, 10, 0, 10, 0, 0}, true},
        {"right half block", 0x2590, std::nullopt, {5, 20, 5, 20, 0, 0}, true},
        {"full block of a wide cell", 0x2588, 2, {20, 20, 0, 20, 0, 0}, true},
        {"right half of a wide cell", 0x2590, 2, {10, 20, 10, 20, 0, 0}, true},
        {"blank braille draws nothing", 0x2800, std::nullopt, {0, 0, 0, 0, 0, 0}, false},
        {"a code point the fonts draw", 'A', std::nullopt, {}, false},
        // The cursor box is cursor_height high and centred in the cell.
        {"block cursor", static_cast<std::uint32_t>(Sprite::cursor_rect), std::nullopt, {10, 16, 0, 18, 0, 0}, true},
    };
    FontCollection collection;
    for (const SpriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::pmr::memory_resource& memory = *std::pmr::new_delete_resource();
        auto atlas = FontAtlas::init(memory, 64, FontAtlas::Format::grayscale);
        ASSERT_TRUE(atlas.has_value());
        RenderOptions options;
        options.grid_metrics = tenByTwenty();
        options.cell_count = c.cell_count;
        auto glyph = renderFaceGlyph(collection, tenByTwenty(), raster::heapAllocator(), *atlas, FontIndex::sprite(),
                                     c.codepoint, options);
        ASSERT_TRUE(glyph.has_value()) << errorName(glyph.error());
        Glyph placed = *glyph;
        const std::uint32_t x = placed.atlas_x, y = placed.atlas_y;
        placed.atlas_x = placed.atlas_y = 0;
        if (c.expected.width == 0) {
            // Where an empty bitmap sits does not matter: it is never drawn.
            EXPECT_EQ(placed.width, 0u);
            EXPECT_EQ(placed.height, 0u);
        } else {
            EXPECT_EQ(placed, c.expected);
        }
        std::uint64_t inked = 0;
        for (std::uint32_t row = 0; row < placed.height; ++row)
            for (std::uint32_t col = 0; col < placed.width; ++col)
                inked += atlas->data()[(y + row) * atlas->size() + x + col] == 255;
        if (c.opaque) {
            EXPECT_EQ(inked, std::uint64_t{placed.width} * placed.height);
        }
        if (placed.width == 0) {
            EXPECT_EQ(atlas->nodes().size(), 1u) << "an empty sprite takes no atlas space";
        }
    }
}

// A grid over the test fonts with the embedded faces, at a size.
class GridFixture {
  public:
    explicit GridFixture(DesiredSize size = kSize) : set_(fonts_.config()) {
        auto acquired = set_.acquire(GridFontConfig{}, size);
        if (acquired) grid_ = acquired->grid;
    }
    SharedGrid* grid() { return grid_; }

  private:
    FontconfigFixture fonts_;
    SharedGridSet set_;
    SharedGrid* grid_ = nullptr;
};

RenderOptions plainOptions(const SharedGrid& grid) {
    RenderOptions options;
    options.grid_metrics = grid.metrics;
    return options;
}


TEST(SharedGridRendering, CachesEachGlyphPerKeyedOption) {
    GridFixture fixture;
    ASSERT_NE(fixture.grid(), nullptr);
    SharedGrid& grid = *fixture.grid();
    CountingAllocator allocator;
    const FontIndex regular = FontIndex::make(FontStyle::regular, 0);
    const std::uint32_t a = glyphOf(grid, regular, 'A');
    ASSERT_NE(a, 0u);

    RenderOptions options = plainOptions(grid);
    auto thin = grid.renderGlyph(allocator, regular, a, options);
    ASSERT_TRUE(thin.has_value());
    EXPECT_FALSE(thin->color);
    EXPECT_GT(thin->glyph.width, 0u);

    // A hit allocates nothing and leaves the atlas alone, even when the caller's metrics or constraint differ.
    const std::uint64_t modified = grid.atlas_grayscale.modified();
    const int allocations = allocator.allocations;
    RenderOptions other = options;
    other.constraint = kEmojiConstraint;
    EXPECT_EQ(grid.renderGlyph(allocator, regular, a, other), thin);
    EXPECT_EQ(allocator.allocations, allocations);
    EXPECT_EQ(grid.atlas_grayscale.modified(), modified);

    // Thickening is its own entry: two pixels larger and one pixel further out on each side.
    options.thicken = true;
    auto thick = grid.renderGlyph(allocator, regular, a, options);
    ASSERT_TRUE(thick.has_value());
    EXPECT_EQ(grid.glyphs.size(), 2u);
    EXPECT_EQ(thick->glyph.width, thin->glyph.width + 2);
    EXPECT_EQ(thick->glyph.height, thin->glyph.height + 2);
    EXPECT_EQ(thick->glyph.offset_x, thin->glyph.offset_x - 1);
    EXPECT_EQ(thick->glyph.offset_y, thin->glyph.offset_y + 1);

    // A space has an empty box: an all-zero glyph that takes no atlas space, cached like any other.
    const std::uint64_t before = grid.atlas_grayscale.modified();
    auto space = grid.renderCodepoint(allocator, ' ', plainOptions(grid));
    ASSERT_TRUE(space.has_value() && space->has_value());
    EXPECT_EQ(**space, RenderedGlyph{});
    EXPECT_EQ(grid.glyphs.size(), 3u);
    EXPECT_EQ(grid.atlas_grayscale.modified(), before);
}

TEST(SharedGridRendering, ColourGlyphsUseTheColourAtlasAndTheEmojiFit) {
    GridFixture fixture;
    ASSERT_NE(fixture.grid(), nullptr);
    SharedGrid& grid = *fixture.grid();
    auto index = grid.getIndex(0x1F600, FontStyle::regular, Presentation::emoji);
    ASSERT_TRUE(index.has_value() && index->has_value());
    const std::uint32_t smile = glyphOf(grid, **index, 0x1F600);
    ASSERT_NE(smile, 0u);

    // Whatever the caller asks, a colour glyph is fitted into at most two cells.
    RenderOptions options = plainOptions(grid);
    options.constraint.size = GlyphConstraint::Size::None;
    options.constraint_width = 2;
    const std::uint64_t grayscale = grid.atlas_grayscale.modified();
    auto rendered = grid.renderGlyph(raster::heapAllocator(), **index, smile, options);
    ASSERT_TRUE(rendered.has_value()) << errorName(rendered.error());
    EXPECT_TRUE(rendered->color);
    EXPECT_EQ(grid.atlas_grayscale.modified(), grayscale);
    const Glyph& g = rendered->glyph;
    EXPECT_GT(g.width, grid.metrics.cell_width);
    EXPECT_LE(g.width, 2 * grid.metrics.cell_width + 1);
    EXPECT_LE(g.height, grid.metrics.cell_height + 1);
    // Some pixel carries colour, not only white coverage.
    bool coloured = false;
    const auto pixels = grid.atlas_color.data();
    for (std::uint32_t row = 0; row < g.height && !coloured; ++row)
        for (std::uint32_t col = 0; col < g.width && !coloured; ++col) {
            const std::uint8_t* p = &pixels[((g.atlas_y + row) * grid.atlas_color.size() + g.atlas_x + col) * 4];
            coloured = p[3] == 255 && (p[0] != p[1] || p[1] != p[2]);
        }
    EXPECT_TRUE(coloured);
}

TEST(SharedGridRendering, FailuresLeaveNoEntry) {
    GridFixture fixture;
    ASSERT_NE(fixture.grid(), nullptr);
    SharedGrid& grid = *fixture.grid();
    const FontIndex regular = FontIndex::make(FontStyle::regular, 0);
    const std::uint32_t m = glyphOf(grid, regular, 'M');
    const RenderOptions options = plainOptions(grid);

    EXPECT_EQ(grid.renderGlyph(raster::heapAllocator(), FontIndex::make(FontStyle::bold, 4000), m, options).error(),
              Error::IndexOutOfBounds);
    EXPECT_EQ(grid.renderCodepoint(raster::heapAllocator(), 0x2500, options).error(), Error::SpecialHasNoFace);

    CountingAllocator failing;
    failing.fail = true;
    EXPECT_EQ(grid.renderGlyph(failing, regular, m, options).error(), Error::OutOfMemory);
    EXPECT_TRUE(grid.glyphs.empty());

    // The bitmap's depth must be the atlas's: a grayscale glyph meeting the colour atlas is refused and logged.
    LogCapture log;
    EXPECT_EQ(renderFaceGlyph(grid.resolver.collection, grid.metrics, raster::heapAllocator(), grid.atlas_color,
                              regular, m, options)
                  .error(),
              Error::InvalidAtlasFormat);
    ASSERT_FALSE(log.entries().empty());
    EXPECT_EQ(log.entries().back().scope, "font_face");
    EXPECT_EQ(log.entries().back().message, "font atlas color depth doesn't equal font color depth atlas=4 font=1");

    // The next request tries again.
    auto rendered = grid.renderGlyph(raster::heapAllocator(), regular, m, options);
    ASSERT_TRUE(rendered.has_value());
    EXPECT_EQ(grid.glyphs.size(), 1u);
}

TEST(SharedGridRendering, FullAtlasDoublesOnceUpToTheCap) {
    GridFixture fixture;
    ASSERT_NE(fixture.grid(), nullptr);
    SharedGrid& grid = *fixture.grid();
    const FontIndex regular = FontIndex::make(FontStyle::regular, 0);
    const RenderOptions options = plainOptions(grid);
    ASSERT_EQ(grid.atlas_grayscale.size(), 512u);
    auto filler = grid.atlas_grayscale.reserve(510, 510);
    ASSERT_TRUE(filler.has_value());

    auto m = grid.renderGlyph(raster::heapAllocator(), regular, glyphOf(grid, regular, 'M'), options);
    ASSERT_TRUE(m.has_value()) << errorName(m.error());
    EXPECT_EQ(grid.atlas_grayscale.size(), 1024u);
    EXPECT_TRUE(m->glyph.atlas_x >= 511 || m->glyph.atlas_y >= 511) << "the glyph overlaps the earlier rectangle";

    // At the cap the atlas no longer grows: the glyph fails with AtlasFull and leaves nothing cached.
    ASSERT_TRUE(grid.atlas_grayscale.grow(SharedGrid::kMaxAtlasSize).has_value());
    ASSERT_TRUE(grid.atlas_grayscale.reserve(SharedGrid::kMaxAtlasSize - 2, SharedGrid::kMaxAtlasSize - 2 - 512)
                    .has_value());
    const std::size_t cached = grid.glyphs.size();
    auto w = grid.renderGlyph(raster::heapAllocator(), regular, glyphOf(grid, regular, 'W'), options);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error(), Error::AtlasFull);
    EXPECT_EQ(grid.atlas_grayscale.size(), SharedGrid::kMaxAtlasSize);
    EXPECT_EQ(grid.glyphs.size(), cached);
}

// FreeType's own renderer of the same unhinted outline at the same fractional offset is the oracle for the
// outline path: size, bearings and every pixel.
TEST(SharedGridRendering, OutlinesMatchFreeTypesRenderer) {
    for (const float points : {9.0f, 13.0f, 21.5f}) {
        GridFixture fixture(DesiredSize{points, 96, 96});
        ASSERT_NE(fixture.grid(), nullptr);
        SharedGrid& grid = *fixture.grid();
        const CellMetrics& metrics = grid.metrics;
        double d = (metrics.cell_width - metrics.face_width) / 2.0;
        if (d < 0) d -= std::trunc(d);
        for (std::uint8_t style = 0; style < kFontStyleCount; ++style) {
            const FontIndex index = FontIndex::make(static_cast<FontStyle>(style), 0);
            auto face = grid.resolver.collection.getFace(index);
            ASSERT_TRUE(face.has_value());
            ASSERT_FALSE((*face)->synthetic_bold || (*face)->synthetic_italic);
            for (char32_t c = 0x21; c < 0x7F; ++c) {
                SCOPED_TRACE(std::to_string(points) + "pt style " + std::to_string(style) + " '" +
                             std::string(1, static_cast<char>(c)) + "'");
                const std::uint32_t id = glyphOf(grid, index, c);
                auto ours = grid.renderGlyph(raster::heapAllocator(), index, id, plainOptions(grid));
                ASSERT_TRUE(ours.has_value());
                const Glyph& g = ours->glyph;

                FT_Face ft = (*face)->font().freetypeFace();
                ASSERT_EQ(FT_Load_Glyph(ft, id, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
                FT_Outline& outline = ft->glyph->outline;
                FT_BBox cbox;
                FT_Outline_Get_CBox(&outline, &cbox);
                // Our box's left edge lands at x = left + d; FreeType gets the outline moved by the same amount.
                const double x = cbox.xMin / 64.0 + d;
                FT_Outline_Translate(&outline, std::lround(x * 64.0) - cbox.xMin,
                                     static_cast<FT_Pos>(metrics.cell_baseline) * 64);
                ASSERT_EQ(FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL), 0);
                const FT_Bitmap& bitmap = ft->glyph->bitmap;
                ASSERT_EQ(g.width, bitmap.width);
                ASSERT_EQ(g.height, bitmap.rows);
                EXPECT_EQ(g.offset_x, ft->glyph->bitmap_left);
                EXPECT_EQ(g.offset_y, ft->glyph->bitmap_top);
                int differing = 0;
                for (std::uint32_t row = 0; row < g.height; ++row)
                    for (std::uint32_t col = 0; col < g.width; ++col)
                        differing += grid.atlas_grayscale.data()[(g.atlas_y + row) * grid.atlas_grayscale.size() +
                                                                 g.atlas_x + col] !=
                                     bitmap.buffer[row * bitmap.pitch + col];
                EXPECT_EQ(differing, 0);
            }
        }
    }
}

// A grid over the test fonts with the SVG fixture font (testdata/make_svg_font.py, written at test time) as
// the family configured after JetBrains Mono, as a user names a fallback font; with more families, one fixture
// font for each, configured in their order. Its SVG glyphs are drawn by the helper at `helper`, whose requests
// the client times on `clock`.
class SvgGridFixture {
  public:
    explicit SvgGridFixture(const char* helper = VESSA_SVG_GLYPH_HELPER,
                            std::chrono::milliseconds deadline = std::chrono::seconds(2),
                            MonotonicClock clock = monotonicNanoseconds,
                            const std::vector<std::string>& families = {"SVG Fixture"},
                            ProcessCpuClock cpu = processCpuNanoseconds) {
        GridFontConfig config;
        config.families[0].items = {"JetBrains Mono"};
        for (std::size_t i = 0; i < families.size(); ++i) {
            const std::string font = fonts_.fontsDirectory() + "/svg_fixture_" + std::to_string(i) + ".ttf";
            const auto made = wendlow::test_support::run_child(
                {"/usr/bin/python3", std::string(VESSA_FONT_TEST_DATA) + "/make_svg_font.py", font, families[i]});
            if (made.status != 0) {
                ADD_FAILURE() << "python3-fonttools is needed: " << made.err;
                return;
            }
            if (!FcConfigAppFontAddFile(fonts_.config(), reinterpret_cast<const FcChar8*>(font.c_str()))) {
                ADD_FAILURE() << "fontconfig cannot add " << font;
                return;
            }
            config.families[0].items.push_back(families[i]);
        }
        SvgGlyphClient::Options options;
        options.helper_path = helper;
        options.deadline = deadline;
        options.clock = std::move(clock);
        options.helper_cpu_clock = std::move(cpu);
        client_ = std::make_shared<SvgGlyphClient>(options);
        set_.emplace(fonts_.config(), client_);
        config_ = config;
        auto acquired = set_->acquire(config, kSize);
        if (acquired) grid_ = acquired->grid;
    }
    SharedGrid* grid() { return grid_; }
    // The grid of the same fonts at another size.
    SharedGrid* gridAt(DesiredSize size) {
        auto acquired = set_->acquire(config_, size);
        return acquired ? acquired->grid : nullptr;
    }
    SvgGlyphClient& client() { return *client_; }

    // The fixture face's index and glyph for a code point.
    std::pair<FontIndex, std::uint32_t> glyphFor(char32_t codepoint) {
        auto index = grid_->getIndex(codepoint, FontStyle::regular, std::nullopt);
        EXPECT_TRUE(index.has_value() && index->has_value());
        return {**index, glyphOf(*grid_, **index, codepoint)};
    }
    // The key of the font behind an index, for its account with the client.
    std::uint64_t fontKey(FontIndex index) {
        auto face = grid_->resolver.collection.getFace(index);
        return face && (*face)->color() ? (*face)->color()->svg_font_key : 0;
    }
    // The same for the face of a family, where the code point would resolve to an earlier family.
    std::pair<FontIndex, std::uint32_t> glyphFor(std::string_view family, char32_t codepoint,
                                                 SharedGrid* in = nullptr) {
        SharedGrid& grid = in != nullptr ? *in : *grid_;
        FontCollection& collection = grid.resolver.collection;
        for (std::size_t position = 0; position < collection.size(FontStyle::regular); ++position) {
            const FontIndex index = FontIndex::make(FontStyle::regular, position);
            auto face = collection.getFace(index);
            if (face && (*face)->familyName() == family) return {index, glyphOf(grid, index, codepoint)};
        }
        ADD_FAILURE() << "no face of " << family;
        return {};
    }

  private:
    FontconfigFixture fonts_;
    GridFontConfig config_;
    std::shared_ptr<SvgGlyphClient> client_;
    std::optional<SharedGridSet> set_;
    SharedGrid* grid_ = nullptr;
};

TEST(SharedGridRendering, SvgGlyphsAreDrawnFromTheirDocuments) {
    SvgGridFixture fixture;
    ASSERT_NE(fixture.grid(), nullptr);
    SharedGrid& grid = *fixture.grid();
    LogCapture log;
    using Bgra = std::array<int, 4>;
    constexpr Bgra kClear{0, 0, 0, 0}, kWhite{255, 255, 255, 255};
    struct Sample {
        double x, y;  // across the bitmap, from its top-left corner
        Bgra expected;
    };
    struct Case {
        std::string name;
        char32_t codepoint;
        bool color;
        std::vector<Sample> samples;
    };
    const Case cases[] = {
        // Only the glyph's own element of a document that holds another glyph's white square too.
        {"a red square top left and a blue circle bottom right", 0xE000, true,
         {{0.25, 0.25, {0, 0, 255, 255}}, {0.75, 0.75, {255, 0, 0, 255}}, {0.75, 0.25, kClear}, {0.25, 0.75, kClear}}},
        // Compressed, without an outline: the document's own box.
        {"currentColor is the colour glyphs' white", 0xE002, true, {{0.5, 0.5, kWhite}, {0.1, 0.9, kWhite}}},
        {"a broken document gives the outline's coverage", 0xE001, true, {{0.5, 0.5, kWhite}}},
        {"an outline outside the SVG records", 0xE003, false, {{0.5, 0.5, {255, 255, 255, 255}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto index = grid.getIndex(c.codepoint, FontStyle::regular, std::nullopt);
        ASSERT_TRUE(index.has_value() && index->has_value());
        auto face = grid.resolver.collection.getFace(**index);
        ASSERT_TRUE(face.has_value());
        ASSERT_EQ((*face)->familyName(), "SVG Fixture");
        auto rendered = grid.renderGlyph(raster::heapAllocator(), **index, glyphOf(grid, **index, c.codepoint),
                                         plainOptions(grid));
        ASSERT_TRUE(rendered.has_value()) << errorName(rendered.error());
        EXPECT_EQ(rendered->color, c.color);
        const Glyph& g = rendered->glyph;
        ASSERT_GT(g.width, 4u);
        ASSERT_GT(g.height, 4u);
        const FontAtlas& atlas = c.color ? grid.atlas_color : grid.atlas_grayscale;
        const std::size_t depth = c.color ? 4 : 1;
        for (const Sample& s : c.samples) {
            const auto x = g.atlas_x + static_cast<std::uint32_t>(s.x * g.width);
            const auto y = g.atlas_y + static_cast<std::uint32_t>(s.y * g.height);
            const std::uint8_t* p = &atlas.data()[(std::size_t{y} * atlas.size() + x) * depth];
            for (std::size_t channel = 0; channel < depth; ++channel)
                EXPECT_NEAR(p[channel], s.expected[channel], 8) << "at " << s.x << "," << s.y << " channel " << channel;
        }
    }

    // The broken document is logged once for its face, however often its glyph is drawn.
    RenderOptions thick = plainOptions(grid);
    thick.thicken = true;
    auto index = grid.getIndex(0xE001, FontStyle::regular, std::nullopt);
    ASSERT_TRUE(index.has_value() && index->has_value());
    ASSERT_TRUE(grid.renderGlyph(raster::heapAllocator(), **index, glyphOf(grid, **index, 0xE001), thick).has_value());
    std::vector<std::string> lines;
    for (const LogEntry& entry : log.entries()) lines.push_back(std::string(entry.scope) + ": " + entry.message);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("font_face: SVG glyph drawn from its outline instead: font=SVG Fixture glyph=3 "))
        << lines[0];
}

// The stand-in helper crashes on glyph 2 (U+E000) and answers a canvas of the wrong size on glyph 3 (U+E001):
// both are drawn from their outlines, the face's first failure is logged, and after the second the face's
// SVG glyphs are drawn from their outlines without the helper, so the glyph it would spin on costs nothing.
TEST(SharedGridRendering, AFaceTheHelperFailsOnTwiceIsDrawnFromItsOutlines) {
    // Counts the client's readings, which it takes around every request.
    std::atomic<int> readings{0};
    SvgGridFixture fixture(VESSA_MISBEHAVING_SVG_HELPER, std::chrono::milliseconds(400), [&] {
        ++readings;
        return monotonicNanoseconds();
    });
    ASSERT_NE(fixture.grid(), nullptr);
    SharedGrid& grid = *fixture.grid();
    LogCapture log;
    for (const char32_t codepoint : {0xE000, 0xE001}) {
        SCOPED_TRACE(static_cast<int>(codepoint));
        const auto [index, glyph] = fixture.glyphFor(codepoint);
        auto rendered = grid.renderGlyph(raster::heapAllocator(), index, glyph, plainOptions(grid));
        ASSERT_TRUE(rendered.has_value()) << errorName(rendered.error());
        ASSERT_TRUE(rendered->color);
        const Glyph& g = rendered->glyph;
        ASSERT_GT(g.width, 4u);
        const std::uint8_t* centre =
            &grid.atlas_color.data()[((g.atlas_y + g.height / 2) * grid.atlas_color.size() + g.atlas_x + g.width / 2) * 4];
        EXPECT_EQ(std::vector<int>(centre, centre + 4), (std::vector<int>{255, 255, 255, 255}));
    }
    EXPECT_TRUE(fixture.client().helperProcesses().empty());
    const auto [index, glyph] = fixture.glyphFor(0xE002);
    const int before = readings.load();
    auto spun = grid.renderGlyph(raster::heapAllocator(), index, glyph, plainOptions(grid));
    EXPECT_EQ(readings.load(), before) << "the helper was asked";
    ASSERT_TRUE(spun.has_value());
    EXPECT_EQ(spun->glyph.width, 0u);  // no outline to fall back on
    EXPECT_TRUE(fixture.client().helperProcesses().empty());
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_TRUE(log.entries()[0].message.starts_with("SVG glyph drawn from its outline instead: font=SVG Fixture glyph=2 "))
        << log.entries()[0].message;
    EXPECT_NE(log.entries()[0].message.find("signal 11"), std::string::npos) << log.entries()[0].message;
}

// The test's clocks for the SVG glyph client: one that moves only when the test moves it, and one that moves a
// step each time it is read, so that every request the client times takes a step however fast the stand-in
// answers.
struct SettableClock {
    std::atomic<std::int64_t> time{1'000'000'000};
    std::optional<std::int64_t> operator()() const { return time.load(); }
};
struct SteppingClock {
    std::int64_t step;
    std::atomic<std::int64_t> time{1'000'000'000};
    std::optional<std::int64_t> operator()() { return time.fetch_add(step) + step; }
};

// BGRA: what the stand-in draws every glyph it draws with, and an SVG glyph drawn from its outline.
using AtlasPixel = std::array<int, 4>;
constexpr AtlasPixel kStandInGreen{0, 255, 0, 255}, kOutlineWhite{255, 255, 255, 255};

// The pixel at the centre of a colour glyph; none for an empty glyph.
std::optional<AtlasPixel> centreOf(const SharedGrid& grid, const RenderedGlyph& rendered) {
    const Glyph& g = rendered.glyph;
    if (g.width == 0 || g.height == 0) return std::nullopt;
    const std::uint8_t* p =
        &grid.atlas_color.data()[((g.atlas_y + g.height / 2) * grid.atlas_color.size() + g.atlas_x + g.width / 2) * 4];
    return AtlasPixel{p[0], p[1], p[2], p[3]};
}

// The stand-in answers every glyph of the shared green document at once, but the helper's processor clock
// says each request took 1.9 s, just under the deadline. Once the face has spent its 5 s, its glyphs are drawn from
// their outlines without asking (white, or nothing for a glyph without one), logged once. A glyph without an
// outline asks twice (its box, then its pixels), and stops after the first when that spent the budget.
TEST(SharedGridRendering, AFaceThatKeepsTheHelperBusyIsDrawnFromItsOutlines) {
    constexpr std::int64_t kJustUnderTheDeadline = 1'900'000'000;
    struct Case {
        std::string name;
        char32_t first;           // eight glyphs from here
        std::uint32_t firstGlyph;
        int asked;                // glyphs that reached the helper
        int drawn;                // of those, drawn from the document
        bool outlines;
    };
    const Case cases[] = {
        {"glyphs with outlines: one request each", 0xE010, 6, 3, 3, true},
        {"glyphs without: a measure and a draw each", 0xE018, 14, 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SteppingClock cpu{.step = kJustUnderTheDeadline};
        SvgGridFixture fixture(VESSA_MISBEHAVING_SVG_HELPER, std::chrono::seconds(30), monotonicNanoseconds,
                               {"SVG Fixture"}, [&](pid_t) { return cpu(); });
        ASSERT_NE(fixture.grid(), nullptr);
        SharedGrid& grid = *fixture.grid();
        LogCapture log;
        pid_t helper = 0;
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            const auto [index, glyph] = fixture.glyphFor(static_cast<char32_t>(c.first + i));
            ASSERT_EQ(glyph, c.firstGlyph + i);
            auto rendered = grid.renderGlyph(raster::heapAllocator(), index, glyph, plainOptions(grid));
            ASSERT_TRUE(rendered.has_value()) << errorName(rendered.error());
            ASSERT_TRUE(rendered->color);
            const std::optional<AtlasPixel> outline = c.outlines ? std::optional(kOutlineWhite) : std::nullopt;
            EXPECT_EQ(centreOf(grid, *rendered), i < c.drawn ? kStandInGreen : outline);
            if (i == c.asked - 1) {
                // Should any later glyph reach a helper, a new one would be started in this one's place.
                ASSERT_EQ(fixture.client().helperProcesses().size(), 1u);
                helper = fixture.client().helperProcesses()[0];
                ::kill(helper, SIGKILL);
            }
        }
        EXPECT_EQ(fixture.client().helperProcesses(), std::vector<pid_t>{helper});
        ASSERT_EQ(log.entries().size(), 1u);
        const std::string expected = "SVG glyph drawn from its outline instead: font=SVG Fixture glyph=" +
                                     std::to_string(c.firstGlyph + c.drawn) +
                                     " error=the font's SVG glyphs kept the helper busy for more than 5 s";
        EXPECT_EQ(log.entries()[0].message, expected);
    }
}

// Three faces the stand-in fails on (it crashes on U+E000 and answers U+E001 with a canvas of the wrong size)
// are given up one after another: then every SVG glyph, of any face, is drawn from its outline without asking
// the helper, logged once, until the rest is over.
TEST(SharedGridRendering, AfterSeveralFacesAreGivenUpEverySvgGlyphRests) {
    SettableClock clock;
    const std::vector<std::string> failing = {"SVG Fixture", "SVG Fixture B", "SVG Fixture C"};
    std::vector<std::string> families = failing;
    families.push_back("SVG Fixture D");
    SvgGridFixture fixture(VESSA_MISBEHAVING_SVG_HELPER, std::chrono::seconds(30), std::ref(clock), families);
    ASSERT_NE(fixture.grid(), nullptr);
    SharedGrid& grid = *fixture.grid();
    LogCapture log;
    const auto render = [&](const std::string& family, char32_t codepoint) {
        const auto [index, glyph] = fixture.glyphFor(family, codepoint);
        auto rendered = grid.renderGlyph(raster::heapAllocator(), index, glyph, plainOptions(grid));
        EXPECT_TRUE(rendered.has_value()) << errorName(rendered.error());
        return rendered ? centreOf(grid, *rendered) : std::nullopt;
    };
    for (const std::string& family : failing) {
        SCOPED_TRACE(family);
        EXPECT_EQ(render(family, 0xE000), kOutlineWhite);
        EXPECT_EQ(render(family, 0xE001), kOutlineWhite);
    }
    EXPECT_TRUE(fixture.client().helperProcesses().empty());
    std::vector<std::string> lines;
    for (const LogEntry& entry : log.entries()) lines.push_back(entry.message);
    ASSERT_EQ(lines.size(), failing.size() + 1) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < failing.size(); ++i)
        EXPECT_TRUE(lines[i].starts_with("SVG glyph drawn from its outline instead: font=" + failing[i] + " glyph=2 "))
            << lines[i];
    EXPECT_EQ(lines.back(), "SVG glyphs drawn from their outlines instead for 60 s: 3 fonts were given up within 60 s");

    // A face the helper has not failed on rests too, without a word; a glyph shown again during the rest is
    // the outline drawn the first time, not another.
    EXPECT_EQ(render("SVG Fixture D", 0xE010), kOutlineWhite);
    const auto [restingIndex, restingGlyph] = fixture.glyphFor("SVG Fixture D", 0xE010);
    const auto resting = [&] {
        return grid.renderGlyph(raster::heapAllocator(), restingIndex, restingGlyph, plainOptions(grid));
    };
    EXPECT_EQ(resting(), resting());
    EXPECT_TRUE(fixture.client().helperProcesses().empty());
    EXPECT_EQ(log.entries().size(), lines.size());
    clock.time += std::chrono::nanoseconds(SvgGlyphClient::kRest).count();
    EXPECT_EQ(render("SVG Fixture D", 0xE011), kStandInGreen);
    EXPECT_EQ(fixture.client().helperProcesses().size(), 1u);
    // The glyph drawn from its outline during the rest is asked of the helper again after it.
    EXPECT_EQ(render("SVG Fixture D", 0xE010), kStandInGreen);
    EXPECT_EQ(log.entries().size(), lines.size());
}

// A font is one account at every size: given up in one grid, its glyphs in another are drawn from their
// outlines without asking the helper, and it counts once towards the rest, which the third font begins.
TEST(SharedGridRendering, AFontIsGivenUpOnceForAllItsSizes) {
    SettableClock clock;
    const std::vector<std::string> families = {"SVG Fixture", "SVG Fixture B", "SVG Fixture C"};
    SvgGridFixture fixture(VESSA_MISBEHAVING_SVG_HELPER, std::chrono::seconds(30), std::ref(clock), families);
    ASSERT_NE(fixture.grid(), nullptr);
    SharedGrid* larger =
        fixture.gridAt(DesiredSize{.points = kSize.points * 2, .xdpi = kSize.xdpi, .ydpi = kSize.ydpi});
    ASSERT_NE(larger, nullptr);
    ASSERT_NE(larger, fixture.grid());
    LogCapture log;
    const auto render = [&](SharedGrid& grid, const std::string& family, char32_t codepoint) {
        const auto [index, glyph] = fixture.glyphFor(family, codepoint, &grid);
        auto rendered = grid.renderGlyph(raster::heapAllocator(), index, glyph, plainOptions(grid));
        EXPECT_TRUE(rendered.has_value()) << errorName(rendered.error());
        return rendered ? centreOf(grid, *rendered) : std::nullopt;
    };
    // The stand-in crashes on U+E000 and answers U+E001 with a canvas of the wrong size: two failures.
    for (const std::string& family : {families[0], families[1]}) {
        SCOPED_TRACE(family);
        EXPECT_EQ(render(*fixture.grid(), family, 0xE000), kOutlineWhite);
        EXPECT_EQ(render(*fixture.grid(), family, 0xE001), kOutlineWhite);
        // A glyph the stand-in would draw green, at the other size: no helper is asked (none runs).
        EXPECT_EQ(render(*larger, family, 0xE010), kOutlineWhite);
        EXPECT_TRUE(fixture.client().helperProcesses().empty());
        EXPECT_FALSE(fixture.client().resting());
    }
    EXPECT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(render(*larger, families[2], 0xE000), kOutlineWhite);
    EXPECT_EQ(render(*larger, families[2], 0xE001), kOutlineWhite);
    EXPECT_TRUE(fixture.client().resting());
    ASSERT_EQ(log.entries().size(), 4u);
    EXPECT_EQ(log.entries().back().message,
              "SVG glyphs drawn from their outlines instead for 60 s: 3 fonts were given up within 60 s");
}

// A frame may wait on the helper only so long: each request takes 30 ms on the client's clock, and a frame
// of eight glyphs may wait 100 ms, so the first frame draws four (the fourth spends the rest of the wait)
// and shows the others by their outlines; the next frame draws those. The outlines are provisional: shown
// again while the wait is spent they are the same bitmaps, not new ones in the atlas.
TEST(SharedGridRendering, AFrameShowsOutlinesForWhatItCannotWaitForAndTheNextDrawsThem) {
    SettableClock clock;
    // The client reads its clock as a request starts and ends; the grid reads it around the glyph.
    struct Reading {
        SettableClock& clock;
        std::optional<std::int64_t> operator()() const {
            return clock.time.fetch_add(10'000'000) + 10'000'000;
        }
    };
    SvgGridFixture fixture(VESSA_MISBEHAVING_SVG_HELPER, std::chrono::seconds(30), Reading{clock});
    ASSERT_NE(fixture.grid(), nullptr);
    SharedGrid& grid = *fixture.grid();
    const auto frame = [&](std::chrono::nanoseconds allowance, std::vector<RenderedGlyph>* drawn = nullptr) {
        HelperWaitBudget budget(allowance);
        HelperWaitScope scope(budget);
        std::vector<std::optional<AtlasPixel>> centres;
        for (char32_t codepoint = 0xE010; codepoint < 0xE018; ++codepoint) {
            const auto [index, glyph] = fixture.glyphFor(codepoint);
            auto rendered = grid.renderGlyph(raster::heapAllocator(), index, glyph, plainOptions(grid));
            EXPECT_TRUE(rendered.has_value()) << errorName(rendered.error());
            if (!rendered) continue;
            centres.push_back(centreOf(grid, *rendered));
            if (drawn != nullptr) drawn->push_back(*rendered);
        }
        return std::pair{centres, budget.provisional()};
    };
    constexpr std::chrono::milliseconds kFrameWait{100};
    const auto G = kStandInGreen, W = kOutlineWhite;
    using Centres = std::vector<std::optional<AtlasPixel>>;
    const auto first = frame(kFrameWait);
    EXPECT_EQ(first.first, (Centres{G, G, G, G, W, W, W, W}));
    EXPECT_EQ(first.second, 4u);
    // A frame with no wait left shows the same outlines again, and the atlas is as it was.
    const std::uint64_t modified = grid.atlas_color.modified();
    std::vector<RenderedGlyph> once, twice;
    frame(std::chrono::nanoseconds{0}, &once);
    frame(std::chrono::nanoseconds{0}, &twice);
    EXPECT_EQ(once, twice);
    EXPECT_EQ(grid.atlas_color.modified(), modified);
    const auto second = frame(kFrameWait);
    EXPECT_EQ(second.first, (Centres(8, G)));
    EXPECT_EQ(second.second, 0u);
    testing_support::expectAtlasesSound(grid);
}

// A glyph whose helper the machine starves (the stand-in takes 60 ms of processor time on U+E017, here on a core
// shared with twenty threads, and has too little of it by the deadline) is shown by its outline for now: not
// cached, the font charged nothing and nothing logged, the helper left to finish it. A later frame, once the
// threads have stopped, shows it in the document's green, and the helper was never replaced.
TEST(SharedGridRendering, AGlyphAStarvedHelperStillDrawsIsShownByItsOutlineUntilItsAnswerComes) {
    SvgGridFixture fixture(VESSA_MISBEHAVING_SVG_HELPER, std::chrono::milliseconds(400));
    ASSERT_NE(fixture.grid(), nullptr);
    SharedGrid& grid = *fixture.grid();
    LogCapture log;
    const auto frame = [&](char32_t codepoint) -> std::pair<std::optional<AtlasPixel>, std::size_t> {
        HelperWaitBudget budget(std::chrono::milliseconds(100));
        HelperWaitScope scope(budget);
        const auto [index, glyph] = fixture.glyphFor(codepoint);
        auto rendered = grid.renderGlyph(raster::heapAllocator(), index, glyph, plainOptions(grid));
        EXPECT_TRUE(rendered.has_value()) << errorName(rendered.error());
        return {rendered ? centreOf(grid, *rendered) : std::nullopt, budget.provisional()};
    };
    // A glyph the stand-in draws at once starts the helper.
    ASSERT_EQ(frame(0xE010).first, kStandInGreen);
    const std::vector<pid_t> helper = fixture.client().helperProcesses();
    ASSERT_EQ(helper.size(), 1u);
    const std::uint64_t font = fixture.fontKey(fixture.glyphFor(0xE017).first);
    {
        wendlow::test_support::BusyCores busy(1, 20);
        ASSERT_TRUE(busy.hold_process(helper[0]));
        EXPECT_EQ(frame(0xE017), std::pair(std::optional(kOutlineWhite), std::size_t{1}));
        EXPECT_EQ(grid.provisional.size(), 1u);
        // Asked again while the helper still works on it: the same outline, and no request more.
        EXPECT_EQ(frame(0xE017), std::pair(std::optional(kOutlineWhite), std::size_t{1}));
        EXPECT_EQ(fixture.client().helperProcesses(), helper);
    }
    std::pair<std::optional<AtlasPixel>, std::size_t> later = frame(0xE017);
    for (const auto hang = std::chrono::steady_clock::now() + wendlow::test_support::hang_guard;
         later.second != 0 && std::chrono::steady_clock::now() < hang;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        later = frame(0xE017);
    }
    EXPECT_EQ(later, std::pair(std::optional(kStandInGreen), std::size_t{0}));
    EXPECT_TRUE(grid.provisional.empty());
    EXPECT_EQ(fixture.client().helperProcesses(), helper);
    EXPECT_EQ(fixture.client().fontAccount(font).failures, 0);
    EXPECT_EQ(fixture.client().fontAccount(font).charged, std::chrono::nanoseconds{0});
    std::vector<std::string> lines;
    for (const LogEntry& entry : log.entries()) lines.push_back(entry.message);
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    testing_support::expectAtlasesSound(grid);
}

// While one thread waits for the helper on a glyph it spins on (U+E002, glyph 4), another draws glyphs the
// grid has not seen, and a third that asks for the same glyph waits for that glyph alone and gets its answer.
TEST(SharedGridRendering, APendingSvgGlyphHoldsUpNoOtherGlyph) {
    constexpr auto kDeadline = std::chrono::seconds(3);
    SvgGridFixture fixture(VESSA_MISBEHAVING_SVG_HELPER, kDeadline);
    ASSERT_NE(fixture.grid(), nullptr);
    SharedGrid& grid = *fixture.grid();
    LogCapture log;
    const auto [index, glyph] = fixture.glyphFor(0xE002);
    std::atomic<bool> pendingDone{false};
    std::expected<RenderedGlyph, Error> pending = std::unexpected(Error::Unexpected), same = pending;
    std::thread first([&] {
        pending = grid.renderGlyph(raster::heapAllocator(), index, glyph, plainOptions(grid));
        pendingDone = true;
    });
    while (fixture.client().helperProcesses().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::vector<pid_t> spinning = fixture.client().helperProcesses();
    std::thread second([&] { same = grid.renderGlyph(raster::heapAllocator(), index, glyph, plainOptions(grid)); });

    const FontIndex text = FontIndex::make(FontStyle::regular, 0);
    for (char32_t c = 0x21; c < 0x7F; ++c) {
        auto rendered = grid.renderGlyph(raster::heapAllocator(), text, glyphOf(grid, text, c), plainOptions(grid));
        ASSERT_TRUE(rendered.has_value());
        EXPECT_GT(rendered->glyph.width, 0u);
    }
    // Text that waited for the glyph would find its helper killed at the deadline and the glyph done.
    EXPECT_FALSE(pendingDone.load()) << "the text waited for the SVG glyph";
    EXPECT_EQ(fixture.client().helperProcesses(), spinning);
    first.join();
    second.join();
    ASSERT_TRUE(pending.has_value()) << errorName(pending.error());
    EXPECT_EQ(same, pending);
    testing_support::expectAtlasesSound(grid);
}

// A renderer thread that is stopped while its SVG glyph is in the helper gets Canceled at once: the helper is
// killed, nothing is cached, and the face neither logs nor counts it against its documents.
TEST(SharedGridRendering, StoppingARendererAbandonsItsSvgGlyph) {
    SvgGridFixture fixture(VESSA_MISBEHAVING_SVG_HELPER, std::chrono::seconds(60));
    ASSERT_NE(fixture.grid(), nullptr);
    SharedGrid& grid = *fixture.grid();
    LogCapture log;
    const auto [index, glyph] = fixture.glyphFor(0xE002);
    RenderCancel cancel;
    std::expected<RenderedGlyph, Error> rendered = RenderedGlyph{};
    std::thread renderer([&] {
        RenderCancelScope scope(cancel);
        rendered = grid.renderGlyph(raster::heapAllocator(), index, glyph, plainOptions(grid));
    });
    while (fixture.client().helperProcesses().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.cancel();
    renderer.join();
    // A render that waited for the spinning helper would end with it (its alarm) and draw the outline.
    ASSERT_FALSE(rendered.has_value());
    EXPECT_EQ(rendered.error(), Error::Canceled);
    EXPECT_FALSE(grid.glyphs.contains(glyphCacheKey(index, glyph, plainOptions(grid))));
    EXPECT_TRUE(fixture.client().helperProcesses().empty());
    EXPECT_EQ(fixture.client().fontAccount(fixture.fontKey(index)).failures, 0);
    EXPECT_TRUE(log.entries().empty());
}

// An honest font of a few thousand small documents, drawn by the real helper page by page at two sizes on
// two cores kept busy, as a renderer draws frames: each frame waits on the helper a short while at most
// and shows the rest by their outlines, and the frames after it fill the colour in. At the end no glyph is
// drawn from its outline and the font is not given up. The longest wait of a frame and the helper's time per
// glyph are printed for the record.
TEST(SharedGridRendering, AnHonestFontOfThousandsOfGlyphsKeepsItsColourOnABusyMachine) {
    constexpr int kGlyphs = 3000;
    constexpr int kPage = 500;
    constexpr char32_t kFirst = 0x100000;
    constexpr std::chrono::milliseconds kFrameWait{100};
    FontconfigFixture fonts;
    const std::string font = fonts.fontsDirectory() + "/svg_many.ttf";
    const auto made = wendlow::test_support::run_child(
        {"/usr/bin/python3", std::string(VESSA_FONT_TEST_DATA) + "/make_many_svg_font.py", font,
         std::to_string(kGlyphs)});
    ASSERT_EQ(made.status, 0) << "python3-fonttools is needed: " << made.err;
    ASSERT_TRUE(FcConfigAppFontAddFile(fonts.config(), reinterpret_cast<const FcChar8*>(font.c_str())));
    GridFontConfig config;
    config.families[0].items = {"JetBrains Mono", "SVG Many"};
    // Two cores busy, this thread and the helpers it starts held on them, for the length of this case.
    wendlow::test_support::BusyCores busy;
    busy.hold_calling_thread();
    auto client = std::make_shared<SvgGlyphClient>(SvgGlyphClient::Options{.helper_path = VESSA_SVG_GLYPH_HELPER});
    SharedGridSet set(fonts.config(), client);
    auto small = set.acquire(config, kSize);
    auto large = set.acquire(config, DesiredSize{.points = kSize.points * 2, .xdpi = kSize.xdpi, .ydpi = kSize.ydpi});
    ASSERT_TRUE(small.has_value() && large.has_value());

    std::chrono::nanoseconds longestWait{0};
    int frames = 0;
    // One frame over glyphs [first, last) of a grid: the centre of each, and how many were provisional.
    const auto frame = [&](SharedGrid& grid, int first, int last, std::vector<std::optional<AtlasPixel>>& centres) {
        HelperWaitBudget budget(kFrameWait);
        HelperWaitScope scope(budget);
        centres.clear();
        for (int i = first; i < last; ++i) {
            auto index = grid.getIndex(kFirst + i, FontStyle::regular, std::nullopt);
            if (!index || !*index) {
                ADD_FAILURE() << "no face for U+" << std::hex << kFirst + i;
                return std::size_t{0};
            }
            auto rendered = grid.renderGlyph(raster::heapAllocator(), **index, glyphOf(grid, **index, kFirst + i),
                                             plainOptions(grid));
            if (!rendered) {
                ADD_FAILURE() << errorName(rendered.error());
                return std::size_t{0};
            }
            centres.push_back(centreOf(grid, *rendered));
        }
        longestWait = std::max(longestWait, budget.waited());
        ++frames;
        return budget.provisional();
    };
    constexpr AtlasPixel kRed{0, 0, 255, 255};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (SharedGrid* grid : {small->grid, large->grid}) {
        for (int page = 0; page < kGlyphs; page += kPage) {
            std::vector<std::optional<AtlasPixel>> centres;
            while (frame(*grid, page, page + kPage, centres) != 0 && std::chrono::steady_clock::now() < deadline) {
            }
            ASSERT_EQ(centres, std::vector<std::optional<AtlasPixel>>(kPage, kRed)) << "page " << page;
        }
    }
    // Every glyph is kept in colour: a last frame over all of them finds each in the cache.
    for (SharedGrid* grid : {small->grid, large->grid}) {
        std::vector<std::optional<AtlasPixel>> centres;
        EXPECT_EQ(frame(*grid, 0, kGlyphs, centres), 0u);
        EXPECT_EQ(centres, std::vector<std::optional<AtlasPixel>>(kGlyphs, kRed));
        testing_support::expectAtlasesSound(*grid);
    }
    auto many = small->grid->getIndex(kFirst, FontStyle::regular, std::nullopt);
    ASSERT_TRUE(many.has_value() && many->has_value());
    auto face = small->grid->resolver.collection.getFace(**many);
    ASSERT_TRUE(face.has_value());
    EXPECT_FALSE(client->fontGivenUp((*face)->color()->svg_font_key));
    std::int64_t helperCpu = 0;
    for (const pid_t helper : client->helperProcesses()) helperCpu += processCpuNanoseconds(helper).value_or(0);
    std::printf("%d frames; the longest waited on the helper %.1f ms; the helpers' processor time per glyph %.2f ms\n",
                frames, std::chrono::duration<double, std::milli>(longestWait).count(),
                helperCpu / 1e6 / (2.0 * kGlyphs));
    RecordProperty("longest_frame_wait_ms",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(longestWait).count()));
}

// Renderer threads of four surfaces share one grid while a fifth surface comes and goes with grids of its own.
// Every answer must equal the cached one, and no two bitmaps may share atlas pixels.
TEST(SharedGridRendering, ThreadsShareAGridWhileGridsComeAndGo) {
    FontconfigFixture fonts;
    SharedGridSet set(fonts.config());
    auto acquired = set.acquire(GridFontConfig{}, kSize);
    ASSERT_TRUE(acquired.has_value());
    SharedGrid& grid = *acquired->grid;

    struct Request {
        FontIndex index;
        std::uint32_t glyph;
    };
    std::vector<Request> requests;
    for (std::uint8_t style = 0; style < kFontStyleCount; ++style) {
        const FontIndex index = FontIndex::make(static_cast<FontStyle>(style), 0);
        for (char32_t c = 0x21; c < 0x7F; ++c) requests.push_back({index, glyphOf(grid, index, c)});
    }
    for (std::uint32_t cp : {0x2500u, 0x2588u, 0x2584u, 0x25E2u, 0x2847u, 0xE0B0u, 0x200000u, 0x200007u})
        requests.push_back({FontIndex::sprite(), cp});
    auto emoji = grid.getIndex(0x1F600, FontStyle::regular, Presentation::emoji);
    ASSERT_TRUE(emoji.has_value() && emoji->has_value());
    for (char32_t c : {0x1F600u, 0x1F680u, 0x2764u}) requests.push_back({**emoji, glyphOf(grid, **emoji, c)});

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread surfaces([&] {
        float points = 10.0f;
        while (!stop.load()) {
            auto other = set.acquire(GridFontConfig{}, DesiredSize{points, 96, 96});
            if (other) set.release(*other->key);
            points = points >= 14.0f ? 10.0f : points + 1.0f;
        }
    });
    std::vector<std::thread> renderers;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        renderers.emplace_back([&, seed] {
            std::uint32_t state = seed * 2654435761u;
            for (int i = 0; i < 400; ++i) {
                state = state * 1664525u + 1013904223u;
                const Request& r = requests[(state >> 8) % requests.size()];
                RenderOptions options = plainOptions(grid);
                options.thicken = (state >> 3) & 1;
                auto first = grid.renderGlyph(raster::heapAllocator(), r.index, r.glyph, options);
                auto again = grid.renderGlyph(raster::heapAllocator(), r.index, r.glyph, options);
                if (!first || again != first) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& t : renderers) t.join();
    stop.store(true);
    surfaces.join();
    EXPECT_EQ(failures.load(), 0);

    testing_support::expectAtlasesSound(grid);
    set.release(*acquired->key);
}

}  // namespace
}  // namespace vessa::font
