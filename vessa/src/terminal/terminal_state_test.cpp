/*
 * Tests for tab stops, mode tags and bits, and TerminalState: what init takes from its options,
 * switching between the primary and alternate screens, page capacity kept across screens, what a
 * full reset keeps or clears, and DECSCUSR. Each TerminalState test starts from a fresh terminal
 * made by init or makeTerminal and checks the result through renderGrid, public fields and
 * accessors.
 */
#include "terminal/terminal_state.h"

#include <gtest/gtest.h>

#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using namespace vessa::test_support;

// Scans eight columns past the width, so it also shows that get reports no stop beyond the last
// column.
std::vector<std::size_t> stopsOf(const Tabstops& stops) {
    std::vector<std::size_t> result;
    for (std::size_t col = 0; col < stops.cols() + 8; ++col)
        if (stops.get(col)) result.push_back(col);
    return result;
}

// Default stops fall every eight columns from column 8, but never on the last column: 9 columns
// give none, because column 8 is the last; 10 give only 8; 512 give 8 through 504 (63 stops). The
// dynamicBytes values fit one byte per eight columns past 512, rounded up: 513 and 514 need 1, and
// 600 leaves 88 columns, so 11.
TEST(Tabstops, DefaultStopsForWidths) {
    struct Case {
        std::size_t cols;
        std::size_t dynamicBytes;
        std::size_t count;
        std::size_t firstStop;
        std::size_t lastStop;
    };
    const Case cases[] = {
        {9, 0, 0, 0, 0},      {10, 0, 1, 8, 8},     {512, 0, 63, 8, 504},
        {513, 1, 63, 8, 504}, {514, 1, 64, 8, 512}, {600, 11, 74, 8, 592},
    };
    for (const Case& c : cases) {
        auto stops = Tabstops::init(c.cols);
        ASSERT_TRUE(stops);
        EXPECT_EQ(stops->dynamicBytes(), c.dynamicBytes) << c.cols;
        const auto found = stopsOf(*stops);
        EXPECT_EQ(found.size(), c.count) << c.cols;
        if (!found.empty()) {
            EXPECT_EQ(found.front(), c.firstStop) << c.cols;
            EXPECT_EQ(found.back(), c.lastStop) << c.cols;
        }
    }
}

// 600 columns put stops on both sides of column 512. set(5000) lies past the width and must not
// fail, and clearAll must leave nothing.
TEST(Tabstops, SetClearAndResetAcrossTheInlineBoundary) {
    auto stops = Tabstops::init(600);
    ASSERT_TRUE(stops);
    stops->set(3);
    stops->set(599);
    stops->unset(512);
    EXPECT_TRUE(stops->get(3));
    EXPECT_TRUE(stops->get(599));
    EXPECT_FALSE(stops->get(512));
    EXPECT_FALSE(stops->get(5000));  // beyond the width: never a stop, never a crash
    stops->set(5000);
    stops->clearAll();
    EXPECT_TRUE(stopsOf(*stops).empty());
    // setDefaults brings back the regular stops such as 512 and drops custom ones such as 3.
    stops->setDefaults();
    EXPECT_TRUE(stops->get(512));
    EXPECT_FALSE(stops->get(3));
}

