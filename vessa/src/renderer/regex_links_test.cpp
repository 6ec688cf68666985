/*
 * Tests the viewport text and the link search against a real terminal. Bytes are fed through a
 * reply session and copied into a render state. Then the flattened text or the highlighted cell
 * set is checked. One test covers the byte-to-cell map over multi-byte, combining, empty and
 * soft-wrapped cells. The other runs one URL pattern through each highlight mode with and without
 * a mouse and modifiers, then ends with a pattern that only ever matches the empty string.
 */
#include "renderer/regex_links.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stream/terminal_stream_test_support.h"

namespace vessa {
namespace {

using Coord = LinkCellSet::Coord;

// A 10 x 3 terminal fed through the stream and copied into a render state.
class RegexLinksTest : public ::testing::Test {
public:
    // regexInit must succeed before any pattern in these tests compiles.
    void SetUp() override { ASSERT_TRUE(regexInit()); }

    const RenderState& stateAfter(std::string_view bytes) {
        session_.feed(bytes);
        // The state is updated from the terminal after each feed, then its style runs are expanded
        // before the caller reads it.
        EXPECT_TRUE(state_.update(session_.terminal()).has_value());
        state_.expandStyleRuns();
        return state_;
    }

    static RendererDerivedConfig::Link link(const char* pattern, LinkHighlight highlight, std::uint16_t modifiers = 0) {
        auto regex = Regex::init(pattern);
        EXPECT_TRUE(regex.has_value());
        // Packs the highlight into bits 16-17 above the 16-bit modifier mask, the layout that
        // highlightOf and applies() read back.
        return {std::move(*regex), modifiers | std::uint32_t{static_cast<std::uint8_t>(highlight)} << 16};
    }

    // The highlighted cells, sorted by row then column.
    static std::vector<Coord> sorted(const LinkCellSet& cells) {
        std::vector<Coord> out(cells.items().begin(), cells.items().end());
        // Row-major order makes the set comparable with vectors built by span(), whatever order
        // items() yields.
        std::sort(out.begin(), out.end(), [](Coord a, Coord b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
        return out;
    }
    static std::vector<Coord> span(std::uint32_t y, std::uint16_t first, std::uint16_t last) {
        std::vector<Coord> out;
        for (std::uint16_t x = first; x <= last; ++x) out.push_back({x, y});
        return out;
    }

    test_support::ReplySession session_{10, 3, false};
    RenderState state_;
};

TEST_F(RegexLinksTest, ViewportTextMapsEveryByteToItsCell) {
    // The CR LF ends row 0 hard; the twelve characters after it overflow row 1 and soft-wrap into
    // row 2.
    const RenderState& state = stateAfter("a\xc3\xa9" "e\xcc\x81\r\n0123456789xy");
    auto viewport = buildViewportText(state);
    ASSERT_TRUE(viewport.has_value());
    ASSERT_EQ(viewport->cells.size(), viewport->text.size());
    // Row 0: 'a', 'é' (two bytes), 'e' + combining accent (one cell), seven empty cells, a hard end.
    EXPECT_EQ(viewport->text.substr(0, 6), "a\xc3\xa9" "e\xcc\x81");
    EXPECT_EQ(viewport->cells[1], (Coord{1, 0}));
    EXPECT_EQ(viewport->cells[2], (Coord{1, 0}));
    EXPECT_EQ(viewport->cells[5], (Coord{2, 0}));
    // Bytes 6-13: seven NULs for the empty columns 3-9, then the row's newline.
    EXPECT_EQ(viewport->text.substr(6, 8), std::string(7, '\0') + "\n");
    EXPECT_EQ(viewport->cells[13], (Coord{10, 0})) << "the line end sits past the last column";
    // Row 1 soft-wraps into row 2: no separator between them.
    EXPECT_EQ(viewport->text.substr(14, 12), "0123456789xy");
}

TEST(RegexLinksModesTest, WrapsHoverAndModifiers) {
    ASSERT_TRUE(regexInit());
    // Row 0 "go http://" soft-wraps into row 1 "x"; row 2 "http://abc" fills its row but ends hard,
    // so row 3 "def" is not part of it.
    test_support::ReplySession session(10, 4, false);
    session.feed("go http://x\r\nhttp://abc\r\ndef");
    RenderState state;
    ASSERT_TRUE(state.update(session.terminal()).has_value());
    state.expandStyleRuns();

    // The first link covers columns 3-9 of row 0 plus the wrapped 'x' at column 0 of row 1.
    std::vector<Coord> first = RegexLinksTest::span(0, 3, 9);
    first.push_back({0, 1});
    const std::vector<Coord> second = RegexLinksTest::span(2, 0, 9);
    std::vector<Coord> both = first;
    both.insert(both.end(), second.begin(), second.end());
    const auto mouseAt = [](std::uint16_t x, std::uint32_t y, std::uint8_t modifiers = 0) {
        return std::optional(FrameInput::Mouse{Point{PointTag::Viewport, x, y}, modifiers});
    };
    struct Case {
        const char* name;
        LinkHighlight highlight;
        std::uint16_t modifiers;
        std::optional<FrameInput::Mouse> mouse;
        std::vector<Coord> expected;
    };
    const Case cases[] = {
        {"always", LinkHighlight::Always, 0, std::nullopt, both},
        {"hover without a mouse", LinkHighlight::Hover, 0, std::nullopt, {}},
        {"hover on the second link", LinkHighlight::Hover, 0, mouseAt(5, 2), second},
        {"hover on the wrapped part of the first", LinkHighlight::Hover, 0, mouseAt(0, 1), first},
        {"hover beside both", LinkHighlight::Hover, 0, mouseAt(1, 3), {}},
        {"modifiers held", LinkHighlight::AlwaysWithModifiers, 8, mouseAt(9, 3, 8), both},
        {"other modifiers", LinkHighlight::AlwaysWithModifiers, 8, mouseAt(9, 3, 9), {}},
        {"modifiers without a mouse", LinkHighlight::AlwaysWithModifiers, 8, std::nullopt, {}},
        {"hover with modifiers", LinkHighlight::HoverWithModifiers, 8, mouseAt(5, 2, 8), second},
        {"hover without the modifiers", LinkHighlight::HoverWithModifiers, 8, mouseAt(5, 2, 0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The character class stops at the newline after row 2, so "def" on row 3 is never part of
        // the second link.
        const RendererDerivedConfig::Link links[] = {RegexLinksTest::link("https?://[a-z.]+", c.highlight, c.modifiers)};
        LinkCellSet cells;
        addRegexLinks(links, state, c.mouse, cells);
        EXPECT_EQ(RegexLinksTest::sorted(cells), c.expected);
    }

    // A pattern that matches the empty string moves on, over multi-byte text too, and marks nothing.
    session.feed("\x1b[H\x1b[2J\xc3\xa9\xe4\xb8\xad z");
    ASSERT_TRUE(state.update(session.terminal()).has_value());
    // With no 'q' in the text, every match is empty and covers no cells.
    const RendererDerivedConfig::Link empty[] = {RegexLinksTest::link("q*", LinkHighlight::Always)};
    LinkCellSet cells;
    addRegexLinks(empty, state, std::nullopt, cells);
    EXPECT_TRUE(cells.items().empty());
}

}  // namespace
}  // namespace vessa
