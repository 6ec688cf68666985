/*
 * Exercises Screen's scrolling, cursor style and hyperlink bookkeeping, page growth and splitting,
 * cursor reload and cell clearing. Each test builds a screen with makeScreen and drives it through
 * cursor and print calls. It then checks the visible text with rowText and the screen's
 * consistency with screenInvariantViolations after the steps that change it. lineFeed and
 * writeLines stand in for the terminal's line handling, so scroll regions are covered without a
 * parser. A final randomized test runs long seeded sequences against a plain array of row strings.
 */
#include "screen/screen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "os/log_capture.h"
#include "screen/screen_invariants.h"
#include "screen/screen_test_support.h"

namespace vessa {
namespace {

using ::testing::IsEmpty;

// Passes when the invariant checker finds no violations in the screen.
#define EXPECT_SCREEN_SOUND(screen) EXPECT_THAT(screenInvariantViolations(screen), IsEmpty())


// A line feed inside the scroll region [top, bottom] the way the terminal's index does it.
void lineFeed(Screen& screen, std::uint16_t top, std::uint16_t bottom) {
    // At the region's bottom, a region that starts at row 0 scrolls with cursorDownScroll, which
    // can send its top row into history. A region that starts lower scrolls only its own rows up
    // by bottom - top. Elsewhere the cursor moves down one row, except on the screen's last row,
    // where it stays put.
    if (screen.cursor.y == bottom) {
        if (top == 0) {
            ASSERT_TRUE(screen.cursorDownScroll());
        } else {
            screen.cursorScrollRegionUp(static_cast<std::uint16_t>(bottom - top));
        }
    } else if (screen.cursor.y + 1 < screen.pages().rows()) {
        screen.cursorAbsolute(screen.cursor.x, static_cast<std::uint16_t>(screen.cursor.y + 1));
    }
}

// Writes count labelled lines from column 0, numbered from first, with a feed between lines but
// not after the last. So 24 lines on a 24-row screen leave the cursor on row 23 without any
// scroll.
void writeLines(Screen& screen, int count, std::uint16_t top, std::uint16_t bottom, int first = 0) {
    for (int i = 0; i < count; ++i) {
        screen.cursorHorizontalAbsolute(0);
        printText(screen, "L" + std::to_string(first + i));
        if (i + 1 < count) lineFeed(screen, top, bottom);
        EXPECT_SCREEN_SOUND(screen);
    }
}

// After all 24 rows are filled, one more scroll keeps the cursor on row 23 but moves its pin one
// row further down the page, because the top row went to history rather than being dropped.
TEST(ScreenScroll, NewLineOnTheLastRowMovesRowsIntoHistory) {
    auto screen = makeScreen(80, 24);
    writeLines(*screen, 24, 0, 23);
    EXPECT_EQ(screen->cursor.y, 23u);
    const Pin before = *screen->cursor.pagePin;
    ASSERT_TRUE(screen->cursorDownScroll());
    EXPECT_EQ(screen->cursor.y, 23u);
    EXPECT_EQ(screen->cursor.pagePin->y, before.y + 1);
    EXPECT_EQ(rowText(*screen, PointTag::History, 0), "L0");
    EXPECT_EQ(rowText(*screen, PointTag::Active, 0), "L1");
    EXPECT_EQ(rowText(*screen, PointTag::Active, 23), "");
    EXPECT_TRUE(screen->images.dirty);
    EXPECT_SCREEN_SOUND(*screen);
}

// One scroll-region scenario: the screen size, the scrollback limit, the history written
// beforehand, and the region's top and bottom rows.
struct ScrollCase {
    const char* name;
    std::uint16_t cols;
    std::uint16_t rows;
    // A value of 0 turns scrollback off, which changes which row-count checks apply below.
    std::optional<std::uint64_t> maxBytes;
    int historyLines;  // lines written before, to place the active area in its pages
    std::uint16_t top;
    std::uint16_t bottom;
};

// Each case fills the screen, scrolls the region a few times, and compares with what a
// terminal must show: rows of the region move up, rows outside stay.
TEST(ScreenScroll, RegionCases) {
    // The 580- and 139-line histories and the 600-row screens place the region across a page
    // boundary, as the case names say.
    const ScrollCase cases[] = {
        {"region from the top", 80, 24, std::nullopt, 0, 0, 9},
        {"last row", 80, 24, std::nullopt, 0, 0, 23},
        {"region from the top across pages", 80, 24, std::nullopt, 580, 0, 15},
        {"no scrollback, one page", 80, 24, 0, 0, 0, 23},
        {"no scrollback across pages", 80, 600, 0, 0, 0, 599},
        {"no scrollback region from the top across pages", 80, 600, 0, 0, 0, 595},
        {"region inside a page", 80, 24, std::nullopt, 0, 5, 12},
        {"region across pages", 80, 24, std::nullopt, 580, 3, 20},
        {"region across pages at a page top", 300, 30, std::nullopt, 139, 1, 25},
    };
    for (const ScrollCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = makeScreen(c.cols, c.rows, c.maxBytes);
        writeLines(*screen, c.historyLines, 0, static_cast<std::uint16_t>(c.rows - 1), 1000);
        // writeLines stops on its last line, so one more feed moves the cursor past it before the
        // rows are relabelled.
        if (c.historyLines > 0) lineFeed(*screen, 0, static_cast<std::uint16_t>(c.rows - 1));
        // Label every row of the screen by its position.
        for (std::uint16_t y = 0; y < c.rows; ++y) {
            screen->cursorAbsolute(0, y);
            // Each row is cleared first so that its label replaces any history text left in it.
            screen->clearCells(screen->cursorPage(), *screen->cursor.pageRow, 0, c.cols);
            printText(*screen, "R" + std::to_string(y));
        }
        const std::uint64_t totalRows = screen->pages().totalRows();
        // A tracked pin on a row outside the region keeps naming that row's content.
        std::optional<std::uint16_t> outside;
        // The pin goes on the row just below the region, or just above it when the region reaches
        // the last row. A region that covers the whole screen gets no pin.
        if (c.bottom + 1 < c.rows) {
            outside = static_cast<std::uint16_t>(c.bottom + 1);
        } else if (c.top > 0) {
            outside = static_cast<std::uint16_t>(c.top - 1);
        }
        Pin* outsidePin =
            outside ? screen->pages().trackPin(*screen->pages().pin(Point{PointTag::Active, 0, *outside})) : nullptr;
        screen->cursorAbsolute(2, c.bottom);
        for (int step = 1; step <= 3; ++step) {
            lineFeed(*screen, c.top, c.bottom);
            ASSERT_THAT(screenInvariantViolations(*screen), IsEmpty()) << step;
            EXPECT_EQ(screen->cursor.y, c.bottom);
            EXPECT_EQ(screen->cursor.x, 2u);
            for (std::uint16_t y = 0; y < c.rows; ++y) {
                std::string expected = "R" + std::to_string(y);
                if (y >= c.top && y <= c.bottom) {
                    // After step s, a region row shows the label s rows below it and the region's
                    // last s rows are blank. For region 5 to 12 at step 2, row 10 shows R12 and
                    // rows 11 and 12 are empty.
                    expected = y + step <= c.bottom ? "R" + std::to_string(y + step) : "";
                }
                ASSERT_EQ(rowText(*screen, PointTag::Active, y), expected) << "row " << y << " step " << step;
            }
            // A limit of 0 means the screen keeps no scrollback.
            const bool noScrollback = c.maxBytes == std::optional<std::uint64_t>(0);
            if (c.top == 0 && !noScrollback) {
                // The region's top row went into history.
                EXPECT_EQ(screen->pages().totalRows(), totalRows + step);
                // History holds totalRows - rows rows before the loop and each step adds one. So
                // step 1 finds R0 at that index and step 2 finds R1 just after it.
                EXPECT_EQ(rowText(*screen, PointTag::History, static_cast<std::uint32_t>(totalRows - c.rows + step - 1)),
                          "R" + std::to_string(step - 1));
            } else if (c.top > 0 || c.bottom + 1 == c.rows) {
                EXPECT_EQ(screen->pages().totalRows(), totalRows);
            }
        }
        if (outsidePin) {
            const auto point = screen->pages().pointFromPin(PointTag::Active, *outsidePin);
            ASSERT_TRUE(point);
            EXPECT_EQ(point->y, *outside);
            EXPECT_EQ(rowText(*screen, PointTag::Active, point->y), "R" + std::to_string(*outside));
        }
    }
}

// Runs once with a history scroll (top 0) and once with a region scroll (top 4). Each time, every
// cell of the row left under the cursor must equal the cell Cell::ofBgRgb builds, after the
// background was set through setAttribute.
TEST(ScreenScroll, CursorBackgroundFillsNewRows) {
    for (std::uint16_t top : {0, 4}) {
        auto screen = makeScreen(80, 24);
        ASSERT_TRUE(screen->setAttribute(SgrAttribute::ofRgb(SgrAttribute::Tag::DirectColorBg, 255, 0, 0)));
        screen->cursorAbsolute(0, 23);
        printText(*screen, "x");
        lineFeed(*screen, top, 23);
        Page& page = screen->cursorPage();
        for (std::uint16_t x = 0; x < 80; ++x) {
            EXPECT_EQ(page.cells(*screen->cursor.pageRow)[x], Cell::ofBgRgb(0x0000FF)) << x;
        }
        EXPECT_SCREEN_SOUND(*screen);
    }
}

TEST(ScreenStyle, AttributesAndReferences) {
    auto screen = makeScreen(80, 24);
    Page& page = screen->cursorPage();
    ASSERT_TRUE(screen->setAttribute(SgrAttribute::of(SgrAttribute::Tag::Bold)));
    // A non-default style must hold a nonzero id.
    const std::uint16_t bold = screen->cursor.styleId;
    EXPECT_NE(bold, 0u);
    // Bold again changes nothing: no set operation.
    ASSERT_TRUE(screen->setAttribute(SgrAttribute::of(SgrAttribute::Tag::Bold)));
    EXPECT_EQ(screen->cursor.styleId, bold);
    // The unchanged style keeps a single reference, because cursorStyleChanged returns before it
    // touches the set.
    EXPECT_EQ(page.styles.refCount(page.memory, bold), 1u);
    ASSERT_TRUE(screen->setAttribute(SgrAttribute::of(SgrAttribute::Tag::Faint)));
    // Faint followed by ResetBold clears both flags and leaves the default style, so the cursor
    // holds no id and the set has no living styles.
    ASSERT_TRUE(screen->setAttribute(SgrAttribute::of(SgrAttribute::Tag::ResetBold)));
    EXPECT_FALSE(screen->cursor.style.has(Style::Bold));
    EXPECT_FALSE(screen->cursor.style.has(Style::Faint));
    EXPECT_EQ(screen->cursor.styleId, 0u);
    EXPECT_EQ(page.styles.living(), 0u);
    ASSERT_TRUE(screen->setAttribute(SgrAttribute::of(SgrAttribute::Tag::Unset)));
    EXPECT_EQ(screen->cursor.styleId, 0u);
    ASSERT_TRUE(screen->setAttribute(SgrAttribute::ofUnderline(Style::Underline::Curly)));
    EXPECT_EQ(screen->cursor.style.underline(), Style::Underline::Curly);
    ASSERT_TRUE(screen->setAttribute(SgrAttribute::ofPalette(SgrAttribute::Tag::Fg256, 200)));
    EXPECT_EQ(screen->cursor.style.fg, StyleColor::palette(200));
    // An unknown attribute is accepted without error.
    EXPECT_EQ(screen->setAttribute(SgrAttribute::of(SgrAttribute::Tag::Unknown)), (std::expected<void, Error>{}));
    EXPECT_SCREEN_SOUND(*screen);
}

// Each of 200 distinct foreground colours is printed into its own cell, so all 200 stay
// referenced. The page must end with more than 128 style slots and 200 living styles.
TEST(ScreenStyle, TwoHundredColoursGrowThePage) {
    auto screen = makeScreen(80, 24);
    LogCapture capture;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(screen->setAttribute(
            SgrAttribute::ofRgb(SgrAttribute::Tag::DirectColorFg, static_cast<std::uint8_t>(i), 7, 9)));
        // i % 80 and i / 80 give each colour its own cell; for example, i 85 goes to column 5 of
        // row 1.
        screen->cursorAbsolute(static_cast<std::uint16_t>(i % 80), static_cast<std::uint16_t>(i / 80));
        printCodepoint(*screen, 'c');
        ASSERT_THAT(screenInvariantViolations(*screen), IsEmpty()) << i;
    }
    EXPECT_GT(screen->cursorPage().capacity.styles, 128u);
    EXPECT_EQ(screen->cursorPage().styles.living(), 200u);
}

// 300 lines on 24 rows put most of them in history, and the italic text gives the cursor a style
// reference while the split runs.
TEST(ScreenStyle, SplitKeepsEveryRow) {
    auto screen = makeScreen(80, 24);
    // Fill a page's worth of history plus styled rows, then split where the cursor is.
    writeLines(*screen, 300, 0, 23);
    ASSERT_TRUE(screen->setAttribute(SgrAttribute::of(SgrAttribute::Tag::Italic)));
    printText(*screen, "styled");
    const std::uint64_t total = screen->pages().totalRows();
    std::vector<std::string> before;
    // Every row is read by screen point before and after the split, so a lost, duplicated or
    // reordered row shows up.
    for (std::uint32_t y = 0; y < total; ++y) before.push_back(rowText(*screen, PointTag::Screen, y));
    ASSERT_TRUE(screen->splitCursorPage(*screen->cursor.pagePin));
    EXPECT_EQ(screen->pages().totalRows(), total);
    // The list must end with more than one page.
    EXPECT_NE(screen->pages().first(), screen->pages().last());
    for (std::uint32_t y = 0; y < total; ++y) ASSERT_EQ(rowText(*screen, PointTag::Screen, y), before[y]) << y;
    EXPECT_SCREEN_SOUND(*screen);
    // A second style on the same cursor still works after the split.
    ASSERT_TRUE(screen->setAttribute(SgrAttribute::of(SgrAttribute::Tag::Bold)));
    EXPECT_SCREEN_SOUND(*screen);
}

TEST(ScreenStyle, SplitOnTheLastRow) {
    auto screen = makeScreen(80, 24);
    // After 601 lines, the split is requested at the first page's last row.
    writeLines(*screen, 591 + 10, 0, 23);
    PageNode* first = screen->pages().first();
    const std::uint16_t rows = first->header().size.rows;
    const std::string lastText = rowText(*screen, PointTag::Screen, rows - 1u);
    // The upper part always holds at least what the cursor row needs, so the cursor row moves
    // into a page of its own.
    ASSERT_TRUE(screen->splitCursorPage(Pin{first, static_cast<std::uint16_t>(rows - 1), 0, false}));
    // The first page loses exactly that one row, the next page holds only that row, and the text
    // at the same screen position is unchanged.
    EXPECT_EQ(first->header().size.rows, rows - 1u);
    EXPECT_EQ(first->next->header().size.rows, 1u);
    EXPECT_EQ(rowText(*screen, PointTag::Screen, rows - 1u), lastText);
    EXPECT_SCREEN_SOUND(*screen);
    // A page of one row cannot be split.
    EXPECT_EQ(screen->splitCursorPage(Pin{first->next, 0, 0, false}), std::unexpected(Error::OutOfSpace));
}

// Implicit links are numbered up from 0, so the first link gets 0 and the second gets 1.
TEST(ScreenHyperlinks, ImplicitNumbersAndPageChanges) {
    auto screen = makeScreen(80, 24);
    ASSERT_TRUE(screen->startHyperlink("https://a.example", std::nullopt));
    EXPECT_EQ(screen->cursor.hyperlink->implicitId, 0u);
    printText(*screen, "ab");
    ASSERT_TRUE(screen->startHyperlink("https://b.example", std::nullopt));
    EXPECT_EQ(screen->cursor.hyperlink->implicitId, 1u);
    printText(*screen, "cd");
    EXPECT_SCREEN_SOUND(*screen);
    // Scroll until the cursor changes page: the link continues under a new number.
    screen->cursorAbsolute(0, 23);
    while (screen->pages().first() == screen->pages().last()) {
        ASSERT_TRUE(screen->cursorDownScroll());
        printText(*screen, "e");
        ASSERT_THAT(screenInvariantViolations(*screen), IsEmpty());
    }
    // After the page change the link continues with the same URI under the next implicit number,
    // 2.
    EXPECT_EQ(screen->cursor.hyperlink->implicitId, 2u);
    EXPECT_EQ(screen->cursor.hyperlink->uri, "https://b.example");
    screen->endHyperlink();
    // The second call finds id 0 and only clears the already empty record.
    screen->endHyperlink();
    EXPECT_EQ(screen->cursor.hyperlinkId, 0u);
    EXPECT_SCREEN_SOUND(*screen);
}

// Sixty links, each with its own URI and explicit id and each on its own cell, so all of them stay
// referenced and the page's hyperlink storage must grow beyond 192 bytes.
TEST(ScreenHyperlinks, ManyLinksGrowThePage) {
    auto screen = makeScreen(80, 24);
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(screen->startHyperlink("https://example.com/" + std::to_string(i), "id" + std::to_string(i)));
        screen->cursorAbsolute(static_cast<std::uint16_t>(i % 80), static_cast<std::uint16_t>(i / 80));
        printText(*screen, "x");
        ASSERT_THAT(screenInvariantViolations(*screen), IsEmpty()) << i;
    }
    EXPECT_GT(screen->cursorPage().capacity.hyperlink_bytes, 192u);
}

