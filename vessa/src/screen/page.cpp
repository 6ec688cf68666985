/*
 * Lays out and maintains a page inside one memory block: rows, then cells, then a style set, a
 * grapheme allocator and map, a string allocator, a hyperlink set and a hyperlink map, all reached
 * by offsets from the block base. A cell carries only flags and a style id; its code points and
 * hyperlink id live in the two maps, keyed by the cell's byte offset in the block. Rows carry
 * summary flags so that clearing and copying can skip rows with nothing to release. Copying within
 * a page only adds references, while copying from another page copies strings and set entries into
 * this block. Multi-step operations undo their earlier steps on failure so a cell is never left
 * half attached.
 */
#include "screen/page.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "screen/page_list.h"

namespace vessa {
namespace {

// Views the text's bytes in place, without a copy, so they can be fed to wyhash.
std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text)); }

// Example: roundUp(20, 16) gives (20 + 15) / 16 * 16 = 32, and a value already on a multiple, such
// as 32, stays 32.
std::uint64_t roundUp(std::uint64_t value, std::uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// Example: ceilDiv(40, 16) = 55 / 16 = 3. b must not be zero.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// After a set add, equal offsets mean the stored entry is the one just built, so it owns the
// freshly copied strings. Different offsets mean an equal entry was already stored and the new
// copies are surplus.
bool holdsStringsOf(const Hyperlink& stored, const Hyperlink& added) {
    return stored.uri.offset == added.uri.offset && stored.explicitId.offset == added.explicitId.offset;
}

// Set sizes that keep n ids available (the items capacity is 0.8125 of the table).
std::uint64_t setSizeFor(std::uint64_t ids) { return ceilDiv(ids * 16, 13); }

}  // namespace

// The kind byte is hashed first so an implicit and an explicit link with the same bytes hash
// apart. The implicit id is spelled out as four little-endian bytes, so the hash does not depend
// on host byte order.
std::uint64_t hyperlinkHash(Hyperlink::Kind kind, std::uint32_t implicitId, std::string_view explicitId,
                            std::string_view uri) {
    const std::byte kindByte{static_cast<std::uint8_t>(kind)};
    if (kind == Hyperlink::Kind::Implicit) {
        const std::byte id[4] = {std::byte(implicitId), std::byte(implicitId >> 8), std::byte(implicitId >> 16),
                                 std::byte(implicitId >> 24)};
        return wyhash({std::span(&kindByte, 1), std::span<const std::byte>(id, 4), bytesOf(uri)});
    }
    return wyhash({std::span(&kindByte, 1), bytesOf(explicitId), bytesOf(uri)});
}

// Strings are read from candidatePage, so a link from another page hashes by the content of its
// strings, not by offsets that only mean something in that page's block. An implicit link's
// explicitId is not read at all.
std::uint64_t HyperlinkSetContext::hash(const Hyperlink& link) const {
    return hyperlinkHash(link.kind, link.implicitId,
                         link.kind == Hyperlink::Kind::Explicit ? candidatePage->stringOf(link.explicitId) : "",
                         candidatePage->stringOf(link.uri));
}

// The candidate's strings come from candidatePage and the stored entry's from this page, so two
// entries match on content even when their strings sit at different offsets in different blocks.
bool HyperlinkSetContext::eql(const Hyperlink& candidate, const Hyperlink& stored) const {
    if (candidate.kind != stored.kind) return false;
    if (candidate.kind == Hyperlink::Kind::Implicit) {
        if (candidate.implicitId != stored.implicitId) return false;
    } else if (candidatePage->stringOf(candidate.explicitId) != page.stringOf(stored.explicitId)) {
        return false;
    }
    return candidatePage->stringOf(candidate.uri) == page.stringOf(stored.uri);
}

// Frees both strings of an entry and resets it. The set uses this when dropping an entry, and the
// insert paths use it to throw away copies that did not end up stored.
void HyperlinkSetContext::deleted(Hyperlink& stored) {
    page.freeString(stored.uri);
    if (stored.kind == Hyperlink::Kind::Explicit) page.freeString(stored.explicitId);
    stored = Hyperlink{};
}

