/*
 * Table-driven tests for the drag selection functions. Each case builds a fresh screen, takes pins
 * for the press and pointer cells, and compares the resulting ends as text. The cell cases use ten
 * 10-pixel columns, so a pixel position reads directly as a cell and an offset. The word, line and
 * output cases write text or shell rows first and check which units each drag joins.
 */
#include "surface/drag_selection.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "screen/screen.h"
#include "screen/screen_test_support.h"

namespace vessa {
namespace {

// "x,y-x,y" of a selection's ends in the active area, "R" after a rectangle; "none" without one.
std::string dragEnds(Screen& screen, const std::optional<Selection>& selection) {
    // A selection whose ends fall outside the active area prints as outside, which is distinct
    // from having no selection.
    if (!selection) return "none";
    const auto start = screen.pages().pointFromPin(PointTag::Active, selection->start());
    const auto end = screen.pages().pointFromPin(PointTag::Active, selection->end());
    if (!start || !end) return "outside";
    return fmt::format("{},{}-{},{}{}", start->x, start->y, end->x, end->y, selection->rectangle ? "R" : "");
}

struct DragCell {
    std::uint16_t x = 0;
    std::uint32_t y = 0;
    // Only the cell cases set this; the other tables leave it 0.
    double pixelX = 0;  // the pointer's x in surface pixels
};

TEST(CellDragSelection, SixtyFortyThresholdBothWays) {
    // Ten columns of 10 pixels: a cell counts once 6 of its pixels are covered.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        DragCell click;
        DragCell drag;
        std::string expected;
        bool rectangle = false;
        std::uint32_t paddingLeft = 0;
    };
    // Traces at threshold 6: for both cells left out, the press at 53 is 3 into cell 5 and steps
    // to 4, while the pointer at 27 is 7 into cell 2 and steps to 3. A press at 97 on the last
    // column steps right, past the row end, to 0,1. A pointer at 3 in column 0 steps left to the
    // row above's last column, 9,0. In one rectangle column with nothing covered, the stepped end
    // lands in column 2, while the start stays in the pointer's column 3, so the result is none.
    const Case cases[] = {
        {"press on the right 40%, drag right: the cell is left out", {2, 0, 27}, {5, 0, 57}, "3,0-5,0"},
        {"press on the left 60%, drag right: the cell is in", {2, 0, 23}, {5, 0, 57}, "2,0-5,0"},
        {"press exactly at 60% counts as the right side", {2, 0, 26}, {5, 0, 57}, "3,0-5,0"},
        {"pointer exactly at 60% covers its cell", {2, 0, 23}, {5, 0, 56}, "2,0-5,0"},
        {"pointer short of 60% of its cell", {2, 0, 23}, {5, 0, 53}, "2,0-4,0"},
        {"same cell, threshold crossed", {2, 0, 23}, {2, 0, 28}, "2,0-2,0"},
        {"same cell, threshold not crossed", {2, 0, 23}, {2, 0, 25}, "none"},
        {"same cell, back to the left", {2, 0, 27}, {2, 0, 21}, "2,0-2,0"},
        {"drag left, press on the right 40%", {5, 0, 57}, {2, 0, 23}, "5,0-2,0"},
        {"drag left, both cells left out", {5, 0, 53}, {2, 0, 27}, "4,0-3,0"},
        {"drag left onto the neighbour, not covered", {5, 0, 53}, {4, 0, 47}, "none"},
        {"press on the last column's right side moves to the next row", {9, 0, 97}, {1, 1, 17}, "0,1-1,1"},
        {"pointer at the first column's left side ends on the row above", {5, 0, 53}, {0, 1, 3}, "5,0-9,0"},
        {"rectangle, pointer left, press on the right 40%", {5, 0, 57}, {2, 2, 23}, "5,0-2,2R", true},
        {"rectangle, pointer left, press on the left 60%", {5, 0, 53}, {2, 2, 23}, "4,0-2,2R", true},
        {"rectangle in one column, nothing covered", {3, 0, 33}, {3, 2, 33}, "none", true},
        {"rectangle in one column, pointer covers it", {3, 0, 33}, {3, 2, 38}, "3,0-3,2R", true},
        {"rectangle in the first column", {0, 0, 3}, {0, 2, 8}, "0,0-0,2R", true},
        {"padding is not part of a cell", {2, 0, 32}, {5, 0, 62}, "3,0-5,0", false, 5},
        {"a pointer left of the surface measures as 0", {5, 1, 53}, {0, 1, -40}, "4,1-0,1"},
        {"a NaN position measures as 0", {5, 1, 53}, {0, 1, kNaN}, "4,1-0,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = makeScreen(10, 4);
        // The screen's 10 columns match the geometry's column count, so the pixel clamp and the
        // pins describe the same row width.
        const CellDragGeometry geometry{10, 10, c.paddingLeft};
        const auto selection =
            cellDragSelection(activeCellPin(*screen, c.click.x, c.click.y), c.click.pixelX,
                              activeCellPin(*screen, c.drag.x, c.drag.y), c.drag.pixelX, geometry, c.rectangle);
        EXPECT_EQ(dragEnds(*screen, selection), c.expected);
    }
}

// With width 0 taken as 1, the threshold rounds to 1 and every position is 0 into its cell. The
// press (0 < 1) stays in, and the pointer (not ≥ 1) steps back from 5 to 4.
TEST(CellDragSelection, CellWidthZeroIsDefined) {
    auto screen = makeScreen(10, 4);
    const auto selection = cellDragSelection(activeCellPin(*screen, 2, 0), 25, activeCellPin(*screen, 5, 0), 55,
                                             CellDragGeometry{10, 0, 0}, false);
    EXPECT_EQ(dragEnds(*screen, selection), "2,0-4,0");
}

TEST(WordDragSelection, WordsNearestEachEnd) {
    const std::array<std::uint32_t, 1> boundary{' '};
    struct Case {
        const char* name;
        DragCell click;
        DragCell drag;
        std::string expected;
    };
    // Backwards drags give the same range as forward ones, because the earlier word's start always
    // comes first; across rows, bar on row 0 and baz on row 1 bound the selection.
    const Case cases[] = {
        {"over blanks after the word", {1, 0}, {4, 0}, "0,0-2,0"},
        {"onto the next word", {1, 0}, {7, 0}, "0,0-8,0"},
        {"backwards onto the previous word", {7, 0}, {1, 0}, "0,0-8,0"},
        {"across rows", {7, 0}, {3, 1}, "6,0-4,1"},
        {"no word between the two points", {4, 0}, {5, 0}, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = makeScreen(12, 3);
        // Blanks are cells nothing was written to.
        write(*screen, 0, 0, "foo");
        write(*screen, 6, 0, "bar");
        write(*screen, 2, 1, "baz");
        const auto selection = wordDragSelection(*screen, activeCellPin(*screen, c.click.x, c.click.y),
                                                 activeCellPin(*screen, c.drag.x, c.drag.y), boundary);
        EXPECT_EQ(dragEnds(*screen, selection), c.expected);
    }
}

TEST(LineDragSelection, WholeTrimmedLines) {
    struct Case {
        const char* name;
        DragCell click;
        DragCell drag;
        std::string expected;
    };
    // The upward case matches the downward one because lines are ordered by their starts; the
    // blank-line cases show the press's line retried untrimmed and the pointer's not.
    const Case cases[] = {
        {"down to a line with blanks around", {3, 0}, {5, 2}, "0,0-6,2"},
        {"from a blank line, taken untrimmed", {3, 1}, {5, 2}, "0,1-6,2"},
        {"onto a blank line", {3, 0}, {3, 1}, "none"},
        {"upwards", {5, 2}, {3, 0}, "0,0-6,2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = makeScreen(12, 4);
        // Row 0 holds first line at columns 0–9, row 1 stays blank, and row 2 holds third at
        // columns 2–6, so the ends 0,0-6,2 take the start from the press's line and the end from
        // the pointer's.
        write(*screen, 0, 0, "first line");
        write(*screen, 2, 2, "third");
        const auto selection = lineDragSelection(*screen, activeCellPin(*screen, c.click.x, c.click.y),
                                                 activeCellPin(*screen, c.drag.x, c.drag.y));
        EXPECT_EQ(dragEnds(*screen, selection), c.expected);
    }
}

TEST(OutputDragSelection, CommandOutputsBetweenTheEnds) {
    // Going by the case names, rows 0 and 2 are prompts and rows 1 and 3 are their outputs; a.txt
    // ends at column 4 and /tmp at column 3.
    const std::vector<ShellRow> session{{"$ ls", "ppii", 'P'}, {"a.txt", ""}, {"$ pwd", "ppiii", 'P'}, {"/tmp", ""}};
    struct Case {
        const char* name;
        DragCell click;
        DragCell drag;
        std::string expected;
    };
    const Case cases[] = {
        {"down into the next output", {1, 1}, {1, 3}, "0,1-3,3"},
        {"up into the previous output", {1, 3}, {1, 1}, "0,1-3,3"},
        {"onto a prompt: the press's output alone", {1, 1}, {1, 0}, "0,1-4,1"},
        {"pressed on a prompt", {0, 0}, {1, 1}, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = makeScreen(12, 5);
        paintShellRows(*screen, session);
        const auto selection = outputDragSelection(*screen, activeCellPin(*screen, c.click.x, c.click.y),
                                                   activeCellPin(*screen, c.drag.x, c.drag.y));
        EXPECT_EQ(dragEnds(*screen, selection), c.expected);
    }
}

TEST(SelectionScrollDirection, EdgesOfTheScreen) {
    const struct {
        double y;
        SelectionScrollDirection expected;
    } cases[] = {
        {-5, SelectionScrollDirection::up},   {1.0, SelectionScrollDirection::up},
        {1.5, SelectionScrollDirection::none}, {99.0, SelectionScrollDirection::none},
        {99.5, SelectionScrollDirection::down}, {400, SelectionScrollDirection::down},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selectionScrollDirection(c.y, 100), c.expected) << ::testing::Message() << "y=" << c.y;
    }
}

}  // namespace
}  // namespace vessa