TEST(ScreenReload, CursorAboveTheActiveAreaGoesToItsTop) {
    auto screen = makeScreen(80, 24);
    writeLines(*screen, 40, 0, 23);
    // Erasing the whole screen takes the cursor's row away.
    screen->pages().eraseRows(Point{PointTag::Active, 0, 0});
    // With its row gone, cursorReload must put the cursor at the top-left cell of the active area.
    screen->cursorReload();
    EXPECT_EQ(screen->cursor.x, 0u);
    EXPECT_EQ(screen->cursor.y, 0u);
    EXPECT_SCREEN_SOUND(*screen);
}

TEST(ScreenClear, PartialClearKeepsTheRowFlag) {
    auto screen = makeScreen(80, 24);
    Page& page = screen->cursorPage();
    Row& row = page.row(0);
    // One combining code point, attached to each of the two cells below.
    const std::uint32_t marks[] = {0x301};
    page.cell(0, 1).setCodepoint('a');
    ASSERT_TRUE(page.setGraphemes(row, page.cell(0, 1), marks));
    page.cell(0, 5).setCodepoint('b');
    ASSERT_TRUE(page.setGraphemes(row, page.cell(0, 5), marks));
    // This clear removes the grapheme cell at column 1 while column 5 still holds one, so the
    // row's flag must stay set.
    screen->clearCells(page, row, 0, 3);
    EXPECT_TRUE(row.grapheme());
    // After the second clear no grapheme cell is expected to remain, so the flag must drop.
    screen->clearCells(page, row, 4, 4);
    EXPECT_FALSE(row.grapheme());
    EXPECT_SCREEN_SOUND(*screen);
}

