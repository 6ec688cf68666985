/*
 * Tests RunIterator against a test grid. RowBuilder assembles a row's cells together with the
 * parallel grapheme and style arrays that next reads. runsOf calls next until it returns nothing,
 * and after each run checks that `i` moved to the run's end and that the UTF-16 and code point
 * buffers agree. It then records each run's offset, width and text. Table cases cover where rows
 * are cut. Further tests check clusters, face choice by presentation and by bold style, the face
 * of a spacer-only run, what the hash covers, sprite runs, and errors for short row arrays.
 */
#include "font/shaper/run_iterator.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "font/grid/grid_test_support.h"
#include "font/shaper/shaper.h"

namespace vessa::font {
namespace {

using testing_support::TestGrid;

// A row of cells with its grapheme and style arrays, built cell by cell.
class RowBuilder {
  public:
    // Each code point becomes one narrow cell with the given style id.
    RowBuilder& text(std::u32string_view text, std::uint16_t style_id = 0) {
        for (char32_t c : text) push(Cell::ofCodepoint(c), style_id);
        return *this;
    }
    // Default cells have no text, so next either drops them as trailing cells or draws them as
    // spaces inside a run.
    RowBuilder& blank(std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) push(Cell{}, 0);
        return *this;
    }
    // A wide head is followed by a SpacerTail cell with the same style id, so one code point takes
    // two columns.
    RowBuilder& wide(char32_t c, std::uint16_t style_id = 0) {
        Cell head = Cell::ofCodepoint(c);
        head.setWide(Cell::Wide::Wide);
        push(head, style_id);
        Cell tail;
        tail.setWide(Cell::Wide::SpacerTail);
        return push(tail, style_id);
    }
    // Marks the cell as a grapheme and stores its further code points in that cell's slot of the
    // grapheme array. Grapheme cells built here always get style id 0.
    RowBuilder& grapheme(char32_t c, std::vector<std::uint32_t> further) {
        Cell cell = Cell::ofCodepoint(c);
        cell.setContentTag(Cell::ContentTag::CodepointGrapheme);
        push(cell, 0);
        further_.back() = std::move(further);
        return *this;
    }
    RowBuilder& cell(Cell cell, std::uint16_t style_id = 0) { return push(cell, style_id); }
    // Registers a style for an id; styles() resolves ids through this map when the row is handed
    // over.
    RowBuilder& style(std::uint16_t id, Style style) {
        styles_by_id_[id] = style;
        return *this;
    }

    std::span<const Cell> cells() { return cells_; }
    // Returns spans over each cell's further code points. Call it once the row is complete, and
    // keep the builder alive while the iterator reads the spans.
    std::span<const std::span<const std::uint32_t>> graphemes() {
        spans_.assign(further_.begin(), further_.end());
        return spans_;
    }
    // Gives one resolved style per cell. std::map::operator[] yields a default Style for any id
    // that was never registered, including 0.
    std::span<const Style> styles() {
        styles_.clear();
        for (const Cell& cell : cells_) styles_.push_back(styles_by_id_[cell.styleId()]);
        return styles_;
    }

  private:
    // Every cell gets an empty further list, so graphemes() has an entry for every column.
    RowBuilder& push(Cell cell, std::uint16_t style_id) {
        cell.setStyleId(style_id);
        cells_.push_back(cell);
        further_.emplace_back();
        return *this;
    }