// The second argument of fromNumber picks the ANSI table, so number 2 maps to a tag only as an
// ANSI mode.
TEST(TerminalModes, TagsAndBits) {
    EXPECT_FALSE(ModeTag::fromNumber(5522, false));
    EXPECT_FALSE(ModeTag::fromNumber(2, false));  // DEC 2 has no tag, ANSI 2 does
    EXPECT_EQ(ModeTag::fromNumber(2, true), mode::keyboardAction);
    EXPECT_EQ(ModeTag::fromNumber(2027, false), mode::graphemeCluster);
    EXPECT_FALSE(ModeTag::fromNumber(7, true));
    EXPECT_EQ(modeBit(mode::mode5522), 42u);
    EXPECT_EQ(modeBit(mode::reverseWrapExtended), 32u);

    TerminalModes modes;
    modes.current = kDefaultModes;
    EXPECT_TRUE(modes.get(mode::wraparound));
    EXPECT_TRUE(modes.get(mode::sendReceive));
    EXPECT_FALSE(modes.get(mode::insert));
    modes.set(mode::wraparound, false);
    EXPECT_TRUE(modes.restore(mode::wraparound));  // never saved: the built-in default
    // A saved value overrides the built-in default: altScreenSaveCursor is saved as true, then
    // cleared, and restore brings back true.
    modes.set(mode::altScreenSaveCursor, true);
    modes.save(mode::altScreenSaveCursor);
    modes.set(mode::altScreenSaveCursor, false);
    EXPECT_TRUE(modes.restore(mode::altScreenSaveCursor));
    EXPECT_TRUE(modes.get(mode::altScreenSaveCursor));
    // The defaults and the restores above must leave every bit under mask 0xF800 of the high half
    // clear.
    EXPECT_EQ(modes.current.high & 0xF800, 0);
}

// defaultCursorBlink false must override the cursorBlinking bit set in defaultModes for the
// current modes, while modes.defaults still keeps the bit. The saved set comes from kDefaultModes,
// not from the options.
TEST(TerminalState, InitAppliesOptions) {
    TerminalOptions options;
    options.cols = 20;
    options.rows = 5;
    options.defaultCursorBlink = false;
    options.defaultCursorStyle = CursorStyle::Underline;
    options.defaultModes.setBit(modeBit(mode::cursorBlinking), true);
    auto terminal = TerminalState::init(PageMemory::system(), options);
    ASSERT_TRUE(terminal);
    TerminalState& t = **terminal;
    EXPECT_FALSE(t.modes.get(mode::cursorBlinking));
    EXPECT_TRUE(t.modes.defaults.getBit(modeBit(mode::cursorBlinking)));
    EXPECT_EQ(t.modes.saved, kDefaultModes);
    // 0x001800 is kFocused (bit 11) together with kStatusReportState (bit 12).
    EXPECT_EQ(t.flags.word, 0x001800u);
    // The margins are inclusive, so a 20 by 5 grid gives bottom 4 and right 19.
    EXPECT_EQ(t.scrollRegion, (ScrollRegion{0, 4, 0, 19}));
    EXPECT_EQ(t.active().cursorStyle, CursorStyle::Underline);
    EXPECT_TRUE(t.cursorStyleIsDefault);
    EXPECT_FALSE(t.screenFor(ScreenKey::Alternate));
}

TEST(TerminalState, SwitchScreenCreatesTheAlternateOnceWithoutScrollback) {
    auto terminal = makeTerminal(10, 3);
    TerminalState& t = *terminal;
    ASSERT_TRUE(t.printString("main").has_value());
    charsetAt(t.screen().charsets, CharsetSlot::G0) = Charset::DecSpecial;
    Screen* primary = &t.screen();
    // Cleared here so that the check below proves the switch itself asks for a full redraw.
    t.flags.set(TerminalFlags::kFullRedraw, false);

    EXPECT_EQ(t.switchScreen(ScreenKey::Primary), nullptr);  // already active
    EXPECT_EQ(t.switchScreen(ScreenKey::Alternate), primary);
    ASSERT_TRUE(t.screenFor(ScreenKey::Alternate));
    Screen* alternate = &t.screen();
    EXPECT_NE(alternate, primary);
    EXPECT_EQ(t.activeKey, ScreenKey::Alternate);
    EXPECT_TRUE(t.flags.has(TerminalFlags::kFullRedraw));
    EXPECT_TRUE(alternate->images.dirty);
    // The alternate screen starts with the primary's character set designations.
    EXPECT_EQ(charsetAt(alternate->charsets, CharsetSlot::G0), Charset::DecSpecial);
    EXPECT_EQ(renderGrid(t), rowsOf({"..........", "..........", ".........."}));
    // Output that leaves the top of the alternate screen is gone, not kept as scrollback.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(t.index().has_value());
    // Five indexes on three rows scroll lines off the top. With no scrollback, the first page is
    // still where the active area starts.
    EXPECT_EQ(alternate->pages().first(), alternate->pages().activeAreaStart().first);

    EXPECT_EQ(t.switchScreen(ScreenKey::Primary), alternate);
    EXPECT_EQ(renderGrid(t), rowsOf({"main......", "..........", ".........."}));
    EXPECT_EQ(t.switchScreen(ScreenKey::Alternate), primary);
    EXPECT_EQ(&t.screen(), alternate);  // created once, kept while the terminal lives

    t.fullReset();
    EXPECT_EQ(t.activeKey, ScreenKey::Primary);
    EXPECT_FALSE(t.screenFor(ScreenKey::Alternate));
    // The reset removes the alternate screen and raises its generation from 0 to 1. The primary's
    // stays at 0.
    EXPECT_EQ(t.screenGenerations, (std::array<std::uint64_t, 2>{0, 1}));
}

