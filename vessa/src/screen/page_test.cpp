#include "screen/page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "screen/owned_page.h"
#include "screen/page_invariants.h"

namespace vessa {
namespace {

using ::testing::IsEmpty;

#define EXPECT_PAGE_SOUND(page) EXPECT_THAT(pageInvariantViolations(page), IsEmpty())

// The standard capacity with room for more than two hyperlinks.
constexpr PageCapacity kRoomy = {215, 215, 128, 768, 8192, 2048};

Style colored(std::uint8_t index) {
    Style style;
    style.fg = StyleColor::palette(index);
    return style;
}

// Writes a printed cell the way the screen does: code point, style reference, row flag.
void putStyled(Page& page, std::uint16_t y, std::uint16_t x, std::uint32_t codepoint, const Style& style) {
    Cell& cell = page.cell(y, x);
    cell.setCodepoint(codepoint);
    StyleSetContext context;
    auto id = page.styles.add(page.memory, style, context);
    ASSERT_TRUE(id);
    cell.setStyleId(*id);
    page.row(y).set(Row::kStyled, true);
}

void putLink(Page& page, std::uint16_t y, std::uint16_t x, std::string_view uri, std::string_view explicitId = {}) {
    HyperlinkView link{explicitId.empty() ? Hyperlink::Kind::Implicit : Hyperlink::Kind::Explicit, 7, explicitId,
                       uri};
    auto id = page.insertHyperlink(link);
    ASSERT_TRUE(id);
    page.cell(y, x).setCodepoint('L');
    ASSERT_TRUE(page.setHyperlink(page.row(y), page.cell(y, x), *id));
}

void putGrapheme(Page& page, std::uint16_t y, std::uint16_t x, std::size_t count) {
    std::vector<std::uint32_t> codepoints(count);
    std::iota(codepoints.begin(), codepoints.end(), 0x300u);
    page.cell(y, x).setCodepoint('e');
    ASSERT_TRUE(page.setGraphemes(page.row(y), page.cell(y, x), codepoints));
}

TEST(PageInit, FreshPageIsEmptyAndSound) {
    OwnedPage page(PageCapacity::standard());
    EXPECT_PAGE_SOUND(*page);
    EXPECT_EQ(page->row(0).cells(), 1'720u);
    EXPECT_EQ(page->row(1).cells(), 1'720u + 215u * 8u);
    EXPECT_EQ(page->styles.nextId(), 1u);
    EXPECT_EQ(page->graphemeAlloc.freeChunks(page->memory), 512u);
}

TEST(StyleSet, IdsAndTheRehashThreshold) {
    OwnedPage page(PageCapacity::standard());
    StyleSetContext context;
    std::byte* base = page->memory;
    for (int i = 1; i <= 103; ++i) {
        auto id = page->styles.add(base, colored(static_cast<std::uint8_t>(i)), context);
        ASSERT_TRUE(id);
        EXPECT_EQ(*id, i);
    }
    // An equal live style gains a reference and keeps its id.
    EXPECT_EQ(page->styles.add(base, colored(5), context), 5);
    EXPECT_EQ(page->styles.refCount(base, 5), 2u);

    // All ids handed out: the answer depends on how many are alive.
    auto full = page->styles.add(base, colored(200), context);
    EXPECT_EQ(full, std::unexpected(Error::OutOfMemory));
    for (int id = 1; id <= 11; ++id) page->styles.release(base, static_cast<std::uint16_t>(id));
    page->styles.release(base, 5);
    EXPECT_EQ(page->styles.living(), 92u);
    EXPECT_EQ(page->styles.add(base, colored(200), context), std::unexpected(Error::NeedsRehash));
}

TEST(StyleSet, NinetyThreeAliveIsStillOutOfMemory) {
    OwnedPage page(PageCapacity::standard());
    StyleSetContext context;
    for (int i = 1; i <= 103; ++i) ASSERT_TRUE(page->styles.add(page->memory, colored(static_cast<std::uint8_t>(i)), context));
    for (int id = 1; id <= 10; ++id) page->styles.release(page->memory, static_cast<std::uint16_t>(id));
    EXPECT_EQ(page->styles.living(), 93u);
    EXPECT_EQ(page->styles.add(page->memory, colored(200), context), std::unexpected(Error::OutOfMemory));
}

TEST(StyleSet, ReleasedHighestIdIsReusedAndDeadItemsAreNotFound) {
    OwnedPage page(PageCapacity::standard());
    StyleSetContext context;
    std::byte* base = page->memory;
    ASSERT_EQ(page->styles.add(base, colored(1), context), 1);
    ASSERT_EQ(page->styles.add(base, colored(2), context), 2);
    ASSERT_EQ(page->styles.add(base, colored(3), context), 3);
    page->styles.release(base, 3);
    EXPECT_EQ(page->styles.add(base, colored(9), context), 3);

    // A dead style is not found by lookup; adding it again makes it live under some id.
    page->styles.release(base, 2);
    EXPECT_EQ(page->styles.lookup(base, colored(2), context), std::nullopt);
    auto again = page->styles.add(base, colored(2), context);
    ASSERT_TRUE(again);
    EXPECT_EQ(page->styles.refCount(base, *again), 1u);
    EXPECT_EQ(page->styles.living(), 3u);
}

TEST(StyleSet, ManyInsertionsAndReleasesKeepLookupsRight) {
    OwnedPage page(PageCapacity{80, 4, 64, 0, 0, 0});
    StyleSetContext context;
    std::byte* base = page->memory;
    std::vector<std::pair<Style, std::uint16_t>> alive;
    std::uint32_t state = 12345;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    for (int step = 0; step < 3000; ++step) {
        if (!alive.empty() && next() % 3 == 0) {
            const std::size_t victim = next() % alive.size();
            page->styles.release(base, alive[victim].second);
            alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(victim));
        } else {
            Style style = Style{};
            style.bg = StyleColor::rgb(static_cast<std::uint8_t>(next()), static_cast<std::uint8_t>(next()), 1);
            auto id = page->styles.add(base, style, context);
            if (!id) continue;
            alive.push_back({style, *id});
        }
        for (const auto& [style, id] : alive) {
            ASSERT_EQ(page->styles.lookup(base, style, context), id) << step;
        }
    }
}

TEST(Graphemes, SetLookupClearAndChunkUse) {
    OwnedPage page(PageCapacity::standard());
    putGrapheme(*page, 0, 3, 17);
    // 17 code points are 68 bytes: five chunks.
    EXPECT_EQ(page->graphemeAlloc.freeChunks(page->memory), 512u - 5u);
    auto codepoints = page->lookupGrapheme(page->cell(0, 3));
    ASSERT_TRUE(codepoints);
    EXPECT_EQ(codepoints->size(), 17u);
    EXPECT_EQ((*codepoints)[16], 0x310u);
    EXPECT_PAGE_SOUND(*page);
    page->clearGrapheme(page->row(0), page->cell(0, 3));
    EXPECT_FALSE(page->lookupGrapheme(page->cell(0, 3)));
    EXPECT_EQ(page->graphemeAlloc.freeChunks(page->memory), 512u);
    EXPECT_PAGE_SOUND(*page);
}

// The maps key their tables with wyhash of the key's bytes; the folded form must give the same
// hashes, or pages built before and after would lay their maps out differently.
TEST(Graphemes, MapKeysHashAsWyhashOfTheirBytes) {
    for (const std::uint32_t key : {0u, 1u, 8u, 0x3FF8u, 0x12345678u, 0x80000000u, 0xFFFFFFFFu}) {
        const std::byte bytes[4] = {std::byte(key), std::byte(key >> 8), std::byte(key >> 16), std::byte(key >> 24)};
        EXPECT_EQ(GraphemeMap::hashKey(key), wyhash(std::span<const std::byte>(bytes, 4))) << key;
    }
}

TEST(Graphemes, RemovalInsideProbeChainsKeepsTheRest) {
    // A one-word allocator with an 8-slot map: entries collide and probe.
    OwnedPage page(PageCapacity{16, 4, 0, 0, 128, 0});
    std::vector<std::uint16_t> columns;
    for (std::uint16_t x = 0; x < 8; ++x) {
        putGrapheme(*page, 1, x, 1);
        columns.push_back(x);
    }
    EXPECT_EQ(page->setGraphemes(page->row(1), page->cell(1, 8), std::vector<std::uint32_t>{1}),
              std::unexpected(Error::GraphemeMapOutOfMemory));
    EXPECT_PAGE_SOUND(*page);
    for (std::uint16_t removed : {3, 0, 7, 5}) {
        page->clearGrapheme(page->row(1), page->cell(1, removed));
        std::erase(columns, removed);
        for (std::uint16_t x : columns) EXPECT_TRUE(page->lookupGrapheme(page->cell(1, x))) << removed << " " << x;
        EXPECT_PAGE_SOUND(*page);
    }
}

// A 256-slot map filled to the last slot and thinned again, in random order: every new entry
// lands in the first empty slot from its home (what one-slot-at-a-time linear probing picks, so
// layouts never depend on how the probe is done), every entry stays reachable over long chains
// and across the table's wrap, and keys without an entry are not found even in a full table.
TEST(Graphemes, FullMapKeepsLinearProbingSlots) {
    OwnedPage page(PageCapacity{64, 8, 0, 0, 256 * 16, 0});
    const std::uint32_t capacity = page->graphemeMap.capacity(page->memory);
    ASSERT_EQ(capacity, 256u);
    std::mt19937 random(55);
    std::vector<std::uint32_t> free(64 * 8);
    std::iota(free.begin(), free.end(), 0u);
    std::vector<std::uint32_t> used;
    const auto cellAt = [&](std::uint32_t index) -> Cell& { return page->cell(index / 64, index % 64); };
    const auto firstEmptyFrom = [&](std::uint32_t key) {
        std::uint32_t slot = static_cast<std::uint32_t>(GraphemeMap::hashKey(key)) & (capacity - 1);
        while (page->graphemeMap.metadataAt(page->memory, slot) != 0) slot = (slot + 1) & (capacity - 1);
        return slot;
    };
    for (int step = 0; step < 3000; ++step) {
        const bool insert = used.size() < capacity && (used.empty() || random() % 8 < (step < 1500 ? 7u : 3u));
        if (insert) {
            const std::size_t pick = random() % free.size();
            const std::uint32_t index = free[pick];
            free.erase(free.begin() + static_cast<std::ptrdiff_t>(pick));
            Cell& cell = cellAt(index);
            cell.setCodepoint('e');
            const std::uint32_t key = page->offsetOf(cell);
            const std::uint32_t expected = firstEmptyFrom(key);
            ASSERT_TRUE(page->appendGrapheme(page->row(index / 64), cell, 0x301)) << step;
            ASSERT_EQ(page->graphemeMap.find(page->memory, key), expected) << step;
            used.push_back(index);
        } else {
            const std::size_t pick = random() % used.size();
            const std::uint32_t index = used[pick];
            used.erase(used.begin() + static_cast<std::ptrdiff_t>(pick));
            page->clearGrapheme(page->row(index / 64), cellAt(index));
            cellAt(index) = Cell{};
            free.push_back(index);
        }
        if (step % 50 != 0 && used.size() != capacity) continue;
        for (const std::uint32_t index : used) {
            const auto codepoints = page->lookupGrapheme(cellAt(index));
            ASSERT_TRUE(codepoints) << step << " " << index;
            ASSERT_EQ(codepoints->size(), 1u);
        }
        for (const std::uint32_t index : free) ASSERT_FALSE(page->lookupGrapheme(cellAt(index))) << step << " " << index;
    }
}

// Code points appended one at a time, into neighbouring cells in turn so that their chunks
// interleave: each cluster reads back whole and in order, uses the chunks its length needs, and
// stops quietly at the most a cell keeps.
TEST(Graphemes, AppendingCodepointByCodepoint) {
    OwnedPage page(PageCapacity::standard());
    for (std::uint16_t x = 0; x < 3; ++x) page->cell(2, x).setCodepoint('e');
    for (std::uint32_t n = 1; n <= kMaxGraphemeCodepoints + 3; ++n) {
        for (std::uint16_t x = 0; x < 3; ++x) {
            ASSERT_TRUE(page->appendGrapheme(page->row(2), page->cell(2, x), 0x300 + x * 0x100 + n));
        }
        const std::size_t kept = std::min<std::size_t>(n, kMaxGraphemeCodepoints);
        for (std::uint16_t x = 0; x < 3; ++x) {
            auto codepoints = page->lookupGrapheme(page->cell(2, x));
            ASSERT_TRUE(codepoints);
            ASSERT_EQ(codepoints->size(), kept) << n;
            for (std::size_t i = 0; i < kept; ++i) ASSERT_EQ((*codepoints)[i], 0x300 + x * 0x100 + i + 1) << n;
        }
        EXPECT_EQ(page->graphemeAlloc.freeChunks(page->memory), 512u - 3 * ((kept * 4 + 15) / 16)) << n;
        if (n % 5 == 0) EXPECT_PAGE_SOUND(*page);
    }
    EXPECT_PAGE_SOUND(*page);
}

TEST(Hyperlinks, MapAcceptsEightyPercent) {
    OwnedPage page(PageCapacity::standard());
    auto id = page->insertHyperlink({Hyperlink::Kind::Implicit, 1, {}, "https://example.com"});
    ASSERT_TRUE(id);
    for (int i = 0; i < 102; ++i) {
        const auto y = static_cast<std::uint16_t>(i / 100);
        const auto x = static_cast<std::uint16_t>(i % 100);
        page->hyperlinkSet.use(page->memory, *id);
        ASSERT_TRUE(page->setHyperlink(page->row(y), page->cell(y, x), *id)) << i;
    }
    page->hyperlinkSet.use(page->memory, *id);
    EXPECT_EQ(page->setHyperlink(page->row(2), page->cell(2, 0), *id),
              std::unexpected(Error::HyperlinkMapOutOfMemory));
    // Re-setting a cell that has an entry needs no new slot.
    EXPECT_TRUE(page->setHyperlink(page->row(0), page->cell(0, 0), *id));
    // Drop the reference the insertion handed us.
    page->hyperlinkSet.release(page->memory, *id);
    EXPECT_PAGE_SOUND(*page);
}

TEST(Hyperlinks, InsertSharesEqualEntriesAndFreesDuplicates) {
    OwnedPage page(PageCapacity::standard());
    const std::uint64_t freeBefore = page->stringAlloc.freeChunks(page->memory);
    auto first = page->insertHyperlink({Hyperlink::Kind::Explicit, 0, "id-1", "https://a.example"});
    auto second = page->insertHyperlink({Hyperlink::Kind::Explicit, 0, "id-1", "https://a.example"});
    auto other = page->insertHyperlink({Hyperlink::Kind::Explicit, 0, "id-2", "https://a.example"});
    ASSERT_TRUE(first && second && other);
    EXPECT_EQ(*first, *second);
    EXPECT_NE(*first, *other);
    EXPECT_EQ(page->hyperlinkSet.refCount(page->memory, *first), 2u);
    // Two entries, each with an id and a URI of one chunk.
    EXPECT_EQ(freeBefore - page->stringAlloc.freeChunks(page->memory), 4u);
    // The standard set has ids 1 and 2 only.
    EXPECT_EQ(page->insertHyperlink({Hyperlink::Kind::Implicit, 9, {}, "x"}), std::unexpected(Error::SetOutOfMemory));
    EXPECT_EQ(freeBefore - page->stringAlloc.freeChunks(page->memory), 4u);
}

TEST(Hyperlinks, FailedInsertLeavesThePageUnchanged) {
    OwnedPage page(PageCapacity::standard());
    // 64 chunks of 32 bytes: a URI of 2048 bytes fills the allocator.
    const std::string huge(2048, 'u');
    ASSERT_TRUE(page->insertHyperlink({Hyperlink::Kind::Implicit, 1, {}, huge}));
    const std::vector<std::byte> before(page->memory, page->memory + page->memoryLength);
    EXPECT_EQ(page->insertHyperlink({Hyperlink::Kind::Implicit, 2, {}, "x"}),
              std::unexpected(Error::StringsOutOfMemory));
    EXPECT_EQ(std::vector<std::byte>(page->memory, page->memory + page->memoryLength), before);
}

// A row with every kind of managed memory: styles, graphemes, explicit and implicit links,
// wide characters and a kitty placeholder.
void fillRichRow(Page& page, std::uint16_t y) {
    for (std::uint16_t x = 0; x < page.size.cols; ++x) page.cell(y, x).setCodepoint('a' + x % 26);
    putStyled(page, y, 0, 'S', colored(1));
    putStyled(page, y, 1, 'T', colored(2));
    putStyled(page, y, 2, 'U', colored(1));
    putGrapheme(page, y, 3, 3);
    putGrapheme(page, y, 4, 70);
    putLink(page, y, 5, "https://one.example", "one");
    putLink(page, y, 6, "https://two.example");
    putLink(page, y, 7, "https://one.example", "one");
    page.cell(y, 8).setCodepoint(Cell::kKittyPlaceholder);
    page.cell(y, 9).setWide(Cell::Wide::Wide);
    page.cell(y, 10).setWide(Cell::Wide::SpacerTail);
    putStyled(page, y, 11, 'V', colored(3));
    putGrapheme(page, y, 11, 2);
    putLink(page, y, 11, "https://three.example");
}

TEST(CloneRow, WithinOnePageSharesIds) {
    OwnedPage page(kRoomy, {40, 10});
    fillRichRow(*page, 0);
    ASSERT_TRUE(page->cloneRowFrom(*page, 5, 0, 0, 40));
    EXPECT_PAGE_SOUND(*page);
    EXPECT_EQ(page->cell(5, 0).styleId(), page->cell(0, 0).styleId());
    EXPECT_EQ(page->styles.refCount(page->memory, page->cell(0, 0).styleId()), 4u);
    EXPECT_EQ(page->lookupHyperlink(page->cell(5, 5)), page->lookupHyperlink(page->cell(0, 5)));
    EXPECT_TRUE(page->row(5).kittyPlaceholder());
}

TEST(CloneRow, IntoAnotherPageRecreatesManagedMemory) {
    OwnedPage source(kRoomy, {40, 10});
    OwnedPage destination(kRoomy, {40, 10});
    fillRichRow(*source, 2);
    source->row(2).set(Row::kWrap, true);
    ASSERT_TRUE(destination->cloneRowFrom(*source, 0, 2, 0, 40));
    EXPECT_PAGE_SOUND(*destination);
    EXPECT_TRUE(destination->row(0).wrap());
    EXPECT_EQ(destination->styles.get(destination->memory, destination->cell(0, 1).styleId()), colored(2));
    EXPECT_EQ(destination->lookupGrapheme(destination->cell(0, 3))->size(), 3u);
    // Only the first 64 code points of a cluster travel.
    EXPECT_EQ(destination->lookupGrapheme(destination->cell(0, 4))->size(), 64u);
    const auto link = destination->lookupHyperlink(destination->cell(0, 7));
    ASSERT_TRUE(link);
    EXPECT_EQ(destination->stringOf(destination->hyperlinkSet.get(destination->memory, *link).uri),
              "https://one.example");
    EXPECT_EQ(destination->lookupHyperlink(destination->cell(0, 5)), link);
    // Cloning over a row that already has content replaces it cleanly.
    ASSERT_TRUE(destination->cloneRowFrom(*source, 0, 2, 0, 40));
    EXPECT_PAGE_SOUND(*destination);
    ASSERT_TRUE(destination->cloneRowFrom(*source, 0, 3, 0, 40));
    EXPECT_PAGE_SOUND(*destination);
    EXPECT_EQ(destination->styles.living(), 0u);
    EXPECT_EQ(destination->hyperlinkSet.living(), 0u);
}

TEST(CloneRow, ColumnRangesAndWidths) {
    OwnedPage narrow(kRoomy.adjust(100).value(), {100, 4});
    OwnedPage wide(kRoomy.adjust(120).value(), {120, 4});
    for (std::uint16_t x = 0; x < 100; ++x) narrow->cell(0, x).setCodepoint('0' + x % 10);
    narrow->cell(0, 99).setWide(Cell::Wide::SpacerHead);
    narrow->row(0).set(Row::kWrap, true);
    ASSERT_TRUE(wide->cloneRowFrom(*narrow, 1, 0, 0, 120));
    EXPECT_EQ(wide->cell(1, 99).codepoint(), '9');
    EXPECT_EQ(wide->cell(1, 99).wide(), Cell::Wide::Narrow);
    EXPECT_EQ(wide->cell(1, 100).codepoint(), 0u);

    // A part of a wrapped row into an unwrapped row leaves it unwrapped.
    ASSERT_TRUE(wide->cloneRowFrom(*narrow, 2, 0, 10, 20));
    EXPECT_FALSE(wide->row(2).wrap());
    EXPECT_EQ(wide->cell(2, 10).codepoint(), '0');
    EXPECT_EQ(wide->cell(2, 9).codepoint(), 0u);
    EXPECT_PAGE_SOUND(*wide);
}

TEST(CloneRow, DeadStylesAreReusedOrNeedARehash) {
    OwnedPage source(kRoomy, {40, 4});
    OwnedPage destination(kRoomy, {40, 4});
    StyleSetContext context;
    for (int i = 1; i <= 103; ++i) {
        ASSERT_TRUE(destination->styles.add(destination->memory, colored(static_cast<std::uint8_t>(i)), context));
    }
    // Alive: ids 1 and 103 (the top id stays, so no id is trimmed); everything between is dead.
    for (int i = 2; i <= 102; ++i) destination->styles.release(destination->memory, static_cast<std::uint16_t>(i));
    destination->cell(3, 0).setStyleId(103);
    destination->row(3).set(Row::kStyled, true);
    destination->styles.release(destination->memory, 1);

    // Source id 1 is dead in the destination: resurrected in place, keeping the id.
    putStyled(*source, 0, 0, 'x', colored(250));
    ASSERT_EQ(source->cell(0, 0).styleId(), 1u);
    ASSERT_TRUE(destination->cloneRowFrom(*source, 0, 0, 0, 40));
    EXPECT_EQ(destination->cell(0, 0).styleId(), 1u);
    EXPECT_EQ(destination->styles.get(destination->memory, 1), colored(250));
    EXPECT_PAGE_SOUND(*destination);

    // Source id 1 again, now a different style: id 1 is alive in the destination, no fresh id
    // is left and most items are dead.
    source->styles.release(source->memory, 1);
    source->cell(0, 0).setStyleId(0);
    putStyled(*source, 0, 0, 'y', colored(251));
    ASSERT_EQ(source->cell(0, 0).styleId(), 1u);
    EXPECT_EQ(destination->cloneRowFrom(*source, 1, 0, 0, 40), std::unexpected(Error::StyleSetNeedsRehash));
    EXPECT_PAGE_SOUND(*destination);
}

TEST(MoveCells, MovesManagedMemoryWithoutCopying) {
    OwnedPage page(kRoomy, {40, 4});
    fillRichRow(*page, 0);
    const std::uint64_t freeChunks = page->graphemeAlloc.freeChunks(page->memory);
    const std::uint32_t living = page->styles.living();
    page->moveCells(0, 0, 2, 0, 40);
    EXPECT_PAGE_SOUND(*page);
    EXPECT_EQ(page->graphemeAlloc.freeChunks(page->memory), freeChunks);
    EXPECT_EQ(page->styles.living(), living);
    EXPECT_FALSE(page->row(0).managedMemory());
    EXPECT_EQ(page->cell(0, 3).word, 0u);
    EXPECT_TRUE(page->row(2).grapheme() && page->row(2).styled() && page->row(2).hyperlink());
    EXPECT_EQ(page->lookupGrapheme(page->cell(2, 4))->size(), 70u);
}

TEST(MoveCells, ShiftsWithinOneRow) {
    OwnedPage page(kRoomy, {40, 4});
    fillRichRow(*page, 1);
    // Insert-character style shift right by 2 and delete-character style shift left by 3.
    page->moveCells(1, 0, 1, 2, 30);
    EXPECT_PAGE_SOUND(*page);
    EXPECT_EQ(page->cell(1, 2).codepoint(), 'S');
    EXPECT_EQ(page->lookupGrapheme(page->cell(1, 6))->size(), 70u);
    EXPECT_EQ(page->cell(1, 0).word, 0u);
    page->moveCells(1, 5, 1, 2, 30);
    EXPECT_PAGE_SOUND(*page);
    EXPECT_EQ(page->lookupGrapheme(page->cell(1, 3))->size(), 70u);
}

TEST(MoveCells, KittyPlaceholderMarksTheDestinationRow) {
    OwnedPage page(kRoomy, {40, 4});
    page->cell(0, 4).setCodepoint(Cell::kKittyPlaceholder);
    page->row(0).set(Row::kKittyPlaceholder, true);
    page->moveCells(0, 0, 3, 0, 10);
    EXPECT_TRUE(page->row(3).kittyPlaceholder());
}

TEST(ExactRowCapacity, CountsWhatTheRowsHold) {
    OwnedPage page(kRoomy, {40, 10});
    const PageCapacity plain = page->exactRowCapacity(0, 10);
    EXPECT_EQ(plain, (PageCapacity{40, 10, 0, 0, 0, 0}));
    fillRichRow(*page, 4);
    const PageCapacity rich = page->exactRowCapacity(3, 6);
    EXPECT_EQ(rich.rows, 3u);
    EXPECT_EQ(rich.styles, 5u);  // 3 distinct styles + 1, over 0.8125
    EXPECT_EQ(rich.grapheme_bytes, 16u + 288u + 16u);
    // Three distinct links: the URIs and the one explicit id, each a chunk.
    EXPECT_EQ(rich.string_bytes, 4u * 32u);
    EXPECT_EQ(rich.hyperlink_bytes, 48u * 5u);
    // The exact capacity really holds those rows.
    OwnedPage exact(rich, {40, 3});
    for (std::uint16_t y = 0; y < 3; ++y) ASSERT_TRUE(exact->cloneRowFrom(*page, y, static_cast<std::uint16_t>(3 + y), 0, 40));
    EXPECT_PAGE_SOUND(*exact);
}

// Cloning into pages too small in every combination of dimensions fails at every kind of
// allocation and at many positions; each failure leaves a sound page, and growing the
// dimension the error names until the clone succeeds yields the full row.
TEST(CloneRow, FailuresLeaveSoundPagesAndGrowingRecovers) {
    OwnedPage source(kRoomy, {24, 2});
    fillRichRow(*source, 0);
    for (std::uint16_t x = 12; x < 24; ++x) putStyled(*source, 0, x, 'z', colored(static_cast<std::uint8_t>(10 + x)));
    for (std::uint16_t x = 14; x < 20; ++x) putGrapheme(*source, 0, x, 2);
    for (std::uint16_t x = 20; x < 24; ++x) putLink(*source, 0, x, "https://more.example/" + std::to_string(x));

    int failures = 0;
    for (std::uint16_t styles : {0, 2, 4, 8, 16}) {
        for (std::uint32_t graphemeBytes : {0u, 16u, 32u, 64u, 128u}) {
            for (std::uint16_t hyperlinkBytes : {0, 48, 96, 192}) {
                for (std::uint32_t stringBytes : {0u, 32u}) {
                    PageCapacity capacity{24, 2, styles, hyperlinkBytes, graphemeBytes, stringBytes};
                    for (int attempt = 0;; ++attempt) {
                        ASSERT_LT(attempt, 40);
                        OwnedPage destination(capacity, {24, 2});
                        auto cloned = destination->cloneRowFrom(*source, 1, 0, 0, 24);
                        EXPECT_PAGE_SOUND(*destination);
                        if (cloned) {
                            for (std::uint16_t x = 0; x < 24; ++x) {
                                EXPECT_EQ(destination->cell(1, x).codepoint(), source->cell(0, x).codepoint());
                                EXPECT_EQ(destination->cell(1, x).hasGrapheme(), source->cell(0, x).hasGrapheme());
                                EXPECT_EQ(destination->cell(1, x).hyperlink(), source->cell(0, x).hyperlink());
                            }
                            break;
                        }
                        ++failures;
                        switch (cloned.error()) {
                        case Error::StyleSetOutOfMemory:
                        case Error::StyleSetNeedsRehash:
                            capacity.styles = capacity.styles == 0 ? 16 : capacity.styles * 2;
                            break;
                        case Error::GraphemeAllocOutOfMemory:
                        case Error::GraphemeMapOutOfMemory:
                            capacity.grapheme_bytes = capacity.grapheme_bytes == 0 ? 1024 : capacity.grapheme_bytes * 2;
                            break;
                        case Error::HyperlinkSetOutOfMemory:
                        case Error::HyperlinkSetNeedsRehash:
                        case Error::HyperlinkMapOutOfMemory:
                            capacity.hyperlink_bytes = capacity.hyperlink_bytes == 0 ? 192 : capacity.hyperlink_bytes * 2;
                            break;
                        case Error::StringAllocOutOfMemory:
                            capacity.string_bytes = capacity.string_bytes == 0 ? 2048 : capacity.string_bytes * 2;
                            break;
                        default:
                            FAIL() << errorName(cloned.error());
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(failures, 100);
}

}  // namespace
}  // namespace vessa