    std::vector<Cell> cells_;
    std::vector<std::vector<std::uint32_t>> further_;
    std::vector<std::span<const std::uint32_t>> spans_;
    std::map<std::uint16_t, Style> styles_by_id_;
    std::vector<Style> styles_;
};

// What a test compares per run: offset, width, and the code point list with the zero entries from
// surrogate pairs removed.
struct RunText {
    std::uint16_t offset = 0;
    std::uint16_t cells = 0;
    std::u32string text;  // the code points of the run buffers
    friend bool operator==(const RunText&, const RunText&) = default;
    // Prints printable ASCII as is and any other code point as \U plus hex, so failure messages
    // stay readable.
    friend void PrintTo(const RunText& run, std::ostream* out) {
        *out << "{" << run.offset << ", " << run.cells << ", U\"";
        for (char32_t c : run.text) {
            if (c >= 0x20 && c < 0x7F) *out << static_cast<char>(c);
            else *out << "\\U" << std::hex << static_cast<std::uint32_t>(c) << std::dec;
        }
        *out << "\"}";
    }
};

// The UTF-16 buffer and the code point list describe the same text, unit by unit.
void expectBuffersAgree(const Shaper& shaper) {
    // The run buffers must hold exactly one code point entry per UTF-16 unit.
    ASSERT_EQ(shaper.unichars.size(), shaper.codepoints.size());
    for (std::size_t k = 0; k < shaper.unichars.size(); ++k) {
        const std::uint16_t unit = shaper.unichars[k];
        const RunCodepoint& entry = shaper.codepoints[k];
        // A high surrogate must be followed by its low surrogate, and together they must decode to
        // the entry's code point. The next entry must be 0 with the same cluster.
        if (unit >= 0xD800 && unit < 0xDC00) {
            ASSERT_LT(k + 1, shaper.unichars.size());
            const std::uint32_t decoded = 0x10000 + ((unit - 0xD800u) << 10) + (shaper.unichars[k + 1] - 0xDC00u);
            EXPECT_EQ(entry.codepoint, decoded);
            EXPECT_EQ(shaper.codepoints[k + 1], (RunCodepoint{0, entry.cluster}));
            ++k;
        } else {
            EXPECT_EQ(entry.codepoint, unit);
        }
    }
}

struct Breaks {
    std::optional<std::uint16_t> cursor_x;
    std::optional<RowSelection> selection;
};

std::vector<RunText> runsOf(SharedGrid& grid, Shaper& shaper, RowBuilder& row, Breaks breaks = {},
                            std::vector<TextRun>* runs = nullptr) {
    RunIterator it(shaper, grid, row.cells(), row.graphemes(), row.styles());
    it.cursor_x = breaks.cursor_x;
    it.selection = breaks.selection;
    std::vector<RunText> out;
    // The guard stops the loop after 1000 calls, so an iterator that never returns nothing still
    // ends in a finite test.
    for (int guard = 0; guard < 1000; ++guard) {
        auto run = it.next();
        if (!run) {
            ADD_FAILURE() << "error." << errorName(run.error());
            break;
        }
        if (!*run) break;
        EXPECT_EQ((*run)->grid, &grid);
        // next must leave `i` just past the run, where the next run starts.
        EXPECT_EQ(it.i, (*run)->offset + (*run)->cells);
        expectBuffersAgree(shaper);
        RunText text{(*run)->offset, (*run)->cells, {}};
        for (const RunCodepoint& entry : shaper.codepoints)
            if (entry.codepoint != 0) text.text.push_back(static_cast<char32_t>(entry.codepoint));
        out.push_back(text);
        if (runs != nullptr) runs->push_back(**run);
    }
    return out;
}

class RunIteratorTest : public ::testing::Test {
  protected:
    Shaper makeShaper() {
        // No feature strings are configured, since none of these tests depend on them.
        auto shaper = Shaper::init({});
        EXPECT_TRUE(shaper.has_value());
        return std::move(*shaper);
    }
    TestGrid grid_;
    Shaper shaper_ = makeShaper();
};

Style withFlags(std::uint16_t flags) {
    Style style;
    style.flags = flags;
    return style;
}

TEST_F(RunIteratorTest, RowsAreCutWhereTheDisplayMustNotJoinGlyphs) {
    Style red;
    red.fg = StyleColor::palette(1);
    Style red_on_blue = red;
    red_on_blue.bg = StyleColor::palette(4);
    Style underlined_red = red;
    underlined_red.underlineColor = StyleColor::rgb(1, 2, 3);
    Style red_again;
    red_again.fg = StyleColor::palette(1);
    Style invisible = withFlags(Style::Invisible);

    struct Case {
        const char* name;
        RowBuilder row;
        Breaks breaks;
        std::vector<RunText> runs;
    };
    std::vector<Case> cases;
    // Ten default cells have no content, so the row's end is 0 and no run is produced.
    cases.push_back({"blank row", RowBuilder().blank(10), {}, {}});
    cases.push_back({"empty row", RowBuilder(), {}, {}});
    cases.push_back({"blanks inside are spaces, trailing ones are left out",
                     RowBuilder().text(U"ab").blank(2).text(U"cd").blank(3), {}, {{0, 6, U"ab  cd"}}});
    cases.push_back({"never-joined pairs", RowBuilder().text(U"first"), {}, {{0, 1, U"f"}, {1, 3, U"irs"}, {4, 1, U"t"}}});
    cases.push_back({"ff stays together", RowBuilder().text(U"ffl"), {}, {{0, 2, U"ff"}, {2, 1, U"l"}}});
    // With the cursor at 3, the run from 0 stops before it, the cursor's cell is a run of its own,
    // and the rest follows.
    cases.push_back({"cursor inside", RowBuilder().text(U"abcdef"), {3, {}}, {{0, 3, U"abc"}, {3, 1, U"d"}, {4, 2, U"ef"}}});
    cases.push_back({"cursor first", RowBuilder().text(U"abcdef"), {0, {}}, {{0, 1, U"a"}, {1, 5, U"bcdef"}}});
    // The cursor at 5 lies past the last content column, 2, so it never causes a break.
    cases.push_back({"cursor past the text", RowBuilder().text(U"abc").blank(3), {5, {}}, {{0, 3, U"abc"}}});
    // A selection of 2..4 cuts before column 2 and after column 4.
    cases.push_back({"selection inside", RowBuilder().text(U"abcdef"), {{}, RowSelection{2, 4}},
                     {{0, 2, U"ab"}, {2, 3, U"cde"}, {5, 1, U"f"}}});
    // A selection starting at column 0 causes no cut at the start; its end at 2 cuts after column
    // 2.
    cases.push_back({"selection from column 0", RowBuilder().text(U"abcdef"), {{}, RowSelection{0, 2}},
                     {{0, 3, U"abc"}, {3, 3, U"def"}}});
    cases.push_back({"wide character", RowBuilder().wide(U'中'), {}, {{0, 2, U"中"}}});
    // A selection edge between a wide character and its spacer starts a run on the spacer.
    cases.push_back({"selection splits a wide character", RowBuilder().wide(U'中').text(U"ab"), {{}, RowSelection{1, 5}},
                     {{0, 1, U"中"}, {1, 3, U"ab"}}});
    // The spacer sits alone between the two selection cuts, so it forms a run with one column and
    // no text.
    cases.push_back({"a run of only a spacer", RowBuilder().wide(U'中'), {{}, RowSelection{1, 1}},
                     {{0, 1, U"中"}, {1, 1, U""}}});
    // Style 2 differs only in background, which is never compared.
    cases.push_back({"background alone does not break",
                     RowBuilder().style(1, red).style(2, red_on_blue).text(U"ab", 1).text(U"cd", 2), {},
                     {{0, 4, U"abcd"}}});
    // Different ids with equal flags and colours are compared by value and stay in one run.
    cases.push_back({"equal styles under other ids do not break",
                     RowBuilder().style(1, red).style(2, red_again).text(U"ab", 1).text(U"cd", 2), {},
                     {{0, 4, U"abcd"}}});
    cases.push_back({"foreground breaks", RowBuilder().style(1, red).text(U"ab").text(U"cd", 1), {},
                     {{0, 2, U"ab"}, {2, 2, U"cd"}}});
    cases.push_back({"underline colour breaks",
                     RowBuilder().style(1, red).style(2, underlined_red).text(U"ab", 1).text(U"cd", 2), {},
                     {{0, 2, U"ab"}, {2, 2, U"cd"}}});
    cases.push_back({"italic breaks", RowBuilder().style(1, withFlags(Style::Italic)).text(U"ab").text(U"cd", 1), {},
                     {{0, 2, U"ab"}, {2, 2, U"cd"}}});
    // The invisible "ab" is consumed, so the only run starts at column 2.
    cases.push_back({"invisible cells are skipped at a run's start",
                     RowBuilder().style(1, invisible).text(U"ab", 1).text(U"cd"), {}, {{2, 2, U"cd"}}});
    cases.push_back({"only invisible cells", RowBuilder().style(1, invisible).text(U"ab", 1), {}, {}});
    // The background cells and the blank between them become spaces. The last background cell
    // counts as content, so the run covers four columns.
    cases.push_back({"background cells count as content and are spaces",
                     RowBuilder().text(U"a").cell(Cell::ofBgPalette(3)).blank(1).cell(Cell::ofBgRgb(0x102030)), {},
                     {{0, 4, U"a   "}}});
    cases.push_back({"image placeholder is a space",
                     RowBuilder().text(U"a").cell(Cell::ofCodepoint(Cell::kKittyPlaceholder)).text(U"b"), {},
                     {{0, 3, U"a b"}}});
    // The mark after 'e' stays in the text and the text selector after 'x' is dropped. Both cells
    // share a face, so they form one two-column run.
    cases.push_back({"grapheme keeps its joiner, drops its selectors",
                     RowBuilder().grapheme(U'e', {0x301}).grapheme(U'x', {0xFE0E}), {},
                     {{0, 2, U"e\u0301x"}}});
    // No face covers 'b' together with U+1F600, so U+FFFD stands in and the run stays one run with
    // 'a' and 'c'.
    cases.push_back({"grapheme that no face covers",
                     RowBuilder().text(U"a").grapheme(U'b', {0x1F600}).text(U"c"), {}, {{0, 3, U"a\uFFFDc"}}});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runsOf(*grid_, shaper_, c.row, c.breaks), c.runs);
    }
}