// A terminal made with small pages keeps them on every screen it makes later.
TEST(TerminalState, ScreensKeepThePageCapacityTheTerminalWasMadeWith) {
    TerminalOptions options;
    options.cols = 30;
    options.rows = 6;
    options.pageCapacity = PageCapacity::small();
    // The block size of one small page; every screen's pages must have this size.
    const std::size_t blockBytes = Page::layout(options.pageCapacity).blockLength;
    auto created = TerminalState::init(PageMemory::system(), options);
    ASSERT_TRUE(created);
    TerminalState& t = **created;
    // Checks only the screens that exist at that moment, because the alternate appears only after
    // its first switch.
    auto expectSmall = [&](const char* when) {
        for (ScreenKey key : {ScreenKey::Primary, ScreenKey::Alternate}) {
            if (TerminalScreen* entry = t.screenFor(key)) {
                EXPECT_EQ(entry->screen->pages().pageBytes(), blockBytes) << when << " screen " << int(key);
            }
        }
    };
    expectSmall("made");
    ASSERT_TRUE(t.switchScreen(ScreenKey::Alternate).has_value());
    ASSERT_TRUE(t.screenFor(ScreenKey::Alternate));
    expectSmall("alternate");
    TerminalState::ResizeOptions resize;
    resize.cols = 50;
    resize.rows = 9;
    ASSERT_TRUE(t.resize(PageMemory::system(), resize).has_value());
    expectSmall("resized");
    t.fullReset();
    expectSmall("reset");
    ASSERT_TRUE(t.switchScreen(ScreenKey::Alternate).has_value());
    expectSmall("alternate after reset");
}

