/*
 * Tests ScreenSearch on generated and hand-built screens. The checks cover totals against an
 * independent count made by a Python regex over the formatted text, unchanged results over
 * compressed pages, matches across page seams, index walking both ways, pruning, resize and
 * replaced screens. Several tests drive the search through TerminalSearch's feed and each screen's
 * tick as the search thread does. Each test releases or tears down its searches so tracked pins do
 * not outlive it.
 */
#include "search/screen_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "screen/screen_formatter.h"
#include "search/search_test_support.h"
#include "search/terminal_search.h"
#include "support/child_process.h"

namespace vessa {
namespace {

// Feeds and ticks until every screen search is complete.
void runToCompletion(TerminalSearch& search, TerminalState& terminal) {
    // The guard turns a search that never completes into a test failure instead of a hang.
    for (int guard = 0; guard < 1'000'000; ++guard) {
        bool progress = false;
        bool complete = true;
        for (ScreenKey key : {ScreenKey::Primary, ScreenKey::Alternate}) {
            ScreenSearch* s = search.search(key);
            if (!s) continue;
            // Ticks come first, so feeding, which reads the terminal, happens only when no screen
            // could advance on its own.
            progress = s->tick() || progress;
            complete = complete && s->state() == ScreenSearch::State::Complete;
        }
        // Also requires a search for the active screen, so a run cannot end before feed created
        // one.
        if (complete && search.search(terminal.activeKey)) return;
        if (!progress) search.feed(terminal);
    }
    FAIL() << "search did not complete";
}

// Lines of words, some long enough to wrap, with the needle's letters in mixed case.
std::unique_ptr<TerminalState> generatedScrollback(std::size_t lines, std::uint16_t cols, std::uint16_t rows) {
    auto terminal = makeSearchTerminal(cols, rows);
    // A fixed seed keeps the generated text, and so the expected count, the same on every run.
    std::mt19937 random(1234);
    // Mixed-case, repeated ("needleneedle", "eneedle") and split ("nee" then "dle") words test
    // case folding and matches formed across word and row boundaries.
    const char* words[] = {"needle", "NeEdLe", "needl", "eneedle", "haystack", "nee", "dle", "x", "needleneedle"};
    for (std::size_t line = 0; line < lines; ++line) {
        std::string text;
        // 0 to 11 words a line, with a space after about a third of them, so some lines run past
        // the column count and wrap.
        const std::size_t count = random() % 12;
        for (std::size_t w = 0; w < count; ++w) {
            text += words[random() % std::size(words)];
            if (random() % 3 == 0) text += ' ';
        }
        writeLine(terminal->screen(), text);
    }
    return terminal;
}

TEST(ScreenSearch, TotalEqualsAnIndependentCount) {
    // 37 columns and 3000 lines give deep scrollback with many wrapped lines.
    auto owner = generatedScrollback(3000, 37, 11);
    TerminalState& terminal = *owner;
    Screen* screen = &terminal.screen();
    TerminalSearch search("needle");
    search.feed(terminal);
    runToCompletion(search, terminal);
    const ScreenSearch& found = *search.search(ScreenKey::Primary);

    ScreenFormatter formatter;
    formatter.screen = screen;
    // Wrapped rows are joined so a match split over a row edge is counted once in the text as
    // well.
    formatter.options.joinWrappedRows = true;
    formatter.options.trimSpaces = true;
    std::string text;
    formatter.format(text);
    const auto path = std::filesystem::temp_directory_path() /
                      ("screen_search_" + std::to_string(::getpid()) + "_" + std::to_string(random()) + ".txt");
    std::ofstream(path, std::ios::binary) << text;
    const std::string script =
        "import re, sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "print(len(re.findall(b'(?=needle)', data, re.I)))\n";
    auto result = wendlow::test_support::run_child({"/usr/bin/python3", "-c", script, path.string()});
    std::filesystem::remove(path);
    ASSERT_EQ(result.status, 0) << result.err;
    // Makes sure the comparison covered scrollback matches, not only the active area.
    EXPECT_GT(found.scrollbackCount(), 0u);
    EXPECT_EQ(std::to_string(found.total()) + "\n", result.out);
    search.teardown(terminal);
    EXPECT_TRUE(screen->pages().trackedPins().size() <= 2u);  // the screen's own: cursor and viewport
}

TEST(ScreenSearch, CompressedPagesAreReadThroughCopies) {
    auto owner = generatedScrollback(3000, 23, 7);
    TerminalState& terminal = *owner;
    Screen* screen = &terminal.screen();
    TerminalSearch plain("needle");
    plain.feed(terminal);
    runToCompletion(plain, terminal);
    // Baseline total read from uncompressed pages.
    const std::uint64_t expected = plain.search(ScreenKey::Primary)->total();
    plain.teardown(terminal);

    PageList& list = screen->pages();
    std::size_t compressed = 0;
    // Only pages above the active area are compressed; compressNode's results are summed into the
    // count.
    for (PageNode* node = list.first(); node != list.activeAreaStart().first; node = node->next) {
        compressed += list.compressNode(node);
    }
    ASSERT_GT(compressed, 0u);
    TerminalSearch search("needle");
    search.feed(terminal);
    runToCompletion(search, terminal);
    // An equal total shows the search saw the same text through readable copies.
    EXPECT_EQ(search.search(ScreenKey::Primary)->total(), expected);
    std::size_t stillCompressed = 0;
    for (PageNode* node = list.first(); node; node = node->next) stillCompressed += node->compressed();
    // The same number still compressed afterwards shows reading never restored a page in place.
    EXPECT_EQ(stillCompressed, compressed);
    search.teardown(terminal);
}

TEST(ScreenSearch, ActivePagesAreSearchedInScreenOrder) {
    auto screen = makeSearchScreen(8, 6);
    PageList& list = screen->pages();
    // With the cursor on the bottom row, each cursorDownScroll scrolls the screen.
    screen->cursorAbsolute(0, 5);
    while (list.activeAreaStart().first == list.last()) ASSERT_TRUE(screen->cursorDownScroll());
    PageNode* upper = list.activeAreaStart().first;
    PageNode* lower = upper->next;
    const auto lastRow = static_cast<std::uint16_t>(upper->page().size.rows - 1);
    // Eight characters fill the 8-column row, so the soft wrap runs "abc" straight into "def" on
    // the next page.
    putText(upper, lastRow, 0, "xxxxxabc");
    softWrap(upper, lastRow);
    putText(lower, 0, 0, "def");
    // Pages taken bottom up would put "def" before "abc" and form this false match.
    putText(lower, 1, 0, "zz");

    // "cde" occurs only across the seam, so it must yield one match with two chunks in screen
    // order.
    auto search = ScreenSearch::init(*screen, "cde");
    ASSERT_TRUE(search);
    (*search)->tick();
    ASSERT_EQ((*search)->activeCount(), 1u);
    const MatchHighlight& match = (*search)->match(0);
    ASSERT_EQ(match.chunks.size(), 2u);
    EXPECT_EQ(match.chunks[0].node, upper);
    EXPECT_EQ(match.chunks[1].node, lower);
    (*search)->release();

    auto falseMatch = ScreenSearch::init(*screen, "fab");
    ASSERT_TRUE(falseMatch);
    // Joining the two pages in the wrong order must not produce a match.
    EXPECT_EQ((*falseMatch)->activeCount(), 0u);
    (*falseMatch)->release();
}

TEST(ScreenSearch, SelectionWalksIndexesBothWays) {
    auto screen = makeSearchScreen(20, 4);
    screen->cursorAbsolute(0, 3);
    for (const char* line : {"hit one", "hit two", "x", "hit three"}) writeLine(*screen, line);
    auto created = ScreenSearch::init(*screen, "hit");
    ASSERT_TRUE(created);
    ScreenSearch& search = **created;
    ASSERT_EQ(search.total(), 3u);
    // Index 0 is the lowest match on the screen.
    EXPECT_GT(search.match(0).chunks[0].start, search.match(2).chunks[0].start);

    struct Step {
        bool downward;
        std::uint64_t index;
    };
    // Upward from nothing starts at 0 and wraps after 2; downward from 0 wraps to 2 and then walks
    // down to 1.
    const Step steps[] = {{false, 0}, {false, 1}, {false, 2}, {false, 0}, {true, 2}, {true, 1}};
    for (const Step& step : steps) {
        ASSERT_TRUE(search.select(step.downward));
        EXPECT_EQ(search.selectedIndex(), step.index);
    }
    search.release();

    auto fresh = ScreenSearch::init(*screen, "hit");
    ASSERT_TRUE((*fresh)->select(true));
    EXPECT_EQ((*fresh)->selectedIndex(), 2u);  // downward from nothing: the highest index
    (*fresh)->release();

    auto none = ScreenSearch::init(*screen, "absent");
    // With no matches, select reports no change and leaves nothing selected.
    EXPECT_EQ((*none)->select(true), false);
    EXPECT_EQ((*none)->selectedIndex(), std::nullopt);
    (*none)->release();
}

TEST(ScreenSearch, PruningDropsMatchesAndMovesTheSelection) {
    auto owner = makeSearchTerminal(10, 3);
    TerminalState& terminal = *owner;
    Screen* screen = &terminal.screen();
    PageList& list = screen->pages();
    // Three scrollback pages above the active area, each with matches.
    while (list.first()->next == nullptr || list.first()->next->next == nullptr ||
           list.first()->next->next->next == nullptr) {
        writeLine(*screen, "pin");
    }
    for (int i = 0; i < 4; ++i) writeLine(*screen, "pin");
    TerminalSearch all("pin");
    all.feed(terminal);
    runToCompletion(all, terminal);
    ScreenSearch& search = *all.search(ScreenKey::Primary);
    const std::uint64_t total = search.total();
    ASSERT_GT(search.scrollbackCount(), 0u);

    // Downward from no selection picks the highest index, the oldest match.
    ASSERT_TRUE(search.select(true));  // the oldest match
    EXPECT_EQ(search.selectedIndex(), total - 1);
    // The second page's text is replaced: its matches are gone, and they sit below the selection.
    PageNode* second = list.first()->next;
    std::uint64_t onSecond = 0;
    // Counted by first chunk; each "pin" fits on one 10-column row, so every match has a single
    // chunk.
    for (std::uint64_t i = 0; i < total; ++i) onSecond += search.match(i).chunks[0].node == second;
    ASSERT_GT(onSecond, 0u);
    // A new serial makes the page look rewritten, which pruneMatches treats as its matches being
    // gone.
    list.renewSerial(second);
    search.pruneMatches();
    EXPECT_EQ(search.total(), total - onSecond);
    // The removed matches had lower indexes than the selection, so it shifts down by their count
    // and still names the same match on the first page.
    EXPECT_EQ(search.selectedIndex(), total - 1 - onSecond);
    EXPECT_EQ(search.selectedMatch()->chunks[0].node, list.first());

    // The selected match itself going away clears the selection.
    list.renewSerial(list.first());
    search.pruneMatches();
    EXPECT_EQ(search.selectedIndex(), std::nullopt);
    all.teardown(terminal);
}

TEST(ScreenSearch, ResizeRebuildsAndLosesTheSelection) {
    auto owner = makeSearchTerminal(12, 4);
    TerminalState& terminal = *owner;
    Screen* screen = &terminal.screen();
    // At 12 columns "xxxxxxxxxab" (11 characters) fits on one row, so only the 15 "abc" lines
    // match.
    for (int i = 0; i < 30; ++i) writeLine(*screen, i % 2 ? "abc" : "xxxxxxxxxab");
    TerminalSearch all("abc");
    all.feed(terminal);
    runToCompletion(all, terminal);
    ASSERT_EQ(all.search(ScreenKey::Primary)->total(), 15u);
    // Upward from nothing selects index 0, giving the rebuild a selection to lose.
    ASSERT_TRUE(all.search(ScreenKey::Primary)->select(false));

    // Narrower rows wrap every long line; a line end still keeps "ab" from the next "abc".
    ASSERT_TRUE(screen->resize(6, 4, true, PromptRedrawMode::None));
    // Set so feed rebuilds; the next check expects feed to clear it.
    terminal.flags.set(TerminalFlags::kSearchViewportDirty, true);
    all.feed(terminal);
    EXPECT_FALSE(terminal.flags.has(TerminalFlags::kSearchViewportDirty));
    ScreenSearch& rebuilt = *all.search(ScreenKey::Primary);
    // The size change makes reloadActive reset, which drops the selection.
    EXPECT_EQ(rebuilt.selectedIndex(), std::nullopt);
    runToCompletion(all, terminal);
    EXPECT_EQ(rebuilt.total(), 15u);
    all.teardown(terminal);
}

TEST(ScreenSearch, ReplacedScreensGetFreshSearches) {
    auto owner = makeSearchTerminal(10, 3);
    TerminalState& terminal = *owner;
    // "cat" goes straight into the primary's first page without moving the cursor.
    putText(terminal.screen().pages().first(), 0, 0, "cat");
    TerminalSearch all("cat");
    all.feed(terminal);
    // The alternate screen has not been used yet, so it has no search.
    EXPECT_EQ(all.search(ScreenKey::Alternate), nullptr);
    ASSERT_TRUE(terminal.switchScreen(ScreenKey::Alternate));
    putText(terminal.screen().pages().first(), 1, 0, "cat cat");
    ASSERT_TRUE(terminal.switchScreen(ScreenKey::Primary));
    all.feed(terminal);
    runToCompletion(all, terminal);
    // Both matches on the alternate are found after switching back, so an inactive screen is
    // searched too.
    EXPECT_EQ(all.search(ScreenKey::Alternate)->total(), 2u);
    // The old search holds a selection, which a fresh one does not: its address may be handed straight back.
    ScreenSearch* before = all.search(ScreenKey::Alternate);
    // value_or(false) turns a select error into a failed assertion.
    ASSERT_TRUE(before->select(true).value_or(false));
    ASSERT_TRUE(before->selectedIndex().has_value());
    before->release();  // the terminal would drop the screen's pins with it
    // A new generation number for the alternate's slot makes feed treat it as another screen and
    // build a fresh search.
    terminal.screenGenerations[1] = 7;
    all.feed(terminal);
    ASSERT_NE(all.search(ScreenKey::Alternate), nullptr);
    EXPECT_EQ(all.search(ScreenKey::Alternate)->selectedIndex(), std::nullopt);
    // A full reset removes the alternate screen and starts the primary over on fresh pages.
    all.search(ScreenKey::Primary)->release();
    all.search(ScreenKey::Alternate)->release();
    terminal.fullReset();
    all.feed(terminal);
    // After the reset no alternate screen exists, so its search is gone.
    EXPECT_EQ(all.search(ScreenKey::Alternate), nullptr);
    all.teardown(terminal);
}

}  // namespace
}  // namespace vessa
