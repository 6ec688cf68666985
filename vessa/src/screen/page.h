#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "os/errors.h"
#include "screen/bitmap_allocator.h"
#include "screen/cell.h"
#include "screen/hyperlink.h"
#include "screen/offset_hash_map.h"
#include "screen/page_capacity.h"
#include "screen/ref_counted_set.h"
#include "screen/style.h"

namespace vessa {

struct Pin;

// Where a grapheme cell's extra code points live in the page block.
struct GraphemeSlice {
    std::uint64_t length = 0;  // code points
    std::uint32_t offset = 0;
    std::uint32_t reserved = 0;
};

using StyleSet = RefCountedSet<Style, std::uint32_t>;
using HyperlinkSet = RefCountedSet<Hyperlink, std::uint16_t>;
using GraphemeMap = OffsetHashMap<GraphemeSlice>;
using HyperlinkMap = OffsetHashMap<std::uint16_t>;

static_assert(sizeof(StyleSet::Item) == 36);
static_assert(sizeof(HyperlinkSet::Item) == 48);

struct PageSize {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};

// The most code points one cell keeps.
inline constexpr std::size_t kMaxGraphemeCodepoints = 64;

// A block of rows with everything their cells refer to. The header lives outside the block;
// inside it every reference is a 32-bit offset, so the block can be copied or compressed as
// plain bytes.
class Page {
public:
    static PageLayout layout(const PageCapacity& capacity) { return PageLayout::of(capacity); }

    // Lays a page out over a zero-filled block of at least the layout's length.
    static Page init(std::byte* memory, std::size_t length, const PageCapacity& capacity);
    // Lays a page out over a block that held another page. Only what follows the cells is
    // cleared now; each row's cells are cleared by takeRow when the page grows into it, while
    // they are about to be written anyway.
    static Page initRecycled(std::byte* memory, std::size_t length, const PageCapacity& capacity);

    std::byte* memory = nullptr;
    std::size_t memoryLength = 0;
    std::uint32_t rowsOffset = 0;
    std::uint32_t cellsOffset = 0;
    StyleSet styles;
    BitmapAllocator graphemeAlloc;
    GraphemeMap graphemeMap;
    BitmapAllocator stringAlloc;
    HyperlinkMap hyperlinkMap;
    HyperlinkSet hyperlinkSet;
    PageSize size;
    PageCapacity capacity;
    // Rows from this one up may still hold cells of the block's previous page; everything
    // below it is cleared (every used row is).
    std::uint16_t clearedRows = 0;
    bool dirty = false;

    Row* rows() const { return reinterpret_cast<Row*>(memory + rowsOffset); }
    Row& row(std::size_t y) const { return rows()[y]; }
    Cell* cells(const Row& row) const { return reinterpret_cast<Cell*>(memory + row.cells()); }
    Cell& cell(std::size_t y, std::size_t x) const { return cells(row(y))[x]; }
    std::uint32_t offsetOf(const Cell& cell) const {
        return static_cast<std::uint32_t>(reinterpret_cast<const std::byte*>(&cell) - memory);
    }

    // Graphemes.
    std::optional<std::span<const std::uint32_t>> lookupGrapheme(const Cell& cell) const;
    std::expected<void, Error> setGraphemes(Row& row, Cell& cell, std::span<const std::uint32_t> codepoints);
    void clearGrapheme(Row& row, Cell& cell);
    // Adds one code point to a cell's grapheme; beyond kMaxGraphemeCodepoints it is dropped.
    std::expected<void, Error> appendGrapheme(Row& row, Cell& cell, std::uint32_t codepoint) {
        if (!cell.hasGrapheme()) return setGraphemes(row, cell, std::span<const std::uint32_t>(&codepoint, 1));
        return appendToGrapheme(row, cell, codepoint);
    }

    // Hyperlinks.
    std::optional<std::uint16_t> lookupHyperlink(const Cell& cell) const;
    std::expected<void, Error> setHyperlink(Row& row, Cell& cell, std::uint16_t id);
    void clearHyperlink(Row& row, Cell& cell);
    std::expected<std::uint16_t, Error> insertHyperlink(const HyperlinkView& link);
    // The URI of the OSC 8 hyperlink of a pin's cell, in its page's string storage (a compressed page
    // is restored first); none when the cell has no hyperlink.
    static std::optional<std::string_view> hyperlinkUri(const Pin& pin);
    std::string_view stringOf(const PageString& string) const {
        return {reinterpret_cast<const char*>(memory + string.offset), static_cast<std::size_t>(string.length)};
    }

