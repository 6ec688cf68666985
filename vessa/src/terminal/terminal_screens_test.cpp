/*
 * Checks how the terminal resizes and switches screens: a case table runs setup operations,
 * resizes once and compares grid, cursor, saved cursor, tab stops, pixels, mode 2026 and scroll
 * region with what each case expects. Other tests check that the alternate is cropped without
 * history, that charsets move between screens while the hyperlink does not, and that the
 * 132-column switch keeps the pixel size. A sweep fails the resize's allocations position by
 * position through FailingPageMemory and classifies each outcome by the result and by the warnings
 * captured in the log. After every resize, expectScreensSound checks both screens for size and
 * invariants.
 */
#include <gtest/gtest.h>

#include <limits>

#include "os/log_capture.h"
#include "screen/failing_page_memory.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using namespace vessa::test_support;

using Resize = TerminalState::ResizeOptions;

// Every screen of the terminal, the inactive one included, must stay sound and have the
// terminal's size.
void expectScreensSound(TerminalState& terminal, const std::string& where) {
    // The inactive screen is checked too; a missing alternate is skipped.
    for (ScreenKey key : {ScreenKey::Primary, ScreenKey::Alternate}) {
        if (TerminalScreen* entry = terminal.screenFor(key)) {
            EXPECT_EQ(entry->screen->pages().cols(), terminal.cols) << where;
            EXPECT_EQ(entry->screen->pages().rows(), terminal.rows) << where;
            EXPECT_EQ(terminal.tabstops.cols(), terminal.cols) << where;
            for (const std::string& violation : screenInvariantViolations(*entry->screen))
                ADD_FAILURE() << where << (key == ScreenKey::Primary ? " primary: " : " alternate: ") << violation;
        }
    }
}

// Keeps messages of one scope only, in logged order.
std::vector<std::string> messagesOf(const LogCapture& capture, std::string_view scope) {
    std::vector<std::string> out;
    for (const LogEntry& entry : capture.entries())
        if (entry.scope == scope) out.push_back(entry.message);
    return out;
}

// Matches a substring of any entry, whatever its scope.
bool logged(const LogCapture& capture, std::string_view text) {
    for (const LogEntry& entry : capture.entries())
        if (entry.message.find(text) != std::string::npos) return true;
    return false;
}

Op saveCursor() {
    return [](TerminalState& t) { t.saveCursor(); };
}
// setCursorPos is 1-based, row then column, so tabAt(3) sets a stop at zero-based column 3, which
// the cases expect as {3, 8}.
Op tabAt(std::size_t col) {
    return [col](TerminalState& t) {
        t.setCursorPos(1, col + 1);
        t.tabSet();
    };
}
// Uses mode 1047 and fails the running test if the switch errors.
Op alternate(bool on) {
    return [on](TerminalState& t) { ASSERT_TRUE(t.switchAlternateScreen(AltScreenMode::Mode1047, on)); };
}

// cols and rows are the size before the resize; pixels stays {0, 0} in cases that never pass a
// cell size.
struct ResizeCase {
    const char* name;
    std::uint16_t cols;
    std::uint16_t rows;
    std::vector<Op> before;
    Resize resize;
    std::optional<Error> error;
    std::string grid;  // the primary's rows after the resize
    CursorAt cursor;
    std::optional<CursorAt> saved;  // the primary's saved cursor
    std::vector<std::size_t> stops;  // tab stops after the resize, up to column 40
    std::pair<std::uint32_t, std::uint32_t> pixels{0, 0};
};

// Default stops fall every 8 columns, giving {8} on 10 columns and {8, 16} on 20.
std::vector<std::size_t> stopsUpTo40(const Tabstops& stops) {
    std::vector<std::size_t> out;
    for (std::size_t col = 0; col < 40; ++col)
        if (stops.get(col)) out.push_back(col);
    return out;
}

