#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screen/screen.h"

namespace vessa {

// What the terminal's printer does for one narrow character, reduced to what screen tests
// need: the cell takes the cursor's style and hyperlink, and the cursor advances (it stays in
// the last column).
inline void printCodepoint(Screen& screen, std::uint32_t codepoint) {
    Page& page = screen.cursorPage();
    Row& row = *screen.cursor.pageRow;
    const std::uint16_t x = screen.cursor.x;
    page.clearCells(row, x, static_cast<std::uint16_t>(x + 1), false);
    Cell& cell = *screen.cursor.pageCell;
    cell = Cell::ofCodepoint(codepoint);
    if (screen.cursor.styleId != 0) {
        page.styles.use(page.memory, screen.cursor.styleId);
        cell.setStyleId(screen.cursor.styleId);
        row.set(Row::kStyled, true);
    }
    if (screen.cursor.hyperlink) (void)screen.cursorSetHyperlink();
    if (x + 1 < screen.pages().cols()) screen.cursorHorizontalAbsolute(static_cast<std::uint16_t>(x + 1));
}

inline void printText(Screen& screen, std::string_view text) {
    for (char c : text) printCodepoint(screen, static_cast<unsigned char>(c));
}

// The page and cells of a row, or nothing when the row does not exist.
struct RowCells {
    Page* page = nullptr;
    const Cell* cells = nullptr;
};
inline std::optional<RowCells> rowCells(Screen& screen, PointTag tag, std::uint32_t y) {
    auto pin = screen.pages().pin(Point{tag, 0, y});
    if (!pin) return std::nullopt;
    Page& page = pin->node->page();
    return RowCells{&page, page.cells(page.row(pin->y))};
}

// The text of a row, blanks as spaces, trailing blanks dropped.
inline std::string rowText(Screen& screen, PointTag tag, std::uint32_t y) {
    const auto row = rowCells(screen, tag, y);
    if (!row) return "<none>";
    Page& page = *row->page;
    const Cell* cells = row->cells;
    std::string text;
    for (std::uint16_t x = 0; x < page.size.cols; ++x) {
        const bool blank = !cells[x].hasText();
        text.push_back(blank ? ' ' : static_cast<char>(cells[x].codepoint()));
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

inline std::unique_ptr<Screen> makeScreen(std::uint16_t cols, std::uint16_t rows,
                                          std::optional<std::uint64_t> maxScrollbackBytes = std::nullopt,
                                          PageMemory& memory = PageMemory::system()) {
    ScreenOptions options;
    options.cols = cols;
    options.rows = rows;
    options.maxScrollbackBytes = maxScrollbackBytes;
    auto screen = Screen::init(memory, options);
    EXPECT_TRUE(screen);
    return screen ? std::move(*screen) : nullptr;
}

// Prints ASCII text from column x of row y.
inline void write(Screen& screen, std::uint16_t x, std::uint16_t y, std::string_view text) {
    screen.cursorAbsolute(x, y);
    printText(screen, text);
}

// One row of a shell session as the shell's marks left it: the text, each cell's kind ('p' prompt,
// 'i' input, anything else output; cells past the kinds are output), the row's prompt mark ('P' prompt,
// 'C' continuation, '.' none) and whether it soft-wraps into the next row.
struct ShellRow {
    std::string text;
    std::string kinds;
    char mark = '.';
    bool wrap = false;
};

// The pin of a cell of the active area.
inline Pin activeCellPin(Screen& screen, std::uint16_t x, std::uint32_t y) {
    return *screen.pages().pin(Point{PointTag::Active, x, y});
}

inline void paintShellRows(Screen& screen, const std::vector<ShellRow>& rows) {
    for (std::uint16_t y = 0; y < rows.size(); ++y) {
        const ShellRow& row = rows[y];
        write(screen, 0, y, row.text);
        const Pin pin = activeCellPin(screen, 0, y);
        Page& page = pin.node->page();
        Row& pageRow = page.row(pin.y);
        for (std::uint16_t x = 0; x < row.kinds.size(); ++x) {
            const char kind = row.kinds[x];
            page.cell(pin.y, x).setSemanticContent(kind == 'p'   ? Cell::SemanticContent::Prompt
                                                   : kind == 'i' ? Cell::SemanticContent::Input
                                                                 : Cell::SemanticContent::Output);
        }
        pageRow.setSemanticPrompt(row.mark == 'P'   ? Row::SemanticPrompt::Prompt
                                  : row.mark == 'C' ? Row::SemanticPrompt::PromptContinuation
                                                    : Row::SemanticPrompt::None);
        pageRow.set(Row::kWrap, row.wrap);
        if (y > 0 && rows[y - 1].wrap) pageRow.set(Row::kWrapContinuation, true);
    }
}

}  // namespace vessa
