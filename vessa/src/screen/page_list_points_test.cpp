/*
 * Tests for the page list's coordinate spaces, pins, iterators, row erasing and viewport
 * scrolling, built on lists grown to a chosen row count with listWithRows. labelRows writes 1000
 * plus each row's list-wide index into column 0, so labelAt can show where a row ended up after a
 * conversion or an erase. expectPagesSound runs after each mutation. It checks every page against
 * pageInvariantViolations and checks that the page row counts add up to totalRows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "screen/page_invariants.h"
#include "screen/page_list.h"

namespace vessa {
namespace {

using ::testing::IsEmpty;

// Builds a list with the system page memory at the given screen size and scrollback byte limit,
// then calls grow until totalRows reaches the request. Grow may overshoot only if it adds more
// than one row per call.
std::unique_ptr<PageList> listWithRows(std::uint64_t totalRows, std::optional<std::uint64_t> maxBytes = std::nullopt,
                                       std::uint16_t cols = 80, std::uint16_t rows = 24) {
    auto list = PageList::create(PageMemory::system(), {cols, rows, maxBytes, std::nullopt});
    EXPECT_TRUE(list);
    while ((*list)->totalRows() < totalRows) EXPECT_TRUE((*list)->grow());
    return std::move(*list);
}

// Two separate walks: the first checks each page on its own, the second checks that the per-page
// row counts sum to the list's running total, which erase and grow must keep in step.
void expectPagesSound(PageList& list) {
    for (PageNode* node = list.first(); node != nullptr; node = node->next) {
        EXPECT_THAT(pageInvariantViolations(node->page()), IsEmpty());
    }
    std::uint64_t rows = 0;
    for (PageNode* node = list.first(); node != nullptr; node = node->next) rows += node->header().size.rows;
    EXPECT_EQ(rows, list.totalRows());
}

// Marks every row with its index in the list so that moves can be followed.
void labelRows(PageList& list) {
    // The index runs across page boundaries, so label 1000 + n marks list row n whichever page
    // holds it.
    std::uint32_t index = 0;
    for (PageNode* node = list.first(); node != nullptr; node = node->next) {
        Page& page = node->page();
        for (std::uint16_t y = 0; y < page.size.rows; ++y) page.cell(y, 0).setCodepoint(1000 + index++);
    }
}

// Reads the label from column 0 of the pin's row; the pin's x does not matter.
std::uint32_t labelAt(const Pin& pin) { return pin.node->page().cell(pin.y, 0).codepoint(); }

// With 615 rows and a 591-row first page, the active area is screen rows 591..614, all on the
// second page. Active y 0 is label 1591, and active y 24 is one past the screen, so it has no pin.
// The viewport sits at the bottom, so viewport y 3 equals screen row 594.
TEST(Points, ConversionsInEverySpace) {
    // 615 rows: the first page is full (591) and the active area is the second page's 24 rows.
    auto list = listWithRows(615);
    labelRows(*list);
    PageNode* second = list->first()->next;
    struct Case {
        Point point;
        std::optional<std::uint32_t> label;
    };
    const Case cases[] = {
        {{PointTag::Active, 0, 0}, 1000 + 591},
        {{PointTag::Active, 5, 23}, 1000 + 614},
        {{PointTag::Active, 0, 24}, std::nullopt},
        {{PointTag::Screen, 0, 0}, 1000},
        {{PointTag::Screen, 0, 600}, 1000 + 600},
        {{PointTag::History, 0, 590}, 1000 + 590},
        // The history space's bottom is not enforced.
        {{PointTag::History, 0, 600}, 1000 + 600},
        {{PointTag::Viewport, 0, 3}, 1000 + 594},
        {{PointTag::Active, 80, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto pin = list->pin(c.point);
        // The tag and y are streamed so a failing case can be identified.
        ASSERT_EQ(pin.has_value(), c.label.has_value()) << static_cast<int>(c.point.tag) << " " << c.point.y;
        if (!pin) continue;
        EXPECT_EQ(labelAt(*pin), *c.label);
        EXPECT_EQ(pin->x, c.point.x);
        // Each converted pin must map back to the same point in its own space.
        EXPECT_EQ(list->pointFromPin(c.point.tag, *pin), c.point);
    }
    // Row 10 of the first page is scrollback, so it has no active coordinate.
    const Pin scrollback{list->first(), 10, 0, false};
    EXPECT_EQ(list->pointFromPin(PointTag::Active, scrollback), std::nullopt);
    // Row 3 of the second page is list row 591 + 3 = 594, which history reports even though it
    // lies in the active area.
    EXPECT_EQ(list->pointFromPin(PointTag::History, Pin{second, 3, 0, false}), (Point{PointTag::History, 0, 594}));

    EXPECT_EQ(list->topLeft(PointTag::Active), (Pin{second, 0, 0, false}));
    EXPECT_EQ(list->topLeft(PointTag::Screen), (Pin{list->first(), 0, 0, false}));
    // The active area starts at row 0 of a page: history ends on the previous page's last row.
    EXPECT_EQ(list->bottomRight(PointTag::History), (Pin{list->first(), 590, 79, false}));
    EXPECT_EQ(list->bottomRight(PointTag::Active), (Pin{second, 23, 79, false}));
    auto fresh = listWithRows(24);
    // With exactly one screen of rows there is no history, so it has no bottom-right.
    EXPECT_EQ(fresh->bottomRight(PointTag::History), std::nullopt);
}

// A move stops at the list edge and reports overflow and the rows left. Up 5 from y 2 reaches y 0
// and leaves 3. Down from the last row leaves 1. Down 5 from row 589 crosses the 591-row page
// boundary to second y 3, and up 5 undoes it.
TEST(Pins, MovesAndOverflow) {
    auto list = listWithRows(615);
    PageNode* first = list->first();
    PageNode* second = first->next;
    const PinMove up = Pin{first, 2, 7, false}.up(5);
    EXPECT_TRUE(up.overflow);
    EXPECT_EQ(up.pin, (Pin{first, 0, 7, false}));
    EXPECT_EQ(up.remaining, 3u);
    const PinMove down = Pin{second, 23, 7, false}.down(1);
    EXPECT_TRUE(down.overflow);
    EXPECT_EQ(down.pin, (Pin{second, 23, 7, false}));
    EXPECT_EQ(down.remaining, 1u);
    const PinMove across = Pin{first, 589, 3, false}.down(5);
    EXPECT_FALSE(across.overflow);
    EXPECT_EQ(across.pin, (Pin{second, 3, 3, false}));
    const PinMove back = across.pin.up(5);
    EXPECT_EQ(back.pin, (Pin{first, 589, 3, false}));
}

// The range is in reading order, not a rectangle. A pin on the top row must be at or right of the
// top-left column, and a pin on the bottom row must be at or left of the bottom-right column. Rows
// strictly between match at any column, even across pages.
TEST(Pins, IsBetween) {
    auto list = listWithRows(615);
    PageNode* first = list->first();
    PageNode* second = first->next;
    struct Case {
        Pin pin;
        Pin topLeft;
        Pin bottomRight;
        bool between;
    };
    const Case cases[] = {
        {{first, 5, 5}, {first, 5, 2}, {first, 6, 1}, true},
        {{first, 6, 2}, {first, 5, 2}, {first, 6, 1}, false},  // on the bottom row, right of its column
        {{first, 5, 1}, {first, 5, 2}, {first, 6, 1}, false},
        {{first, 590, 0}, {first, 5, 2}, {second, 0, 0}, true},
        {{second, 1, 0}, {first, 5, 2}, {second, 0, 0}, false},
        {{second, 0, 0}, {first, 5, 2}, {second, 0, 0}, true},
        {{first, 3, 0}, {first, 5, 2}, {second, 0, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.pin.isBetween(c.topLeft, c.bottomRight), c.between) << c.pin.y << "," << c.pin.x;
    }
}

// Tracked pins are handed out by the list and counted in trackedPins. Untracking the same pointer
// a second time is expected to leave the count unchanged.
TEST(Pins, TrackingAndUntracking) {
    auto list = listWithRows(24);
    const std::size_t before = list->trackedPins().size();
    Pin* pin = list->trackPin(Pin{list->first(), 3, 4, false});
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(list->trackedPins().size(), before + 1);
    list->untrackPin(pin);
    EXPECT_EQ(list->trackedPins().size(), before);
    list->untrackPin(pin);
    EXPECT_EQ(list->trackedPins().size(), before);
}

// Chunks are half-open row ranges within one page. Starting at 581 with a count of 10 ends exactly
// at 591, the page's row count, so no second chunk follows.
TEST(Iterators, PageIteratorLimits) {
    auto list = listWithRows(615);
    PageNode* first = list->first();
    // A count equal to the rows left in the first page yields exactly one chunk.
    PageIterator counted = PageIterator::withCount(Direction::Forward, Pin{first, 581, 0, false}, 10);
    auto chunk = counted.next();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->start, 581u);
    EXPECT_EQ(chunk->end, 591u);
    EXPECT_FALSE(counted.next());

    // The range covers first-page rows 580..590 and second-page rows 0..2 inclusive of the end
    // pin, giving {580,591} and {0,3}.
    PageIterator forward = list->pageIterator(Direction::Forward, Pin{first, 580, 0, false}, Pin{first->next, 2, 0, false});
    std::vector<std::pair<std::uint16_t, std::uint16_t>> rows;
    while (auto next = forward.next()) rows.push_back({next->start, next->end});
    EXPECT_EQ(rows, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{580, 591}, {0, 3}}));

    // Backward walks the same chunks in reverse page order, but each chunk keeps its ascending
    // start and end.
    PageIterator backward = list->pageIterator(Direction::Backward, Pin{first, 580, 0, false}, Pin{first->next, 2, 0, false});
    rows.clear();
    while (auto next = backward.next()) rows.push_back({next->start, next->end});
    EXPECT_EQ(rows, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0, 3}, {580, 591}}));
}

TEST(Iterators, CellsInBothDirections) {
    // A 3-column, 2-row screen with 24 rows gives 72 cells. The forward walk ends on the last
    // page's final cell and the backward walk ends on the very first cell.
    auto list = listWithRows(24, std::nullopt, 3, 2);
    std::size_t forward = 0;
    auto cells = list->cellIterator(Direction::Forward);
    std::optional<Pin> last;
    while (auto cell = cells.next()) {
        last = cell;
        ++forward;
    }
    EXPECT_EQ(forward, 24u * 3u);
    EXPECT_EQ(last, (Pin{list->last(), 23, 2, false}));
    std::size_t backward = 0;
    auto reverse = list->cellIterator(Direction::Backward);
    std::optional<Pin> firstCell;
    while (auto cell = reverse.next()) {
        firstCell = cell;
        ++backward;
    }
    EXPECT_EQ(backward, forward);
    EXPECT_EQ(firstCell, (Pin{list->first(), 0, 0, false}));
}

// A prompt row followed by continuation rows is one prompt. Walking backward from its last
// continuation yields only row 10, and walking forward yields rows 10 and 20.
TEST(Iterators, ThreeRowPromptIsYieldedOnce) {
    auto list = listWithRows(40);
    Page& page = list->first()->page();
    page.row(10).setSemanticPrompt(Row::SemanticPrompt::Prompt);
    page.row(11).setSemanticPrompt(Row::SemanticPrompt::PromptContinuation);
    page.row(12).setSemanticPrompt(Row::SemanticPrompt::PromptContinuation);
    page.row(20).setSemanticPrompt(Row::SemanticPrompt::Prompt);
    PageNode* node = list->first();

    auto backward = list->promptIterator(Direction::Backward, Pin{node, 12, 0, false}, std::nullopt);
    EXPECT_EQ(backward.next(), (Pin{node, 10, 0, false}));
    EXPECT_EQ(backward.next(), std::nullopt);

    auto forward = list->promptIterator(Direction::Forward, Pin{node, 2, 0, false}, std::nullopt);
    EXPECT_EQ(forward.next(), (Pin{node, 10, 0, false}));
    EXPECT_EQ(forward.next(), (Pin{node, 20, 0, false}));
    EXPECT_EQ(forward.next(), std::nullopt);

    // A limit on a row without a mark ends the walk there.
    auto limited = list->promptIterator(Direction::Forward, Pin{node, 2, 0, false}, Pin{node, 5, 0, false});
    EXPECT_EQ(limited.next(), std::nullopt);
}

// Erasing history rows 0..9 removes 10 of the 100 rows. A pin inside the erased range lands on
// (first, 0, 0). The pin at row 50 shifts to 40 but still reads label 1050. The new top row is
// marked dirty.
TEST(EraseRows, FirstRowsOfAPageMoveTheRestUp) {
    auto list = listWithRows(100);
    labelRows(*list);
    Pin* five = list->trackPin(Pin{list->first(), 5, 3, false});
    Pin* fifty = list->trackPin(Pin{list->first(), 50, 3, false});
    list->eraseRows(Point{PointTag::History, 0, 0}, Point{PointTag::History, 0, 9});
    EXPECT_EQ(list->totalRows(), 90u);
    EXPECT_EQ(list->first()->header().size.rows, 90u);
    EXPECT_EQ(*five, (Pin{list->first(), 0, 0, false}));
    EXPECT_EQ(fifty->y, 40u);
    EXPECT_EQ(labelAt(*fifty), 1050u);
    EXPECT_TRUE(list->first()->page().row(0).dirty());
    EXPECT_EQ(labelAt(Pin{list->first(), 0, 0, false}), 1010u);
    expectPagesSound(*list);
}

// Erasing screen rows 20..29 keeps rows 0..19 in place, and row 20 now holds what was row 30.
TEST(EraseRows, RangeStartingMidPageKeepsTheRowsAbove) {
    auto list = listWithRows(100);
    labelRows(*list);
    Pin* above = list->trackPin(Pin{list->first(), 5, 3, false});
    Pin* after = list->trackPin(Pin{list->first(), 50, 3, false});
    list->eraseRows(Point{PointTag::Screen, 0, 20}, Point{PointTag::Screen, 0, 29});
    EXPECT_EQ(list->totalRows(), 90u);
    for (std::uint16_t y = 0; y < 20; ++y) EXPECT_EQ(labelAt(Pin{list->first(), y, 0, false}), 1000u + y);
    EXPECT_EQ(labelAt(Pin{list->first(), 20, 0, false}), 1030u);
    EXPECT_EQ(*above, (Pin{list->first(), 5, 3, false}));
    EXPECT_EQ(labelAt(*after), 1050u);
    expectPagesSound(*list);

    // Clearing the active area from mid page: exactly its rows go, history stays, and the
    // active area is grown back.
    const std::uint64_t history = list->totalRows() - 24;
    // The active rows removed here are refilled by growth, so the total stays the history count
    // plus 24. The earlier rows, checked at row 19, are untouched.
    list->eraseRows(Point{PointTag::Active, 0, 0}, Point{PointTag::Active, 0, 9});
    EXPECT_EQ(list->totalRows(), history + 24);
    EXPECT_EQ(labelAt(Pin{list->first(), 19, 0, false}), 1019u);
    expectPagesSound(*list);
}

// Erasing all history from 700 rows leaves one screen of 24. The pool is expected to gain exactly
// one block.
TEST(EraseRows, WholePagesAndTheOnlyPage) {
    auto list = listWithRows(700);
    const std::size_t freeBlocks = list->freePoolBlocks();
    list->eraseRows(Point{PointTag::History, 0, 0});
    EXPECT_EQ(list->totalRows(), 24u);
    EXPECT_EQ(list->freePoolBlocks(), freeBlocks + 1);
    expectPagesSound(*list);

    auto single = listWithRows(24);
    // Erasing everything keeps one empty page as both first and last instead of an empty list.
    single->eraseRows(Point{PointTag::Screen, 0, 0});
    EXPECT_EQ(single->totalRows(), 0u);
    EXPECT_EQ(single->first(), single->last());
    EXPECT_EQ(single->first()->header().size.rows, 0u);

    auto regrown = listWithRows(24);
    // Erasing from the top of the active area leaves 24 rows afterwards.
    regrown->eraseRows(Point{PointTag::Active, 0, 0});
    EXPECT_EQ(regrown->totalRows(), 24u);
    expectPagesSound(*regrown);
}

// The viewport pinned at row 5 falls inside the erased rows 0..19, and the list is expected to
// switch it to Top.
TEST(EraseRows, PinnedViewportAboveTheErasedRowsTurnsToTop) {
    auto list = listWithRows(100);
    list->scroll(ViewportScroll::toRow(5));
    ASSERT_EQ(list->viewport(), ViewportMode::Pin);
    list->eraseRows(Point{PointTag::History, 0, 0}, Point{PointTag::History, 0, 19});
    EXPECT_EQ(list->viewport(), ViewportMode::Top);
}

TEST(Viewport, Requests) {
    struct Case {
        const char* name;
        std::uint64_t totalRows;
        std::vector<ViewportScroll> requests;
        ViewportMode mode;
    };
    // With 100 rows, row 76 (100 - 24) is the active area's first row. Row 0 counts as Top rather
    // than a pin, and 27 rows leave only 3 of history, so scrolling up 5 clamps to Top. Row 75 is
    // still history, so the second absolute request in the cached case stays a pin.
    const Case cases[] = {
        {"up past the top", 27, {ViewportScroll::byRows(-5)}, ViewportMode::Top},
        {"up a little", 100, {ViewportScroll::byRows(-5)}, ViewportMode::Pin},
        {"down from one row above", 100, {ViewportScroll::byRows(-1), ViewportScroll::byRows(1)}, ViewportMode::Active},
        {"row zero", 100, {ViewportScroll::toRow(0)}, ViewportMode::Top},
        {"active row", 100, {ViewportScroll::toRow(76)}, ViewportMode::Active},
        {"row in history", 100, {ViewportScroll::toRow(30)}, ViewportMode::Pin},
        {"relative rows through the cache", 100, {ViewportScroll::toRow(30), ViewportScroll::toRow(75)}, ViewportMode::Pin},
        {"down from the top", 100, {ViewportScroll::toTop(), ViewportScroll::byRows(200)}, ViewportMode::Active},
        {"to active", 100, {ViewportScroll::toRow(30), ViewportScroll::toActive()}, ViewportMode::Active},
    };
    for (const Case& c : cases) {
        auto list = listWithRows(c.totalRows);
        for (const auto& request : c.requests) list->scroll(request);
        EXPECT_EQ(list->viewport(), c.mode) << c.name;
    }
    auto list = listWithRows(100);
    list->scroll(ViewportScroll::toRow(30));
    list->scroll(ViewportScroll::toRow(70));
    // After two absolute scrolls, the cached row offset and the pin's screen position must both
    // report 70.
    EXPECT_EQ(list->viewportPinRowOffset(), 70u);
    EXPECT_EQ(list->pointFromPin(PointTag::Screen, *list->viewportPin())->y, 70u);
    // The first row of the list is the top, not a pin.
    list->scroll(ViewportScroll::toPin(Pin{list->first(), 0, 0, false}));
    EXPECT_EQ(list->viewport(), ViewportMode::Top);
}

TEST(Viewport, NoScrollbackStaysActive) {
    // A byte limit of 0 means no scrollback. Scroll requests must then leave the viewport Active
    // and leave the modification counter unchanged.
    auto list = listWithRows(24, 0);
    const std::uint64_t counter = list->modificationCount();
    list->scroll(ViewportScroll::toTop());
    list->scroll(ViewportScroll::byRows(-3));
    EXPECT_EQ(list->viewport(), ViewportMode::Active);
    EXPECT_EQ(list->modificationCount(), counter);
}

// The active area of 200 rows starts at row 176, so the prompt at 190 is skipped going up. The
// jumps go 90, then 40. Going down from 40, continuation row 41 is not a separate prompt, so the
// next stop is 90. The next jump down would reach 190 in the active area, so the viewport goes
// Active.
TEST(Viewport, JumpsByPrompts) {
    auto list = listWithRows(200);
    Page& page = list->first()->page();
    page.row(40).setSemanticPrompt(Row::SemanticPrompt::Prompt);
    page.row(41).setSemanticPrompt(Row::SemanticPrompt::PromptContinuation);
    page.row(90).setSemanticPrompt(Row::SemanticPrompt::Prompt);
    page.row(190).setSemanticPrompt(Row::SemanticPrompt::Prompt);  // inside the active area
    list->scroll(ViewportScroll::byPrompts(-1));
    EXPECT_EQ(list->viewport(), ViewportMode::Pin);
    EXPECT_EQ(list->viewportPin()->y, 90u);
    list->scroll(ViewportScroll::byPrompts(-1));
    EXPECT_EQ(list->viewportPin()->y, 40u);
    // From a two-row prompt at the top, the next prompt down is the one after it.
    list->scroll(ViewportScroll::byPrompts(1));
    EXPECT_EQ(list->viewportPin()->y, 90u);
    list->scroll(ViewportScroll::byPrompts(1));
    EXPECT_EQ(list->viewport(), ViewportMode::Active);
}

}  // namespace
}  // namespace vessa
