// Image placements under the terminal's scroll and erase operations, and the image options a
// terminal gives its screens.
#include <gtest/gtest.h>

#include <functional>

#include "screen/image_test_support.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using test_support::external;
using test_support::placeAt;
using test_support::storeImage;

// 10 x 20 cells of 10 x 10 pixels, scroll region rows 5 to 15 (DECSTBM 6;16).
std::unique_ptr<TerminalState> regionTerminal() {
    auto terminal = test_support::makeTerminal(10, 20);
    terminal->widthPx = 100;
    terminal->heightPx = 200;
    terminal->setTopAndBottomMargin(6, 16);
    return terminal;
}

// Where a case puts image 1: the active row of its pin, in column 0, and the rows it is told to
// cover.
struct Anchor {
    std::uint32_t row;
    std::uint32_t rows;  // the placement's rows; 0 derives them from its 30 pixel height
};

// What a case expects after its operation; when kept is false, no other field is checked.
struct Expected {
    bool kept;
    // row is the pin's active row afterwards, sourceY and sourceHeight the pixel band of the image
    // still shown, and rows the placement's row count, which stays 0 for a derived size.
    std::uint32_t row = 0;
    std::uint32_t sourceY = 0;
    std::uint32_t sourceHeight = 0;
    std::uint32_t rows = 0;
};

// Maps the pin onto the active area. An empty result, as for a pin pushed into the scrollback,
// never equals an expected row, so the check fails.
std::optional<std::uint32_t> activeRow(Screen& screen, const GraphicsPlacement& placement) {
    const auto point = screen.pages().pointFromPin(PointTag::Active, *placement.pin());
    if (!point) return std::nullopt;
    return point->y;
}