// Expects the block to be zeroed from the styles region on, as OwnedPage and initRecycled arrange.
// Cells are not cleared here, and clearedRows = capacity.rows marks every row as already clean.
Page Page::init(std::byte* memory, std::size_t length, const PageCapacity& capacity) {
    const PageLayout layout = PageLayout::of(capacity);
    Page page;
    page.memory = memory;
    page.memoryLength = length;
    page.rowsOffset = static_cast<std::uint32_t>(layout.rowsOffset);
    page.cellsOffset = static_cast<std::uint32_t>(layout.cellsOffset);
    page.capacity = capacity;
    page.clearedRows = capacity.rows;

    Row* rows = page.rows();
    for (std::uint32_t y = 0; y < capacity.rows; ++y) {
        // Each row's word starts as just its cells offset, with no flags set, and each cell takes
        // 8 bytes. Example: with cellsOffset 4096 and 80 columns, row 2 starts at 4096 + 2 * 80 *
        // 8 = 5376.
        rows[y].word = layout.cellsOffset + std::uint64_t{y} * capacity.cols * 8;
    }
    page.styles = StyleSet(static_cast<std::uint32_t>(layout.stylesOffset), layout.styles);
    page.styles.init(memory);
    page.graphemeAlloc = BitmapAllocator(static_cast<std::uint32_t>(layout.graphemeAllocOffset), layout.graphemeAlloc);
    page.graphemeAlloc.init(memory);
    // A map's layout offset points at its header, while the map object is given the first metadata
    // byte just after it. The grapheme map may fill every slot (load 100), but the hyperlink map
    // stops at 80 percent.
    GraphemeMap::init(memory, static_cast<std::uint32_t>(layout.graphemeMapOffset), layout.graphemeMap);
    page.graphemeMap =
        GraphemeMap(static_cast<std::uint32_t>(layout.graphemeMapOffset + MapLayout::kHeaderBytes), 100);
    page.stringAlloc = BitmapAllocator(static_cast<std::uint32_t>(layout.stringAllocOffset), layout.stringAlloc);
    page.stringAlloc.init(memory);
    page.hyperlinkSet = HyperlinkSet(static_cast<std::uint32_t>(layout.hyperlinkSetOffset), layout.hyperlinkSet);
    page.hyperlinkSet.init(memory);
    HyperlinkMap::init(memory, static_cast<std::uint32_t>(layout.hyperlinkMapOffset), layout.hyperlinkMap);
    page.hyperlinkMap =
        HyperlinkMap(static_cast<std::uint32_t>(layout.hyperlinkMapOffset + MapLayout::kHeaderBytes), 80);
    return page;
}

// Re-initialises a block that held another page, without zeroing its rows and cells.
Page Page::initRecycled(std::byte* memory, std::size_t length, const PageCapacity& capacity) {
    // The row words are all rewritten by init; the sets, maps and allocators start from zero
    // as in a fresh block, so that nothing of the previous page shows in their unused parts.
    const PageLayout layout = PageLayout::of(capacity);
    // Everything from the styles region to the end of the block is zeroed. The rows and cells
    // before it are left as they were.
    std::memset(memory + layout.stylesOffset, 0, length - static_cast<std::size_t>(layout.stylesOffset));
    Page page = init(memory, length, capacity);
    // The cells still hold the previous page's contents, so no row counts as clean, and
    // clearStaleRow must zero each row before its first use.
    page.clearedRows = 0;
    return page;
}

// Expected to be called with y at or above clearedRows. Example: with clearedRows 3 and y 5, rows
// 3, 4 and 5 are zeroed and clearedRows becomes 6.
void Page::clearStaleRow(std::uint16_t y) {
    // Rows are taken in order, and a row's cells block is the one init gave it until the row
    // is used, so every row from clearedRows up to y still holds stale cells.
    for (std::uint16_t stale = clearedRows; stale <= y; ++stale) {
        std::memset(static_cast<void*>(cells(row(stale))), 0, std::size_t{capacity.cols} * sizeof(Cell));
    }
    clearedRows = static_cast<std::uint16_t>(y + 1);
}

// The span points straight into the block. It stays valid only until the slice is freed, or the
// cell's entry is replaced or moved.
std::optional<std::span<const std::uint32_t>> Page::lookupGrapheme(const Cell& cell) const {
    auto slice = graphemeMap.get(memory, offsetOf(cell));
    if (!slice) return std::nullopt;
    return std::span<const std::uint32_t>(reinterpret_cast<const std::uint32_t*>(memory + slice->offset),
                                          static_cast<std::size_t>(slice->length));
}

