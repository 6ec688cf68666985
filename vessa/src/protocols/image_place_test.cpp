/*
 * Tests placeImage on small terminals: responses and cursor moves, the stored record, replacement
 * and internal ids, the placement-count limit, parent chains and the choice of parent. Further
 * tests inject allocation failures through FailingPageMemory, prune the rows under a placement,
 * and apply random operations while checking the image invariants after every step. Each case
 * builds its own terminal, so no state carries from one case to the next. EXPECT_IMAGES_SOUND and
 * imageInvariantViolations check the store's consistency.
 */
#include "protocols/image_place.h"

#include <gtest/gtest.h>

#include <random>

#include "os/log_capture.h"
#include "screen/failing_page_memory.h"
#include "screen/image_test_support.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using test_support::external;
using test_support::storeImage;

// placeImage reads the display part through command.display(), which this control fills.
GraphicsCommand displayCommand(const GraphicsDisplay& display) {
    GraphicsCommand command;
    command.action = GraphicsAction::Display;
    command.control = display;
    return command;
}

// A terminal of 10 x 5 cells of 10 x 20 pixels holding image 1 (35 x 30, number 7), image 2
// (20 x 20, number 7, newer), image 3 (50 x 40) and image 4 (200 x 100), the cursor at (2, 1).
std::unique_ptr<TerminalState> placeTerminal(PageMemory& memory = PageMemory::system()) {
    auto terminal = test_support::makeTerminal(memory, 10, 5);
    // 100 px over 10 columns and 5 rows gives the 10 × 20 px cells the image sizes below are
    // measured in.
    terminal->widthPx = 100;
    terminal->heightPx = 100;
    ImageStorage& storage = terminal->screen().images;
    storeImage(storage, 1, 35, 30, 7);
    // Stored after image 1 under the same number 7, which makes it the newer one.
    storeImage(storage, 2, 20, 20, 7);
    storeImage(storage, 3, 50, 40);
    storeImage(storage, 4, 200, 100);
    terminal->screen().cursorAbsolute(2, 1);
    return terminal;
}

struct Cursor {
    std::uint16_t x;
    std::uint16_t y;
    // Defaulted equality lets EXPECT_EQ compare whole positions.
    bool operator==(const Cursor&) const = default;
};

Cursor cursorOf(TerminalState& terminal) {
    return {terminal.screen().cursor.x, terminal.screen().cursor.y};
}

