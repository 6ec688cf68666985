#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "screen/screen.h"
#include "terminal/terminal_state.h"

// Test and benchmark fixtures for the screen search.
namespace vessa {

inline std::unique_ptr<Screen> makeSearchScreen(std::uint16_t cols, std::uint16_t rows) {
    ScreenOptions options;
    options.cols = cols;
    options.rows = rows;
    auto screen = Screen::init(PageMemory::system(), options);
    if (!screen) std::abort();
    return std::move(*screen);
}

// A terminal whose primary screen has unlimited scrollback, with the cursor on its bottom row.
inline std::unique_ptr<TerminalState> makeSearchTerminal(std::uint16_t cols, std::uint16_t rows) {
    TerminalOptions options;
    options.cols = cols;
    options.rows = rows;
    auto terminal = TerminalState::init(PageMemory::system(), options);
    if (!terminal) std::abort();
    (*terminal)->screen().cursorAbsolute(0, static_cast<std::uint16_t>(rows - 1));
    return std::move(*terminal);
}

// Writes UTF-8 text (one to three byte sequences) into one row of a page, from column x, without
// touching the cursor.
inline void putText(PageNode* node, std::uint16_t y, std::uint16_t x, std::string_view text) {
    Page& page = node->page();
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : 3;
        std::uint32_t codepoint = length == 1 ? lead : length == 2 ? (lead & 0x1f) : (lead & 0x0f);
        for (std::size_t k = 1; k < length; ++k) codepoint = (codepoint << 6) | (text[i + k] & 0x3f);
        page.cell(y, x++).setCodepoint(codepoint);
        i += length;
    }
}

// Marks row y of a page as soft-wrapped into the row below it (which may be the next page's first).
inline void softWrap(PageNode* node, std::uint16_t y) {
    node->page().row(y).set(Row::kWrap, true);
    if (y + 1 < node->page().size.rows) {
        node->page().row(y + 1).set(Row::kWrapContinuation, true);
    } else if (node->next) {
        node->next->page().row(0).set(Row::kWrapContinuation, true);
    }
}

// Scrolls blank rows into the scrollback until the page list holds at least `pages` pages.
inline void growToPages(Screen& screen, std::size_t pages) {
    auto count = [&] {
        std::size_t n = 0;
        for (PageNode* node = screen.pages().first(); node; node = node->next) ++n;
        return n;
    };
    screen.cursorAbsolute(0, static_cast<std::uint16_t>(screen.pages().rows() - 1));
    while (count() < pages) {
        if (!screen.cursorDownScroll()) std::abort();
    }
}

// Writes one line of text at the cursor's row (the bottom row), soft-wrapping it over as many rows
// as it needs, and scrolls a fresh row in below it.
inline void writeLine(Screen& screen, std::string_view text) {
    const std::uint16_t cols = screen.pages().cols();
    std::size_t at = 0;
    do {
        Page& page = screen.cursorPage();
        Row& row = *screen.cursor.pageRow;
        Cell* cells = page.cells(row);
        const std::size_t take = std::min<std::size_t>(cols, text.size() - at);
        for (std::size_t x = 0; x < take; ++x) cells[x].setCodepoint(static_cast<unsigned char>(text[at + x]));
        at += take;
        const bool more = at < text.size();
        if (more) row.set(Row::kWrap, true);
        if (!screen.cursorDownScroll()) std::abort();
        if (more) screen.cursor.pageRow->set(Row::kWrapContinuation, true);
    } while (at < text.size());
}

}  // namespace vessa
