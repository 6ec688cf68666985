#include "screen/page_invariants.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

namespace vessa {
namespace {

// References counted per id: a flat table for the ids a set can hand out, a map for ids
// beyond it (which only a broken page holds).
class ReferenceCounts {
  public:
    explicit ReferenceCounts(std::uint32_t capacity) : counts_(capacity) {}
    void add(std::uint16_t id) {
        if (id < counts_.size()) {
            ++counts_[id];
        } else {
            ++beyond_[id];
        }
    }
    std::uint64_t of(std::uint32_t id) const {
        if (id < counts_.size()) return counts_[id];
        const auto found = beyond_.find(id);
        return found == beyond_.end() ? 0 : found->second;
    }
    // The ids from `first` up that are referenced, in order.
    std::vector<std::uint32_t> heldFrom(std::uint32_t first) const {
        std::vector<std::uint32_t> ids;
        for (std::uint32_t id = first; id < counts_.size(); ++id) {
            if (counts_[id] != 0) ids.push_back(id);
        }
        for (const auto& [id, count] : beyond_) {
            if (id >= first) ids.push_back(id);
        }
        return ids;
    }

  private:
    std::vector<std::uint64_t> counts_;
    std::map<std::uint32_t, std::uint64_t> beyond_;
};

// Whether a cell of [first, end) claims a grapheme, a hyperlink or a style. Bit operations
// without a branch or comparison per cell: the sound case reads every cell anyway, the loop
// vectorises. In a fuzzing build the loop goes without coverage and alignment probes, which
// would keep it from vectorising (memory accesses are still checked).
#if defined(__clang__)
__attribute__((no_sanitize("coverage", "undefined")))
#endif
bool holdsManagedMemory(const Cell* first, const Cell* end) {
    Cell claims;
    claims.setStyleId(0xFFFF);
    claims.setHyperlink(true);
    std::uint64_t found = 0;
    for (const Cell* cell = first; cell < end; ++cell) {
        const std::uint64_t word = cell->word;
        // The content tag is the low two bits; a grapheme is tag 1 (low bit set, high bit clear).
        found |= (word & claims.word) | (word & ~(word >> 1) & 1);
    }
    return found != 0;
}

}  // namespace

// The check is not what a fuzzer drives: coverage probes in it would feed the fuzzer nothing
// and cost more than the code under test, as it runs after every step.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
std::vector<std::string> pageInvariantViolations(const Page& page, const ExternalReferences& external, PageScan scan) {
    std::vector<std::string> problems;
    auto problem = [&](std::string text) {
        if (problems.size() < 20) problems.push_back(std::move(text));
    };
    const std::byte* base = page.memory;

    if (page.size.cols > page.capacity.cols || page.size.rows > page.capacity.rows) {
        problem(fmt::format("size {}x{} exceeds capacity {}x{}", page.size.cols, page.size.rows, page.capacity.cols,
                            page.capacity.rows));
        return problems;
    }

    if (page.clearedRows < page.size.rows) {
        problem(fmt::format("used rows {} beyond the cleared rows {}", page.size.rows, page.clearedRows));
    }

    // Row words must be a permutation of the cell blocks laid out at initialisation.
    const std::uint64_t rowBytes = std::uint64_t{page.capacity.cols} * 8;
    std::vector<bool> blockTaken(page.capacity.rows);
    for (std::uint32_t y = 0; y < page.capacity.rows; ++y) {
        const std::uint32_t offset = page.row(y).cells();
        const std::uint64_t relative = offset - std::uint64_t{page.cellsOffset};
        if (offset < page.cellsOffset || rowBytes == 0 || relative % rowBytes != 0 ||
            relative / rowBytes >= page.capacity.rows) {
            problem(fmt::format("row {} has a stray cells offset {}", y, offset));
        } else if (blockTaken[relative / rowBytes]) {
            problem(fmt::format("row {} shares its cells offset", y));
        } else {
            blockTaken[relative / rowBytes] = true;
        }
        if ((page.row(y).word >> 41) != 0) problem(fmt::format("row {} has reserved bits set", y));
    }
    if (!problems.empty()) return problems;

    ReferenceCounts styleRefs(page.styles.itemsCapacity());
    ReferenceCounts linkRefs(page.hyperlinkSet.itemsCapacity());
    std::uint64_t graphemeCells = 0;
    std::uint64_t linkCells = 0;
    std::uint64_t graphemeChunks = 0;

    const std::uint32_t scannedRows = scan == PageScan::UsedRows ? page.size.rows : page.capacity.rows;
    for (std::uint32_t y = 0; y < scannedRows; ++y) {
        const Row& row = page.row(y);
        const Cell* cells = page.cells(row);
        const bool used = y < page.size.rows;
        // Stale rows of a recycled block are cleared when the page grows into them.
        if (!used && y >= page.clearedRows) continue;
        // Most of a page is unused: cells past the used columns and rows past the used ones.
        // One pass over their words finds whether any holds managed memory; only then are
        // they looked at one by one below.
        const std::uint32_t usedCols = used ? std::min<std::uint32_t>(page.size.cols, page.capacity.cols) : 0;
        const std::uint32_t end =
            holdsManagedMemory(cells + usedCols, cells + page.capacity.cols) ? page.capacity.cols : usedCols;
        for (std::uint32_t x = 0; x < end; ++x) {
            const Cell& cell = cells[x];
            const bool inUse = used && x < page.size.cols;
            if (!inUse) {
                // Outside the used area cells hold no managed memory.
                if (cell.hasGrapheme() || cell.hyperlink() || cell.styleId() != 0) {
                    problem(fmt::format("unused cell {},{} holds managed memory", y, x));
                }
                continue;
            }
            if ((cell.word >> 48) != 0) problem(fmt::format("cell {},{} has reserved bits set", y, x));
            // Cells that claim an entry must have one; entries without such a cell show up
            // in the map sizes compared below.
            if (cell.hasGrapheme()) {
                ++graphemeCells;
                if (!row.grapheme()) problem(fmt::format("row {} misses its grapheme flag", y));
                const auto graphemeEntry = page.graphemeMap.get(base, page.offsetOf(cell));
                if (!graphemeEntry) {
                    problem(fmt::format("cell {},{} grapheme tag without a map entry", y, x));
                } else {
                    graphemeChunks += page.graphemeAlloc.chunksFor(graphemeEntry->length * 4);
                }
            }
            if (cell.hyperlink()) {
                ++linkCells;
                if (!row.hyperlink()) problem(fmt::format("row {} misses its hyperlink flag", y));
                const auto linkEntry = page.hyperlinkMap.get(base, page.offsetOf(cell));
                if (!linkEntry) {
                    problem(fmt::format("cell {},{} hyperlink bit without a map entry", y, x));
                } else {
                    linkRefs.add(*linkEntry);
                }
            }
            if (cell.styleId() != 0) {
                styleRefs.add(cell.styleId());
                if (!row.styled()) problem(fmt::format("row {} misses its styled flag", y));
            }
            switch (cell.wide()) {
            case Cell::Wide::Wide:
                if (x + 1 >= page.size.cols || cells[x + 1].wide() != Cell::Wide::SpacerTail) {
                    problem(fmt::format("wide cell {},{} lacks its spacer tail", y, x));
                }
                break;
            case Cell::Wide::SpacerTail:
                if (x == 0 || cells[x - 1].wide() != Cell::Wide::Wide) {
                    problem(fmt::format("spacer tail {},{} follows no wide cell", y, x));
                }
                break;
            case Cell::Wide::SpacerHead:
                if (x + 1 != page.size.cols || !row.wrap()) {
                    problem(fmt::format("spacer head {},{} is not at the end of a wrapped row", y, x));
                }
                break;
            case Cell::Wide::Narrow:
                break;
            }
        }
    }

    for (std::uint16_t id : external.styles) styleRefs.add(id);
    for (std::uint16_t id : external.hyperlinks) linkRefs.add(id);

    // Style references.
    std::uint32_t livingStyles = 0;
    for (std::uint32_t id = 1; id < page.styles.itemsCapacity(); ++id) {
        const std::uint64_t expected = styleRefs.of(id);
        const std::uint64_t actual = page.styles.refCount(base, static_cast<std::uint16_t>(id));
        if (actual != 0) ++livingStyles;
        if (actual != expected) {
            problem(fmt::format("style {} has {} references, cells hold {}", id, actual, expected));
        }
    }
    for (std::uint32_t id : styleRefs.heldFrom(page.styles.nextId())) {
        problem(fmt::format("cells use style {} that was never handed out", id));
    }
    if (livingStyles != page.styles.living()) {
        problem(fmt::format("style set counts {} living, items say {}", page.styles.living(), livingStyles));
    }

    // Hyperlink references and strings.
    std::uint32_t livingLinks = 0;
    std::uint64_t stringChunks = 0;
    const auto* linkItems = page.hyperlinkSet.itemsIn(base);
    for (std::uint32_t id = 1; id < page.hyperlinkSet.itemsCapacity(); ++id) {
        const std::uint64_t expected = linkRefs.of(id);
        const std::uint64_t actual = linkItems[id].count;
        if (actual != 0) ++livingLinks;
        if (actual != expected) {
            problem(fmt::format("hyperlink {} has {} references, cells hold {}", id, actual, expected));
        }
        // Items still in the table own their strings, dead or alive.
        if (linkItems[id].bucket < page.hyperlinkSet.tableSize()) {
            stringChunks += page.stringAlloc.chunksFor(linkItems[id].value.uri.length);
            if (linkItems[id].value.kind == Hyperlink::Kind::Explicit) {
                stringChunks += page.stringAlloc.chunksFor(linkItems[id].value.explicitId.length);
            }
        }
    }
    if (livingLinks != page.hyperlinkSet.living()) {
        problem(fmt::format("hyperlink set counts {} living, items say {}", page.hyperlinkSet.living(), livingLinks));
    }

    // Map sizes against the cells that own entries.
    if (page.graphemeMap.size(base) != graphemeCells) {
        problem(fmt::format("grapheme map holds {} entries for {} cells", page.graphemeMap.size(base), graphemeCells));
    }
    if (page.hyperlinkMap.size(base) != linkCells) {
        problem(fmt::format("hyperlink map holds {} entries for {} cells", page.hyperlinkMap.size(base), linkCells));
    }

    // Managed memory accounting: every allocated chunk belongs to someone.
    const std::uint64_t graphemeTotal = std::uint64_t{page.graphemeAlloc.words()} * 64;
    if (graphemeTotal - page.graphemeAlloc.freeChunks(base) != graphemeChunks) {
        problem(fmt::format("grapheme allocator has {} chunks in use, entries need {}",
                            graphemeTotal - page.graphemeAlloc.freeChunks(base), graphemeChunks));
    }
    const std::uint64_t stringTotal = std::uint64_t{page.stringAlloc.words()} * 64;
    if (stringTotal - page.stringAlloc.freeChunks(base) != stringChunks) {
        problem(fmt::format("string allocator has {} chunks in use, hyperlinks need {}",
                            stringTotal - page.stringAlloc.freeChunks(base), stringChunks));
    }
    return problems;
}

}  // namespace vessa
