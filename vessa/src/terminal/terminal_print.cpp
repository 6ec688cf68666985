// Printing: widths, grapheme clusters, wide characters, character sets, insert mode and the
// deferred wrap, plus index, which wrapping and line feeds share.
#include <algorithm>
#include <array>

#include "os/log.h"
#include "terminal/terminal_state.h"
#include "unicode/unicode_props.h"
#include "unicode/utf8.h"

namespace vessa {
namespace {

constexpr LogScope kTerminalPrintLog{"terminal"};
constexpr std::uint32_t kTextPresentation = 0xFE0E;
constexpr std::uint32_t kEmojiPresentation = 0xFE0F;

// Scans every column, so the row flag is cleared only once no cell on the row keeps grapheme data.
bool rowHasGrapheme(const Page& page, const Row& row) {
    const Cell* cells = page.cells(row);
    for (std::uint16_t x = 0; x < page.size.cols; ++x)
        if (cells[x].hasGrapheme()) return true;
    return false;
}

// The same scan, for hyperlinks.
bool rowHasHyperlink(const Page& page, const Row& row) {
    const Cell* cells = page.cells(row);
    for (std::uint16_t x = 0; x < page.size.cols; ++x)
        if (cells[x].hyperlink()) return true;
    return false;
}

}  // namespace

// Returns the exclusive right bound for the cursor: one past the right margin while the cursor is
// at or left of it, and the full width once it is past. With 80 columns and a right margin of 39,
// x 10 gives 40 and x 50 gives 80.
std::uint16_t TerminalState::rightLimit() {
    const std::uint16_t x = cursor().x;
    return x <= scrollRegion.right ? static_cast<std::uint16_t>(scrollRegion.right + 1) : cols;
}

void TerminalState::moveCursorRight() {
    screen().cursorHorizontalAbsolute(static_cast<std::uint16_t>(cursor().x + 1));
}

// An empty cell written around wide characters: no character set applies and no single
// shift is consumed.
void TerminalState::writeEmptyCell(Cell::Wide wide) {
    const CharsetState kept = screen().charsets;
    screen().charsets = CharsetState{};
    printCell(0, wide);
    screen().charsets = kept;
}

void TerminalState::printCell(std::uint32_t codepoint, Cell::Wide wide) {
    TerminalScreen& entry = active();
    Screen& s = *entry.screen;
    ScreenCursor& c = s.cursor;
    CharsetState& charsets = entry.screen->charsets;
    // A pending single shift picks the slot for this cell only and is consumed here.
    CharsetSlot slot = charsets.gl;
    if (charsets.singleShift) {
        slot = charsets.singleShiftSlot;
        charsets.singleShift = false;
    }
    codepoint = translateCharset(charsetAt(charsets, slot), codepoint);

    Page& page = s.cursorPage();
    Row& row = *c.pageRow;
    Cell& cell = *c.pageCell;
    // Overwriting one half of a wide character with a cell of another width clears its other half:
    // the tail to the right of a head, or the head to the left of a tail.
    if (cell.wide() != wide) {
        bool cleaned = false;
        if (cell.wide() == Cell::Wide::Wide && c.x + 1 < cols) {
            s.clearCells(page, row, static_cast<std::uint16_t>(c.x + 1), 1);
            cleaned = true;
        } else if (cell.wide() == Cell::Wide::SpacerTail && c.x > 0) {
            s.clearCells(page, row, static_cast<std::uint16_t>(c.x - 1), 1);
            cleaned = true;
        }
        // With column 0 or 1 written over, a spacer head at the end of the row above marked a wide
        // character wrapped onto this row. That character is gone, so the spacer becomes a plain
        // narrow cell.
        if (cleaned && c.y > 0 && c.x <= 1) {
            const PinMove above = c.pagePin->up(1);
            if (!above.overflow) {
                Page& abovePage = above.pin.node->page();
                Cell& end = abovePage.cells(abovePage.row(above.pin.y))[abovePage.size.cols - 1];
                if (end.wide() == Cell::Wide::SpacerHead) end.setWide(Cell::Wide::Narrow);
            }
        }
    }
    // The cell's old grapheme data is freed before the overwrite.
    if (cell.hasGrapheme()) {
        page.clearGrapheme(row, cell);
        if (!rowHasGrapheme(page, row)) row.set(Row::kGrapheme, false);
    }
    const bool hadHyperlink = cell.hyperlink();
    // A link is kept when the cursor carries one, since it is replaced below; otherwise it is
    // cleared along with its row flag.
    if (hadHyperlink && !c.hyperlink) {
        page.clearHyperlink(row, cell);
        if (!rowHasHyperlink(page, row)) row.set(Row::kHyperlink, false);
    }
    const std::uint16_t oldStyle = cell.styleId();
    const bool styleChanged = oldStyle != c.styleId;
    // Reference counts change only when the style changes: the old one is released before the
    // overwrite and the new one taken after. Rewriting a cell in the same style leaves both counts
    // alone.
    if (styleChanged && oldStyle != 0) page.styles.release(page.memory, oldStyle);

    Cell written = Cell::ofCodepoint(codepoint);
    written.setStyleId(c.styleId);
    written.setWide(wide);
    written.setProtected(c.protectedMode);
    written.setSemanticContent(c.semanticContent);
    // The hyperlink bit copies what the cell holds after the clearing above.
    written.setHyperlink(cell.hyperlink());
    cell = written;
    if (styleChanged && c.styleId != 0) {
        page.styles.use(page.memory, c.styleId);
        row.set(Row::kStyled, true);
    }
    if (codepoint == Cell::kKittyPlaceholder) row.set(Row::kKittyPlaceholder, true);
    if (c.hyperlink) {
        // A failure to attach the link is only logged; the character stays written.
        if (auto set = s.cursorSetHyperlink(); !set) {
            kTerminalPrintLog.warning("error reallocating for more hyperlink space, ignoring hyperlink err={}",
                         set.error());
        }
    }
}

std::expected<void, Error> TerminalState::print(std::uint32_t codepoint) {
    // Nothing is printed while statusDisplay is 1. Code points up to 0xFF take width 1 and skip
    // clustering.
    if (statusDisplay == 1) return {};
    unsigned width = 1;
    if (codepoint > 0xFF) {
        // Column 0 has no earlier cell in the row to join, so the cluster check starts from column
        // 1.
        if (modes.get(mode::graphemeCluster) && cursor().x != 0) {
            std::expected<void, Error> result;
            if (graphemePath(codepoint, result)) return result;
        }
        width = unicode::props(codepoint).width();
        if (width == 0) {
            zeroWidthPath(codepoint);
            return {};
        }
    }
    previousChar = codepoint;
    Screen& s = screen();
    ScreenCursor& c = s.cursor;
    const bool wraparound = modes.get(mode::wraparound);
    // A deferred wrap is carried out before the next character is written, not when the line
    // filled.
    if (c.pendingWrap && wraparound) {
        if (auto wrapped = printWrap(); !wrapped) return wrapped;
    }
    // Insert mode shifts the row only when the character's end stays left of the last column.
    if (modes.get(mode::insert) && c.x + width < cols) insertBlanks(width);
    const std::uint16_t limit = rightLimit();
    if (width == 1) {
        c.pageRow->set(Row::kDirty, true);
        printCell(codepoint, Cell::Wide::Narrow);
    } else if (limit - scrollRegion.left <= 1) {
        // No room for a wide character between the margins.
        c.pageRow->set(Row::kDirty, true);
        writeEmptyCell(Cell::Wide::Narrow);
    } else {
        // A wide character cannot start on the limit's last column. Without wraparound it is
        // dropped. With wraparound, that column is left empty, as a spacer head flagging the wrap
        // when it is the screen's edge, and the character goes to the next line.
        if (c.x == limit - 1) {
            if (!wraparound) return {};
            if (limit == cols) {
                c.pageRow->set(Row::kWrap, true);
                writeEmptyCell(Cell::Wide::SpacerHead);
            } else {
                writeEmptyCell(Cell::Wide::Narrow);
            }
            if (auto wrapped = printWrap(); !wrapped) return wrapped;
        }
        c.pageRow->set(Row::kDirty, true);
        // Writes the head, then the tail; the cursor ends on the tail cell.
        printCell(codepoint, Cell::Wide::Wide);
        moveCursorRight();
        writeEmptyCell(Cell::Wide::SpacerTail);
    }
    // On the last column the cursor stays put and the wrap is deferred. With 80 columns and no
    // margins, a character at x 79 sets pendingWrap instead of moving.
    if (c.x == rightLimit() - 1) {
        c.pendingWrap = true;
    } else {
        moveCursorRight();
    }
    return {};
}

// Adds the code point to the cluster before the cursor when it continues it. False when the
// code point starts a new cluster and prints normally.
bool TerminalState::graphemePath(std::uint32_t codepoint, std::expected<void, Error>& result) {
    Screen& s = screen();
    ScreenCursor& c = s.cursor;
    const bool wraparound = modes.get(mode::wraparound);
    std::uint16_t limit = rightLimit();
    Cell* cells = s.cursorPage().cells(*c.pageRow);
    // d counts back from the cursor to the cell that holds the previous character.
    std::uint16_t d = 1;
    // With wraparound, a pending wrap means the cursor still sits on that character. Without it,
    // text under the cursor at the last column shows the cursor could not advance past it.
    if (wraparound) {
        d = c.pendingWrap ? 0 : 1;
    } else if (c.x == limit - 1) {
        d = c.pageCell->hasText() ? 0 : 1;
    }
    // A spacer tail sends the look one more cell back, to the wide head.
    if (cells[c.x - d].wide() == Cell::Wide::SpacerTail) ++d;
    // With no earlier cell in the row, the code point starts a cluster of its own.
    if (d > c.x) return false;
    std::uint16_t at = static_cast<std::uint16_t>(c.x - d);
    if (!cells[at].hasText()) return false;

    // Does the code point continue the cluster in that cell?
    std::array<std::uint32_t, kMaxGraphemeCodepoints> extra{};
    std::size_t extraLength = 0;
    if (auto stored = s.cursorPage().lookupGrapheme(cells[at])) {
        extraLength = std::min(stored->size(), extra.size());
        std::copy_n(stored->begin(), extraLength, extra.begin());
    }
    const std::uint32_t base = cells[at].codepoint();
    unicode::BreakState state = 0;
    std::uint32_t previous = base;
    // The break state is replayed over the stored cluster, so the new code point is judged against
    // all of it, not only its last code point.
    for (std::size_t i = 0; i < extraLength; ++i) {
        unicode::graphemeBreak(previous, extra[i], state);
        previous = extra[i];
    }
    if (unicode::graphemeBreak(previous, codepoint, state)) return false;

    bool widen = false;
    if (codepoint == kTextPresentation || codepoint == kEmojiPresentation) {
        // A selector after a base that takes none is swallowed: it is neither appended nor
        // printed.
        if (!unicode::props(previous).variationSelectorBase()) return true;
        // The emoji selector asks for the wide form. The text selector on a wide cell makes both
        // cells narrow and puts the cursor just after the character, at most on the limit's last
        // column.
        if (codepoint == kEmojiPresentation) {
            widen = true;
        } else if (cells[at].wide() == Cell::Wide::Wide) {
            cells[at].setWide(Cell::Wide::Narrow);
            if (at + 1 < cols) cells[at + 1].setWide(Cell::Wide::Narrow);
            c.pendingWrap = false;
            s.cursorHorizontalAbsolute(std::min<std::uint16_t>(at + 1, limit - 1));
        }
    } else {
        // Any other joining code point that takes width in a cluster widens it.
        widen = !unicode::props(codepoint).zeroWidthInGrapheme();
    }

    // Widening a narrow cluster needs a second cell, and on the limit's last column there is none.
    // With wraparound, the base is rewritten wide on the next line with character sets off, and
    // its stored code points are appended again; without wraparound, the code point is dropped.
    if (widen && cells[at].wide() != Cell::Wide::Wide) {
        s.cursorHorizontalAbsolute(at);
        if (c.x == limit - 1) {
            if (!wraparound) return true;
            // The cluster no longer fits: it moves to the next line whole.
            if (limit == cols) c.pageRow->set(Row::kWrap, true);
            Page& page = s.cursorPage();
            page.clearGrapheme(*c.pageRow, cells[at]);
            if (!rowHasGrapheme(page, *c.pageRow)) c.pageRow->set(Row::kGrapheme, false);
            writeEmptyCell(limit == cols ? Cell::Wide::SpacerHead : Cell::Wide::Narrow);
            if (auto wrapped = printWrap(); !wrapped) {
                result = wrapped;
                return true;
            }
            const CharsetState charsets = screen().charsets;
            screen().charsets = CharsetState{};
            printCell(base, Cell::Wide::Wide);
            screen().charsets = charsets;
            at = c.x;
            for (std::size_t i = 0; i < extraLength; ++i) {
                if (auto appended = s.appendGrapheme(*c.pageCell, extra[i]); !appended) {
                    result = appended;
                    return true;
                }
            }
        } else {
            c.pageCell->setWide(Cell::Wide::Wide);
        }
        // The limit is read again because the cursor may now be on another line.
        limit = rightLimit();
        moveCursorRight();
        writeEmptyCell(Cell::Wide::SpacerTail);
        if (c.x == limit - 1) {
            c.pendingWrap = true;
        } else {
            moveCursorRight();
        }
    }
    c.pageRow->set(Row::kDirty, true);
    // The cells are fetched again because the cluster may have moved to another row.
    cells = s.cursorPage().cells(*c.pageRow);
    result = s.appendGrapheme(cells[at], codepoint);
    return true;
}

void TerminalState::zeroWidthPath(std::uint32_t codepoint) {
    // With clustering on, any zero-width code point that graphemePath did not join is dropped.
    if (modes.get(mode::graphemeCluster)) return;
    Screen& s = screen();
    ScreenCursor& c = s.cursor;
    // d has the same meaning as in graphemePath.
    const std::uint16_t d = modes.get(mode::wraparound) && c.pendingWrap ? 0 : 1;
    if (c.x == 0 && d == 1) {
        kTerminalPrintLog.warning("zero-width character with no prior character, ignoring");
        return;
    }
    Cell* cells = s.cursorPage().cells(*c.pageRow);
    std::uint16_t at = static_cast<std::uint16_t>(c.x - d);
    if (cells[at].wide() == Cell::Wide::SpacerTail && at > 0) --at;
    if (!cells[at].hasText()) {
        kTerminalPrintLog.warning("zero-width character with no prior character, ignoring");
        return;
    }
    // Presentation selectors attach only to a pictographic character; otherwise they are dropped.
    if ((codepoint == kTextPresentation || codepoint == kEmojiPresentation) &&
        unicode::props(cells[at].codepoint()).breakClass() != unicode::BreakClass::Pictographic)
        return;
    // The page takes the code point directly unless it needs more room; a failed attempt
    // changes nothing, and the screen's append then grows the page and retries.
    if (s.cursorPage().appendGrapheme(*c.pageRow, cells[at], codepoint)) return;
    if (auto appended = s.appendGrapheme(cells[at], codepoint); !appended) {
        kTerminalPrintLog.warning("grapheme append failed err={}", appended.error());
    }
}

std::expected<void, Error> TerminalState::printWrap() {
    Screen& s = screen();
    ScreenCursor& c = s.cursor;
    // The row is marked wrapped only when the cursor is at the screen's last column, not at a
    // right margin inside it.
    const bool marked = c.x == cols - 1;
    if (marked) c.pageRow->set(Row::kWrap, true);
    // The semantic content is saved across the index and the move, then put back on the cursor on
    // the new line.
    const Cell::SemanticContent content = c.semanticContent;
    if (auto indexed = index(); !indexed) return indexed;
    s.cursorHorizontalAbsolute(scrollRegion.left);
    c.semanticContent = content;
    if (content == Cell::SemanticContent::Prompt)
        c.pageRow->setSemanticPrompt(Row::SemanticPrompt::PromptContinuation);
    // The new row is marked as a continuation only when the old row was marked wrapped.
    if (marked) c.pageRow->set(Row::kWrapContinuation, true);
    return {};
}

std::expected<void, Error> TerminalState::index() {
    Screen& s = screen();
    ScreenCursor& c = s.cursor;
    // Any line feed cancels a deferred wrap.
    c.pendingWrap = false;
    const ScrollRegion r = scrollRegion;
    std::expected<void, Error> result;
    // Outside the region, the cursor moves down unless it is on the screen's last row. Inside it
    // and above the bottom margin, it just moves down. At the bottom margin it scrolls only when
    // it is between the left and right margins; otherwise it stays.
    if (c.y < r.top || c.y > r.bottom) {
        if (c.y != rows - 1) s.cursorAbsolute(c.x, static_cast<std::uint16_t>(c.y + 1));
    } else if (c.y < r.bottom) {
        s.cursorAbsolute(c.x, static_cast<std::uint16_t>(c.y + 1));
    } else if (c.x >= r.left && c.x <= r.right) {
        // images.dirty is set for every scroll at the bottom margin, with or without placements.
        s.images.dirty = true;
        const bool fullWidth = r.left == 0 && r.right == cols - 1;
        const bool placements = !s.images.placements.empty();
        // A full-width region starting at row 0 scrolls with cursorDownScroll when the screen
        // keeps scrollback or the region's bottom is row 0. Other full-width regions scroll inside
        // themselves, and narrower ones go through scrollUp.
        if (fullWidth && r.top == 0 && !(s.noScrollback && r.bottom != 0)) {
            // Placements need their pins fixed up around the scroll; without any, the plain scroll
            // runs.
            result = placements ? indexScrollbackWithPlacements() : s.cursorDownScroll();
        } else if (fullWidth) {
            if (placements)
                indexRegionWithPlacements();
            else
                s.cursorScrollRegionUp(static_cast<std::uint16_t>(r.bottom - r.top));
        } else {
            result = scrollUp(1);
        }
    }
    // Outside plain output, the row the cursor ends on is marked as a prompt continuation.
    if (c.semanticContent != Cell::SemanticContent::Output)
        c.pageRow->setSemanticPrompt(Row::SemanticPrompt::PromptContinuation);
    return result;
}

std::expected<void, Error> TerminalState::indexScrollbackWithPlacements() {
    Screen& s = screen();
    // The fix-ups are taken before the scroll, while the pins still sit on their old rows, and
    // applied after it; the scroll's result is returned either way.
    auto fixups = placementFixups(-1, false);
    auto result = s.cursorDownScroll();
    restorePinsAtPoints(s.pages(), fixups);
    return result;
}

void TerminalState::indexRegionWithPlacements() {
    Screen& s = screen();
    // Uses the same order as above, for a scroll inside the region.
    auto fixups = placementFixups(-1, true);
    s.cursorScrollRegionUp(static_cast<std::uint16_t>(scrollRegion.bottom - scrollRegion.top));
    restorePinsAtPoints(s.pages(), fixups);
}

std::expected<void, Error> TerminalState::printString(std::string_view utf8) {
    // The whole string is checked first, so invalid UTF-8 prints nothing.
    for (std::size_t i = 0; i < utf8.size();) {
        auto decoded = decodeUtf8(utf8.substr(i));
        if (!decoded) return std::unexpected(Error::InvalidUtf8);
        i += decoded->length;
    }
    for (std::size_t i = 0; i < utf8.size();) {
        const auto [codepoint, length] = *decodeUtf8(utf8.substr(i));
        i += length;
        // A newline always returns the carriage before the index; in line feed/new line mode it
        // returns it again afterwards.
        if (codepoint == '\n') {
            carriageReturn();
            if (auto indexed = index(); !indexed) return indexed;
            if (modes.get(mode::lineFeedNewLine)) carriageReturn();
            continue;
        }
        // A failed print stops the string, and what came before it stays printed.
        if (auto printed = print(codepoint); !printed) return printed;
    }
    return {};
}

}  // namespace vessa