TEST_F(RunIteratorTest, ClustersAreColumnsWithinTheRun) {
    RowBuilder row;
    // Columns: a at 0, b at 1, the wide emoji at 2 with its spacer at 3, the family grapheme at 4,
    // c at 5.
    row.text(U"ab").wide(U'😀').grapheme(0x1F468, {0x200D, 0x1F469, 0x200D, 0x1F467}).text(U"c");
    std::vector<TextRun> runs;
    const auto texts = runsOf(*grid_, shaper_, row, {}, &runs);
    // The emoji face shapes the two emoji cells; the family keeps its joiners in the text.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], (RunText{2, 3, U"😀\U0001F468\u200D\U0001F469\u200D\U0001F467"}));

    // Re-run the middle run: every unit of a cell carries the cell's column relative to the run.
    RunIterator it(shaper_, *grid_, row.cells(), row.graphemes(), row.styles());
    // Starting at column 2 rebuilds the middle run so its buffers can be inspected.
    it.i = 2;
    auto run = it.next();
    ASSERT_TRUE(run && *run);
    std::vector<std::uint32_t> clusters;
    for (const RunCodepoint& entry : shaper_.codepoints) clusters.push_back(entry.cluster);
    // The emoji's surrogate pair carries cluster 0. The family's eight UTF-16 units (three astral
    // code points as pairs plus two joiners) all carry 2, its column minus the run start. No entry
    // carries 1, the spacer's cluster.
    EXPECT_EQ(clusters, (std::vector<std::uint32_t>{0, 0, 2, 2, 2, 2, 2, 2, 2, 2}));
    auto emoji = grid_->getIndex(0x1F600, FontStyle::regular, Presentation::emoji);
    ASSERT_TRUE(emoji && *emoji);
    EXPECT_EQ((*run)->font_index, **emoji);
    EXPECT_NE(runs[0].font_index, (*run)->font_index);
}