TEST(ImagePlaceTest, ResponsesAndCursor) {
    struct Case {
        const char* name;
        GraphicsDisplay display;
        GraphicsResponse response;
        Cursor cursor;
        std::size_t placements;
    };
    // Image 3 with 8 columns is 80 px wide and so 4 rows; ending at column 10 on a 10-column
    // screen adds a line feed, and from row 1 the feeds scroll and leave the cursor at (0, 4).
    // Offset 50 clamps to 9 px and widens image 1 to 5 columns, ending at column 7. Image 4 at 4
    // columns is 20 px tall, one row, so no line feed.
    const Case cases[] = {
        {"a number picks the newest image", {.imageNumber = 7}, {"OK", 2, 7, 0, 0}, {4, 1}, 1},
        {"an id never falls back to the number",
         {.imageId = 9, .imageNumber = 7},
         {"ENOENT: image not found", 9, 7, 0, 0},
         {2, 1},
         0},
        {"no id and no number",
         {.placementId = 4},
         {"EINVAL: image ID or number required", 0, 0, 0, 0},
         {2, 1},
         0},
        {"virtual with a parent",
         {.imageId = 1, .parentImageId = 2, .virtualPlacement = true},
         {"EINVAL: virtual placement cannot refer to a parent", 1, 0, 0, 0},
         {2, 1},
         0},
        {"natural size: past its columns, on its last row",
         {.imageId = 1, .placementId = 3},
         {"OK", 1, 0, 3, 0},
         {6, 2},
         1},
        {"the right edge wraps to the row below the image, scrolling",
         {.imageId = 3, .columns = 8},
         {"OK", 3, 0, 0, 0},
         {0, 4},
         1},
        {"C=1 leaves the cursor", {.imageId = 1, .suppressCursorMove = true}, {"OK", 1, 0, 0, 0}, {2, 1}, 1},
        {"an offset beyond the cell is clamped and covers a column more",
         {.imageId = 1, .cellOffsetX = 50},
         {"OK", 1, 0, 0, 0},
         {7, 2},
         1},
        {"4 columns of a 200 x 100 image: one row",
         {.imageId = 4, .columns = 4},
         {"OK", 4, 0, 0, 0},
         {6, 1},
         1},
        {"virtual: the cursor stays",
         {.imageId = 1, .virtualPlacement = true},
         {"OK", 1, 0, 0, 0},
         {2, 1},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = placeTerminal();
        // The whole response is compared, echoed ids included.
        EXPECT_EQ(placeImage(*terminal, displayCommand(c.display)), c.response);
        EXPECT_EQ(cursorOf(*terminal), c.cursor);
        EXPECT_EQ(terminal->screen().images.placements.size(), c.placements);
        // A fresh terminal starts clean, so dirty is set exactly when a placement was stored.
        EXPECT_EQ(terminal->screen().images.dirty, c.placements != 0);
        EXPECT_IMAGES_SOUND(terminal->screen());
    }
}

TEST(ImagePlaceTest, StoredRecordAndAnchor) {
    auto terminal = placeTerminal();
    const GraphicsDisplay display{.imageId = 3,
                                  .placementId = 1,
                                  .sourceX = 5,
                                  .sourceY = 6,
                                  .sourceWidth = 7,
                                  .sourceHeight = 8,
                                  .cellOffsetX = 50,
                                  .cellOffsetY = 3,
                                  .columns = 2,
                                  .rows = 1,
                                  .z = -4};
    // The case sets every display field so each one can be checked in the stored record.
    ASSERT_EQ(placeImage(*terminal, displayCommand(display)).message, "OK");
    const GraphicsPlacement& placement = terminal->screen().images.placements.at(external(3, 1));
    // 50 is clamped to the 10 px cell width minus one; 3 fits within the 20 px height and stays.
    EXPECT_EQ(placement.cellOffsetX, 9u);
    EXPECT_EQ(placement.cellOffsetY, 3u);
    EXPECT_EQ(std::tuple(placement.sourceX, placement.sourceY, placement.sourceWidth, placement.sourceHeight),
              std::tuple(5u, 6u, 7u, 8u));
    EXPECT_EQ(std::tuple(placement.columns, placement.rows, placement.z), std::tuple(2u, 1u, -4));
    // The anchor is the cell where the command ran, not where the cursor moved afterwards.
    EXPECT_EQ(terminal->screen().pages().pointFromPin(PointTag::Active, *placement.pin()),
              (Point{PointTag::Active, 2, 1}));
}

TEST(ImagePlaceTest, PlacementIds) {
    auto terminal = placeTerminal();
    ImageStorage& storage = terminal->screen().images;
    // The same placement id twice: one placement, the second, anchored where the cursor went.
    EXPECT_EQ(placeImage(*terminal, displayCommand({.imageId = 1, .placementId = 5})).message, "OK");
    EXPECT_EQ(placeImage(*terminal, displayCommand({.imageId = 1, .placementId = 5, .z = 3})).message, "OK");
    EXPECT_EQ(storage.placements.size(), 1u);
    EXPECT_EQ(storage.images.at(1).placementCount, 1u);
    EXPECT_EQ(storage.placements.at(external(1, 5)).z, 3);
    // The second display ran after the first had moved the cursor from (2, 1) to (6, 2).
    EXPECT_EQ(terminal->screen().pages().pointFromPin(PointTag::Active,
                                                      *storage.placements.at(external(1, 5)).pin()),
              (Point{PointTag::Active, 6, 2}));
    EXPECT_IMAGES_SOUND(terminal->screen());

    // Without one: internal ids n and n + 1, distinct from the external 5.
    storage.nextInternalPlacementId = 5;
    EXPECT_EQ(placeImage(*terminal, displayCommand({.imageId = 1, .suppressCursorMove = true})).message,
              "OK");
    EXPECT_EQ(placeImage(*terminal, displayCommand({.imageId = 1, .suppressCursorMove = true})).message,
              "OK");
    EXPECT_TRUE(storage.placements.contains(PlacementKey{1, PlacementId{5, false}}));
    EXPECT_TRUE(storage.placements.contains(PlacementKey{1, PlacementId{6, false}}));
    // Advanced once for each internal placement stored.
    EXPECT_EQ(storage.nextInternalPlacementId, 7u);
    // The replaced external placement counts once and the two internal ones add two.
    EXPECT_EQ(storage.images.at(1).placementCount, 3u);
    EXPECT_IMAGES_SOUND(terminal->screen());
}

TEST(ImagePlaceTest, AFullPlacementCountIsRefused) {
    auto terminal = placeTerminal();
    ImageStorage& storage = terminal->screen().images;
    ASSERT_EQ(placeImage(*terminal, displayCommand({.imageId = 1, .placementId = 1})).message, "OK");
    // Forced to the limit so the refusal can be reached without storing that many placements.
    storage.images.at(1).placementCount = GraphicsImage::kMaxPlacementCount;
    // Recorded so the refusal must be seen to untrack the pin it tracked.
    const std::size_t pins = terminal->screen().pages().trackedPins().size();
    EXPECT_EQ(placeImage(*terminal, displayCommand({.imageId = 1, .placementId = 2})),
              (GraphicsResponse{"ENOMEM: out of memory", 1, 0, 2, 0}));
    EXPECT_EQ(storage.placements.size(), 1u);
    EXPECT_EQ(terminal->screen().pages().trackedPins().size(), pins);
    // Replacing an existing placement adds nothing to the count.
    EXPECT_EQ(placeImage(*terminal, displayCommand({.imageId = 1, .placementId = 1})).message, "OK");
}

// Image 1 placed at the cursor as placement 1, then placements 2..length each on the one before.
void placeChain(TerminalState& terminal, std::uint32_t length) {
    // Length 1 makes just the root placement; length n gives placement n a chain of n - 1
    // placements above it.
    ASSERT_EQ(placeImage(terminal, displayCommand({.imageId = 1, .placementId = 1})).message, "OK");
    for (std::uint32_t p = 2; p <= length; ++p)
        ASSERT_EQ(
            placeImage(terminal,
                       displayCommand(
                           {.imageId = 1, .placementId = p, .parentImageId = 1, .parentPlacementId = p - 1}))
                .message,
            "OK");
}

TEST(ImagePlaceTest, Parents) {
    struct Case {
        const char* name;
        std::uint32_t chain;  // placements of image 1 made first
        GraphicsDisplay display;
        std::string_view message;
    };
    // A chain of 8 gives the new placement 8 placements above it and passes; 9 fails the depth
    // limit. Re-placing 1 on 3 finds 1 again up the chain, a cycle. Image 8 does not exist, and
    // image 3 has no placements.
    const Case cases[] = {
        {"8 placements above the new one",
         8,
         {.imageId = 2, .parentImageId = 1, .parentPlacementId = 8},
         "OK"},
        {"9 placements above the new one",
         9,
         {.imageId = 2, .parentImageId = 1, .parentPlacementId = 9},
         "ETOODEEP: parent chain too deep"},
        {"a cycle through the chain",
         3,
         {.imageId = 1, .placementId = 1, .parentImageId = 1, .parentPlacementId = 3},
         "ECYCLE: parent chain creates a cycle"},
        {"its own parent",
         1,
         {.imageId = 1, .placementId = 1, .parentImageId = 1, .parentPlacementId = 1},
         "EINVAL: placement cannot be its own parent"},
        {"a missing parent image",
         1,
         {.imageId = 2, .parentImageId = 8, .parentPlacementId = 1},
         "ENOPARENT: parent image not found"},
        {"a missing parent placement",
         1,
         {.imageId = 2, .parentImageId = 1, .parentPlacementId = 4},
         "ENOPARENT: parent placement not found"},
        {"a parent image without placements",
         1,
         {.imageId = 2, .parentImageId = 3},
         "ENOPARENT: parent placement not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = placeTerminal();
        placeChain(*terminal, c.chain);
        const std::size_t placements = terminal->screen().images.placements.size();
        const Cursor cursor = cursorOf(*terminal);
        const GraphicsResponse response = placeImage(*terminal, displayCommand(c.display));
        EXPECT_EQ(response.message, c.message);
        // Every image named exists, so the response echoes the id as given.
        EXPECT_EQ(response.imageId, c.display.imageId);
        // An accepted display adds exactly one placement; a refusal adds none.
        EXPECT_EQ(terminal->screen().images.placements.size(), placements + (c.message == "OK" ? 1 : 0));
        // Parent-located placements never move the cursor.
        EXPECT_EQ(cursorOf(*terminal), cursor);
        EXPECT_IMAGES_SOUND(terminal->screen());
    }
}

TEST(ImagePlaceTest, ParentWithoutPlacementIdPrefersExternalThenSmallest) {
    auto terminal = placeTerminal();
    ImageStorage& storage = terminal->screen().images;
    // Places image 1 under the given external id on image 2 without a parent placement id, and
    // returns which placement of image 2 became its parent.
    const auto parentOfNewest = [&](std::uint32_t placementId) {
        EXPECT_EQ(placeImage(*terminal,
                             displayCommand({.imageId = 1, .placementId = placementId, .parentImageId = 2}))
                      .message,
                  "OK");
        return std::get<ParentLocation>(storage.placements.at(external(1, placementId)).location).placementId;
    };
    // The first two placements of image 2 get internal ids 0 and 1.
    ASSERT_EQ(placeImage(*terminal, displayCommand({.imageId = 2, .suppressCursorMove = true})).message,
              "OK");
    ASSERT_EQ(placeImage(*terminal, displayCommand({.imageId = 2, .suppressCursorMove = true})).message,
              "OK");
    // With internal placements only, the smallest, 0, is chosen.
    EXPECT_EQ(parentOfNewest(1), (PlacementId{0, false}));
    ASSERT_EQ(
        placeImage(*terminal, displayCommand({.imageId = 2, .placementId = 9, .suppressCursorMove = true}))
            .message,
        "OK");
    ASSERT_EQ(
        placeImage(*terminal, displayCommand({.imageId = 2, .placementId = 4, .suppressCursorMove = true}))
            .message,
        "OK");
    // External 4 wins over external 9 and over both internal ones.
    EXPECT_EQ(parentOfNewest(2), (PlacementId{4, true}));
    EXPECT_IMAGES_SOUND(terminal->screen());
}

// At the bottom of a page that cannot grow without a new block, every allocation of a display
// fails in turn: a refusal leaves the store as it was; once the placement is stored, a failed
// line feed is logged and the placement stays.
TEST(ImagePlaceTest, AllocationFailures) {
    // Both must become true, proving that each failure path was reached.
    bool refused = false;
    bool lineFeedFailed = false;
    // failAt walks up through the display's allocations, failing one more each round, until a
    // display finishes without reaching the armed allocation.
    for (std::uint64_t failAt = 0;; ++failAt) {
        SCOPED_TRACE(::testing::Message() << "allocation " << failAt);
        // Fresh memory and terminal each round, so one round's failure cannot affect the next.
        FailingPageMemory memory;
        auto terminal = placeTerminal(memory);
        Screen* screen = &terminal->screen();
        // On the bottom row the line feeds after the placement scroll and may need memory.
        screen->cursorAbsolute(2, 4);
        // Scroll until the next row needs a new page.
        for (int i = 0;; ++i) {
            ASSERT_LT(i, 100000);
            // Each index runs with the first allocation failing; an index that still succeeds
            // needed no new block, and the first failing one ends the loop.
            memory.arm(0, true);
            const bool grew = terminal->index().has_value();
            memory.disarm();
            if (!grew) break;
        }
        // The scrolling may have moved the cursor; every round places from the same cell.
        screen->cursorAbsolute(2, 4);
        ImageStorage& storage = screen->images;
        const std::size_t pins = screen->pages().trackedPins().size();
        const std::uint64_t generation = storage.generation;
        LogCapture log;
        // Only the display runs with the failure armed.
        memory.arm(failAt, true);
        const GraphicsResponse response = placeImage(*terminal, displayCommand({.imageId = 1}));
        memory.disarm();
        EXPECT_IMAGES_SOUND(*screen);
        // A refusal must leave everything as before: no placement, count and internal counter 0,
        // the same generation and tracked pins, and the cursor unmoved.
        if (response.message != "OK") {
            refused = true;
            EXPECT_TRUE(response.message == "ENOMEM: out of memory" ||
                        response.message == "EINVAL: failed to prepare terminal state")
                << response.message;
            EXPECT_TRUE(storage.placements.empty());
            EXPECT_EQ(storage.images.at(1).placementCount, 0u);
            EXPECT_EQ(storage.nextInternalPlacementId, 0u);
            EXPECT_EQ(storage.generation, generation);
            EXPECT_EQ(screen->pages().trackedPins().size(), pins);
            EXPECT_EQ(cursorOf(*terminal), (Cursor{2, 4}));
            continue;
        }
        EXPECT_EQ(storage.placements.size(), 1u);
        // The display made no more than failAt allocations, so the armed failure was never reached
        // and every allocation has been tried.
        if (memory.count() <= failAt) break;
        // Otherwise the failure came after the placement was stored, during the line feeds.
        lineFeedFailed = true;
        bool logged = false;
        for (const LogEntry& entry : log.entries())
            logged |=
                entry.scope == "kitty_gfx" && entry.message == "failed to move cursor: error.OutOfMemory";
        EXPECT_TRUE(logged);
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(lineFeedFailed);
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {

TEST(ImagePlaceTest, PrunedRowsLeaveGarbageThatTheNextDisplayRemoves) {
    TerminalOptions options;
    options.cols = 10;
    options.rows = 5;
    // The smallest scrollback the list allows: rows are pruned a page at a time.
    options.maxScrollbackBytes = 1;
    // A scrollback this small prunes whole pages as soon as the screen scrolls past them.
    auto created = TerminalState::init(PageMemory::system(), options);
    ASSERT_TRUE(created);
    TerminalState& terminal = **created;
    terminal.widthPx = 100;
    terminal.heightPx = 100;
    Screen& screen = terminal.screen();
    // 10 × 10 px images fit in a single 10 × 20 px cell.
    storeImage(screen.images, 1, 10, 10);
    storeImage(screen.images, 2, 10, 10);
    ASSERT_EQ(placeImage(terminal, displayCommand({.imageId = 1, .placementId = 1})).message, "OK");
    // Without a parent placement id the child attaches to image 1's only placement.
    ASSERT_EQ(
        placeImage(terminal, displayCommand({.imageId = 2, .placementId = 1, .parentImageId = 1})).message,
        "OK");
    const Pin* pin = screen.images.placements.at(external(1, 1)).pin();
    // Scrolls until the root's rows are pruned; pruning only marks the pin as garbage and leaves
    // the placements in the store.
    for (int i = 0; !pin->garbage; ++i) {
        ASSERT_LT(i, 200000);
        ASSERT_TRUE(terminal.index());
    }
    // A store holding garbage placements still passes the invariant check.
    EXPECT_IMAGES_SOUND(screen);
    // Cleared so the check below shows that this display marked the store changed.
    screen.images.dirty = false;
    // The cleanup inside this display removes the pruned root and its child before the new
    // placement is stored.
    ASSERT_EQ(placeImage(terminal, displayCommand({.imageId = 2, .placementId = 2})).message, "OK");
    // The pruned placement and its child went; the new one stays.
    EXPECT_EQ(screen.images.placements.size(), 1u);
    EXPECT_TRUE(screen.images.placements.contains(external(2, 2)));
    EXPECT_TRUE(screen.images.dirty);
    EXPECT_IMAGES_SOUND(screen);
}

// Random displays, deletions, scrolls, resizes, erases, evictions and limit changes on random
// grids: the store stays consistent after every step.
TEST(ImagePlaceTest, RandomOperationsKeepTheInvariants) {
    // Twelve fixed seeds make every failing step reproducible.
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        std::mt19937_64 random(seed);
        // Every call below passes a nonzero n, so the result lies in [0, n).
        const auto below = [&](std::uint64_t n) { return static_cast<std::uint32_t>(random() % n); };
        auto terminal = test_support::makeTerminal(static_cast<std::uint16_t>(2 + below(30)),
                                              static_cast<std::uint16_t>(2 + below(15)), 2'000'000);
        TerminalState& t = *terminal;
        // One time in eight the pixel size is smaller than the grid, possibly zero, which skips
        // the offset clamp; otherwise each cell gets a whole 1 to 20 px.
        const auto setPixels = [&] {
            t.widthPx = below(8) == 0 ? below(t.cols) : t.cols * (1 + below(20));
            t.heightPx = below(8) == 0 ? below(t.rows) : t.rows * (1 + below(20));
        };
        setPixels();
        for (int step = 0; step < 250; ++step) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << step);
            // Fetched each step, since a screen switch changes which storage t.screen() returns.
            ImageStorage& storage = t.screen().images;
            switch (below(12)) {
                case 0:
                case 1:
                    // Stores only ids not yet present, within 1 to 12.
                    if (const std::uint32_t id = 1 + below(12); !storage.images.contains(id))
                        storeImage(storage, id, 1 + below(300), 1 + below(300), below(3), below(2) == 1);
                    break;
                case 2:
                case 3:
                case 4: {
                    GraphicsDisplay d;
                    // One time in three the id is 0, leaving a number-only lookup or no image at
                    // all.
                    d.imageId = below(3) == 0 ? 0 : 1 + below(12);
                    d.imageNumber = below(3);
                    d.placementId = below(4);
                    d.columns = below(3) == 0 ? below(6) : 0;
                    d.rows = below(3) == 0 ? below(6) : 0;
                    d.cellOffsetX = below(30);
                    d.cellOffsetY = below(30);
                    d.sourceY = below(4) == 0 ? below(200) : 0;
                    d.z = static_cast<std::int32_t>(below(3)) - 1;
                    d.suppressCursorMove = below(4) == 0;
                    // Sometimes combined with a parent, which reaches the virtual-with-parent
                    // refusal.
                    d.virtualPlacement = below(8) == 0;
                    if (below(3) == 0) {
                        d.parentImageId = 1 + below(12);
                        d.parentPlacementId = below(4);
                    }
                    (void)placeImage(t, displayCommand(d));
                    break;
                }
                case 5: {
                    // One of each selector, with ids, numbers and cells sometimes outside what
                    // exists.
                    const GraphicsDelete::Selector selectors[] = {
                        GraphicsDelete::All{},
                        GraphicsDelete::ById{1 + below(12), below(4)},
                        GraphicsDelete::ByNumber{below(3), below(3)},
                        GraphicsDelete::AtCursor{},
                        GraphicsDelete::AnimationFrames{below(12), below(3), below(4)},
                        GraphicsDelete::AtCell{below(t.cols + 2u), below(t.rows + 2u)},
                        GraphicsDelete::AtCellZ{below(t.cols + 2u), below(t.rows + 2u),
                                                static_cast<std::int32_t>(below(3)) - 1},
                        GraphicsDelete::IdRange{below(12), below(14)},
                        GraphicsDelete::Column{below(t.cols + 2u)},
                        GraphicsDelete::Row{below(t.rows + 2u)},
                        GraphicsDelete::ZIndex{static_cast<std::int32_t>(below(3)) - 1},
                    };
                    storage.deleteSelected(t.screen(), t.imageGrid(),
                                           GraphicsDelete{.selector = selectors[below(std::size(selectors))],
                                                          .deleteData = below(2) == 1});
                    break;
                }
                case 6: {
                    const std::size_t top = 1 + below(t.rows);
                    t.setTopAndBottomMargin(top, top + below(t.rows));
                    // Margins and cursor change the region that caps the line feeds in
                    // moveCursorPast.
                    t.setCursorPos(1 + below(t.rows), 1 + below(t.cols));
                    break;
                }
                case 7:
                    switch (below(5)) {
                        case 0:
                            (void)t.index();
                            break;
                        case 1:
                            (void)t.scrollUp(1 + below(4));
                            break;
                        case 2:
                            t.scrollDown(1 + below(4));
                            break;
                        case 3:
                            t.reverseIndex();
                            break;
                        default:
                            (void)t.printString("x\nyy\n\n");
                            break;
                    }
                    break;
                case 8:
                    ASSERT_TRUE(
                        t.resize(t.memory(), {static_cast<std::uint16_t>(2 + below(30)),
                                              static_cast<std::uint16_t>(2 + below(15)), std::nullopt}));
                    setPixels();
                    break;
                case 9: {
                    const EraseDisplayMode modes[] = {
                        EraseDisplayMode::Below, EraseDisplayMode::Above, EraseDisplayMode::Complete,
                        EraseDisplayMode::Scrollback, static_cast<EraseDisplayMode>(22)};
                    t.eraseDisplay(modes[below(5)], false);
                    break;
                }
                case 10:
                    if (below(2) == 0)
                        (void)storage.evict(
                            t.screen().pages(), below(400'000),
                            below(2) == 0 ? std::optional<std::uint32_t>(1 + below(12)) : std::nullopt);
                    else
                        storage.setLimit(t.screen().pages(), below(6) == 0 ? 0 : below(1'000'000));
                    break;
                default:
                    // Alternates the active screen, so later steps work on either screen's
                    // storage.
                    ASSERT_TRUE(t.switchScreen(below(2) == 0 ? ScreenKey::Primary : ScreenKey::Alternate));
                    break;
            }
            // An empty list means no invariant was violated after this step.
            ASSERT_EQ(imageInvariantViolations(t.screen()), std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace vessa