TEST(TerminalResize, Cases) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    // Worked numbers: the same-size case stores 10×7 = 70 by 3×9 = 27 pixels; the pending-wrap
    // case saves x 9 with wrap pending, and once widened to 20 the saved cursor is at x 10 with no
    // wrap pending.
    const ResizeCase cases[] = {
        {"0 columns changes nothing", 10, 3, {text("ab"), setMode(mode::synchronizedOutput)}, {0, 5, {{8, 16}}},
         Error::InvalidValue, rowsOf({"ab........", "..........", ".........."}), {2, 0}, {}, {8}},
        {"0 rows changes nothing", 10, 3, {text("ab")}, {12, 0, std::nullopt}, Error::InvalidValue,
         rowsOf({"ab........", "..........", ".........."}), {2, 0}, {}, {8}},
        {"same size stores the pixels and turns 2026 off, nothing else", 10, 3,
         {tabAt(3), margins(2, 3), text("ab"), setMode(mode::synchronizedOutput)}, {10, 3, {{7, 9}}}, std::nullopt,
         rowsOf({"ab........", "..........", ".........."}), {2, 0}, {}, {3, 8}, {70, 27}},
        {"a new width resets the tab stops", 10, 3, {tabAt(3)}, {20, 3, std::nullopt}, std::nullopt,
         rowsOf({std::string(20, '.'), std::string(20, '.'), std::string(20, '.')}), {3, 0}, {}, {8, 16}},
        {"a new height keeps them", 10, 3, {tabAt(3)}, {10, 4, std::nullopt}, std::nullopt,
         rowsOf({"..........", "..........", "..........", ".........."}), {3, 0}, {}, {3, 8}},
        {"pixels saturate", 10, 3, {}, {12, 3, {{kMax / 2, 5}}}, std::nullopt,
         rowsOf({"............", "............", "............"}), {0, 0}, {}, {8}, {kMax, 15}},
        {"wraparound on reflows the primary", 10, 3, {text("abcdefghijkl")}, {12, 3, std::nullopt}, std::nullopt,
         rowsOf({"abcdefghijkl\\", "............", "............"}), {0, 1}, {}, {8}},
        {"wraparound off does not", 10, 3, {text("abcdefghijkl"), setMode(mode::wraparound, false)},
         {12, 3, std::nullopt}, std::nullopt, rowsOf({"abcdefghij..", "kl..........", "............"}), {2, 1},
         {}, {8}},
        {"a saved cursor scrolled off comes back at the corner", 10, 4,
         {text("x"), saveCursor(), at(4, 1), text("y")}, {10, 2, std::nullopt}, std::nullopt,
         rowsOf({"..........", "y........."}), {1, 1}, CursorAt{0, 0, false}, {8}},
        {"a saved pending wrap no longer at the edge moves one column", 10, 3,
         {text("abcdefghij"), saveCursor()}, {20, 3, std::nullopt}, std::nullopt,
         rowsOf({"abcdefghij..........", std::string(20, '.'), std::string(20, '.')}), {9, 0, true},
         CursorAt{10, 0, false}, {8, 16}},
        {"leaving 1047 moves the primary cursor, whose row then stays", 10, 3,
         {text("p"), alternate(true), at(3, 1), text("a"), alternate(false)}, {10, 2, std::nullopt}, std::nullopt,
         rowsOf({"..........", ".........."}), {1, 1}, {}, {8}},
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = makeTerminal(c.cols, c.rows, 1 << 20);
        runOps(*terminal, c.before, c.name);
        // Taken before the resize so the error cases can check that mode 2026 and the margins were
        // left alone.
        const bool synchronized = terminal->modes.get(mode::synchronizedOutput);
        const ScrollRegion region = terminal->scrollRegion;
        const auto result = terminal->resize(PageMemory::system(), c.resize);
        expectScreensSound(*terminal, c.name);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
            EXPECT_EQ(terminal->modes.get(mode::synchronizedOutput), synchronized);
            EXPECT_EQ(terminal->scrollRegion, region);
            EXPECT_EQ(terminal->cols, c.cols);
        } else {
            ASSERT_TRUE(result);
            EXPECT_FALSE(terminal->modes.get(mode::synchronizedOutput));
            EXPECT_EQ(terminal->cols, c.resize.cols);
            EXPECT_EQ(terminal->rows, c.resize.rows);
            const bool sameSize = c.resize.cols == c.cols && c.resize.rows == c.rows;
            // Only a real size change resets the region to the whole grid; the same-size case
            // keeps the margins set by its operations.
            if (!sameSize) {
                EXPECT_EQ(terminal->scrollRegion, (ScrollRegion{0, static_cast<std::uint16_t>(c.resize.rows - 1), 0,
                                                                static_cast<std::uint16_t>(c.resize.cols - 1)}));
            } else {
                EXPECT_EQ(terminal->scrollRegion, region);
            }
        }
        EXPECT_EQ(renderGrid(*terminal), c.grid);
        EXPECT_EQ(terminal->cursor().x, c.cursor.x);
        EXPECT_EQ(terminal->cursor().y, c.cursor.y);
        EXPECT_EQ(terminal->cursor().pendingWrap, c.cursor.pendingWrap);
        if (c.saved) {
            const SavedCursor& saved = terminal->screen().savedCursor;
            EXPECT_EQ(saved.x, c.saved->x);
            EXPECT_EQ(saved.y, c.saved->y);
            EXPECT_EQ(saved.pendingWrap, c.saved->pendingWrap);
        }
        EXPECT_EQ(stopsUpTo40(terminal->tabstops), c.stops);
        EXPECT_EQ(terminal->widthPx, c.pixels.first);
        EXPECT_EQ(terminal->heightPx, c.pixels.second);
    }
}