// The code points are allocated and written before the map entry is taken, so a full map only
// costs returning the fresh allocation. The slice length counts code points, so every free uses
// length * 4 bytes.
std::expected<void, Error> Page::setGraphemes(Row& row, Cell& cell, std::span<const std::uint32_t> codepoints) {
    const std::uint64_t bytes = codepoints.size() * 4;
    auto offset = graphemeAlloc.alloc(memory, bytes);
    if (!offset) return std::unexpected(Error::GraphemeAllocOutOfMemory);
    if (codepoints.size() == 1) {
        // A single code point (most clusters) is stored without a call to the general copy.
        std::memcpy(memory + *offset, codepoints.data(), 4);
    } else {
        std::memcpy(memory + *offset, codepoints.data(), bytes);
    }
    // The key is the cell's byte offset in the block, which is why moving a cell must rekey its
    // entry.
    auto entry = graphemeMap.getOrInsert(memory, offsetOf(cell));
    if (!entry) {
        graphemeAlloc.free(memory, *offset, bytes);
        return std::unexpected(Error::GraphemeMapOutOfMemory);
    }
    if (entry->existed) {
        // Replacing a cell's code points: the old slice goes back first.
        const GraphemeSlice old = graphemeMap.valueAt(memory, entry->slot);
        graphemeAlloc.free(memory, old.offset, old.length * 4);
    }
    // The cell's tag is set only after the map holds the slice, so a cell tagged with a grapheme
    // always has an entry.
    graphemeMap.setValue(memory, entry->slot, GraphemeSlice{codepoints.size(), *offset, 0});
    cell.setContentTag(Cell::ContentTag::CodepointGrapheme);
    row.set(Row::kGrapheme, true);
    return {};
}

// Works whether or not the cell has a map entry. Only a grapheme tag is lowered to a plain code
// point, and the row's grapheme flag is left for the caller to recompute.
void Page::clearGrapheme(Row&, Cell& cell) {
    const std::uint32_t key = offsetOf(cell);
    if (auto slice = graphemeMap.get(memory, key)) {
        graphemeAlloc.free(memory, slice->offset, slice->length * 4);
        graphemeMap.remove(memory, key);
    }
    if (cell.contentTag() == Cell::ContentTag::CodepointGrapheme) cell.setContentTag(Cell::ContentTag::Codepoint);
}

std::optional<std::uint16_t> Page::lookupHyperlink(const Cell& cell) const {
    return hyperlinkMap.get(memory, offsetOf(cell));
}

// Reads from the page the pin's node holds, not from this page. It looks up the cell's hyperlink
// id, then the uri string of that set entry.
std::optional<std::string_view> Page::hyperlinkUri(const Pin& pin) {
    Page& page = pin.node->page();
    const auto id = page.lookupHyperlink(page.cell(pin.y, pin.x));
    if (!id) return std::nullopt;
    return page.stringOf(page.hyperlinkSet.get(page.memory, *id).uri);
}

// Each cell holds one reference to its hyperlink id, which the caller has already acquired. When
// the cell already pointed at the same id, releasing the old reference leaves exactly the
// caller's, so the early return keeps one reference per cell.
std::expected<void, Error> Page::setHyperlink(Row& row, Cell& cell, std::uint16_t id) {
    auto entry = hyperlinkMap.getOrInsert(memory, offsetOf(cell));
    if (!entry) return std::unexpected(Error::HyperlinkMapOutOfMemory);
    if (entry->existed) {
        const std::uint16_t old = hyperlinkMap.valueAt(memory, entry->slot);
        hyperlinkSet.release(memory, old);
        if (old == id) return {};
    }
    hyperlinkMap.setValue(memory, entry->slot, id);
    cell.setHyperlink(true);
    row.set(Row::kHyperlink, true);
    return {};
}

// Drops the cell's reference and its map entry. The row's hyperlink flag is left for the caller,
// as clearCells does.
void Page::clearHyperlink(Row&, Cell& cell) {
    const std::uint32_t key = offsetOf(cell);
    auto id = hyperlinkMap.get(memory, key);
    if (!id) return;
    hyperlinkSet.release(memory, *id);
    hyperlinkMap.remove(memory, key);
    cell.setHyperlink(false);
}

