// Printing runs of decoded code points: runs of simple cells are written in bulk, everything
// else goes through print one code point at a time, with the same cells as a result.
#include <algorithm>
#include <cstring>

#include "terminal/terminal_state.h"
#include "unicode/unicode_props.h"

namespace vessa {
namespace {

constexpr std::uint32_t kRunFirst = 0x10;
constexpr std::uint32_t kRunLast = 0xFF;
constexpr std::uint32_t kTextPresentationSelector = 0xFE0E;
constexpr std::uint32_t kEmojiPresentationSelector = 0xFE0F;

// U+0010-U+00FF: always one cell wide and never joined to the cell before, so no table lookup.
inline bool isLatin1(std::uint32_t codepoint) { return codepoint - kRunFirst <= kRunLast - kRunFirst; }

std::uint64_t checkedBits() {
    Cell mask;
    mask.setWide(Cell::Wide::SpacerHead);
    mask.setHyperlink(true);
    mask.setProtected(true);
    mask.setSemanticContent(static_cast<Cell::SemanticContent>(3));
    return mask.word;
}

std::uint64_t styleBits() {
    Cell mask;
    mask.setStyleId(0xFFFF);
    return mask.word;
}

// The bits of a target cell that must match the plain template; the code point, the style id
// and a background-colour content tag may differ.
const std::uint64_t kCheckedBits = checkedBits();
const std::uint64_t kStyleBits = styleBits();
const std::uint64_t kWideBits = std::uint64_t{static_cast<std::uint8_t>(Cell::Wide::Wide)} << 42;
const std::uint64_t kSpacerTailBits = std::uint64_t{static_cast<std::uint8_t>(Cell::Wide::SpacerTail)} << 42;
static_assert(static_cast<int>(Cell::ContentTag::CodepointGrapheme) == 1);

// A cell written by a bulk writer, without its code point: the cursor's style, protection and
// semantic content, narrow, content tag 0, no hyperlink.
Cell plainTemplate(const ScreenCursor& cursor) {
    Cell cell;
    cell.setStyleId(cursor.styleId);
    cell.setProtected(cursor.protectedMode);
    cell.setSemanticContent(cursor.semanticContent);
    return cell;
}

// Non-zero when a bulk writer may not overwrite the cell: a checked field differs from the
// template, or the content tag is 1 (grapheme data: bit 0 set, bit 1 clear).
inline std::uint64_t notWritable(std::uint64_t word, std::uint64_t expected) {
    return ((word ^ expected) & kCheckedBits) | (word & ~(word >> 1) & 1);
}

struct WritableCells {
    std::size_t count = 0;
    bool otherStyle = false;  // some of them have a style other than the cursor's
};

// Four code points side by side (see CellPair).
using CodepointLanes = std::uint32_t __attribute__((vector_size(16)));

// Two cells side by side: the widest vector every x86-64 has, so the checks below run as vector
// operations without a dispatch.
using CellPair = std::uint64_t __attribute__((vector_size(16)));
constexpr std::size_t kGroupCells = 8;

// A group of eight cells compared with the template: the ORs of what differs from it, of the
// grapheme test (bit 0 set, bit 1 clear) and of the words themselves.
struct CellGroup {
    std::uint64_t differ = 0;
    std::uint64_t grapheme = 0;
    std::uint64_t all = 0;