// The alternate is cropped from the top without reflow: "a" on row 0 goes and "b" ends on the new
// last row, with no history kept.
TEST(TerminalResize, AlternateFollowsAndDropsWhatLeavesIt) {
    auto terminal = makeTerminal(10, 4, 1 << 20);
    runOps(*terminal, {alternate(true), text("a"), at(4, 1), text("b")}, "fill");
    ASSERT_TRUE(terminal->resize(PageMemory::system(), {8, 2, std::nullopt}));
    expectScreensSound(*terminal, "after");
    // The row above the new top has gone: the alternate keeps no history.
    EXPECT_EQ(renderGrid(*terminal), rowsOf({"........", "b......."}));
    EXPECT_FALSE(terminal->screen().pages().bottomRight(PointTag::History).has_value());
    EXPECT_EQ(terminal->cursor().y, 1);
}

// The hyperlink ends on both screens, the primary's included, while the G1 charset set on the
// primary is carried to the alternate.
TEST(TerminalScreens, SwitchingCarriesCharsetsButNotTheHyperlink) {
    auto terminal = makeTerminal(10, 3);
    ASSERT_TRUE(terminal->screen().startHyperlink("http://example.com", std::nullopt));
    // Switching to the screen already active changes nothing, the hyperlink included.
    auto same = terminal->switchScreen(ScreenKey::Primary);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, nullptr);
    EXPECT_NE(terminal->cursor().hyperlinkId, 0);

    terminal->configureCharset(CharsetSlot::G1, Charset::DecSpecial);
    ASSERT_TRUE(terminal->switchAlternateScreen(AltScreenMode::Mode47, true));
    EXPECT_EQ(terminal->activeKey, ScreenKey::Alternate);
    EXPECT_EQ(terminal->cursor().hyperlinkId, 0);
    EXPECT_EQ(terminal->cursor().hyperlink, nullptr);
    EXPECT_EQ(terminal->screen().charsets.charsets[1], Charset::DecSpecial);
    EXPECT_EQ(terminal->screenFor(ScreenKey::Primary)->screen->cursor.hyperlinkId, 0);
    EXPECT_TRUE(terminal->flags.has(TerminalFlags::kFullRedraw));
    expectScreensSound(*terminal, "switched");
}

