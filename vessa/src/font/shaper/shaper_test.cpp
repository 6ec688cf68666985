#include "font/shaper/shaper.h"

#include <gtest/gtest.h>

#include <hb.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "font/face.h"
#include "font/grid/grid_test_support.h"
#include "font/shaper/run_iterator.h"

namespace vessa::font {
namespace {

using testing_support::glyphOf;

using testing_support::TestGrid;

// One cell of a test row: its code point, further code points of its grapheme, and whether it is wide.
struct TestCell {
    char32_t codepoint = 0;
    std::vector<std::uint32_t> further;
    bool wide = false;
};

// A row of cells and the arrays the run iterator reads.
struct TestRow {
    explicit TestRow(const std::vector<TestCell>& row) {
        for (const TestCell& c : row) {
            Cell cell = Cell::ofCodepoint(c.codepoint);
            if (!c.further.empty()) cell.setContentTag(Cell::ContentTag::CodepointGrapheme);
            if (c.wide) cell.setWide(Cell::Wide::Wide);
            cells.push_back(cell);
            further.push_back(c.further);
            if (c.wide) {
                Cell tail;
                tail.setWide(Cell::Wide::SpacerTail);
                cells.push_back(tail);
                further.emplace_back();
            }
        }
        graphemes.assign(further.begin(), further.end());
        styles.resize(cells.size());
    }
    static TestRow text(std::u32string_view text) {
        std::vector<TestCell> row;
        for (char32_t c : text) row.push_back({c, {}, false});
        return TestRow(row);
    }
    RunIterator iterator(Shaper& shaper, SharedGrid& grid) { return RunIterator(shaper, grid, cells, graphemes, styles); }