// An empty string takes no allocation and yields a zero-length PageString, which freeString in
// turn skips.
std::optional<PageString> Page::copyString(std::string_view bytes) {
    if (bytes.empty()) return PageString{};
    auto offset = stringAlloc.alloc(memory, bytes.size());
    if (!offset) return std::nullopt;
    std::memcpy(memory + *offset, bytes.data(), bytes.size());
    return PageString{bytes.size(), *offset, 0};
}

void Page::freeString(const PageString& string) {
    if (string.length == 0) return;
    stringAlloc.free(memory, string.offset, string.length);
}

// The strings are copied into this block first, because the set compares and stores entries
// through page-local offsets. Any failure frees what was already copied, so nothing leaks.
std::expected<std::uint16_t, Error> Page::insertHyperlink(const HyperlinkView& link) {
    Hyperlink entry;
    entry.kind = link.kind;
    auto uri = copyString(link.uri);
    if (!uri) return std::unexpected(Error::StringsOutOfMemory);
    entry.uri = *uri;
    if (link.kind == Hyperlink::Kind::Explicit) {
        auto id = copyString(link.explicitId);
        if (!id) {
            freeString(entry.uri);
            return std::unexpected(Error::StringsOutOfMemory);
        }
        entry.explicitId = *id;
    } else {
        entry.implicitId = link.implicitId;
    }
    HyperlinkSetContext context(*this);
    auto added = hyperlinkSet.add(memory, entry, context);
    if (!added) {
        context.deleted(entry);
        // A failed add is mapped to the page's own error codes, with a rehash request kept apart
        // from plain lack of room.
        return std::unexpected(added.error() == Error::NeedsRehash ? Error::SetNeedsRehash : Error::SetOutOfMemory);
    }
    // An equal entry was already stored: it keeps its own strings.
    if (!holdsStringsOf(hyperlinkSet.get(memory, *added), entry)) context.deleted(entry);
    return *added;
}

// Releases everything the cells in [first, end) hold, lowers the row flags that no longer apply,
// and only then zeroes the cells. Zeroing last matters because each release reads the cell's flags
// and its offset.
void Page::clearCells(Row& row, std::uint16_t first, std::uint16_t end, bool wholeRow) {
    if (first >= end) return;
    Cell* rowCells = cells(row);
    if (row.grapheme()) {
        for (std::uint16_t x = first; x < end; ++x) {
            if (rowCells[x].hasGrapheme()) clearGrapheme(row, rowCells[x]);
        }
        bool any = false;
        if (!wholeRow) {
            // When only part of the row is cleared, a flag survives only if some cell outside
            // [first, end), within size.cols, still needs it.
            for (std::uint16_t x = 0; x < size.cols && !any; ++x) any = rowCells[x].hasGrapheme() && (x < first || x >= end);
        }
        if (!any) row.set(Row::kGrapheme, false);
    }
    if (row.hyperlink()) {
        for (std::uint16_t x = first; x < end; ++x) {
            if (rowCells[x].hyperlink()) clearHyperlink(row, rowCells[x]);
        }
        bool any = false;
        if (!wholeRow) {
            for (std::uint16_t x = 0; x < size.cols && !any; ++x) any = rowCells[x].hyperlink() && (x < first || x >= end);
        }
        if (!any) row.set(Row::kHyperlink, false);
    }
    if (row.styled()) {
        // A run of cells of one style gives its references back in one call.
        bool releasedAny = false;
        // Example: with cells 2 to 6 having style ids 5, 5, 5, 0, 7, this makes the calls
        // release(5, 3) and release(7, 1) and skips the id 0 cell.
        for (std::uint16_t x = first; x < end;) {
            const std::uint16_t id = rowCells[x].styleId();
            std::uint16_t runEnd = static_cast<std::uint16_t>(x + 1);
            while (runEnd < end && rowCells[runEnd].styleId() == id) ++runEnd;
            if (id != 0) {
                styles.release(memory, id, static_cast<std::uint32_t>(runEnd - x));
                releasedAny = true;
            }
            x = runEnd;
        }
        // Only a cleared style can have been the row's last: otherwise the flag stays as it was.
        if (wholeRow) {
            row.set(Row::kStyled, false);
        } else if (releasedAny) {
            bool any = false;
            for (std::uint16_t x = 0; x < first && !any; ++x) any = rowCells[x].styleId() != 0;
            for (std::uint16_t x = end; x < size.cols && !any; ++x) any = rowCells[x].styleId() != 0;
            if (!any) row.set(Row::kStyled, false);
        }
    }
    if (wholeRow && row.kittyPlaceholder()) {
        bool any = false;
        for (std::uint16_t x = first; x < end && !any; ++x) any = rowCells[x].holdsKittyPlaceholder();
        if (!any) row.set(Row::kKittyPlaceholder, false);
    }
    std::memset(static_cast<void*>(rowCells + first), 0, static_cast<std::size_t>(end - first) * sizeof(Cell));
}