// 10 columns of 8 pixels give 80 and 3 rows of 16 give 48; the 132-column switch passes no cell
// size, so both stay.
TEST(TerminalScreens, ColumnSwitchKeepsThePixelSize) {
    auto terminal = makeTerminal(10, 3);
    ASSERT_TRUE(terminal->resize(PageMemory::system(), {10, 3, {{8, 16}}}));
    terminal->modes.set(mode::allowColumnSwitch, true);
    ASSERT_TRUE(terminal->set132ColumnMode(PageMemory::system(), true));
    EXPECT_EQ(terminal->cols, 132);
    EXPECT_EQ(terminal->widthPx, 80u);
    EXPECT_EQ(terminal->heightPx, 48u);
}

// Failures come from one failing allocation at each position in turn; after every one both
// screens must be sound and the terminal in one of the states its failure leaves.
struct FailureSweep {
    // With alternateActive the alternate is in front during the resize; failEveryLater is passed
    // to memory.arm, and with it the sweep expects the alternate's replacement never to succeed.
    bool alternateActive = false;
    bool failEveryLater = false;
};

// Counts how often each kind of outcome occurred over one sweep.
struct SweepOutcomes {
    int primaryFailed = 0;
    int alternateRemoved = 0;
    int alternateReplaced = 0;
    int fellBackToPrimary = 0;
};

// 4000 columns × 8 pixels give the 32000 that the success path checks.
constexpr std::uint16_t kNewCols = 4000;
constexpr std::uint16_t kNewRows = 200;

// Each position gets a fresh memory and terminal; the loop ends at the first position where no
// allocation failed, and that resize must succeed.
SweepOutcomes sweepResizeFailures(const FailureSweep& sweep) {
    SweepOutcomes outcomes;
    for (std::uint64_t failAt = 0;; ++failAt) {
        FailingPageMemory memory;
        auto created = makeTerminal(memory, 10, 4, 1 << 20);
        TerminalState& terminal = *created;
        runOps(terminal, {text("primary"), alternate(true), text("alt"), alternate(false)}, "fill");
        SgrAttribute bold;
        bold.tag = SgrAttribute::Tag::Bold;
        // Bold is set on the primary's cursor before any switch, so a primary that failed and kept
        // its cursor still shows it.
        EXPECT_TRUE(terminal.screen().setAttribute(bold));
        if (sweep.alternateActive) {
            EXPECT_TRUE(terminal.switchAlternateScreen(AltScreenMode::Mode47, true));
            terminal.configureCharset(CharsetSlot::G1, Charset::DecSpecial);
        }
        terminal.modes.set(mode::synchronizedOutput, true);
        const std::uint64_t generation = terminal.screenGenerations[1];

        LogCapture capture;
        memory.arm(failAt, sweep.failEveryLater);
        // Wide enough that the pages must be rebuilt.
        const auto result = terminal.resize(memory, {kNewCols, kNewRows, {{8, 16}}});
        memory.disarm();
        const std::string where = "fail at " + std::to_string(failAt);
        SCOPED_TRACE(where);
        expectScreensSound(terminal, where);
        if (!memory.failed()) {
            EXPECT_TRUE(result);
            break;
        }
        // The error path: either nothing changed or the primary took its reflowed width.
        if (!result) {
            // Either nothing changed, or the primary was reflowed to the new width before its
            // rows could not grow and the terminal took that width (checked above).
            ++outcomes.primaryFailed;
            EXPECT_EQ(result.error(), Error::OutOfMemory);
            // 10 columns means nothing changed: no pixel size was ever given before, so widthPx is
            // still 0, and mode 2026 stays on.
            if (terminal.cols == 10) {
                EXPECT_EQ(terminal.rows, 4);
                EXPECT_EQ(terminal.widthPx, 0u);
                EXPECT_TRUE(terminal.modes.get(mode::synchronizedOutput));
            }
            EXPECT_TRUE(terminal.cursor().style.has(Style::Bold) || sweep.alternateActive);
            continue;
        }
        EXPECT_EQ(terminal.cols, kNewCols);
        EXPECT_EQ(terminal.widthPx, kNewCols * 8u);
        EXPECT_FALSE(terminal.modes.get(mode::synchronizedOutput));
        // Without this warning the alternate resized fine or was absent, and no alternate outcome
        // is counted.
        if (!logged(capture, "alternate screen resize failed, replacing it err=error.OutOfMemory")) continue;
        EXPECT_GT(terminal.screenGenerations[1], generation);
        if (!sweep.alternateActive) {
            ++outcomes.alternateRemoved;
            EXPECT_EQ(terminal.activeKey, ScreenKey::Primary);
            EXPECT_EQ(terminal.screenFor(ScreenKey::Alternate), nullptr);
        } else if (logged(capture, "alternate screen replacement failed, falling back to primary err=")) {
            ++outcomes.fellBackToPrimary;
            EXPECT_EQ(terminal.activeKey, ScreenKey::Primary);
            EXPECT_EQ(terminal.screenFor(ScreenKey::Alternate), nullptr);
        } else {
            ++outcomes.alternateReplaced;
            EXPECT_EQ(terminal.activeKey, ScreenKey::Alternate);
            // The replacement is blank at the new width with a default cursor at the origin,
            // keeping only the charsets.
            EXPECT_EQ(renderRow(terminal.screen(), 0), std::string(kNewCols, '.'));
            EXPECT_EQ(terminal.cursor().x, 0);
            EXPECT_EQ(terminal.cursor().y, 0);
            EXPECT_TRUE(terminal.cursor().style.isDefault());
            EXPECT_EQ(terminal.screen().charsets.charsets[1], Charset::DecSpecial);
        }
        // Both alternate warnings start with "alternate screen re"; any other message under the
        // terminal scope fails the test.
        for (const std::string& message : messagesOf(capture, "terminal"))
            EXPECT_TRUE(message.starts_with("alternate screen re")) << message;
    }
    return outcomes;
}

