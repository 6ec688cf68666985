#pragma once
// For tests: a pane terminal's rows as UTF-8 text, the way `tmux capture-pane -p` prints them.

#include <string>
#include <vector>

#include "unicode/utf8.h"
#include "screen/point.h"
#include "screen/screen.h"
#include "screen/screen_test_support.h"

namespace vessa::tmux::test_support {

// One row: blanks as spaces, a wide character once, trailing blanks dropped; "<none>" when the
// row does not exist.
inline std::string rowUtf8(Screen& screen, PointTag tag, std::uint32_t y) {
    const auto row = rowCells(screen, tag, y);
    if (!row) return "<none>";
    Page& page = *row->page;
    const Cell* cells = row->cells;
    std::string text;
    for (std::uint16_t x = 0; x < page.size.cols; ++x) {
        if (cells[x].wide() == Cell::Wide::SpacerTail || cells[x].wide() == Cell::Wide::SpacerHead) continue;
        if (!cells[x].hasText()) {
            text.push_back(' ');
            continue;
        }
        appendUtf8(text, cells[x].codepoint());
        if (auto extra = page.lookupGrapheme(cells[x]))
            for (std::uint32_t cp : *extra) appendUtf8(text, cp);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The active area, one string per row.
inline std::vector<std::string> activeRows(Screen& screen) {
    std::vector<std::string> rows;
    for (std::uint32_t y = 0; y < screen.pages().rows(); ++y) rows.push_back(rowUtf8(screen, PointTag::Active, y));
    return rows;
}

// Every scrollback row, oldest first.
inline std::vector<std::string> historyRows(Screen& screen) {
    std::vector<std::string> rows;
    const std::uint64_t count = screen.pages().totalRows() - screen.pages().rows();
    for (std::uint32_t y = 0; y < count; ++y) rows.push_back(rowUtf8(screen, PointTag::History, y));
    return rows;
}

}  // namespace vessa::tmux::test_support