// Releases the cells within size.cols, then zeroes all capacity.cols cells and drops every row
// flag, keeping only the cells offset.
void Page::resetRow(std::uint16_t y) {
    Row& r = row(y);
    clearCells(r, 0, size.cols, true);
    std::memset(static_cast<void*>(cells(r)), 0, std::size_t{capacity.cols} * sizeof(Cell));
    r.word = r.cells();
}

// Gives this page a hyperlink id equal to the source page's sourceId, acquiring one reference for
// the caller. It is rejected up front when the hyperlink map is at its load limit, before any set
// or string work is done.
std::expected<std::uint16_t, Error> Page::copyHyperlinkFrom(Page& source, std::uint16_t sourceId) {
    if (hyperlinkMap.capacity(memory) == 0 || hyperlinkMap.size(memory) >= hyperlinkMap.loadLimit(memory)) {
        return std::unexpected(Error::HyperlinkMapOutOfMemory);
    }
    const Hyperlink& sourceEntry = source.hyperlinkSet.get(source.memory, sourceId);
    HyperlinkSetContext crossPage(*this, &source);
    // A content-equal entry already in this page is reused with one more reference. Its id may
    // differ from sourceId.
    if (auto existing = hyperlinkSet.lookup(memory, sourceEntry, crossPage)) {
        hyperlinkSet.use(memory, *existing);
        return *existing;
    }
    Hyperlink copy = sourceEntry;
    auto uri = copyString(source.stringOf(sourceEntry.uri));
    if (!uri) return std::unexpected(Error::StringAllocOutOfMemory);
    copy.uri = *uri;
    if (copy.kind == Hyperlink::Kind::Explicit) {
        auto id = copyString(source.stringOf(sourceEntry.explicitId));
        if (!id) {
            freeString(copy.uri);
            return std::unexpected(Error::StringAllocOutOfMemory);
        }
        copy.explicitId = *id;
    }
    HyperlinkSetContext context(*this);
    // The set tries to store the copy under sourceId. An empty optional in the result means it
    // did, and otherwise the optional holds the id actually used.
    auto added = hyperlinkSet.addWithId(memory, copy, sourceId, context);
    if (!added) {
        context.deleted(copy);
        return std::unexpected(added.error() == Error::NeedsRehash ? Error::HyperlinkSetNeedsRehash
                                                                  : Error::HyperlinkSetOutOfMemory);
    }
    const std::uint16_t id = added->value_or(sourceId);
    // The set already held an equal entry: our copies are not needed.
    if (!holdsStringsOf(hyperlinkSet.get(memory, id), copy)) context.deleted(copy);
    return id;
}

