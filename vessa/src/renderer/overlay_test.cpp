/*
 * Tests overlay drawing and surface upkeep through the public functions. RowSpec and stateOf turn
 * short strings into a RenderState; the fixture sizes a surface to exactly that grid, runs
 * updateOverlay and reads pixels back by cell. Expected colours come from OverlayPaints::of
 * itself. Exact words are compared only where one fill alone lies over transparency; only alpha is
 * compared where a stroke or a second layer also lands. OverlaySurfaceTest drives prepareOverlay
 * through creation, reuse, remaking, failure and removal in one sequence, and each step relies on
 * the state left by the one before.
 */
#include "renderer/overlay.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "raster/allocator.h"
#include "renderer/render_state.h"
#include "renderer/renderer_test_support.h"

namespace vessa {
namespace {

using gpu_test::kCellWidth;
using gpu_test::kCellHeight;


// Rows described by one character per cell: 'l' a hyperlink cell, '1' to '3' a semantic content
// value, '.' neither; the row's prompt kind and hyperlink-present flag are given beside it.
struct RowSpec {
    std::string cells;
    Row::SemanticPrompt prompt = Row::SemanticPrompt::None;
    bool hyperlinkRow = false;
};

RenderState stateOf(const std::vector<RowSpec>& specs) {
    RenderState state;
    for (const RowSpec& spec : specs) {
        RenderStateRow& row = state.rows.emplace_back();
        row.raw.setSemanticPrompt(spec.prompt);
        // This sets the row flag that drawHyperlinks checks before it scans the cells.
        if (spec.hyperlinkRow) row.raw.word |= Row::kHyperlink;
        for (char c : spec.cells) {
            Cell cell = Cell::ofCodepoint('x');
            if (c == 'l') cell.setHyperlink(true);
            // c - '0' turns '1' to '3' into values 1 to 3; a '.' cell keeps its default value.
            if (c >= '1' && c <= '3') cell.setSemanticContent(static_cast<Cell::SemanticContent>(c - '0'));
            row.cells.push_back(cell);
        }
    }
    state.rowCount = static_cast<std::uint16_t>(specs.size());
    // The surface width follows the first row, so every spec gives each row the same length.
    state.cols = specs.empty() ? 0 : static_cast<std::uint16_t>(specs[0].cells.size());
    return state;
}

class OverlayTest : public ::testing::Test {
public:
    void draw(const std::vector<RowSpec>& rows, std::vector<std::uint8_t> features,
              std::uint32_t cellWidth = kCellWidth) {
        const RenderState state = stateOf(rows);
        // The cell size is set before the surface is made, so the surface is exactly cols by rows
        // cells and lookups by cell match the drawing.
        overlay.cellWidth = cellWidth;
        overlay.cellHeight = kCellHeight;
        // Each call makes a new transparent surface, so a loop of cases never sees an earlier
        // case's drawing.
        auto surface = raster::PixelSurface::init(allocator, raster::transparentPixel,
                                                  static_cast<std::int32_t>(state.cols * cellWidth),
                                                  static_cast<std::int32_t>(state.rowCount * kCellHeight));
        ASSERT_TRUE(surface.has_value());
        overlay.surface = std::move(*surface);
        updateOverlay(overlay, allocator, state, features);
    }

    // The pixel in the middle of cell (x, y), and one at a pixel offset inside the cell.
    std::uint32_t middle(std::uint32_t x, std::uint32_t y) { return at(x, y, overlay.cellWidth / 2, kCellHeight / 2); }
    // Returns the pixel at offset (dx, dy) from the top-left corner of cell (x, y). It uses the
    // overlay's current cell width, which draw may have changed.
    std::uint32_t at(std::uint32_t x, std::uint32_t y, std::uint32_t dx, std::uint32_t dy) {
        return overlay.surface.pixelAt(static_cast<std::int32_t>(x * overlay.cellWidth + dx),
                                       static_cast<std::int32_t>(y * kCellHeight + dy));
    }

