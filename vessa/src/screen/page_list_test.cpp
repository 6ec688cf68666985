/*
 * Tests for PageList, a doubly linked list of terminal pages that holds the active screen and its
 * scrollback. The tests cover the limits derived from screen size, growth by rows, pruning and
 * recycling at the byte and line limits, and capacity increases that later pages inherit. They
 * also cover allocation failure, page compression and the return of memory blocks to a pool or to
 * the system. After most steps, expectListSound walks the list and checks that its links, row and
 * byte totals and tracked pins agree with the nodes. FailingPageMemory lets a test make
 * allocations fail on demand and count them, and BlockLedger records every block mapped through
 * it, so tests can check that recycling does not allocate and that nothing is left mapped.
 */
#include "screen/page_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "os/log_capture.h"
#include "screen/failing_page_memory.h"
#include "screen/owned_page.h"
#include "screen/page_invariants.h"

namespace vessa {
namespace {

using ::testing::IsEmpty;

// Structure of the list itself plus the invariants of every page in it.
void expectListSound(PageList& list) {
    // Row and byte totals are rebuilt from the nodes and compared with the list's own running
    // counters.
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
    PageNode* previous = nullptr;
    // Each node's prev must be the node visited just before it, so both link directions are
    // checked in one forward pass.
    for (PageNode* node = list.first(); node != nullptr; node = node->next) {
        EXPECT_EQ(node->prev, previous);
        rows += node->header().size.rows;
        // A large node counts its own block length, and every other node counts the list's
        // standard page size.
        bytes += node->largeMemory ? node->header().memoryLength : list.pageBytes();
        // Compressed nodes are skipped so that the check itself never decompresses a page.
        if (!node->compressed()) {
            EXPECT_THAT(pageInvariantViolations(node->page()), IsEmpty());
        }
        previous = node;
    }
    EXPECT_EQ(list.last(), previous);
    EXPECT_EQ(list.totalRows(), rows);
    EXPECT_EQ(list.totalPageBytes(), bytes);
    // The total includes scrollback, so it can never be smaller than the active area's row count.
    EXPECT_GE(list.totalRows(), list.rows());
    // Each tracked pin must point at a node that is still linked, and at a row that exists within
    // that node.
    for (Pin* pin : list.trackedPins()) {
        bool found = false;
        // No early exit: the list is short, and the loop only needs the found flag.
        for (PageNode* node = list.first(); node != nullptr; node = node->next) found |= node == pin->node;
        EXPECT_TRUE(found) << "tracked pin on a node outside the list";
        if (found) {
            // Checked only when the node was found, so a dangling pin is never dereferenced.
            EXPECT_LT(pin->y, pin->node->header().size.rows);
        }
    }
}

// A styled, linked row so that a page image holds more than plain cells.
void putStyledForCompression(Page& page) {
    // The style and hyperlink are written into the page's own memory, so the compressed image must
    // carry more than cell words.
    StyleSetContext context;
    Style style;
    style.fg = StyleColor::rgb(1, 2, 3);
    auto id = page.styles.add(page.memory, style, context);
    ASSERT_TRUE(id);
    // A styled cell also needs its row flagged as styled, or the page invariants would not match.
    page.cell(5, 5).setStyleId(*id);
    page.row(5).set(Row::kStyled, true);
    auto link = page.insertHyperlink({Hyperlink::Kind::Implicit, 1, {}, "https://example.com"});
    ASSERT_TRUE(link);
    // The link goes on the cell next to the styled one, so row 5 carries both kinds of data.
    ASSERT_TRUE(page.setHyperlink(page.row(5), page.cell(5, 6), *link));
}

// Counts nodes by walking next pointers from the first node, which gives 0 for an empty list.
std::size_t nodeCount(const PageList& list) {
    std::size_t count = 0;
    for (PageNode* node = list.first(); node != nullptr; node = node->next) ++count;
    return count;
}

// A failed create is recorded as a test failure and yields nullptr, so callers can ASSERT on the
// result and stop.
std::unique_ptr<PageList> makeList(PageListOptions options, PageMemory& memory = PageMemory::system()) {
    auto list = PageList::create(memory, options);
    EXPECT_TRUE(list);
    return list ? std::move(*list) : nullptr;
}

// ASSERT stops at the first failed grow, but only inside this helper, so callers still continue
// afterwards.
void growBy(PageList& list, std::uint64_t rows) {
    for (std::uint64_t i = 0; i < rows; ++i) ASSERT_TRUE(list.grow());
}

TEST(PageListLimits, MinimumScrollbackFollowsTheScreen) {
    struct Case {
        std::uint16_t cols;
        std::uint16_t rows;
        std::uint64_t minBytes;
        std::uint64_t minLines;
        std::size_t pages;
    };
    // The minimum byte limit is two blocks plus one block for each further page the active area
    // spans. For example, 80x600 at 591 rows per page gives 2 + 599/591 = 3 blocks, or 1,228,800
    // bytes. 1000x100 at 47 rows gives 2 + 99/47 = 4 blocks.
    const Case cases[] = {
        {80, 24, 819'200, 591, 1},
        {80, 600, 1'228'800, 591, 2},
        {132, 50, 819'200, 360, 1},
        {1'000, 100, 819'200 + 409'600 * 2, 47, 3},
    };
    for (const Case& c : cases) {
        // Neither a byte limit nor a line limit is given, so only the derived minimums are under
        // test.
        auto list = makeList({c.cols, c.rows, std::nullopt, std::nullopt});
        EXPECT_EQ(list->minMaxBytes(), c.minBytes) << c.cols << "x" << c.rows;
        EXPECT_EQ(list->minMaxLines(), c.minLines);
        // The initial page count is however many pages the active rows need, for example 600 rows
        // at 591 per page gives 2.
        EXPECT_EQ(nodeCount(*list), c.pages);
        EXPECT_EQ(list->totalRows(), c.rows);
        // Without a byte limit the limit in force is the largest value the type can hold.
        EXPECT_EQ(list->maxBytes(), UINT64_MAX);
        expectListSound(*list);
    }
}

TEST(PageListLimits, ColumnsTooWideForAStandardPageGetLargeBlocks) {
    auto list = makeList({60'000, 3, std::nullopt, std::nullopt});
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->first()->largeMemory);
    // Even a large block holds far fewer rows at this width than a standard page does at 80
    // columns.
    EXPECT_EQ(list->first()->header().capacity.rows, 215u);
    expectListSound(*list);
    // Growing by 300 rows past 215 forces more large pages to be added.
    growBy(*list, 300);
    expectListSound(*list);
}

TEST(PageListGrow, FillsThePageThenAddsOne) {
    auto list = makeList({80, 24, std::nullopt, std::nullopt});
    const std::uint64_t counter = list->modificationCount();
    // 591 - 24 = 567 grows fill the first page to its capacity. Each one returns nullptr because
    // no new node was needed.
    for (int i = 24; i < 591; ++i) {
        auto grown = list->grow();
        ASSERT_TRUE(grown);
        ASSERT_EQ(*grown, nullptr);
    }
    // Each grow that adds a row bumps the modification count by exactly one.
    EXPECT_EQ(list->modificationCount(), counter + 567);
    // Row 592 does not fit, so this grow returns the new last node, which holds one row.
    auto grown = list->grow();
    ASSERT_TRUE(grown);
    ASSERT_NE(*grown, nullptr);
    EXPECT_EQ(*grown, list->last());
    EXPECT_EQ(list->last()->header().size.rows, 1u);
    EXPECT_EQ(list->totalRows(), 592u);
    expectListSound(*list);
}

TEST(PageListGrow, ByteLimitZeroRecyclesTheOldestPage) {
    FailingPageMemory memory;
    auto list = makeList({80, 24, 0, std::nullopt}, memory);
    // The limit in force is the minimum: two standard pages.
    EXPECT_EQ(list->maxBytes(), 819'200u);
    // 591 * 2 - 24 = 1158 grows fill both pages exactly, leaving the list at its byte limit.
    growBy(*list, 591 * 2 - 24);
    EXPECT_EQ(nodeCount(*list), 2u);
    // Pin fields are node, row and column, then the garbage flag. One pin sits in the page about
    // to be recycled and one in the page that survives.
    Pin* early = list->trackPin(Pin{list->first(), 10, 3, false});
    Pin* late = list->trackPin(Pin{list->last(), 10, 3, false});
    PageNode* oldest = list->first();
    const std::uint64_t bytes = list->totalPageBytes();

    // From here on the counter of allocations must stay at zero.
    memory.arm(UINT64_MAX);
    auto recycled = list->grow();
    ASSERT_TRUE(recycled);
    // The oldest node is unlinked from the front and reused as the new last node, rather than
    // freed and reallocated.
    EXPECT_EQ(*recycled, oldest);
    EXPECT_EQ(list->last(), oldest);
    EXPECT_EQ(memory.count(), 0u) << "recycling must not allocate";
    EXPECT_EQ(list->totalPageBytes(), bytes);
    EXPECT_EQ(nodeCount(*list), 2u);
    // A pin on the recycled page is moved to the top of the new first page and marked as garbage,
    // because its content is gone.
    EXPECT_TRUE(early->garbage);
    EXPECT_EQ(early->node, list->first());
    EXPECT_EQ(early->y, 0u);
    EXPECT_FALSE(late->garbage);
    // The viewport pin lies in the surviving page, so it stays valid.
    EXPECT_FALSE(list->viewportPin()->garbage);
    expectListSound(*list);

    // Thousands more rows only rotate the same two blocks, with no allocation.
    growBy(*list, 5000);
    EXPECT_EQ(nodeCount(*list), 2u);
    EXPECT_EQ(memory.count(), 0u);
    expectListSound(*list);
}

// Writes text over every cell of the last row, a style on its first cell and on some rows a
// grapheme on its second, so that a block recycled later has something left to clear.
void fillLastRow(PageList& list) {
    Page& page = list.last()->page();
    // The last row is the one grow has just added.
    const std::uint16_t y = static_cast<std::uint16_t>(page.size.rows - 1);
    Row& row = page.row(y);
    for (std::uint16_t x = 0; x < page.size.cols; ++x) page.cell(y, x).setCodepoint('a' + x % 26);
    StyleSetContext context;
    Style style;
    // The colour varies with the row number, so the style set holds several distinct entries
    // across pages.
    style.fg = StyleColor::rgb(static_cast<std::uint8_t>(y % 64), 2, 3);
    auto id = page.styles.add(page.memory, style, context);
    ASSERT_TRUE(id);
    page.cell(y, 0).setStyleId(*id);
    row.set(Row::kStyled, true);
    const std::uint32_t accent[] = {0x301};
    // A grapheme goes on every fourth row only, so recycled pages see a mix of rows with and
    // without one.
    if (y % 4 == 0) ASSERT_TRUE(page.setGraphemes(row, page.cell(y, 1), accent));
}

// At the byte limit the oldest block is reused without being cleared first: every row the page
// grows into must still come out blank, and the pages stay sound throughout.
TEST(PageListGrow, RecycledBlocksHandOutBlankRows) {
    auto list = makeList({80, 24, 0, std::nullopt});
    for (int i = 0; i < 591 * 5; ++i) {
        ASSERT_TRUE(list->grow());
        // header() is used rather than page(), so the read itself does not touch a compressed
        // page.
        const Page& page = list->last()->header();
        const std::uint16_t y = static_cast<std::uint16_t>(page.size.rows - 1);
        // Only the flag bits of the row word must be clear, while the other bits may still hold
        // data.
        ASSERT_EQ(page.row(y).word & Row::kFlags, 0u) << i;
        // Cells are checked up to the capacity width, not only the used width, so stale data past
        // the visible columns would also fail.
        for (std::uint16_t x = 0; x < page.capacity.cols; ++x) ASSERT_EQ(page.cell(y, x).word, 0u) << i << " x " << x;
        fillLastRow(*list);
        // A full check on every iteration would be slow, so it runs every 97th row and whenever a
        // fresh page starts.
        if (i % 97 == 0 || page.size.rows == 1) expectListSound(*list);
    }
    EXPECT_EQ(nodeCount(*list), 2u);
    expectListSound(*list);
}

// Grows the last page's styles or graphemes to the given capacity while `used` of them are in
// use, then fills the page so that the next grow starts a new one.
void growLastPageThenFill(PageList& list, CapacityDimension dimension, int doublings, std::uint32_t used) {
    PageNode* node = list.last();
    // increaseCapacity replaces the node, so the returned node is followed through each doubling.
    for (int i = 0; i < doublings; ++i) {
        auto grown = list.increaseCapacity(node, dimension);
        ASSERT_TRUE(grown);
        node = *grown;
    }
    while (node->header().size.rows < node->header().capacity.rows) ASSERT_TRUE(list.grow());
    Page& page = node->page();
    StyleSetContext context;
    for (std::uint32_t i = 0; i < used; ++i) {
        // Entries are spread over cells in row-major order, which assumes the list's 80 columns.
        Cell& cell = page.cell(i / 80, i % 80);
        if (dimension == CapacityDimension::Styles) {
            Style style;
            // The colour is built from the index's low and high bytes, so every one of up to
            // 65,536 styles is distinct.
            style.fg = StyleColor::rgb(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7);
            auto id = page.styles.add(page.memory, style, context);
            ASSERT_TRUE(id) << i;
            cell.setStyleId(*id);
            page.row(i / 80).set(Row::kStyled, true);
        } else {
            const std::uint32_t accent[] = {0x301};
            cell.setCodepoint('e');
            ASSERT_TRUE(page.setGraphemes(page.row(i / 80), cell, accent)) << i;
        }
    }
    // This grow creates the page whose starting capacity the caller then inspects.
    ASSERT_TRUE(list.grow());
    ASSERT_NE(list.last(), node);
}

// A new page starts with what the page before it had to grow to, halves a dimension the page
// before used little of, and starts from the standard again past its bound.
TEST(PageListGrow, NewPagesStartWithTheCapacityThePageBeforeGrewTo) {
    struct Case {
        const char* name;
        CapacityDimension dimension;
        int doublings;
        std::uint32_t used;  // styles or graphemes in use when the page fills
        std::uint32_t expected;
    };
    // Standard capacities are 128 styles and 8192 grapheme bytes. Three style doublings give 1024.
    // With 600 in use, more than half of 1024, the capacity is kept, but with 10 in use it halves
    // to 512. Nine grapheme doublings exceed the carried bound, so the new page starts at the
    // standard 8192 again.
    const Case cases[] = {
        {"styles in use: kept", CapacityDimension::Styles, 3, 600, 1024},
        {"styles unused: halved", CapacityDimension::Styles, 3, 10, 512},
        {"standard styles stay standard", CapacityDimension::Styles, 0, 90, 128},
        {"graphemes in use: kept", CapacityDimension::GraphemeBytes, 2, 1000, 32768},
        {"graphemes unused: halved", CapacityDimension::GraphemeBytes, 2, 100, 16384},
        {"graphemes past the bound: standard", CapacityDimension::GraphemeBytes, 9, 100, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = makeList({80, 24, std::nullopt, std::nullopt});
        growLastPageThenFill(*list, c.dimension, c.doublings, c.used);
        const PageCapacity capacity = list->last()->header().capacity;
        // Only the doubled dimension is compared with the expected value, and rows must always
        // fall back to the standard.
        EXPECT_EQ(c.dimension == CapacityDimension::Styles ? capacity.styles : capacity.grapheme_bytes, c.expected);
        EXPECT_EQ(capacity.rows, list->standardCapacity().rows);
        // Whether a page is large depends only on whether its layout's block exceeds a standard
        // block.
        EXPECT_EQ(list->last()->largeMemory, Page::layout(capacity).blockLength > kStandardPageBytes);
        expectListSound(*list);
    }
}

// At the byte limit, pages of a carried capacity larger than a standard block are recycled in
// place like standard ones, without allocating, and the limit counts their real size.
TEST(PageListGrow, LargePagesAreRecycledAtTheByteLimit) {
    FailingPageMemory memory;
    // The byte limit is three standard blocks, and the pages below each take more than one.
    auto list = makeList({80, 24, 3 * kStandardPageBytes, std::nullopt}, memory);
    // Four grapheme doublings with 3000 in use keep the large capacity for each following page.
    growLastPageThenFill(*list, CapacityDimension::GraphemeBytes, 4, 3000);
    // Fills the last page to its end, with graphemes on its first rows.
    auto fillWithGraphemes = [&] {
        PageNode* node = list->last();
        while (node->header().size.rows < node->header().capacity.rows) ASSERT_TRUE(list->grow());
        Page& page = node->page();
        const std::uint32_t accent[] = {0x301};
        // 3000 graphemes over 80 columns fill the first 38 rows. This keeps usage high, so the
        // carried capacity is not halved.
        for (std::uint32_t i = 0; i < 3000; ++i) {
            const std::uint16_t y = static_cast<std::uint16_t>(i / 80);
            page.cell(y, i % 80).setCodepoint('e');
            ASSERT_TRUE(page.setGraphemes(page.row(y), page.cell(y, i % 80), accent));
        }
    };
    // Each pass fills one large page and starts the next. The byte limit is passed before four
    // pages exist, so pruning or recycling must already be happening.
    for (int page = 0; page < 4; ++page) {
        ASSERT_TRUE(list->last()->largeMemory);
        fillWithGraphemes();
        ASSERT_TRUE(list->grow());
    }
    expectListSound(*list);
    // The total may exceed the limit by at most the size of one large page.
    EXPECT_LE(list->totalPageBytes(), 3 * kStandardPageBytes + list->last()->header().memoryLength);

    memory.arm(UINT64_MAX);
    PageNode* oldest = list->first();
    // The oldest page has the same block length as the page being started, so it can be reused as
    // is.
    ASSERT_EQ(oldest->header().memoryLength, list->last()->header().memoryLength);
    fillWithGraphemes();
    ASSERT_TRUE(list->grow());
    EXPECT_EQ(list->last(), oldest);
    EXPECT_EQ(memory.count(), 0u) << "recycling must not allocate";
    expectListSound(*list);
}

// The screen fills a whole page, so with a byte limit of 0 grow still adds a second page instead
// of pruning the one holding the active area.
TEST(PageListGrow, TheOnlyPageIsNeverPruned) {
    auto list = makeList({80, 591, 0, std::nullopt});
    growBy(*list, 1);
    EXPECT_EQ(nodeCount(*list), 2u);
    EXPECT_EQ(list->totalRows(), 592u);
    expectListSound(*list);
}

TEST(PageListGrow, LineLimitPrunesWholePages) {
    auto list = makeList({80, 24, std::nullopt, 100});
    // A line limit of 100 is raised to the minimum of one page's 591 rows.
    EXPECT_EQ(list->maxLines(), 591u);
    // A pin on row 0 of the first page must survive pruning by moving, not by dangling.
    Pin* top = list->trackPin(Pin{list->first(), 0, 0, false});
    for (int i = 0; i < 591 * 6; ++i) {
        ASSERT_TRUE(list->grow());
        // Scrollback is every row above the 24-row active area.
        const std::uint64_t scrollback = list->totalRows() - 24;
        // Whole pages only: less than one page above the limit may remain.
        ASSERT_LT(scrollback, 591u + 591u) << i;
    }
    // Once its page is pruned, the pin is moved to the new first node and flagged as garbage.
    EXPECT_TRUE(top->garbage);
    EXPECT_EQ(top->node, list->first());
    EXPECT_GE(list->totalRows() - 24, 591u);
    expectListSound(*list);
}

TEST(PageListGrow, PinnedViewportFollowsPruning) {
    auto list = makeList({80, 24, 0, std::nullopt});
    growBy(*list, 591 * 2 - 24);
    // The viewport is pinned to row 700 counted from the top, which is row 700 - 591 = 109 of the
    // second page.
    list->setViewport(ViewportMode::Pin, 700);
    *list->viewportPin() = Pin{list->last(), 700 - 591, 0, false};
    // At the byte limit this recycles the first page, so the pinned row is now 109 rows from the
    // top.
    growBy(*list, 1);
    EXPECT_EQ(list->viewport(), ViewportMode::Pin);
    EXPECT_EQ(list->viewportPinRowOffset(), 700u - 591u);
    list->setViewport(ViewportMode::Pin, 5);
    // 591 more rows recycle the page holding the pin too, after which the viewport reports Top.
    growBy(*list, 591);
    EXPECT_EQ(list->viewport(), ViewportMode::Top);
}

TEST(PageListCapacity, DoublingRules) {
    auto list = makeList({80, 24, std::nullopt, std::nullopt});
    // The capture collects the log line that increaseCapacity writes.
    LogCapture capture;
    auto links = list->increaseCapacity(list->first(), CapacityDimension::HyperlinkBytes);
    ASSERT_TRUE(links);
    // Hyperlink bytes double from the standard 192 to 384, and the hyperlink table is sized to
    // match.
    EXPECT_EQ((*links)->header().capacity.hyperlink_bytes, 384u);
    EXPECT_EQ((*links)->header().hyperlinkSet.tableSize(), 8u);
    ASSERT_FALSE(capture.entries().empty());
    EXPECT_EQ(capture.entries().back().scope, "page_list");
    // The expected message lists the new capacity in full, in the field order cols, rows, styles,
    // hyperlink_bytes, grapheme_bytes, string_bytes.
    EXPECT_EQ(capture.entries().back().message,
              "adjusting page capacity=.{ .cols = 80, .rows = 591, .styles = 128, .hyperlink_bytes = 384, "
              ".grapheme_bytes = 8192, .string_bytes = 2048 }");

    // A node laid out with 40,000 and 65,535 styles.
    PageCapacity capacity = list->standardCapacity();
    capacity.rows = 24;
    capacity.styles = 40'000;
    // createNode only builds the node, so the test links it and adds its rows to the list total
    // itself to keep the counters consistent.
    auto big = list->createNode(capacity, {80, 24});
    ASSERT_TRUE(big);
    list->linkAfter(list->last(), *big);
    list->addTotalRows(24);
    auto grown = list->increaseCapacity(*big, CapacityDimension::Styles);
    ASSERT_TRUE(grown);
    // Doubling 40,000 would give 80,000, so the style count is clamped to 65,535, and a block of
    // that size is large.
    EXPECT_EQ((*grown)->header().capacity.styles, 65'535u);
    EXPECT_TRUE((*grown)->largeMemory);
    // At the cap, a further increase fails with OutOfSpace instead of returning a node.
    EXPECT_EQ(list->increaseCapacity(*grown, CapacityDimension::Styles), std::unexpected(Error::OutOfSpace));
    expectListSound(*list);
}

TEST(PageListCapacity, ReplacementKeepsRowsAndPins) {
    auto list = makeList({80, 24, std::nullopt, std::nullopt});
    Page& page = list->first()->page();
    StyleSetContext context;
    for (std::uint16_t x = 0; x < 80; ++x) {
        page.cell(3, x).setCodepoint('A' + x % 26);
        Style style;
        style.bg = StyleColor::palette(static_cast<std::uint8_t>(x));
        auto id = page.styles.add(page.memory, style, context);
        ASSERT_TRUE(id);
        page.cell(3, x).setStyleId(*id);
    }
    page.row(3).set(Row::kStyled, true);
    // The dirty flag is set so the test can check that it carries over to the replacement page.
    page.dirty = true;
    Pin* pin = list->trackPin(Pin{list->first(), 3, 7, false});
    const std::uint64_t serial = list->first()->serial;
    // std::nullopt grows no dimension, but the node is still replaced by a copy.
    auto replaced = list->increaseCapacity(list->first(), std::nullopt);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(list->first(), *replaced);
    // The replacement gets a newer serial, so a holder of the old serial can tell the node
    // changed.
    EXPECT_GT((*replaced)->serial, serial);
    // Tracked pins and the viewport pin are moved to the replacement node, keeping their row and
    // column.
    EXPECT_EQ(pin->node, *replaced);
    EXPECT_EQ(pin->y, 3u);
    EXPECT_EQ(pin->x, 7u);
    EXPECT_TRUE((*replaced)->page().dirty);
    // Column 25 was written as 'A' + 25 % 26, which is 'Z'.
    EXPECT_EQ((*replaced)->page().cell(3, 25).codepoint(), 'Z');
    EXPECT_EQ(list->viewportPin()->node, *replaced);
    expectListSound(*list);
}

TEST(PageListCapacity, CloneRowGrowingFitsEverything) {
    auto list = makeList({40, 4, std::nullopt, std::nullopt});
    // The source page is far roomier than the list's standard pages. The capacity fields are cols,
    // rows, styles, hyperlink_bytes, grapheme_bytes and string_bytes.
    OwnedPage source(PageCapacity{40, 2, 512, 4800, 16384, 16384});
    StyleSetContext context;
    for (std::uint16_t x = 0; x < 40; ++x) {
        Cell& cell = source->cell(0, x);
        cell.setCodepoint('a');
        Style style;
        style.fg = StyleColor::rgb(static_cast<std::uint8_t>(x), 1, 2);
        cell.setStyleId(*source->styles.add(source->memory, style, context));
        // Each URI is over 120 bytes, so 40 of them cannot fit into the standard 192 hyperlink
        // bytes or 2048 string bytes.
        const std::string uri = "https://example.com/" + std::string(100, 'p') + std::to_string(x);
        auto link = source->insertHyperlink({Hyperlink::Kind::Implicit, x, {}, uri});
        ASSERT_TRUE(link);
        ASSERT_TRUE(source->setHyperlink(source->row(0), cell, *link));
        // 64 combining marks per cell over 40 cells exceed the standard 8192 grapheme bytes.
        std::vector<std::uint32_t> marks(64, 0x301);
        ASSERT_TRUE(source->setGraphemes(source->row(0), cell, marks));
    }
    source->row(0).set(Row::kStyled, true);
    PageNode* node = list->first();
    LogCapture capture;
    // Row 0 of the source is copied into row 2 of the first node, and each dimension the row needs
    // is grown on the way.
    list->cloneRowGrowing(node, 2, *source, 0);
    // The caller's node pointer still names the first node after the growth.
    EXPECT_EQ(node, list->first());
    EXPECT_GT(node->header().capacity.hyperlink_bytes, 192u);
    EXPECT_GT(node->header().capacity.grapheme_bytes, 8192u);
    EXPECT_GT(node->header().capacity.string_bytes, 2048u);
    for (std::uint16_t x = 0; x < 40; ++x) {
        EXPECT_TRUE(node->page().lookupHyperlink(node->page().cell(2, x)));
        EXPECT_EQ(node->page().lookupGrapheme(node->page().cell(2, x))->size(), 64u);
    }
    expectListSound(*list);
}

// Every allocation of create, grow and capacity increase fails once in turn: the call reports
// OutOfMemory and the list stays as it was.
TEST(PageListFailures, EveryAllocationCanFail) {
    FailingPageMemory memory;
    // The failing allocation moves one step later each round, until create needs fewer allocations
    // than the round's index. Every earlier round must fail with OutOfMemory.
    for (std::uint64_t failAt = 0;; ++failAt) {
        memory.arm(failAt);
        auto list = PageList::create(memory, {1'000, 300, std::nullopt, std::nullopt});
        if (list) {
            // A create that succeeds must not have passed over an allocation that was made to
            // fail.
            EXPECT_FALSE(memory.failed() && failAt < memory.count());
            break;
        }
        EXPECT_EQ(list.error(), Error::OutOfMemory);
        // This bounds the loop, so a create that never succeeds ends the test instead of hanging
        // it.
        ASSERT_LT(failAt, 100u);
    }
    memory.disarm();
    auto list = makeList({80, 24, std::nullopt, std::nullopt}, memory);
    // Use up the preheated pools so that growth must allocate.
    growBy(*list, 591 * 6);
    for (std::uint64_t failAt = 0; failAt < 3; ++failAt) {
        memory.arm(failAt);
        bool sawFailure = false;
        // Grows repeat until the armed failure has actually been hit. The first failed grow must
        // leave rows, node count, bytes and the last node exactly as they were.
        while (!memory.failed() || memory.count() <= failAt) {
            const std::uint64_t rows = list->totalRows();
            const std::size_t nodes = nodeCount(*list);
            const std::uint64_t bytes = list->totalPageBytes();
            PageNode* last = list->last();
            auto result = list->grow();
            if (!result) {
                EXPECT_EQ(result.error(), Error::OutOfMemory);
                EXPECT_EQ(list->totalRows(), rows);
                EXPECT_EQ(nodeCount(*list), nodes);
                EXPECT_EQ(list->totalPageBytes(), bytes);
                EXPECT_EQ(list->last(), last);
                sawFailure = true;
                break;
            }
            // This guards against a grow path that never allocates, which would loop forever.
            ASSERT_LT(list->totalRows(), 100'000u);
        }
        EXPECT_TRUE(sawFailure);
        expectListSound(*list);
        memory.disarm();
        // A page's worth of rows is grown without failures, so the next round starts from a sound
        // list.
        growBy(*list, 591);
    }
    for (std::uint64_t failAt = 0; failAt < 4; ++failAt) {
        memory.arm(failAt);
        PageNode* node = list->first();
        // Replacement may fail at any of its first allocations. Either way, the original node must
        // stay first and the list sound.
        auto replaced = list->increaseCapacity(node, CapacityDimension::GraphemeBytes);
        if (!replaced) {
            EXPECT_EQ(replaced.error(), Error::OutOfMemory);
            EXPECT_EQ(list->first(), node);
        }
        expectListSound(*list);
    }
    memory.disarm();
}

TEST(PageListCompression, CompressedPagesRestoreBitForBit) {
    auto list = makeList({80, 24, std::nullopt, std::nullopt});
    // Three pages of scrollback are grown, so the first page is neither the last nor in the active
    // area.
    growBy(*list, 591 * 3);
    PageNode* node = list->first();
    Page& page = node->page();
    for (std::uint16_t y = 0; y < page.size.rows; y += 3) page.cell(y, y % 80).setCodepoint('#');
    putStyledForCompression(page);
    // The whole block is saved byte for byte, so the restore can be compared exactly.
    const std::vector<std::byte> before(page.memory, page.memory + page.memoryLength);
    ASSERT_TRUE(list->compressNode(node));
    EXPECT_TRUE(node->compressed());
    // The mostly blank 409,600-byte page must shrink below 20,000 bytes.
    EXPECT_LT(node->compressedLength(), 20'000u);
    // Compressing an already compressed node returns false.
    EXPECT_FALSE(list->compressNode(node));

    // A readable copy leaves the node compressed.
    auto copy = node->readablePage(list->memory());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(node->compressed());
    EXPECT_EQ(std::vector<std::byte>(copy->memory, copy->memory + copy->memoryLength), before);
    node->freeReadablePage(list->memory(), *copy);

    // Calling page() on a compressed node decompresses it in place.
    Page& restored = node->page();
    EXPECT_FALSE(node->compressed());
    EXPECT_EQ(std::vector<std::byte>(restored.memory, restored.memory + restored.memoryLength), before);
    expectListSound(*list);
}

TEST(PageListCompression, IncompressiblePagesStayAsTheyAre) {
    auto list = makeList({80, 24, std::nullopt, std::nullopt});
    growBy(*list, 591 * 2);
    PageNode* node = list->first();
    Page& page = node->page();
    // A fixed seed makes the noise, and so the test, deterministic.
    std::mt19937_64 random(3);
    const std::vector<std::byte> saved(page.memory, page.memory + page.memoryLength);
    // The whole block is overwritten with random words that no compressor can shrink.
    for (std::size_t i = 0; i < page.memoryLength; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(page.memory + i, &word, 8);
    }
    const std::vector<std::byte> noise(page.memory, page.memory + page.memoryLength);
    // When compression would not pay off, the node stays uncompressed and its bytes are left
    // untouched.
    EXPECT_FALSE(list->compressNode(node));
    EXPECT_FALSE(node->compressed());
    EXPECT_EQ(std::vector<std::byte>(page.memory, page.memory + page.memoryLength), noise);
    // The original image is put back, so the list is torn down over a valid page.
    std::memcpy(page.memory, saved.data(), saved.size());
}

TEST(PageListCompression, StepsCompressScrollbackOutsideTheViewport) {
    auto list = makeList({80, 24, std::nullopt, std::nullopt});
    growBy(*list, 591 * 6);
    const std::size_t nodes = nodeCount(*list);
    // compressStep is called until it returns 2 for done. Every other call must return 1, and more
    // than 100 calls counts as a failure.
    auto runToDone = [&] {
        int calls = 0;
        for (;;) {
            const int result = list->compressStep();
            ++calls;
            if (result == 2) break;
            EXPECT_EQ(result, 1);
            if (calls > 100) {
                ADD_FAILURE() << "compression never finished";
                break;
            }
        }
        return calls;
    };
    runToDone();
    std::size_t compressed = 0;
    for (PageNode* node = list->first(); node != nullptr; node = node->next) compressed += node->compressed();
    // All but the active area's page.
    EXPECT_EQ(compressed, nodes - 1);
    EXPECT_FALSE(list->last()->compressed());

    // Touching a page restores it; another pass compresses it again.
    list->first()->page().cell(0, 0).setCodepoint('x');
    EXPECT_FALSE(list->first()->compressed());
    runToDone();
    EXPECT_TRUE(list->first()->compressed());
    // The content written before recompression survives it.
    EXPECT_EQ(list->first()->page().cell(0, 0).codepoint(), 'x');

    // Pages shown by a viewport scrolled into the scrollback are left alone.
    for (PageNode* node = list->first(); node != nullptr; node = node->next) node->page();
    PageNode* shown = list->first()->next->next;
    *list->viewportPin() = Pin{shown, 580, 0, false};
    list->setViewport(ViewportMode::Pin, 0);
    runToDone();
    EXPECT_FALSE(shown->compressed());
    EXPECT_FALSE(shown->next->compressed());
    EXPECT_TRUE(list->first()->compressed());
    expectListSound(*list);
}

TEST(PageListTeardown, DestroyedNodesReturnTheirBlocksToThePool) {
    auto list = makeList({80, 24, std::nullopt, std::nullopt});
    growBy(*list, 591 * 2);
    PageNode* oldest = list->first();
    *list->viewportPin() = Pin{list->last(), 0, 0, false};
    // Compressing borrows a pool block as scratch and gives it back.
    ASSERT_TRUE(list->compressNode(oldest));
    // The count is taken after compression has given its scratch block back.
    const std::size_t freeBlocks = list->freePoolBlocks();
    list->unlink(oldest);
    // unlink does not adjust the row total, so the caller must subtract the node's rows before
    // destroying it.
    list->addTotalRows(-static_cast<std::int64_t>(oldest->header().size.rows));
    list->destroyNode(oldest);
    // Destroying a compressed standard node returns its block to the pool.
    EXPECT_EQ(list->freePoolBlocks(), freeBlocks + 1);
    expectListSound(*list);
}

// Remembers the length of every mapped block and which are still mapped; an unmap with another
// length than the map's is recorded as a mismatch.
class BlockLedger final : public PageMemory {
public:
    std::byte* mapBlock(std::size_t length) override {
        // Blocks are always mapped by the system memory, and the ledger only records the result.
        std::byte* block = system().mapBlock(length);
        if (block != nullptr) {
            // Each address maps to its length for the unmap check. lengths keeps every mapping
            // ever made, in order, even after the block is unmapped.
            mapped[block] = length;
            lengths.push_back(length);
        }
        return block;
    }
    void unmapBlock(std::byte* block, std::size_t length) override {
        auto found = mapped.find(block);
        // An unmap counts as a mismatch if the block is unknown or the length differs from the one
        // it was mapped with.
        if (found == mapped.end() || found->second != length) ++mismatches;
        if (found != mapped.end()) mapped.erase(found);
        system().unmapBlock(block, length);
    }
    // Ordinary heap allocations pass straight through and are not recorded.
    void* allocate(std::size_t bytes) override { return system().allocate(bytes); }
    void deallocate(void* memory, std::size_t bytes) override { system().deallocate(memory, bytes); }

    std::map<std::byte*, std::size_t> mapped;
    std::vector<std::size_t> lengths;
    int mismatches = 0;
};

// Standard blocks freed into the pool stay there for the next standard page, but once new pages
// are large ones they go back to the system instead of staying resident unused.
TEST(PageListPool, LargePagesGiveIdleStandardBlocksBack) {
    BlockLedger memory;
    {
        auto list = makeList({80, 24, std::nullopt, std::nullopt}, memory);
        growBy(*list, 591 * 4);
        const std::size_t mappedBefore = memory.mapped.size();
        // Erasing the history frees scrollback pages. Their blocks stay in the pool, so no mapping
        // is released yet.
        list->eraseRows(Point{PointTag::History, 0, 0});
        const std::size_t idle = list->freePoolBlocks();
        ASSERT_GE(idle, 2u);
        EXPECT_EQ(memory.mapped.size(), mappedBefore);
        // Growing the last page's grapheme room makes a large page.
        auto grown = list->increaseCapacity(list->last(), CapacityDimension::GraphemeBytes);
        ASSERT_TRUE(grown);
        EXPECT_TRUE((*grown)->largeMemory);
        EXPECT_LE(list->freePoolBlocks(), 1u);
        // idle blocks gone, one large block mapped; the grown page's standard block may wait.
        EXPECT_LE(memory.mapped.size(), mappedBefore - idle + 1);
        growBy(*list, 591 * 2);
        expectListSound(*list);
    }
    // After the list is destroyed, every block must have been unmapped with exactly the length it
    // was mapped with.
    EXPECT_EQ(memory.mismatches, 0);
    EXPECT_TRUE(memory.mapped.empty());
}

// How many of the block's pages the system holds in memory now.
std::size_t residentPagesOf(std::byte* block, std::size_t length) {
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // One status byte per system page, rounded up to cover a partial last page.
    std::vector<unsigned char> resident((length + pageSize - 1) / pageSize);
    // If mincore fails, every page is reported as resident, so an expectation of zero residency
    // fails rather than passes.
    if (::mincore(block, length, resident.data()) != 0) return resident.size();
    // Only the lowest bit of each status byte means the page is resident.
    return static_cast<std::size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }));
}

// The flags the system keeps for the mapping that holds address (empty when none does).
std::string vmFlagsAt(const std::byte* address) {
    std::ifstream maps("/proc/self/smaps");
    const auto where = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0;
        unsigned long end = 0;
        // Only range header lines parse as two hex numbers. Each one decides whether the lines
        // that follow describe the mapping that holds the address.
        if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
            inside = where >= start && where < end;
        } else if (inside && line.starts_with("VmFlags:")) {
            // The rest of the line after "VmFlags:" already starts with a space, and one is
            // appended at the end, so every flag can be matched as " xx ".
            return line.substr(8) + " ";
        }
    }
    return {};
}

// Only the compressed bytes stay in memory: the block's pages go back to the system at once (pages
// freed lazily still count as resident), and the block keeps small pages from then on, so that the
// system does not refill it to make a huge page of its neighbours.
TEST(PageListCompression, CompressedBlocksHoldNoMemory) {
    auto list = makeList({80, 24, std::nullopt, std::nullopt});
    growBy(*list, 591 * 3);
    PageNode* node = list->first();
    Page& page = node->page();
    for (std::uint16_t y = 0; y < page.size.rows; ++y) page.cell(y, y % 80).setCodepoint('x');
    const std::vector<std::byte> before(page.memory, page.memory + page.memoryLength);
    std::byte* block = page.memory;
    // The page has been written, so some of its block must be resident before compression.
    ASSERT_GT(residentPagesOf(block, before.size()), 0u);

    ASSERT_TRUE(list->compressNode(node));
    // The compressed bytes live elsewhere, so not one page of the original block may stay
    // resident.
    EXPECT_EQ(residentPagesOf(block, before.size()), 0u);
    // A kernel built without huge pages has no such flag to set.
    if (std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) {
        // Both the first and the last byte are checked, so the whole block carries the flag rather
        // than only part of it.
        EXPECT_THAT(vmFlagsAt(block), ::testing::HasSubstr(" nh "));
        EXPECT_THAT(vmFlagsAt(block + before.size() - 1), ::testing::HasSubstr(" nh "));
    }

    Page& restored = node->page();
    // Decompression writes back into the same block address.
    EXPECT_EQ(restored.memory, block);
    EXPECT_EQ(std::vector<std::byte>(restored.memory, restored.memory + restored.memoryLength), before);
    expectListSound(*list);
}

// A new list maps only the blocks its first pages take; a block given back to the pool reads as zeros and
// holds no memory until a page uses it again.
TEST(PageListPool, MapsBlocksAsPagesNeedThemAndFreedBlocksHoldNoMemory) {
    BlockLedger memory;
    {
        auto list = makeList({80, 24, std::nullopt, std::nullopt}, memory);
        ASSERT_TRUE(list);
        // A new 80x24 list maps exactly one block and leaves the pool empty.
        EXPECT_EQ(memory.lengths.size(), 1u);
        EXPECT_EQ(list->freePoolBlocks(), 0u);

        growBy(*list, 591 * 2);
        PageNode* oldest = list->first();
        for (std::uint16_t y = 0; y < oldest->header().size.rows; ++y) oldest->page().cell(0, y).setCodepoint('x');
        std::byte* block = oldest->page().memory;
        ASSERT_GT(residentPagesOf(block, kStandardPageBytes), 0u);
        *list->viewportPin() = Pin{list->last(), 0, 0, false};
        list->unlink(oldest);
        list->addTotalRows(-static_cast<std::int64_t>(oldest->header().size.rows));
        list->destroyNode(oldest);
        // The destroyed node's block goes into the pool rather than being unmapped.
        EXPECT_EQ(list->freePoolBlocks(), 1u);
        EXPECT_EQ(residentPagesOf(block, kStandardPageBytes), 0u);
        // The freed block must read back as zeros, and those reads must not bring it back into
        // memory.
        EXPECT_TRUE(std::all_of(block, block + kStandardPageBytes, [](std::byte b) { return b == std::byte{0}; }));
        expectListSound(*list);

        // The next page takes the freed block rather than a new one.
        const std::size_t mapped = memory.lengths.size();
        growBy(*list, 591);
        // The new page reuses the pooled block, so no mapping is added.
        EXPECT_EQ(memory.lengths.size(), mapped);
        EXPECT_EQ(list->freePoolBlocks(), 0u);
        expectListSound(*list);
    }
    EXPECT_TRUE(memory.mapped.empty());
}

TEST(PageListPageSize, CapacitiesFillTheirBlocks) {
    auto list = makeList({80, 24, std::nullopt, std::nullopt});
    EXPECT_EQ(list->pageCapacity(), PageCapacity::standard());
    EXPECT_EQ(list->pageBytes(), kStandardPageBytes);
    EXPECT_EQ(Page::layout(PageCapacity::standard()).blockLength, kStandardPageBytes);
    // A small capacity fills exactly one alignment unit of block length.
    EXPECT_EQ(Page::layout(PageCapacity::small()).blockLength, kPageBlockAlignment);
}

TEST(PageListPageSize, SmallPagesAreMappedLimitedAndFreedAtTheirOwnSize) {
    struct Case {
        std::uint16_t cols;
        std::uint16_t rows;
        std::optional<std::uint64_t> maxBytes;
    };
    // The cases mix byte limits of 0 and 100,000, no limit, a wider screen and a 1x1 screen, all
    // with small pages.
    const Case cases[] = {{80, 24, 0}, {80, 24, 100'000}, {7, 3, std::nullopt}, {150, 40, 0}, {1, 1, 0}};
    const std::size_t blockBytes = Page::layout(PageCapacity::small()).blockLength;
    ASSERT_LT(blockBytes, kStandardPageBytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cols << "x" << c.rows);
        BlockLedger memory;
        {
            auto list = makeList({c.cols, c.rows, c.maxBytes, std::nullopt, PageCapacity::small()}, memory);
            ASSERT_TRUE(list);
            EXPECT_EQ(list->pageBytes(), blockBytes);
            const std::uint64_t rowsPerPage = list->first()->header().capacity.rows;
            ASSERT_GT(rowsPerPage, 0u);
            // With small pages, the minimum line limit is one page's row capacity.
            EXPECT_EQ(list->minMaxLines(), rowsPerPage);
            // The least scrollback kept: two pages plus what the active area spans beyond one.
            EXPECT_EQ(list->minMaxBytes(), blockBytes * (2 + (c.rows - 1) / rowsPerPage));
            // Three pages plus 500 rows are grown, so recycling or pruning must happen under a
            // byte limit, or several pages must accumulate without one.
            growBy(*list, 3 * rowsPerPage + 500);
            expectListSound(*list);
            if (c.maxBytes) {
                EXPECT_LE(list->totalPageBytes(), list->maxBytes());
            } else {
                // Without a limit, three pages plus 500 more rows need at least four blocks.
                EXPECT_GE(list->totalPageBytes(), blockBytes * 4);
            }
            EXPECT_GT(nodeCount(*list), 1u);
            // Every block mapped must have the small size; a standard or large mapping would fail
            // here.
            for (std::size_t length : memory.lengths) EXPECT_EQ(length, blockBytes);
        }
        EXPECT_EQ(memory.mismatches, 0);
        EXPECT_TRUE(memory.mapped.empty()) << memory.mapped.size() << " blocks left mapped";
    }
}

TEST(PageListPageSize, ColumnsTooWideForASmallPageGetLargeBlocks) {
    BlockLedger memory;
    {
        // 3000 columns do not fit a small block, so even with a small capacity the first page is
        // large.
        auto list = makeList({3'000, 2, std::nullopt, std::nullopt, PageCapacity::small()}, memory);
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->first()->largeMemory);
        growBy(*list, 100);
        expectListSound(*list);
    }
    EXPECT_EQ(memory.mismatches, 0);
    EXPECT_TRUE(memory.mapped.empty());
}

TEST(PageListPageSize, CompressedSmallPagesRestoreBitForBit) {
    auto list = makeList({40, 4, std::nullopt, std::nullopt, PageCapacity::small()});
    // Two pages of rows are grown, so the oldest page is pure scrollback.
    growBy(*list, 2 * list->first()->header().capacity.rows);
    PageNode* oldest = list->first();
    putStyledForCompression(oldest->page());
    // Only the first pageBytes bytes are compared, which is the whole small block.
    const std::vector<std::byte> before(oldest->page().memory, oldest->page().memory + list->pageBytes());
    *list->viewportPin() = Pin{list->last(), 0, 0, false};
    ASSERT_TRUE(list->compressNode(oldest));
    EXPECT_TRUE(oldest->compressed());
    const Page& restored = oldest->page();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), restored.memory));
    expectListSound(*list);
}

TEST(PageListPageSize, CapacityWithoutRowsOrColumnsIsRefused) {
    // A capacity with zero columns or zero rows is refused at create with InvalidArgument.
    for (PageCapacity capacity : {PageCapacity{0, 24, 16, 0, 0, 0}, PageCapacity{40, 0, 16, 0, 0, 0}}) {
        auto list = PageList::create(PageMemory::system(), {80, 24, std::nullopt, std::nullopt, capacity});
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error(), Error::InvalidArgument);
    }
}

}  // namespace
}  // namespace vessa
