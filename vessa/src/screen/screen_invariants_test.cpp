#include "screen/screen_invariants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen_test_support.h"

namespace vessa {
namespace {

std::string joined(const std::vector<std::string>& violations) {
    std::string all;
    for (const std::string& violation : violations) all += violation + "\n";
    return all;
}

// Small pages (40 columns, 24 rows) under a 3-row screen: after 40 lines the first page lies wholly in the
// scrollback and the second holds both scrollback rows and the active area. A check of the active
// area's pages must still read all of that second page, and only the whole check reads the first.
TEST(ScreenInvariants, ActiveAreaCheckReadsEveryPageThatHoldsActiveRows) {
    ScreenOptions options;
    options.cols = 40;
    options.rows = 3;
    options.pageCapacity = PageCapacity::small();
    auto created = Screen::init(PageMemory::system(), options);
    ASSERT_TRUE(created);
    Screen& screen = **created;
    for (int line = 0; line < 40; ++line) {
        printText(screen, "ab");
        ASSERT_TRUE(screen.cursorDownScroll());
        screen.cursorAbsolute(0, screen.cursor.y);
    }
    PageNode* first = screen.pages().first();
    PageNode* active = screen.pages().topLeft(PointTag::Active).node;
    ASSERT_NE(first, active);
    ASSERT_EQ(active->next, nullptr);
    ASSERT_GT(screen.pages().topLeft(PointTag::Active).y, 0u) << "the active page starts in the scrollback";

    struct Case {
        const char* name;
        PageNode* node;
        std::uint32_t row;
        bool activeAreaSees;
    };
    const Case cases[] = {
        {"a page wholly in the scrollback", first, 1, false},
        {"a scrollback row of the active area's page", active, 0, true},
        {"an active row", active, screen.pages().topLeft(PointTag::Active).y + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page& page = c.node->page();
        Cell& cell = page.cells(page.row(c.row))[0];
        const Cell kept = cell;
        const std::uint64_t keptRow = page.row(c.row).word;
        cell.setStyleId(9);
        page.row(c.row).set(Row::kStyled, true);
        EXPECT_NE(joined(screenInvariantViolations(screen, PageScan::UsedRows)).find("never handed out"),
                  std::string::npos);
        EXPECT_EQ(joined(screenInvariantViolations(screen, PageScan::UsedRows, ScreenPages::ActiveArea))
                      .find("never handed out") != std::string::npos,
                  c.activeAreaSees);
        cell = kept;
        page.row(c.row).word = keptRow;
        EXPECT_EQ(joined(screenInvariantViolations(screen)), "");
    }
}

}  // namespace
}  // namespace vessa