// Long random sequences of printing, line feeds, regions, styles, links, cursor moves and
// erasures, checked after every step against a plain model of the visible rows.
TEST(ScreenRandomized, MatchesAModelOfTheVisibleRows) {
    // Screen size and scrollback limit for one run; a limit of 0 turns scrollback off.
    struct Config {
        std::uint16_t cols;
        std::uint16_t rows;
        std::optional<std::uint64_t> maxBytes;
    };
    for (const Config& config : {Config{300, 20, std::nullopt}, Config{300, 20, 0}, Config{80, 12, 0},
                                 Config{300, 170, 0}}) {
        SCOPED_TRACE(::testing::Message() << config.cols << "x" << config.rows);
        auto screen = makeScreen(config.cols, config.rows, config.maxBytes);
        // model holds the visible rows as full-width strings of spaces and letters.
        std::vector<std::string> model(config.rows, std::string(config.cols, ' '));
        // Seeded per configuration, so every run repeats the same sequence.
        std::mt19937 random(42 + config.rows);
        // pick(n) returns a value in [0, n).
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        std::uint16_t top = 0;
        std::uint16_t bottom = static_cast<std::uint16_t>(config.rows - 1);
        for (int step = 0; step < 1500; ++step) {
            // Shares out of 100: 40 print, 22 line feed, 8 jump, 4 new region, 10 style change, 6
            // link change and 3 clear above the cursor. The remaining values change nothing but
            // still run the checks.
            const int action = pick(100);
            auto& cursor = screen->cursor;
            if (action < 40) {
                const char c = static_cast<char>('a' + pick(26));
                // The model writes at the cursor's current position before printing. Later steps
                // read the cursor back from the screen, so the model never tracks the advance
                // itself.
                model[cursor.y][cursor.x] = c;
                printCodepoint(*screen, static_cast<unsigned char>(c));
            } else if (action < 62) {
                // Only a feed at the region's bottom shifts the model: rows top+1 to bottom move
                // up one and the bottom row turns blank, whether or not the screen also sends a
                // row to history.
                if (cursor.y == bottom) {
                    for (std::uint16_t y = top; y < bottom; ++y) model[y] = model[y + 1];
                    model[bottom] = std::string(config.cols, ' ');
                }
                lineFeed(*screen, top, bottom);
            } else if (action < 70) {
                screen->cursorAbsolute(static_cast<std::uint16_t>(pick(config.cols)),
                                       static_cast<std::uint16_t>(pick(config.rows)));
            } else if (action < 74) {
                // top is 0 one time in three, otherwise any row but the last; bottom is then some
                // row below it. With 20 rows and top 7, bottom falls in 8 to 19.
                top = static_cast<std::uint16_t>(pick(3) == 0 ? 0 : pick(config.rows - 1));
                bottom = static_cast<std::uint16_t>(top + 1 + pick(config.rows - top - 1));
                // The cursor starts at the new region's bottom, so the next feed scrolls the
                // region.
                screen->cursorAbsolute(0, bottom);
            } else if (action < 84) {
                const int kind = pick(4);
                const auto index = static_cast<std::uint8_t>(pick(256));
                const SgrAttribute attribute =
                    kind == 0   ? SgrAttribute::ofPalette(SgrAttribute::Tag::Fg256, index)
                    : kind == 1 ? SgrAttribute::ofRgb(SgrAttribute::Tag::DirectColorFg, index, 3, 4)
                    : kind == 2 ? SgrAttribute::of(SgrAttribute::Tag::Unset)
                                : SgrAttribute::of(SgrAttribute::Tag::Bold);
                // Every style change must succeed, however many colours the pages have already
                // seen.
                ASSERT_TRUE(screen->setAttribute(attribute));
            } else if (action < 90) {
                if (pick(2) == 0) {
                    // Five possible URIs, with an explicit id half the time, so links repeat and
                    // both kinds mix.
                    ASSERT_TRUE(screen->startHyperlink("https://e.example/" + std::to_string(pick(5)),
                                                       pick(2) == 0 ? std::optional<std::string_view>("k")
                                                                    : std::nullopt));
                } else {
                    screen->endHyperlink();
                }
            } else if (action < 93 && cursor.y > 0) {
                // Clear the rows above the cursor the way the surface clears the screen.
                const std::uint16_t y = cursor.y;
                // Erases active rows 0 through y - 1, so the cursor's row and those below move to
                // the top. The model drops its first y rows and pads with blank rows, and
                // cursorReload must leave the cursor on row 0.
                screen->pages().eraseRows(Point{PointTag::Active, 0, 0},
                                          Point{PointTag::Active, 0, static_cast<std::uint32_t>(y - 1)});
                screen->cursorReload();
                model.erase(model.begin(), model.begin() + y);
                model.resize(config.rows, std::string(config.cols, ' '));
                ASSERT_EQ(screen->cursor.y, 0u);
            }
            ASSERT_THAT(screenInvariantViolations(*screen), IsEmpty()) << "step " << step;
            for (std::uint16_t y = 0; y < config.rows; ++y) {
                // The model row's trailing blanks are trimmed to match the form rowText returns.
                std::string expected = model[y];
                while (!expected.empty() && expected.back() == ' ') expected.pop_back();
                ASSERT_EQ(rowText(*screen, PointTag::Active, y), expected) << "row " << y << " step " << step;
            }
        }
    }
}

}  // namespace
}  // namespace vessa