// Expects destination to already hold a plain copy of the cell: no style, no hyperlink flag, and
// no grapheme tag. It attaches graphemes, then the hyperlink, then the style. Each failure undoes
// the earlier steps, so the destination is left plain.
std::expected<void, Error> Page::cloneCell(Page& source, Row& destinationRow, Cell& destination,
                                           const Cell& sourceCell, bool samePage) {
    if (sourceCell.hasGrapheme()) {
        auto codepoints = source.lookupGrapheme(sourceCell);
        if (codepoints) {
            // Clusters longer than kMaxGraphemeCodepoints are cut to their first code points.
            const auto kept = codepoints->first(std::min(codepoints->size(), kMaxGraphemeCodepoints));
            if (auto set = setGraphemes(destinationRow, destination, kept); !set) return set;
        }
    }
    if (sourceCell.hyperlink()) {
        if (auto sourceId = source.lookupHyperlink(sourceCell)) {
            std::uint16_t id;
            // Within one page the same id stays valid, so one more reference is enough. Another
            // page needs the entry copied into this block.
            if (samePage) {
                hyperlinkSet.use(memory, *sourceId);
                id = *sourceId;
            } else {
                auto copied = copyHyperlinkFrom(source, *sourceId);
                if (!copied) {
                    if (destination.hasGrapheme()) clearGrapheme(destinationRow, destination);
                    return std::unexpected(copied.error());
                }
                id = *copied;
            }
            if (auto set = setHyperlink(destinationRow, destination, id); !set) {
                hyperlinkSet.release(memory, id);
                if (destination.hasGrapheme()) clearGrapheme(destinationRow, destination);
                return set;
            }
        }
    }
    // Within one page the style id is reused with one more reference. From another page, the style
    // value is added under the source id when possible; an empty result means that id was used.
    if (const std::uint16_t styleId = sourceCell.styleId(); styleId != 0) {
        destinationRow.set(Row::kStyled, true);
        if (samePage) {
            styles.use(memory, styleId);
            destination.setStyleId(styleId);
        } else {
            StyleSetContext context;
            auto added = styles.addWithId(memory, source.styles.get(source.memory, styleId), styleId, context);
            if (!added) {
                if (destination.hyperlink()) clearHyperlink(destinationRow, destination);
                if (destination.hasGrapheme()) clearGrapheme(destinationRow, destination);
                return std::unexpected(added.error() == Error::NeedsRehash ? Error::StyleSetNeedsRehash
                                                                          : Error::StyleSetOutOfMemory);
            }
            destination.setStyleId(added->value_or(styleId));
        }
    }
    return {};
}

// Example: with end 100, this page 80 columns wide and the source 60 columns wide, limit is 60. A
// first of 0 then copies 60 cells, which is not the whole row.
std::expected<void, Error> Page::cloneRowFrom(Page& source, std::uint16_t destinationRow, std::uint16_t sourceRow,
                                              std::uint16_t first, std::uint16_t end) {
    const std::uint16_t limit = std::min({end, size.cols, source.size.cols});
    if (limit <= first) return {};
    const std::uint16_t count = limit - first;
    const bool samePage = &source == this;
    Row& destination = row(destinationRow);
    const Row sourceWord = source.row(sourceRow);
    const bool wholeRow = first == 0 && count == size.cols;

    // The destination's old graphemes, links and style references are released before their cells
    // are overwritten.
    if (destination.managedMemory()) clearCells(destination, first, limit, wholeRow);

    const std::uint64_t cellsOffset = destination.cells();
    if (wholeRow) {
        // A whole-row copy takes all of the source's flags but keeps the destination's own cells
        // offset.
        destination.word = cellsOffset | (sourceWord.word & Row::kFlags);
    } else {
        // A partial copy keeps the destination's wrap and memory flags, takes the semantic prompt
        // and placeholder flags from the source, and is dirty if either row was.
        constexpr std::uint64_t kKept = Row::kWrap | Row::kWrapContinuation | Row::kManagedMemory;
        constexpr std::uint64_t kFromSource = Row::kSemanticPromptMask | Row::kKittyPlaceholder;
        const bool dirtyNow = destination.dirty() || sourceWord.dirty();
        destination.word = cellsOffset | (destination.word & kKept) | (sourceWord.word & kFromSource) |
                           (dirtyNow ? Row::kDirty : 0);
    }
    // Managed-memory flags are set below as the cells are copied.
    if (wholeRow) destination.set(Row::kManagedMemory, false);

    Cell* to = cells(destination) + first;
    const Cell* from = source.cells(sourceWord) + first;
    // Without managed memory a raw copy is complete. memmove allows the source and destination to
    // be the same row.
    if (!sourceWord.managedMemory()) {
        std::memmove(static_cast<void*>(to), from, std::size_t{count} * sizeof(Cell));
    } else {
        for (std::uint16_t i = 0; i < count; ++i) {
            const Cell sourceCell = from[i];
            // The plain copy carries none of the source's references, so cloneCell can attach ones
            // that belong to this page. If cloning fails at cell i, the cells after i are not
            // written.
            Cell plain = sourceCell;
            plain.setStyleId(0);
            plain.setHyperlink(false);
            if (plain.contentTag() == Cell::ContentTag::CodepointGrapheme) plain.setContentTag(Cell::ContentTag::Codepoint);
            to[i] = plain;
            if (sourceCell.holdsKittyPlaceholder()) destination.set(Row::kKittyPlaceholder, true);
            // The source cell is passed in place: its offset is the key of its map entries.
            if (auto cloned = cloneCell(source, destination, to[i], from[i], samePage); !cloned) {
                return cloned;
            }
        }
    }
    // A spacer head only belongs in the last column; in a wider page that is elsewhere.
    if (size.cols > source.size.cols && first + source.size.cols - 1 < size.cols) {
        Cell& edge = cells(destination)[first + source.size.cols - 1];
        if (edge.wide() == Cell::Wide::SpacerHead) edge.setWide(Cell::Wide::Narrow);
    }
    return {};
}