TEST(TerminalImagesTest, ScrollsInsideARegionMoveCropOrDropPlacements) {
    using Op = std::function<void(TerminalState&)>;
    // Cursor row 16 is the bottom margin (row 15 counted from 0), so IND scrolls the region rather
    // than moving the cursor; RI below uses row 6, the top margin, the same way.
    const Op ind = [](TerminalState& t) {
        t.setCursorPos(16, 1);
        ASSERT_TRUE(t.index());
    };
    const Op ri = [](TerminalState& t) {
        t.setCursorPos(6, 1);
        t.reverseIndex();
    };
    // Each factory captures its count by value, so every case keeps its own operation.
    const auto su = [](std::size_t n) { return Op([n](TerminalState& t) { ASSERT_TRUE(t.scrollUp(n)); }); };
    const auto sd = [](std::size_t n) { return Op([n](TerminalState& t) { t.scrollDown(n); }); };
    // IL and DL act at row 9 (row 8 from 0), inside the region and above every anchor they are
    // paired with.
    const Op il = [](TerminalState& t) {
        t.setCursorPos(9, 1);
        t.insertLines(1);
    };
    const Op dl = [](TerminalState& t) {
        t.setCursorPos(9, 1);
        t.deleteLines(1);
    };
    struct Case {
        const char* name;
        Anchor anchor;
        Op op;
        Expected expected;
        bool changed;
    };
    // Image 1 is 30 x 90 pixels; with rows set it covers that many rows, else 9.
    const Case cases[] = {
        {"IND at the bottom margin moves it up a row", {10, 3}, ind, {true, 9, 0, 90, 3}, false},
        {"SU 2 moves it up two rows", {10, 3}, su(2), {true, 8, 0, 90, 3}, false},
        {"SU 1 at the top margin cuts a third of its rows off the top",
         {5, 3},
         su(1),
         {true, 5, 30, 60, 2},
         true},
        {"SU 1 of a derived size cuts a cell height off the top", {5, 0}, su(1), {true, 5, 10, 80, 0}, true},
        {"SU 2 of two rows at the top margin drops it", {5, 2}, su(2), {false}, true},
        {"SU past the region's height drops it", {10, 3}, su(20), {false}, true},
        {"SD 2 crops two rows off the bottom", {13, 3}, sd(2), {true, 15, 0, 30, 1}, true},
        {"SD 2 of a derived size keeps what still fits", {6, 0}, sd(2), {true, 8, 0, 80, 0}, true},
        {"SD 2 pushes a row below the region: dropped", {14, 1}, sd(2), {false}, true},
        {"RI at the top margin moves it down a row", {7, 2}, ri, {true, 8, 0, 90, 2}, false},
        {"a placement straddling the top margin stays as it is", {4, 3}, su(1), {true, 4, 0, 90, 3}, false},
        {"a placement below the region stays", {17, 1}, su(1), {true, 17, 0, 90, 1}, false},
        {"IL asks for no fix-up: the pin stays on its row", {10, 3}, il, {true, 10, 0, 90, 3}, false},
        {"DL asks for no fix-up: the pin stays on its row", {10, 3}, dl, {true, 10, 0, 90, 3}, false},
    };
    // Worked crops: 3 rows over 90 pixels make 30 pixels a row. So SU 1 at the top margin leaves
    // sourceY 30, height 60 and 2 rows, while a derived size is cut by the 10-pixel cell, giving
    // 10 and 80. SD 2 moves rows 13 to 15 down to 15 to 17, and only row 15 stays inside the
    // bottom margin: 1 row, 30 pixels.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh terminal, so no case sees another's placements.
        auto terminal = regionTerminal();
        Screen& screen = terminal->screen();
        storeImage(screen.images, 1, 30, 90);
        // When the case gives rows, the argument before them is 3 as well; with neither, both are
        // 0 and the size comes from the image's pixels.
        const PlacementKey key = placeAt(screen, external(1, 1), Point{PointTag::Active, 0, c.anchor.row},
                                         c.anchor.rows ? 3 : 0, c.anchor.rows);
        // Dirty is cleared and the generation taken only after placing, so the checks below see
        // what the operation alone changed.
        screen.images.dirty = false;
        const std::uint64_t generation = screen.images.generation;

        c.op(*terminal);

        EXPECT_EQ(screen.images.placements.contains(key), c.expected.kept);
        // Checking contains again keeps at() from failing when the expectation on kept has already
        // been reported false.
        if (c.expected.kept && screen.images.placements.contains(key)) {
            const GraphicsPlacement& placement = screen.images.placements.at(key);
            EXPECT_EQ(activeRow(screen, placement), c.expected.row);
            EXPECT_EQ(placement.sourceY, c.expected.sourceY);
            // The source band is clamped to the 30 x 90 pixel image before its height is compared.
            EXPECT_EQ(placement.clampedSource(30, 90).height, c.expected.sourceHeight);
            EXPECT_EQ(placement.rows, c.expected.rows);
        }
        // In these cases the generation moves exactly when a placement is cropped or dropped; a
        // pin that only travels with its rows leaves it alone.
        EXPECT_EQ(screen.images.generation != generation, c.changed);
        EXPECT_IMAGES_SOUND(screen);
    }
}

// Without DECSTBM the region is the whole screen, so the adjustment for a scroll lists no
// placement and returns false. The pin instead moves with its row, from 2 to 1 on IND at the
// bottom row and to 0 on SU 1, with no generation change.
TEST(TerminalImagesTest, AFullScreenRegionListsNothingAndPinsFollowTheirRows) {
    auto terminal = test_support::makeTerminal(10, 5);
    terminal->widthPx = 100;
    terminal->heightPx = 50;
    Screen& screen = terminal->screen();
    storeImage(screen.images, 1, 10, 10);
    const PlacementKey key = placeAt(screen, external(1, 1), Point{PointTag::Active, 3, 2}, 1, 1);
    EXPECT_FALSE(screen.images.adjustPlacementsForScroll(screen, terminal->imageGrid(),
                                                         terminal->imageScrollRegion(), -1, false));
    const std::uint64_t generation = screen.images.generation;
    // Row 5 is the last row of this 5-row screen, so IND scrolls the whole screen.
    terminal->setCursorPos(5, 1);
    ASSERT_TRUE(terminal->index());
    ASSERT_TRUE(terminal->scrollUp(1));
    EXPECT_EQ(activeRow(screen, screen.images.placements.at(key)), 0u);
    EXPECT_EQ(screen.images.generation, generation);
    EXPECT_IMAGES_SOUND(screen);
}