    // Both parts of notWritable are ORs of per-cell bits under a fixed mask, so the group's cells
    // are ORed together first and masked once.
    bool writable(std::uint64_t checked) const { return ((differ & checked) | (grapheme & 1)) == 0; }
};

inline CellGroup cellGroup(const Cell* cells, const CellPair& template2) {
    CellPair differ{};
    CellPair grapheme{};
    CellPair all{};
    for (std::size_t k = 0; k < kGroupCells; k += 2) {
        CellPair words;
        std::memcpy(&words, cells + k, sizeof words);
        differ |= words ^ template2;
        grapheme |= words & ~(words >> 1);
        all |= words;
    }
    return {differ[0] | differ[1], grapheme[0] | grapheme[1], all[0] | all[1]};
}

// Walks whole groups from the start while they are writable and accept(group, first cell) takes
// them; returns how many cells were walked.
template <typename Accept>
std::size_t acceptedGroups(const Cell* cells, std::size_t count, std::uint64_t expected, Accept accept) {
    const std::uint64_t checked = kCheckedBits;
    const CellPair template2 = {expected, expected};
    std::size_t i = 0;
    for (; i + kGroupCells <= count; i += kGroupCells) {
        const CellGroup group = cellGroup(cells + i, template2);
        if (!group.writable(checked) || !accept(group, i)) break;
    }
    return i;
}

// How many of the cells from the start can be overwritten without per-cell work; compared with
// the template eight at a time.
[[gnu::always_inline]] inline WritableCells writablePrefix(const Cell* cells, std::size_t count, std::uint64_t expected) {
    std::uint64_t styles = 0;
    std::size_t i = acceptedGroups(cells, count, expected, [&styles](const CellGroup& group, std::size_t) {
        styles |= group.differ;
        return true;
    });
    for (; i < count && notWritable(cells[i].word, expected) == 0; ++i) styles |= cells[i].word ^ expected;
    return {i, (styles & kStyleBits) != 0};
}

// Writes count narrow cells: the template with each code point in its place.
inline void writeNarrowCells(Cell* cells, const std::uint32_t* cp, std::size_t count, std::uint64_t plain) {
    const CellPair template2 = {plain, plain};
    const CodepointLanes zero{};
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        CodepointLanes four;
        std::memcpy(&four, cp + k, sizeof four);
        four &= 0x1F'FFFFu;
        const auto low = reinterpret_cast<CellPair>(__builtin_shufflevector(four, zero, 0, 4, 1, 5));
        const auto high = reinterpret_cast<CellPair>(__builtin_shufflevector(four, zero, 2, 6, 3, 7));
        const CellPair first = template2 | (low << 2);
        const CellPair second = template2 | (high << 2);
        std::memcpy(static_cast<void*>(cells + k), &first, sizeof first);
        std::memcpy(static_cast<void*>(cells + k + 2), &second, sizeof second);
    }
    for (; k < count; ++k) cells[k].word = plain | (std::uint64_t{cp[k] & 0x1F'FFFF} << 2);
}

// Checks and writes narrow cells eight at a time while whole groups are writable and hold only
// the cursor's style or no style (blank cells); returns how many were written. The cursor's
// style gains a reference for each cell that had none. What is left goes through
// writablePrefix, takeStyles and writeNarrowCells.
std::size_t writePlainGroups(Page& page, Cell* cells, const std::uint32_t* cp, std::size_t count,
                             std::uint64_t plain, std::uint16_t styleId) {
    const std::uint64_t styleBits = kStyleBits;
    std::size_t gained = 0;
    const std::size_t written = acceptedGroups(cells, count, plain, [&](const CellGroup& group, std::size_t first) {
        if ((group.differ & styleBits) != 0) {
            if ((group.all & styleBits) != 0) return false;
            gained += kGroupCells;
        }
        writeNarrowCells(cells + first, cp + first, kGroupCells, plain);
        return true;
    });
    if (gained != 0 && styleId != 0) page.styles.use(page.memory, styleId, static_cast<std::uint32_t>(gained));
    return written;
}

// The cells are about to take the cursor's style: each run of another equal style gives its
// references back at once, and the cursor's style gains them all. Cells without a style (blank
// ones, the usual case) have nothing to give back, which one vector pass shows.
void takeStyles(Page& page, const Cell* cells, std::size_t count, std::uint16_t styleId) {
    CellPair any{};
    std::size_t pair = 0;
    for (; pair + 2 <= count; pair += 2) {
        CellPair words;
        std::memcpy(&words, cells + pair, sizeof words);
        any |= words;
    }
    std::uint64_t styled = any[0] | any[1];
    if (pair < count) styled |= cells[pair].word;
    if ((styled & kStyleBits) == 0) {
        if (styleId != 0) page.styles.use(page.memory, styleId, static_cast<std::uint32_t>(count));
        return;
    }
    std::size_t gained = 0;
    for (std::size_t i = 0; i < count;) {
        const std::uint16_t old = cells[i].styleId();
        std::size_t end = i + 1;
        while (end < count && cells[end].styleId() == old) ++end;
        if (old != styleId) {
            if (old != 0) page.styles.release(page.memory, old, static_cast<std::uint32_t>(end - i));
            gained += end - i;
        }
        i = end;
    }
    if (gained != 0 && styleId != 0) page.styles.use(page.memory, styleId, static_cast<std::uint32_t>(gained));
}

inline bool breaksFrom(std::uint32_t previous, std::uint32_t next) {
    unicode::BreakState state = 0;
    return unicode::graphemeBreak(previous, next, state);
}

// The longest prefix a narrow run takes: U+0010-U+00FF, and with beyondLatin1 also narrow code
// points above U+00FF that (with grapheme clustering) start a cluster of their own.
std::size_t narrowRunLength(std::span<const std::uint32_t> codepoints, bool grapheme, bool beyondLatin1) {
    const std::size_t count = codepoints.size();
    const std::uint32_t* cp = codepoints.data();
    std::size_t i = 0;
    for (;;) {
        for (; i + 8 <= count; i += 8) {
            CodepointLanes low;
            CodepointLanes high;
            std::memcpy(&low, cp + i, sizeof low);
            std::memcpy(&high, cp + i + 4, sizeof high);
            // Non-zero unless every code point is in U+0010-U+00FF: below U+0010 the subtraction
            // wraps, above U+00FF the code point itself has bits over 0xFF.
            const CodepointLanes outside = (low | (low - kRunFirst) | high | (high - kRunFirst)) >> 8;
            const auto halves = reinterpret_cast<CellPair>(outside);
            if ((halves[0] | halves[1]) != 0) break;
        }
        while (i < count && isLatin1(cp[i])) ++i;
        if (!beyondLatin1 || i == count) return i;
        const std::uint32_t next = cp[i];
        if (next <= kRunLast || next == Cell::kKittyPlaceholder) return i;
        if (unicode::props(next).width() != 1) return i;
        if (grapheme && i > 0 && !breaksFrom(cp[i - 1], next)) return i;
        ++i;
    }
}

// How many code points from the start form a run of wide characters, each its own cluster.
std::size_t wideRunLength(std::span<const std::uint32_t> codepoints, bool grapheme) {
    std::size_t i = 1;
    while (i < codepoints.size()) {
        const std::uint32_t next = codepoints[i];
        if (next <= kRunLast || next == Cell::kKittyPlaceholder) break;
        if (unicode::props(next).width() != 2) break;
        if (grapheme && !breaksFrom(codepoints[i - 1], next)) break;
        ++i;
    }
    return i;
}

// What Screen::cursorHorizontalAbsolute does, for a column of the cursor's row whose cells the
// caller holds already.
inline void placeCursorInRow(ScreenCursor& cursor, Cell* rowCells, std::uint16_t x) {
    cursor.pagePin->x = x;
    cursor.x = x;
    cursor.pageCell = rowCells + x;
}

void markWritten(Row& row, std::uint16_t styleId) {
    row.set(Row::kDirty, true);
    if (styleId != 0) row.set(Row::kStyled, true);
}

}  // namespace

// Nothing per cell needs to happen: no status line, no insert, no translation or single shift,
// no hyperlink, and wrapping is on.
bool TerminalState::fastPrintApplies() {
    const Screen& s = screen();
    return statusDisplay == 0 && modes.get(mode::wraparound) && !modes.get(mode::insert) && !s.charsets.singleShift &&
           !isTranslated(s.charsets.charsets[static_cast<std::uint8_t>(s.charsets.gl)]) && !s.cursor.hyperlink;
}

// With grapheme clustering: whether print could add the code point to the cluster left of the
// cursor (always assumed when a wrap is pending, or when that cluster already has several code
// points).
bool TerminalState::joinsCellBeforeCursor(std::uint32_t codepoint) {
    Screen& s = screen();
    const ScreenCursor& c = s.cursor;
    if (c.pendingWrap) return true;
    if (c.x == 0) return false;
    const Cell* cells = s.cursorPage().cells(*c.pageRow);
    std::uint16_t at = static_cast<std::uint16_t>(c.x - 1);
    if (cells[at].wide() == Cell::Wide::SpacerTail) {
        if (at == 0) return false;
        --at;
    }
    const Cell& cell = cells[at];
    if (!cell.hasText()) return false;
    return cell.hasGrapheme() || !breaksFrom(cell.codepoint(), codepoint);
}

std::expected<void, Error> TerminalState::printSlice(std::span<const std::uint32_t> codepoints) {
    if (!fastPrintApplies()) {
        for (const std::uint32_t codepoint : codepoints)
            if (auto printed = print(codepoint); !printed) return printed;
        return {};
    }
    const bool grapheme = modes.get(mode::graphemeCluster);
    // Past a left margin the cell before the cursor after a wrap is outside the margins, and
    // print may join to it: only runs that never join are written in bulk then.
    const bool latin1Only = grapheme && scrollRegion.left != 0;
    std::size_t i = 0;
    while (i < codepoints.size()) {
        const std::uint32_t codepoint = codepoints[i];
        const auto rest = codepoints.subspan(i);
        std::size_t printed = 0;
        if (isLatin1(codepoint)) {
            auto run = printRun(rest, grapheme, !latin1Only);
            if (!run) return std::unexpected(run.error());
            printed = *run;
        } else if (!latin1Only && codepoint > kRunLast && codepoint != Cell::kKittyPlaceholder &&
                   !(grapheme && joinsCellBeforeCursor(codepoint))) {
            if (!grapheme) printed = printMixedInRow(rest);
            if (printed == 0) {
                const unsigned width = unicode::props(codepoint).width();
                std::expected<std::size_t, Error> run = 0;
                if (width == 1) {
                    run = printRun(rest, grapheme, true);
                } else if (width == 2) {
                    run = printWideRun(rest.first(wideRunLength(rest, grapheme)));
                } else if (width == 0 && !grapheme) {
                    // What print does with it, without its checks again.
                    zeroWidthPath(codepoint);
                    run = 1;
                }
                if (!run) return std::unexpected(run.error());
                printed = *run;
            }
        }
        if (printed == 0) {
            if (auto single = print(codepoint); !single) return single;
            printed = 1;
        }
        i += printed;
    }
    return {};
}

std::expected<std::size_t, Error> TerminalState::printRun(std::span<const std::uint32_t> codepoints, bool grapheme,
                                                          bool scanBeyondLatin1) {
    const std::size_t length = narrowRunLength(codepoints, grapheme, scanBeyondLatin1);
    std::size_t done = 0;
    while (done < length) {
        Screen& s = screen();
        ScreenCursor& c = s.cursor;
        if (c.pendingWrap) {
            if (auto wrapped = printWrap(); !wrapped) return std::unexpected(wrapped.error());
        }
        const std::uint16_t limit = rightLimit();
        const std::size_t room = std::min<std::size_t>(limit - c.x, length - done);
        Page& page = s.cursorPage();
        Row& row = *c.pageRow;
        Cell* cells = page.cells(row) + c.x;
        const Cell plain = plainTemplate(c);
        const std::uint32_t* cp = codepoints.data() + done;
        const std::size_t direct =
            room >= kGroupCells ? writePlainGroups(page, cells, cp, room, plain.word, c.styleId) : 0;
        const WritableCells writable = writablePrefix(cells + direct, room - direct, plain.word);
        const std::size_t count = direct + writable.count;
        if (count == 0) break;
        if (writable.otherStyle) takeStyles(page, cells + direct, writable.count, c.styleId);
        writeNarrowCells(cells + direct, cp + direct, writable.count, plain.word);
        markWritten(row, c.styleId);
        previousChar = cp[count - 1];
        done += count;
        const std::size_t end = c.x + count;
        Cell* rowCells = cells - c.x;
        if (end == limit) {
            placeCursorInRow(c, rowCells, static_cast<std::uint16_t>(limit - 1));
            c.pendingWrap = true;
        } else {
            placeCursorInRow(c, rowCells, static_cast<std::uint16_t>(end));
        }
        if (count < room) break;
    }
    return done;
}

// Non-Latin text mixes short words, wide characters and combining marks: one set-up for the
// row's stretch of them costs less than one per run. A cell is taken only when nothing per cell
// has to be released (its style is the cursor's or none); anything else stops the walk and goes
// to the general paths. Long Latin-1 runs are left to printRun, which writes them in groups.
std::size_t TerminalState::printMixedInRow(std::span<const std::uint32_t> codepoints) {
    constexpr std::size_t kLatin1Handoff = 16;
    Screen& s = screen();
    ScreenCursor& c = s.cursor;
    if (c.pendingWrap) return 0;
    const std::uint16_t limit = rightLimit();
    const bool wideFits = int{limit} - int{scrollRegion.left} >= 2;
    const std::uint64_t plain = plainTemplate(c).word;
    const std::uint64_t plainStyle = plain & kStyleBits;
    // 1: taken, and the cell had no style the cursor's style now counts; 2: taken as it is.
    const auto taking = [plain, plainStyle](std::uint64_t word) -> unsigned {
        if (notWritable(word, plain) != 0) return 0;
        const std::uint64_t style = word & kStyleBits;
        if (style == plainStyle) return 2;
        return style == 0 ? 1 : 0;
    };
    Page* page = &s.cursorPage();
    Cell* rowCells = page->cells(*c.pageRow);
    std::uint16_t x = c.x;
    std::uint16_t settledX = x;  // the cells before it are accounted (styles, row flags)
    std::uint32_t gained = 0;
    std::uint32_t last = 0;
    Cell* lastCell = nullptr;  // the cell written last, while the page stays
    const auto settle = [&] {
        if (x == settledX) return;
        if (gained != 0 && c.styleId != 0) page->styles.use(page->memory, c.styleId, gained);
        markWritten(*c.pageRow, c.styleId);
        previousChar = last;
        gained = 0;
        settledX = x;
    };
    std::size_t latin1 = 0;
    std::size_t i = 0;
    bool wrapped = false;
    for (; i < codepoints.size(); ++i) {
        const std::uint32_t codepoint = codepoints[i];
        unsigned width = 1;
        if (isLatin1(codepoint)) {
            if (++latin1 > kLatin1Handoff) break;
        } else {
            latin1 = 0;
            if (codepoint <= kRunLast || codepoint == Cell::kKittyPlaceholder) break;
            width = unicode::props(codepoint).width();
        }
        const std::uint64_t cp = std::uint64_t{codepoint & 0x1F'FFFF} << 2;
        if (width == 1) {
            const unsigned taken = taking(rowCells[x].word);
            if (taken == 0) break;
            gained += taken & 1;
            rowCells[x].word = plain | cp;
            lastCell = rowCells + x;
            ++x;
        } else if (width == 2) {
            if (!wideFits || x + 2 > limit) break;
            const unsigned first = taking(rowCells[x].word);
            const unsigned second = taking(rowCells[x + 1].word);
            if (first == 0 || second == 0) break;
            gained += (first & 1) + (second & 1);
            rowCells[x].word = plain | kWideBits | cp;
            rowCells[x + 1].word = plain | kSpacerTailBits;
            lastCell = rowCells + x;
            x = static_cast<std::uint16_t>(x + 2);
        } else if (width == 0) {
            // Joins the cell written last, which has text; presentation selectors have a check
            // of their own in zeroWidthPath. A failed page append changes nothing.
            if (lastCell != nullptr && codepoint != kTextPresentationSelector &&
                codepoint != kEmojiPresentationSelector && page->appendGrapheme(*c.pageRow, *lastCell, codepoint))
                continue;
            // What zeroWidthPath does, with the cursor and the counts brought up to date first
            // since the page may grow under it.
            settle();
            placeCursorInRow(c, rowCells, x);
            zeroWidthPath(codepoint);
            page = &s.cursorPage();
            rowCells = page->cells(*c.pageRow);
            lastCell = nullptr;
            continue;
        } else {
            break;
        }
        last = codepoint;
        if (x == limit) {
            ++i;
            wrapped = true;
            break;
        }
    }
    settle();
    if (wrapped) {
        placeCursorInRow(c, rowCells, static_cast<std::uint16_t>(limit - 1));
        c.pendingWrap = true;
    } else {
        placeCursorInRow(c, rowCells, x);
    }
    return i;
}

// Writes wide characters as (wide cell, spacer tail) pairs, leaving a spacer head where a row
// has one column left.
std::expected<std::size_t, Error> TerminalState::printWideRun(std::span<const std::uint32_t> codepoints) {
    std::size_t done = 0;
    while (done < codepoints.size()) {
        Screen& s = screen();
        ScreenCursor& c = s.cursor;
        if (c.pendingWrap) {
            if (auto wrapped = printWrap(); !wrapped) return std::unexpected(wrapped.error());
        }
        const std::uint16_t limit = rightLimit();
        if (int{limit} - int{scrollRegion.left} < 2) break;
        if (c.x == limit - 1) {
            if (notWritable(c.pageCell->word, plainTemplate(c).word) != 0) break;
            c.pageRow->set(Row::kDirty, true);
            if (limit == cols) {
                c.pageRow->set(Row::kWrap, true);
                writeEmptyCell(Cell::Wide::SpacerHead);
            } else {
                writeEmptyCell(Cell::Wide::Narrow);
            }
            if (auto wrapped = printWrap(); !wrapped) return std::unexpected(wrapped.error());
            continue;
        }
        const std::size_t room = std::min<std::size_t>((limit - c.x) / 2, codepoints.size() - done);
        Page& page = s.cursorPage();
        Row& row = *c.pageRow;
        Cell* cells = page.cells(row) + c.x;
        const Cell plain = plainTemplate(c);
        const WritableCells writable = writablePrefix(cells, room * 2, plain.word);
        const std::size_t pairs = writable.count / 2;
        if (pairs == 0) break;
        if (writable.otherStyle) takeStyles(page, cells, pairs * 2, c.styleId);
        const std::uint32_t* cp = codepoints.data() + done;
        for (std::size_t k = 0; k < pairs; ++k) {
            cells[2 * k].word = plain.word | kWideBits | (std::uint64_t{cp[k] & 0x1F'FFFF} << 2);
            cells[2 * k + 1].word = plain.word | kSpacerTailBits;
        }
        markWritten(row, c.styleId);
        previousChar = cp[pairs - 1];
        done += pairs;
        const std::size_t end = c.x + pairs * 2;
        Cell* rowCells = cells - c.x;
        if (end == limit) {
            placeCursorInRow(c, rowCells, static_cast<std::uint16_t>(limit - 1));
            c.pendingWrap = true;
        } else {
            placeCursorInRow(c, rowCells, static_cast<std::uint16_t>(end));
        }
        if (pairs < room) break;
    }
    return done;
}

}  // namespace vessa