TEST_F(RunIteratorTest, PresentationSelectorsChooseTheFace) {
    // U+2764 with U+FE0F is the emoji heart, with U+FE0E the text heart from a text face.
    RowBuilder row;
    // Each heart forms its own run because its selector sends it to a different face.
    row.grapheme(0x2764, {0xFE0F}).grapheme(0x2764, {0xFE0E});
    std::vector<TextRun> runs;
    const auto texts = runsOf(*grid_, shaper_, row, {}, &runs);
    ASSERT_EQ(texts, (std::vector<RunText>{{0, 1, U"\u2764"}, {1, 1, U"\u2764"}}));
    auto emoji = grid_->getIndex(0x2764, FontStyle::regular, Presentation::emoji);
    auto text = grid_->getIndex(0x2764, FontStyle::regular, Presentation::text);
    ASSERT_TRUE(emoji && *emoji && text && *text);
    EXPECT_EQ(runs[0].font_index, **emoji);
    EXPECT_EQ(runs[1].font_index, **text);
}

TEST_F(RunIteratorTest, BoldTextUsesTheBoldFace) {
    RowBuilder row;
    // 'a' has the default style and 'b' is bold; the differing flags split the run, and the font
    // style follows the bold flag.
    row.style(1, withFlags(Style::Bold)).text(U"a").text(U"b", 1);
    std::vector<TextRun> runs;
    runsOf(*grid_, shaper_, row, {}, &runs);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].font_index.style(), FontStyle::regular);
    EXPECT_EQ(runs[1].font_index.style(), FontStyle::bold);
}