    // Releases the managed memory of cells [first, end) of a row, updates the row's flags and
    // zeroes the cells. The whole-row flag says whether the range counts as the whole row.
    void clearCells(Row& row, std::uint16_t first, std::uint16_t end, bool wholeRow);

    // Copies cells [first, end) of a source row into this page's row, recreating their managed
    // memory here. On an error the cells before the failing one are complete and nothing leaks.
    std::expected<void, Error> cloneRowFrom(Page& source, std::uint16_t destinationRow, std::uint16_t sourceRow,
                                            std::uint16_t first, std::uint16_t end);

    // Moves cells between two rows of this page, re-keying their managed memory.
    void moveCells(std::uint16_t sourceRow, std::uint16_t sourceCol, std::uint16_t destinationRow,
                   std::uint16_t destinationCol, std::uint16_t count);

    // The smallest capacity that holds rows [first, end) with all their managed memory.
    PageCapacity exactRowCapacity(std::uint16_t first, std::uint16_t end) const;

    // Copies one cell with its managed memory into a cell of this page. On an error the
    // destination holds the cell's plain content and no managed memory.
    std::expected<void, Error> cloneCellFrom(Page& source, const Cell& sourceCell, Row& destinationRow,
                                             Cell& destination);

    // Resets a row's flags (keeping its cells offset) and zeroes its cells after clearing them.
    void resetRow(std::uint16_t y);

    // Adds the next unused row to the page's size, blank. Its cells are about to be read and
    // written by the print path: a block fresh from the system is zero but not in the cache,
    // and fetching the row's lines all at once here is far cheaper than one miss after another
    // there.
    void takeRow() {
        const std::uint16_t y = size.rows;
        if (y >= clearedRows) {
            clearStaleRow(y);
        } else {
            const std::byte* first = memory + row(y).cells();
            const std::byte* end = first + std::size_t{capacity.cols} * sizeof(Cell);
            for (const std::byte* line = first; line < end; line += 64) __builtin_prefetch(line, 1);
        }
        size.rows = static_cast<std::uint16_t>(y + 1);
    }

private:
    // appendGrapheme for a cell that has a cluster already.
    std::expected<void, Error> appendToGrapheme(Row& row, Cell& cell, std::uint32_t codepoint);
    void clearStaleRow(std::uint16_t y);
    void releaseCell(Row& row, Cell& cell);
    std::optional<PageString> copyString(std::string_view bytes);
    void freeString(const PageString& string);
    std::expected<void, Error> cloneCell(Page& source, Row& destinationRow, Cell& destination, const Cell& sourceCell,
                                         bool samePage);
    std::expected<std::uint16_t, Error> copyHyperlinkFrom(Page& source, std::uint16_t sourceId);

    friend struct HyperlinkSetContext;
};

// Hash, equality and deletion of hyperlink set items; strings are read from their own pages.
struct HyperlinkSetContext {
    Page& page;                  // the page whose set is searched or changed
    const Page* candidatePage;   // where the strings of a value being looked up live

    explicit HyperlinkSetContext(Page& page, const Page* candidate = nullptr)
        : page(page), candidatePage(candidate ? candidate : &page) {}
    std::uint64_t hash(const Hyperlink& link) const;
    bool eql(const Hyperlink& candidate, const Hyperlink& stored) const;
    void deleted(Hyperlink& stored);
};

struct StyleSetContext {
    std::uint64_t hash(const Style& style) const { return style.hash(); }
    bool eql(const Style& a, const Style& b) const { return a.eql(b); }
    void deleted(Style&) {}
};

// The hash of a hyperlink as the set uses it: one kind byte, the id, then the URI.
std::uint64_t hyperlinkHash(Hyperlink::Kind kind, std::uint32_t implicitId, std::string_view explicitId,
                            std::string_view uri);

}  // namespace vessa