    raster::Allocator& allocator = raster::heapAllocator();
    Overlay overlay;
};

// A pixel equals one of these words only where that fill alone was composited over transparency.
const std::uint32_t kLinkFill = OverlayPaints::of(180, 180, 255).fill;
const std::uint32_t kAmberFill = OverlayPaints::of(255, 200, 64).fill;
const std::uint32_t kBlueFill = OverlayPaints::of(64, 200, 255).fill;

TEST(OverlayPaintsTest, PremultipliedFromTheBaseColour) {
    const OverlayPaints paints = OverlayPaints::of(180, 180, 255);
    // 180 * 96 / 255 = 67 and 255 * 96 / 255 = 96; red is in the low byte and alpha in the top
    // byte.
    EXPECT_EQ(paints.fill, 67u | 67u << 8 | 96u << 16 | 96u << 24);
    // 180 * 200 / 255 = 141.
    EXPECT_EQ(paints.stroke, 141u | 141u << 8 | 200u << 16 | 200u << 24);
}

TEST_F(OverlayTest, HyperlinkRunsGiveOneBoxPerRowAndUnflaggedRowsAreNotScanned) {
    // Row 0 has one run from cell 2. Row 1 has runs at cells 0 to 1 and at cell 4. Row 2 has link
    // cells but no row flag.
    draw({{"..llll", {}, true}, {"ll..l.", {}, true}, {"llllll", {}, false}}, {0});
    EXPECT_EQ(middle(0, 0), 0u);
    EXPECT_EQ(middle(3, 0), kLinkFill) << "inside the wrapped link's first box";
    EXPECT_EQ(middle(1, 1), kLinkFill) << "its second box, on the next row";
    EXPECT_EQ(middle(4, 1), kLinkFill);
    EXPECT_EQ(middle(3, 1), 0u) << "between two runs";
    EXPECT_EQ(middle(2, 2), 0u) << "the row lacks the hyperlink-present flag";
    // The frame: the box's left edge at x = 20 is stroked more opaquely than the inside.
    EXPECT_GT(at(2, 0, 0, kCellHeight / 2) >> 24, 96u);
    // No frame between two cells of one run.
    EXPECT_EQ(at(3, 0, 0, kCellHeight / 2), kLinkFill);
}

TEST_F(OverlayTest, SemanticContentRunsByValue) {
    // Expected: a blue box on cells 0 to 1, an amber box on 2 to 3, nothing on 4, and a blue box
    // on 5.
    draw({{"1122.3", {}, false}}, {1});
    EXPECT_EQ(middle(0, 0), kBlueFill);
    EXPECT_EQ(middle(2, 0), kAmberFill);
    EXPECT_EQ(middle(4, 0), 0u);
    EXPECT_EQ(middle(5, 0), kBlueFill);
    EXPECT_GT(at(2, 0, 0, kCellHeight / 2) >> 24, 96u) << "two boxes meet between values 1 and 2";
}

TEST_F(OverlayTest, PromptBarsCoverTheirContinuationRows) {
    using Prompt = Row::SemanticPrompt;
    struct Case {
        const char* name;
        std::uint32_t cellWidth;
        std::vector<Prompt> kinds;
        std::vector<bool> barred;  // per row: the bar covers its middle
        std::uint32_t barWidth;
    };
    // barWidth is min(cellWidth, 5).
    const Case cases[] = {
        {"prompt and two continuations", 10, {Prompt::Prompt, Prompt::PromptContinuation, Prompt::PromptContinuation,
                                              Prompt::None}, {true, true, true, false}, 5},
        {"a continuation without a prompt starts its own", 10, {Prompt::None, Prompt::PromptContinuation, Prompt::None,
                                                                 Prompt::Prompt}, {false, true, false, true}, 5},
        {"narrow cells", 3, {Prompt::Prompt, Prompt::None}, {true, false}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RowSpec> rows;
        for (Prompt kind : c.kinds) rows.push_back({"....", kind, false});
        // All cells are '.', which the previous test shows draws no box, so only the bars appear.
        draw(rows, {1}, c.cellWidth);
        for (std::size_t y = 0; y < c.barred.size(); ++y) {
            // x = 1 lies inside the bar in every case.
            const std::uint32_t inside = overlay.surface.pixelAt(1, static_cast<std::int32_t>(y * kCellHeight + 10));
            EXPECT_EQ(inside != 0, c.barred[y]) << "row " << y;
            if (c.barred[y]) {
                EXPECT_EQ(inside, kAmberFill) << "row " << y;
            }
            // Nothing right of the bar and its half-pixel frame.
            EXPECT_EQ(overlay.surface.pixelAt(static_cast<std::int32_t>(c.barWidth + 1),
                                              static_cast<std::int32_t>(y * kCellHeight + 10)),
                      0u)
                << "row " << y;
        }
        // Rows of one bar are not separated by a frame line.
        if (c.barred[0] && c.barred.size() > 1 && c.barred[1]) {
            // y = kCellHeight is the first pixel row of row 1. One rectangle spans both rows, so
            // only fill lies on the seam.
            EXPECT_EQ(overlay.surface.pixelAt(1, static_cast<std::int32_t>(kCellHeight)), kAmberFill);
        }
    }
}

TEST_F(OverlayTest, AFeatureListedTwiceDrawsTwice) {
    // Two entries of feature 1 draw the amber box of value 2 twice over the same cells.
    draw({{"22..", Row::SemanticPrompt::None, false}}, {1, 1});
    const std::uint32_t pixel = middle(0, 0);
    // 96 over 96: 96 + 96 x (255 - 96) / 255.
    EXPECT_NEAR(static_cast<double>(pixel >> 24), 155.9, 1.0);
}

TEST_F(OverlayTest, BoxesThatDoNotFitFailWithOverflow) {
    // An empty feature list only creates a transparent surface 4 cells wide and 1 row high.
    draw({{"....", {}, false}}, {});
    const OverlayPaints paints = OverlayPaints::of(1, 2, 3);
    struct Case {
        std::uint64_t x, y, count;
    };
    // The last case is an all-ones count, whose product with the cell width would wrap if it were
    // multiplied directly.
    for (const Case c : {Case{std::uint64_t{1} << 28, 0, 1}, Case{0, std::uint64_t{1} << 27, 1},
                         Case{0, 0, std::uint64_t{1} << 40}, Case{0, 0, ~std::uint64_t{0}}}) {
        auto drawn = drawOverlayBox(overlay, allocator, c.x, c.y, c.count, paints);
        ASSERT_FALSE(drawn.has_value());
        EXPECT_EQ(drawn.error(), Error::Overflow);
    }
    // This box is in range: it covers cells 1 and 2 of row 0, so the middle of cell 2 is painted.
    EXPECT_TRUE(drawOverlayBox(overlay, allocator, 1, 0, 2, paints).has_value());
    EXPECT_NE(middle(2, 0), 0u);
}

TEST(OverlaySurfaceTest, FollowsFeaturesAreaAndCellSize) {
    raster::Allocator& allocator = raster::heapAllocator();
    std::optional<Overlay> overlay;
    const std::uint8_t features[] = {0};
    // The grid area is 120 - 10 - 10 = 100 wide and 90 - 5 - 5 = 80 high.
    RendererSize size{.screen_width = 120, .screen_height = 90, .cell_width = 10, .cell_height = 20,
                      .padding_top = 5, .padding_bottom = 5, .padding_right = 10, .padding_left = 10};
    ASSERT_TRUE(prepareOverlay(overlay, allocator, size, features).has_value());
    ASSERT_TRUE(overlay.has_value());
    EXPECT_EQ(overlay->surface.width, 100);
    EXPECT_EQ(overlay->surface.height, 80);

    // Unchanged: the same surface, cleared.
    overlay->surface.fillRun(0, 0, 5, raster::Pixel{0xFF0000FF, raster::PixelFormat::rgba32});
    // The buffer address is kept to show that reuse keeps the same pixels.
    const void* pixels = overlay->surface.data;
    ASSERT_TRUE(prepareOverlay(overlay, allocator, size, features).has_value());
    EXPECT_EQ(overlay->surface.data, pixels);
    EXPECT_EQ(overlay->surface.pixelAt(2, 0), 0u);

    // Same area, other cell size: made anew for it.
    size.cell_width = 12;
    ASSERT_TRUE(prepareOverlay(overlay, allocator, size, features).has_value());
    EXPECT_EQ(overlay->cellWidth, 12u);
    EXPECT_EQ(overlay->surface.width, 100);

    struct Case {
        const char* name;
        std::uint32_t screenWidth;
        Error error;
    };
    // 15 less 20 of padding saturates to a width of 0; 2^31 + 20 less 20 is exactly 2^31.
    const Case failures[] = {
        {"padding wider than the screen", 15, Error::InvalidWidth},
        {"wider than 2^31 - 1", 0x8000'0000u + 20u, Error::InvalidDimensions},
    };
    for (const Case& c : failures) {
        size.screen_width = c.screenWidth;
        auto prepared = prepareOverlay(overlay, allocator, size, features);
        ASSERT_FALSE(prepared.has_value()) << c.name;
        EXPECT_EQ(prepared.error(), c.error) << c.name;
        // Each failure leaves no overlay, even though a valid one existed before the call.
        EXPECT_FALSE(overlay.has_value()) << c.name;
    }

    // No features: no overlay.
    size.screen_width = 120;
    // A valid overlay is restored first, so the next call shows that an empty feature list alone
    // removes it.
    ASSERT_TRUE(prepareOverlay(overlay, allocator, size, features).has_value());
    ASSERT_TRUE(prepareOverlay(overlay, allocator, size, {}).has_value());
    EXPECT_FALSE(overlay.has_value());
}

}  // namespace
}  // namespace vessa