// With one failure at a time a replacement created right after the failed allocation always
// succeeds, so no fallback is seen; failing every later allocation makes every replacement fail.
TEST(TerminalResize, FailuresLeaveAKnownState) {
    const SweepOutcomes inactive = sweepResizeFailures({false, false});
    EXPECT_GT(inactive.primaryFailed, 0);
    EXPECT_GT(inactive.alternateRemoved, 0);

    const SweepOutcomes active = sweepResizeFailures({true, false});
    EXPECT_GT(active.primaryFailed, 0);
    EXPECT_GT(active.alternateReplaced, 0);
    EXPECT_EQ(active.fellBackToPrimary, 0);

    const SweepOutcomes fallback = sweepResizeFailures({true, true});
    EXPECT_GT(fallback.fellBackToPrimary, 0);
    EXPECT_EQ(fallback.alternateReplaced, 0);
}

// A failure in the first allocation, the tab stops for 600 columns, must undo the pixels: they
// return to 80 by 48 instead of 600×9 by 3×17, and mode 2026 stays on.
TEST(TerminalResize, TabStopFailureRestoresPixelsAndSynchronizedOutput) {
    FailingPageMemory memory;
    auto created = makeTerminal(memory, 10, 3);
    TerminalState& terminal = *created;
    ASSERT_TRUE(terminal.resize(memory, {10, 3, {{8, 16}}}));
    terminal.modes.set(mode::synchronizedOutput, true);
    // The wide tab-stop part is the first thing the resize allocates.
    memory.arm(0);
    const auto result = terminal.resize(memory, {600, 3, {{9, 17}}});
    memory.disarm();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::OutOfMemory);
    EXPECT_EQ(terminal.widthPx, 80u);
    EXPECT_EQ(terminal.heightPx, 48u);
    EXPECT_TRUE(terminal.modes.get(mode::synchronizedOutput));
    EXPECT_EQ(terminal.cols, 10);
    expectScreensSound(terminal, "after");
}

}  // namespace
}  // namespace vessa