TEST_F(RunIteratorTest, ARunOfOnlyASpacerHasTheSpaceFaceOfItsStyle) {
    // The selection ends the bold wide character's run before its spacer; the spacer has no text to decide a
    // face, so it is drawn with the face of a bold space.
    RowBuilder row;
    row.style(1, withFlags(Style::Bold)).wide(U'中', 1);
    std::vector<TextRun> runs;
    // A selection of 1..1 cuts the bold wide character both before and after its spacer.
    const auto texts = runsOf(*grid_, shaper_, row, {{}, RowSelection{1, 1}}, &runs);
    ASSERT_EQ(texts, (std::vector<RunText>{{0, 1, U"中"}, {1, 1, U""}}));
    auto space = grid_->getIndex(U' ', FontStyle::bold, std::nullopt);
    ASSERT_TRUE(space && *space);
    EXPECT_EQ(runs[1].font_index, **space);
}

TEST_F(RunIteratorTest, TheHashCoversTextWidthAndFaceButNotTheOffset) {
    const Style invisible = withFlags(Style::Invisible);
    auto hashOf = [&](RowBuilder row) {
        std::vector<TextRun> runs;
        runsOf(*grid_, shaper_, row, {}, &runs);
        EXPECT_EQ(runs.size(), 1u);
        // Each row must yield exactly one run, whose hash is returned.
        return runs.empty() ? 0 : runs[0].hash;
    };
    const std::uint64_t plain = hashOf(RowBuilder().text(U"xy"));
    // The invisible cells move the run to column 2 without changing its hash.
    EXPECT_EQ(hashOf(RowBuilder().style(1, invisible).text(U"ab", 1).text(U"xy")), plain);
    EXPECT_NE(hashOf(RowBuilder().text(U"yx")), plain);
    EXPECT_NE(hashOf(RowBuilder().text(U"x y")), plain);
    // Reversed text, a space in between (more text and more width), or the bold face each change
    // the hash.
    EXPECT_NE(hashOf(RowBuilder().style(1, withFlags(Style::Bold)).text(U"xy", 1)), plain);
    // The same text one column wider: a wide cell's spacer adds width but no text.
    EXPECT_NE(hashOf(RowBuilder().wide(U'中')), hashOf(RowBuilder().text(U"中")));
}

TEST_F(RunIteratorTest, SpritesFormTheirOwnRuns) {
    RowBuilder row;
    // The box-drawing characters resolve to the sprite face, which differs from the text face on
    // both sides, so they form a run of their own.
    row.text(U"a─┼─b");
    std::vector<TextRun> runs;
    EXPECT_EQ(runsOf(*grid_, shaper_, row, {}, &runs),
              (std::vector<RunText>{{0, 1, U"a"}, {1, 3, U"─┼─"}, {4, 1, U"b"}}));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].font_index, FontIndex::sprite());
}

TEST_F(RunIteratorTest, ShortRowArraysAreAnErrorNotARead) {
    RowBuilder row;
    row.style(1, withFlags(Style::Bold)).text(U"a").grapheme(U'e', {0x301}).text(U"b", 1);
    std::vector<std::span<const std::uint32_t>> no_graphemes;
    // With no grapheme spans, the grapheme cell at column 1 cannot be read, so the very first call
    // to next fails.
    RunIterator it(shaper_, *grid_, row.cells(), no_graphemes, row.styles());
    EXPECT_EQ(it.next(), std::unexpected(Error::IndexOutOfBounds));

    // The styled cell's style is read where it would break the run.
    RunIterator unstyled(shaper_, *grid_, row.cells(), row.graphemes(), {});
    // With no styles, column 2's style id 1 is looked up where it differs from column 1's id 0,
    // and the missing entry becomes the error.
    EXPECT_EQ(unstyled.next(), std::unexpected(Error::IndexOutOfBounds));
}

}  // namespace
}  // namespace vessa::font