// Releases the cell's grapheme, hyperlink and style reference and clears its style id. Its other
// bits are left as they are.
void Page::releaseCell(Row& row, Cell& cell) {
    if (cell.hasGrapheme()) clearGrapheme(row, cell);
    if (cell.hyperlink()) clearHyperlink(row, cell);
    if (cell.styleId() != 0) {
        styles.release(memory, cell.styleId());
        cell.setStyleId(0);
    }
}

// The one-cell form of the row copy, with the same plain-copy-then-attach steps.
std::expected<void, Error> Page::cloneCellFrom(Page& source, const Cell& sourceCell, Row& destinationRow,
                                               Cell& destination) {
    Cell plain = sourceCell;
    plain.setStyleId(0);
    plain.setHyperlink(false);
    if (plain.contentTag() == Cell::ContentTag::CodepointGrapheme) plain.setContentTag(Cell::ContentTag::Codepoint);
    destination = plain;
    if (sourceCell.holdsKittyPlaceholder()) destinationRow.set(Row::kKittyPlaceholder, true);
    return cloneCell(source, destinationRow, destination, sourceCell, &source == this);
}

// Moves cells within this page. The map entries move with them instead of being copied, so no
// references change hands.
void Page::moveCells(std::uint16_t sourceRow, std::uint16_t sourceCol, std::uint16_t destinationRow,
                     std::uint16_t destinationCol, std::uint16_t count) {
    if (count == 0) return;
    Row& sourceWord = row(sourceRow);
    Row& destination = row(destinationRow);
    const bool wholeRow = count == size.cols;
    Cell* from = cells(sourceWord) + sourceCol;
    Cell* to = cells(destination) + destinationCol;
    // Overlap is possible only within one row, when the two ranges intersect.
    const bool overlap = &sourceWord == &destination && from < to + count && to < from + count;
    if (overlap) {
        // Shifting within one row: only destination cells outside the source range hold
        // memory of their own.
        for (std::uint16_t i = 0; i < count; ++i) {
            // Destination cells inside the source range are source cells still to be moved, so
            // releasing them would drop live data.
            if (to + i < from || to + i >= from + count) {
                releaseCell(destination, to[i]);
                to[i] = Cell{};
            }
        }
    } else if (destination.managedMemory() || destination.kittyPlaceholder()) {
        clearCells(destination, destinationCol, destinationCol + count, wholeRow);
    }
    if (!sourceWord.managedMemory()) {
        std::memmove(static_cast<void*>(to), from, std::size_t{count} * sizeof(Cell));
        for (std::uint16_t i = 0; i < count; ++i) {
            if (to[i].holdsKittyPlaceholder()) destination.set(Row::kKittyPlaceholder, true);
        }
    } else {
        // Moving right within a row copies from the end so no source cell is overwritten first.
        const bool backwards = overlap && to > from;
        for (std::uint16_t n = 0; n < count; ++n) {
            const std::uint16_t i = backwards ? count - 1 - n : n;
            const Cell moved = from[i];
            if (moved.hasGrapheme()) {
                // The entry is keyed by the old cell's offset, so it is rekeyed to the new cell's
                // offset.
                const std::uint32_t oldKey = offsetOf(from[i]);
                if (auto slice = graphemeMap.get(memory, oldKey)) {
                    graphemeMap.remove(memory, oldKey);
                    // Removing one entry made room for this one, so the insert cannot fail.
                    if (auto entry = graphemeMap.getOrInsert(memory, offsetOf(to[i]))) {
                        graphemeMap.setValue(memory, entry->slot, *slice);
                    }
                }
                destination.set(Row::kGrapheme, true);
            }
            if (moved.hyperlink()) {
                const std::uint32_t oldKey = offsetOf(from[i]);
                if (auto id = hyperlinkMap.get(memory, oldKey)) {
                    hyperlinkMap.remove(memory, oldKey);
                    if (auto entry = hyperlinkMap.getOrInsert(memory, offsetOf(to[i]))) {
                        hyperlinkMap.setValue(memory, entry->slot, *id);
                    }
                }
                destination.set(Row::kHyperlink, true);
            }
            // The source is cleared before the destination is written, so when both name the same
            // cell the moved value survives.
            from[i] = Cell{};
            to[i] = moved;
            if (moved.holdsKittyPlaceholder()) destination.set(Row::kKittyPlaceholder, true);
        }
    }
    // Style ids move with the raw cell bits, so only the styled flag needs setting here.
    if (!destination.styled()) {
        for (std::uint16_t i = 0; i < count; ++i) {
            if (to[i].styleId() != 0) {
                destination.set(Row::kStyled, true);
                break;
            }
        }
    }
    // Source cells that the move did not overwrite are now empty.
    for (std::uint16_t i = 0; i < count; ++i) {
        Cell* cell = from + i;
        if (overlap && cell >= to && cell < to + count) continue;
        *cell = Cell{};
    }
    // A whole-row move to another row leaves the source with nothing to release or mark.
    if (wholeRow && !overlap) sourceWord.set(Row::kManagedMemory | Row::kKittyPlaceholder, false);
}