TEST(TerminalImagesTest, EraseDisplay) {
    struct Case {
        const char* name;
        EraseDisplayMode mode;
        // What is left of: a placement on the active area, one wholly in the scrollback, and an
        // image never displayed. Erasing the scrollback leaves the images alone.
        bool activeLeft;
        bool scrollbackLeft;
        bool unplacedLeft;
    };
    // Complete drops the active placement and the unplaced image but keeps the scrollback one.
    // Below leaves everything, because the cursor ends on the last row, below the placement on row
    // 1.
    const Case cases[] = {
        {"complete", EraseDisplayMode::Complete, false, true, false},
        {"scroll-complete: the rows and their images go to the scrollback", static_cast<EraseDisplayMode>(22),
         true, true, false},
        {"below", EraseDisplayMode::Below, true, true, true},
        {"scrollback", EraseDisplayMode::Scrollback, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = test_support::makeTerminal(10, 5);
        terminal->widthPx = 100;
        terminal->heightPx = 50;
        // Seven lines on five rows push two into the history, which is what lets the second
        // placement sit in the scrollback; image 3 is stored but never placed.
        ASSERT_TRUE(terminal->printString("a\nb\nc\nd\ne\nf\ng"));
        Screen& screen = terminal->screen();
        for (std::uint32_t id : {1u, 2u, 3u}) storeImage(screen.images, id);
        const PlacementKey active = placeAt(screen, external(1, 1), Point{PointTag::Active, 0, 1}, 1, 1);
        const PlacementKey scrollback = placeAt(screen, external(2, 1), Point{PointTag::History, 0, 0}, 1, 1);
        terminal->eraseDisplay(c.mode, false);
        EXPECT_EQ(screen.images.placements.contains(active), c.activeLeft);
        EXPECT_EQ(screen.images.placements.contains(scrollback), c.scrollbackLeft);
        EXPECT_EQ(screen.images.images.contains(3), c.unplacedLeft);
        EXPECT_IMAGES_SOUND(screen);
    }
}

// The default store limit and medium options reach the screen unchanged; options given at init
// replace them.
TEST(TerminalImagesTest, ImageOptionsReachBothScreens) {
    TerminalOptions defaults;
    auto plain = TerminalState::init(PageMemory::system(), defaults);
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)->screen().images.totalLimit, 320'000'000u);
    EXPECT_EQ((*plain)->screen().images.mediumOptions, MediumOptions{});

    TerminalOptions options;
    options.imageStorageLimit = 5000;
    options.mediumOptions = MediumOptions{"/var/tmp", true, false};
    auto terminal = TerminalState::init(PageMemory::system(), options);
    ASSERT_TRUE(terminal);
    TerminalState& t = **terminal;
    EXPECT_EQ(t.screen().images.totalLimit, 5000u);
    EXPECT_EQ(t.screen().images.mediumOptions, options.mediumOptions);
    // The alternate screen takes the primary's limit as it stands when it is created.
    t.screen().images.setLimit(t.screen().pages(), 7000);
    ASSERT_TRUE(t.switchScreen(ScreenKey::Alternate));
    EXPECT_EQ(t.screen().images.totalLimit, 7000u);
    EXPECT_EQ(t.screen().images.mediumOptions, options.mediumOptions);
    // A full reset starts the store over with the same options.
    ASSERT_TRUE(t.switchScreen(ScreenKey::Primary));
    storeImage(t.screen().images, 1);
    // The reset keeps the 7000 set at run time, not the 5000 the terminal was created with.
    t.fullReset();
    EXPECT_TRUE(t.screen().images.images.empty());
    EXPECT_EQ(t.screen().images.totalLimit, 7000u);
    EXPECT_EQ(t.screen().images.mediumOptions, options.mediumOptions);
}

}  // namespace
}  // namespace vessa