    std::vector<Cell> cells;
    std::vector<std::vector<std::uint32_t>> further;
    std::vector<std::span<const std::uint32_t>> graphemes;
    std::vector<Style> styles;
};

Shaper makeShaper(std::vector<std::string_view> features = {}) {
    auto shaper = Shaper::init(features);
    EXPECT_TRUE(shaper.has_value());
    return std::move(*shaper);
}

// One glyph as hb-shape prints it in JSON: id, cluster (index of the code point given with -u), offsets and
// advance in the font's scale units.
struct OracleGlyph {
    std::uint32_t g = 0;
    std::uint32_t cl = 0;
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    std::int64_t ax = 0;
};

std::vector<OracleGlyph> parseOracle(const std::string& json) {
    std::vector<OracleGlyph> glyphs;
    std::size_t at = 0;
    while ((at = json.find("{\"g\":", at)) != std::string::npos) {
        OracleGlyph glyph;
        long long g = 0, cl = 0, dx = 0, dy = 0, ax = 0;
        if (std::sscanf(json.c_str() + at, "{\"g\":%lld,\"cl\":%lld,\"dx\":%lld,\"dy\":%lld,\"ax\":%lld", &g, &cl, &dx,
                        &dy, &ax) != 5) {
            ADD_FAILURE() << "unreadable hb-shape output: " << json;
            return {};
        }
        glyph.g = static_cast<std::uint32_t>(g);
        glyph.cl = static_cast<std::uint32_t>(cl);
        glyph.dx = dx, glyph.dy = dy, glyph.ax = ax;
        glyphs.push_back(glyph);
        ++at;
    }
    return glyphs;
}

// The installed file that holds exactly the face's bytes: the oracle must read the font we shape, whichever
// of a family's files discovery chose.
std::optional<std::string> fileOf(const Face& face) {
    unsigned length = 0;
    const char* data = hb_blob_get_data(face.font().blob(), &length);
    // Faces of one file share its mapped bytes: each is compared once.
    static std::map<const char*, std::string> known;
    if (auto found = known.find(data); found != known.end()) return found->second;
    for (const char* path : testing_support::kLinkedFonts) {
        std::error_code error;
        if (std::filesystem::file_size(path, error) != length || error) continue;
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() == length && std::memcmp(bytes.data(), data, length) == 0) return known[data] = path;
    }
    return std::nullopt;
}

// hb-shape's shaping of the run in the buffers, with the same face file, scale, features and direction.
std::vector<OracleGlyph> oracleShape(const TestGrid& grid, const Face& face, const Shaper& shaper) {
    const auto file = fileOf(face);
    if (!file) {
        ADD_FAILURE() << "no linked font file holds the face of " << face.familyName();
        return {};
    }
    std::string unicodes;
    for (const RunCodepoint& entry : shaper.codepoints) {
        if (entry.codepoint == 0) continue;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%s%X", unicodes.empty() ? "" : ",", entry.codepoint);
        unicodes += hex;
    }
    std::string features;
    for (const FontFeature& feature : shaper.features) {
        if (!features.empty()) features += ",";
        features += std::string(feature.tag.begin(), feature.tag.end()) + "=" + std::to_string(feature.value);
    }
    const long scale = std::lround(face.font().pixels() * 64.0);
    const auto lines = grid.fonts().tool({"hb-shape", "--output-format=json", "--no-glyph-names", "--direction=ltr",
                                          "--font-size=" + std::to_string(scale), "--features=" + features,
                                          "--unicodes=" + unicodes, *file});
    if (lines.empty()) {
        ADD_FAILURE() << "hb-shape printed nothing (is libharfbuzz-bin installed?)";
        return {};
    }
    return parseOracle(lines.front());
}

// Our cells as the oracle's glyphs say they must be: the same glyphs; each in the column of its cluster's cell
// (a cluster HarfBuzz merged keeps its first cell's column); offsets from the pen where that column started.
std::vector<ShapedCell> expectedCells(const std::vector<OracleGlyph>& glyphs, const Shaper& shaper) {
    std::vector<std::uint32_t> column_of;  // by code point index
    for (const RunCodepoint& entry : shaper.codepoints)
        if (entry.codepoint != 0) column_of.push_back(entry.cluster);
    std::vector<ShapedCell> cells;
    std::int64_t pen = 0;
    std::int64_t column_pen = 0;
    std::optional<std::uint32_t> column;
    for (const OracleGlyph& glyph : glyphs) {
        const std::uint32_t col = glyph.cl < column_of.size() ? column_of[glyph.cl] : 9999;
        if (column != col) column_pen = pen;
        column = col;
        cells.push_back(ShapedCell{glyph.g, static_cast<std::uint16_t>(col),
                                   static_cast<std::int16_t>(std::trunc((pen - column_pen + glyph.dx) / 64.0)),
                                   static_cast<std::int16_t>(std::trunc(glyph.dy / 64.0))});
        pen += glyph.ax;
    }
    return cells;
}

struct OracleCase {
    const char* name;
    const char* family;  // the grid's primary family; nullptr for the default faces
    std::vector<TestCell> row;
    std::vector<std::string_view> features;
    std::size_t shortest_run = 0;  // the glyphs a run must at least have shaped, to show the case's point
};

TEST(ShaperOracle, GlyphsColumnsAndOffsetsMatchHbShape) {
    const std::u32string code = U"a->b === c != d <= e";
    std::vector<TestCell> code_row;
    for (char32_t c : code) code_row.push_back({c, {}, false});
    const OracleCase cases[] = {
        {"Fira Code ligatures", "Fira Code", code_row, {}, 20},
        {"Fira Code without contextual alternates", "Fira Code", code_row, {"-calt"}, 20},
        {"JetBrains Mono ligatures", "JetBrains Mono", code_row, {}, 20},
        {"combining marks",
         "DejaVu Sans Mono",
         // e and a compose to one glyph each; the other marks have no precomposed form and stay glyphs.
         {{U'e', {0x301}}, {U'a', {0x308}}, {U'q', {0x307}}, {U'x', {0x323, 0x301}}, {U'm', {0x30A}}},
         {},
         9},
        {"emoji sequences",
         nullptr,
         {{0x1F468, {0x200D, 0x1F469, 0x200D, 0x1F467}, true}, {0x1F1FA, {0x1F1F8}, true}, {0x1F44D, {0x1F3FD}, true}},
         {},
         3},
        {"Hebrew with points", "DejaVu Sans", {{0x05E9, {0x05B8}}, {0x05DC}, {0x05D5, {0x05B9}}, {0x05DD}}, {}, 6},
        {"Arabic joining and lam-alef", "DejaVu Sans", {{0x0633}, {0x0644}, {0x0627}, {0x0645}}, {}, 3},
        {"a two-cell ligature", "DejaVu Sans", {{U'f'}, {U'f'}, {U'x'}}, {}, 2},
    };
    TestGrid fonts;  // one fontconfig set-up and grid set for every case
    for (const OracleCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto acquired = fonts.set().acquire(c.family ? TestGrid::family(c.family) : GridFontConfig{},
                                            DesiredSize{12.0f, 96, 96});
        ASSERT_TRUE(acquired.has_value());
        SharedGrid* grid = acquired->grid;
        Shaper shaper = makeShaper(c.features);
        TestRow row(c.row);
        RunIterator it = row.iterator(shaper, *grid);
        std::size_t longest = 0;
        while (true) {
            auto run = it.next();
            ASSERT_TRUE(run.has_value());
            if (!*run) break;
            const FontIndex index = (*run)->font_index;
            SCOPED_TRACE(::testing::Message() << "run at column " << (*run)->offset);
            ASSERT_FALSE(index.special());
            auto face = grid->resolver.collection.getFace(index);
            ASSERT_TRUE(face.has_value());
            if (c.family) EXPECT_EQ((*face)->familyName(), c.family);
            const auto oracle = oracleShape(fonts, **face, shaper);
            auto shaped = shaper.shape(*grid, index);
            ASSERT_TRUE(shaped.has_value());
            const std::vector<ShapedCell> ours(shaped->begin(), shaped->end());
            EXPECT_EQ(ours, expectedCells(oracle, shaper));
            longest = std::max(longest, ours.size());
        }
        EXPECT_GE(longest, c.shortest_run);
    }
}


TEST(Shaper, MarksStayInTheirBaseColumnAndLigaturesInTheirFirst) {
    // DejaVu Sans joins "ff" into one glyph two columns wide; the x after it starts its own column at the pen
    // after the ligature's advance, and the mark stays with its base at an offset of its own.
    TestGrid grid(TestGrid::family("DejaVu Sans"));
    Shaper shaper = makeShaper();
    TestRow row({{U'f'}, {U'f'}, {U'x'}, {U'q', {0x301}}});
    RunIterator it = row.iterator(shaper, *grid);
    auto run = it.next();
    ASSERT_TRUE(run && *run);
    auto shaped = shaper.shape(*grid, (*run)->font_index);
    ASSERT_TRUE(shaped.has_value());
    ASSERT_EQ(shaped->size(), 4u);
    EXPECT_EQ((*shaped)[0].x, 0);
    EXPECT_NE((*shaped)[0].glyph_index, glyphOf(*grid, (*run)->font_index, U'f'));
    EXPECT_EQ((*shaped)[1], (ShapedCell{glyphOf(*grid, (*run)->font_index, U'x'), 2, 0, 0}));
    EXPECT_EQ((*shaped)[2], (ShapedCell{glyphOf(*grid, (*run)->font_index, U'q'), 3, 0, 0}));
    EXPECT_EQ((*shaped)[3].x, 3);
    EXPECT_NE((*shaped)[3].x_offset, 0);  // the acute is placed over the q, back from the pen after it
}

TEST(Shaper, SpriteRunsAreOneCellPerCodePoint) {
    TestGrid grid;
    Shaper shaper = makeShaper();
    // A sprite run's buffers hold a surrogate pair's empty second entry, which yields no cell.
    shaper.codepoints = {{0x2500, 0}, {0x253C, 1}, {0x1FB00, 2}, {0, 2}};
    auto shaped = shaper.shape(*grid, FontIndex::sprite());
    ASSERT_TRUE(shaped.has_value());
    EXPECT_EQ(std::vector<ShapedCell>(shaped->begin(), shaped->end()),
              (std::vector<ShapedCell>{{0x2500, 0, 0, 0}, {0x253C, 1, 0, 0}, {0x1FB00, 2, 0, 0}}));
}

TEST(Shaper, AnotherGridDropsTheCachedFonts) {
    // Both primaries are index 0: a font kept from the first grid would shape the second with the wrong glyphs.
    TestGrid fira(TestGrid::family("Fira Code"));
    TestGrid dejavu(TestGrid::family("DejaVu Sans Mono"));
    Shaper shaper = makeShaper();
    TestRow row = TestRow::text(U"g");
    for (int round = 0; round < 2; ++round) {
        for (TestGrid* grid : {&fira, &dejavu}) {
            RunIterator it = row.iterator(shaper, **grid);
            auto run = it.next();
            ASSERT_TRUE(run && *run);
            auto shaped = shaper.shape(**grid, (*run)->font_index);
            ASSERT_TRUE(shaped.has_value());
            ASSERT_EQ(shaped->size(), 1u);
            EXPECT_EQ((*shaped)[0].glyph_index, glyphOf(**grid, (*run)->font_index, U'g'));
        }
        shaper.endFrame();
    }
}

TEST(Shaper, AFaceBeyondItsListIsAnError) {
    TestGrid grid;
    Shaper shaper = makeShaper();
    shaper.unichars = {'a'};
    shaper.codepoints = {{'a', 0}};
    EXPECT_EQ(shaper.shape(*grid, FontIndex::make(FontStyle::regular, 900)), std::unexpected(Error::IndexOutOfBounds));
    auto shaped = shaper.shape(*grid, FontIndex{0});
    ASSERT_TRUE(shaped.has_value());
    EXPECT_EQ(shaped->size(), 1u);
}

TEST(Shaper, ThreadsShapeAndRenderRowsOfOneGridWhileGridsComeAndGo) {
    TestGrid fonts;
    SharedGrid& grid = *fonts;
    // Cells whose faces are resolved, loaded or searched for while the threads run: text in two styles,
    // sprites, emoji, a wide CJK character from a fallback face, and marks in one cell with their base.
    const std::vector<TestCell> cells = {
        {U'a'}, {U'f'}, {U'i'}, {U'-'}, {U'>'}, {U'='}, {U' '}, {U'─'}, {U'┼'}, {U'█'}, {0x2847},
        {0x1F600, {}, true}, {0x1F680, {}, true}, {0x2764, {0xFE0F}}, {U'中', {}, true}, {U'q', {0x307}},
        {0x1F1FA, {0x1F1F8}, true}, {0x05E9, {0x05B8}}, {U'Ж'}};
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread surfaces([&] {
        float points = 10.0f;
        while (!stop.load()) {
            auto other = fonts.set().acquire(GridFontConfig{}, DesiredSize{points, 96, 96});
            if (other) fonts.set().release(*other->key);
            points = points >= 14.0f ? 10.0f : points + 1.0f;
        }
    });
    std::vector<std::thread> renderers;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        renderers.emplace_back([&, seed] {
            auto shaper = Shaper::init({});
            if (!shaper) {
                failures.fetch_add(1);
                return;
            }
            RenderOptions options;
            options.grid_metrics = grid.metrics;
            std::uint32_t state = seed * 2654435761u;
            for (int frame = 0; frame < 30; ++frame) {
                std::vector<TestCell> picked;
                for (int column = 0; column < 24; ++column) {
                    state = state * 1664525u + 1013904223u;
                    picked.push_back(cells[(state >> 8) % cells.size()]);
                }
                TestRow row(picked);
                if (seed % 2 == 0) {
                    Style bold;
                    bold.flags = Style::Bold;
                    for (std::size_t k = 0; k < row.cells.size(); k += 3) row.cells[k].setStyleId(1), row.styles[k] = bold;
                }
                RunIterator it = row.iterator(*shaper, grid);
                while (true) {
                    auto run = it.next();
                    if (!run) failures.fetch_add(1);
                    if (!run || !*run) break;
                    auto shaped = shaper->shape(grid, (*run)->font_index);
                    if (!shaped) {
                        failures.fetch_add(1);
                        break;
                    }
                    for (const ShapedCell& cell : *shaped) {
                        auto glyph = grid.renderGlyph(raster::heapAllocator(), (*run)->font_index, cell.glyph_index,
                                                      options);
                        if (!glyph && glyph.error() != Error::SpecialHasNoFace) failures.fetch_add(1);
                    }
                }
                shaper->endFrame();
            }
        });
    }
    for (std::thread& t : renderers) t.join();
    stop.store(true);
    surfaces.join();
    EXPECT_EQ(failures.load(), 0);
    testing_support::expectAtlasesSound(grid);
}

}  // namespace
}  // namespace vessa::font