TEST(TerminalState, FullResetKeepsWhatSurvives) {
    TerminalOptions options;
    options.cols = 10;
    options.rows = 4;
    auto created = TerminalState::init(PageMemory::system(), options);
    ASSERT_TRUE(created);
    TerminalState& t = **created;
    ASSERT_TRUE(t.printString("hello").has_value());
    t.modes.set(mode::leftRightMargins, true);
    t.setLeftAndRightMargin(2, 5);
    t.setTopAndBottomMargin(2, 3);
    // Both the stop at the cursor and every other stop are cleared, so a stop at 8 after the reset
    // can only come from restored defaults.
    t.tabClear();
    t.tabstops.clearAll();
    t.saveCursor();
    charsetAt(t.screen().charsets, CharsetSlot::G0) = Charset::DecSpecial;
    t.setProtectedMode(ProtectedMode::Iso);
    // Style 3 is a blinking underline, so the reset must bring back both the Block shape and the
    // blink mode.
    t.setCursorStyle(3);
    t.previousChar = 'x';
    ASSERT_TRUE(t.setPwd("/tmp"));
    ASSERT_TRUE(t.setTitle("title"));
    t.statusDisplay = 1;
    t.widthPx = 640;
    // Bit 22 lies inside kKept (bits 21 to 23), so the reset must keep it; kPaletteDirty and
    // kModifyOtherKeys2 do not.
    t.flags.word = TerminalFlags::kPaletteDirty | (1u << 22) | TerminalFlags::kModifyOtherKeys2;
    t.screenGenerations = {3, 4};
    const Screen* record = &t.screen();

    t.fullReset();

    EXPECT_EQ(&t.screen(), record);  // the primary screen's record survives
    EXPECT_EQ(renderGrid(t), rowsOf({"..........", "..........", "..........", ".........."}));
    EXPECT_EQ(t.scrollRegion, (ScrollRegion{0, 3, 0, 9}));
    EXPECT_FALSE(t.modes.get(mode::leftRightMargins));
    EXPECT_TRUE(t.tabstops.get(8));
    EXPECT_FALSE(t.screen().savedCursor.present);
    EXPECT_EQ(t.screen().charsets, CharsetState{});
    EXPECT_EQ(t.active().protectedMode, ProtectedMode::Off);
    EXPECT_FALSE(t.cursor().protectedMode);
    EXPECT_EQ(t.active().cursorStyle, CursorStyle::Block);
    EXPECT_TRUE(t.modes.get(mode::cursorBlinking));
    EXPECT_TRUE(t.cursorStyleIsDefault);
    EXPECT_FALSE(t.previousChar);
    EXPECT_TRUE(t.pwd.empty());
    EXPECT_TRUE(t.title.empty());
    EXPECT_EQ(t.statusDisplay, 0);
    EXPECT_EQ(t.widthPx, 640u);
    // Kept: bit 22; set: focused and full redraw; cleared: status report state, palette, keys.
    EXPECT_EQ(t.flags.word, (1u << 22) | TerminalFlags::kFocused | TerminalFlags::kFullRedraw);
    // With no alternate screen to remove, both generations stay as they were.
    EXPECT_EQ(t.screenGenerations, (std::array<std::uint64_t, 2>{3, 4}));
    EXPECT_EQ(t.cursor().x, 0);
    EXPECT_TRUE(screenInvariantViolations(t.screen()).empty());
}

TEST(TerminalState, CursorStyle) {
    struct Case {
        std::uint8_t value;
        std::optional<bool> configuredBlink;
        CursorStyle shape;
        bool blink;
        bool isDefault;
    };
    // 0 and 7 differ only in isDefault: both give the configured shape, and both blink unless
    // defaultCursorBlink is false. 1 to 6 pick the shape and blinking themselves and ignore the
    // configured blink, so 1 blinks even when it is configured false. 14 keeps its low bits, 6,
    // and gives a steady bar.
    const Case cases[] = {
        {0, std::nullopt, CursorStyle::Underline, true, true},
        {7, std::nullopt, CursorStyle::Underline, true, false},
        {0, false, CursorStyle::Underline, false, true},
        {7, false, CursorStyle::Underline, false, false},
        {1, false, CursorStyle::Block, true, false},
        {2, true, CursorStyle::Block, false, false},
        {3, std::nullopt, CursorStyle::Underline, true, false},
        {4, std::nullopt, CursorStyle::Underline, false, false},
        {5, std::nullopt, CursorStyle::Bar, true, false},
        {6, std::nullopt, CursorStyle::Bar, false, false},
        {8 + 6, std::nullopt, CursorStyle::Bar, false, false},  // only the low three bits count
    };
    for (const Case& c : cases) {
        TerminalOptions options;
        options.cols = 5;
        options.rows = 2;
        options.defaultCursorStyle = CursorStyle::Underline;
        options.defaultCursorBlink = c.configuredBlink;
        auto t = TerminalState::init(PageMemory::system(), options);
        ASSERT_TRUE(t);
        (*t)->setCursorStyle(1);
        (*t)->setCursorStyle(c.value);
        EXPECT_EQ((*t)->active().cursorStyle, c.shape) << int(c.value);
        EXPECT_EQ((*t)->modes.get(mode::cursorBlinking), c.blink) << int(c.value);
        EXPECT_EQ((*t)->cursorStyleIsDefault, c.isDefault) << int(c.value);
    }
}

}  // namespace
}  // namespace vessa