// Sizes a page able to hold rows [first, end) of this page alone. Style ids, grapheme slices and
// distinct links are counted once each, while hyperlink cells are counted individually. The
// 65536-bit set is placed on the heap, which keeps its 8 KiB off the stack.
PageCapacity Page::exactRowCapacity(std::uint16_t first, std::uint16_t end) const {
    PageCapacity result{};
    result.cols = size.cols;
    result.rows = static_cast<std::uint16_t>(end - first);
    auto styleIds = std::make_unique<std::bitset<65536>>();
    std::uint64_t distinctStyles = 0;
    std::uint64_t graphemeBytes = 0;
    std::uint64_t stringBytes = 0;
    std::uint64_t linkCells = 0;
    std::unordered_set<std::uint16_t> linkIds;
    for (std::uint16_t y = first; y < end; ++y) {
        const Row& r = row(y);
        const Cell* rowCells = cells(r);
        for (std::uint16_t x = 0; x < size.cols; ++x) {
            const Cell& cell = rowCells[x];
            if (cell.styleId() != 0 && !styleIds->test(cell.styleId())) {
                styleIds->set(cell.styleId());
                ++distinctStyles;
            }
            if (cell.hasGrapheme()) {
                // Each cluster's bytes are rounded up to 16, and strings below to 32.
                if (auto codepoints = lookupGrapheme(cell)) graphemeBytes += roundUp(codepoints->size() * 4, 16);
            }
            if (cell.hyperlink()) {
                ++linkCells;
                if (auto id = lookupHyperlink(cell); id && linkIds.insert(*id).second) {
                    const Hyperlink& link = hyperlinkSet.get(memory, *id);
                    stringBytes += roundUp(link.uri.length, 32);
                    if (link.kind == Hyperlink::Kind::Explicit) stringBytes += roundUp(link.explicitId.length, 32);
                }
            }
        }
    }
    // Totals too large for the capacity's fields saturate at the field's maximum instead of
    // wrapping.
    auto clamp16 = [](std::uint64_t v) { return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 0xFFFF)); };
    auto clamp32 = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFF'FFFF)); };
    // Example: 13 distinct styles give setSizeFor(14) = ceil(224 / 13) = 18. With no styled cells,
    // the capacity is 0.
    result.styles = distinctStyles == 0 ? 0 : clamp16(setSizeFor(distinctStyles + 1));
    result.grapheme_bytes = clamp32(graphemeBytes);
    result.string_bytes = clamp32(stringBytes);
    if (linkCells > 0) {
        // Example: 2 distinct ids over 40 linked cells give max(setSizeFor(3), ceilDiv(40, 16)) =
        // max(4, 3) = 4, so the field becomes 48 * 4 = 192.
        result.hyperlink_bytes =
            clamp16(48 * std::max(setSizeFor(linkIds.size() + 1), ceilDiv(linkCells, 16)));
    }
    return result;
}

}  // namespace vessa
