/*
 * Tests the surface's mouse button handling on MouseSurface fixtures. The fixtures feed terminal
 * output, move the pointer in pixels, and press and release buttons against a clock that tests
 * advance through `now`. They also record the host's clipboard reads and writes, opened URLs and
 * the bytes written back. The cases cover the prompt click report, button event validation, click
 * series that select words, lines and command output, copy-on-select, the moved flag, and opening
 * links and OSC 8 hyperlinks. They also cover click-to-move in prompts, right and middle click
 * actions, mouse reporting with shift kept for selection, and a tmux peer that receives real click
 * reports.
 */
#include "surface/mouse_buttons.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>
#include <filesystem>
#include <string>

#include "os/log_capture.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "surface/mouse_test_support.h"
#include "surface/tmux_peer_test_support.h"

namespace vessa {
namespace {

using test_support::MouseSurface;
using B = MouseButton;
constexpr std::uint16_t kShiftMod = mouse_mods::shift;
constexpr std::uint16_t kSuperMod = mouse_mods::super;

// The report for (3, 1) takes nine bytes and the one for the largest column and row takes 22, so
// both fit in 38 bytes; the 8-byte buffer is one short of nine.
TEST(PromptClickReport, FormatAndRoom) {
    std::array<char, 38> buffer{};
    auto written = formatPromptClickReport(buffer, 3, 1);
    ASSERT_TRUE(written);
    EXPECT_EQ(std::string(buffer.data(), *written), "\x1b[<0;3;1M");
    written = formatPromptClickReport(buffer, 65535, 4294967295u);
    ASSERT_TRUE(written);
    EXPECT_EQ(std::string(buffer.data(), *written), "\x1b[<0;65535;4294967295M");

    std::array<char, 8> small{};
    EXPECT_EQ(formatPromptClickReport(small, 3, 1), std::unexpected(Error::NoSpaceLeft));
}

// Valid events have state 0 or 1 and button 0 to 10; out-of-range values on either side are
// rejected.
TEST(MouseButtonEvent, OnlyElevenButtonsAndTwoStates) {
    const struct {
        int state;
        int button;
        bool valid;
    } cases[] = {{0, 0, true},  {1, 10, true},  {1, 11, false}, {1, -1, false},
                 {2, 1, false}, {-1, 1, false}, {1, INT32_MAX, false}, {INT32_MIN, 1, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(validMouseButtonEvent(c.state, c.button), c.valid)
            << ::testing::Message() << "state " << c.state << " button " << c.button;
    }
}

// One click of a series: the cell, the modifiers, and nanoseconds since the previous click (negative: back in
// time).
struct Click {
    std::uint16_t column;
    std::uint32_t row;
    std::uint16_t mods = 0;
    std::int64_t after = 1'000'000;
    double inside = 3;  // pixels into the cell
};

// A shell session: "$ ls" then two rows of output, then the next prompt.
constexpr std::string_view kSession =
    "\x1b]133;A\x07$ \x1b]133;B\x07ls\r\n\x1b]133;C\x07out1\r\nout2\r\n\x1b]133;A\x07$ ";

// With its OSC 133 marks, kSession puts the prompt "$ " and input "ls" on row 0 and output on rows
// 1-2. Super turns a triple click into the command output, and a plain triple click stops at the
// prompt boundary, selecting "ls" at columns 2-3.
TEST(MouseClickSeries, WordsLinesAndOutputBySeries) {
    struct Case {
        const char* name;
        std::string_view screen;
        std::vector<Click> clicks;
        std::string selection;
        std::uint8_t count;
    };
    // Pointer x is column * 10 + inside, so the default clicks land at 13 and 23 pixels, 10 apart,
    // which still counts as one series, while inside 4 puts the second click at 24, 11 away. The
    // series interval lies between the default 1 ms and 600 ms.
    const Case cases[] = {
        {"one click selects nothing", "abcd efgh", {{1, 0}}, "none", 1},
        {"double click: the word", "abcd efgh", {{6, 0}, {6, 0}}, "5,0-8,0", 2},
        {"word ends at the configured characters", "ab:cd", {{4, 0}, {4, 0}}, "3,0-4,0", 2},
        {"triple click: the trimmed line", "  abcd efg", {{6, 0}, {6, 0}, {6, 0}}, "2,0-9,0", 3},
        {"a fourth click stays triple", "abcd efgh", {{1, 0}, {1, 0}, {1, 0}, {1, 0}}, "0,0-8,0", 3},
        {"after the interval the series starts over", "abcd efgh", {{1, 0}, {1, 0, 0, 600'000'000}}, "none", 1},
        {"exactly one cell width away still counts", "abcd efgh", {{1, 0}, {2, 0}}, "0,0-3,0", 2},
        {"more than one cell width away starts over", "abcd efgh", {{1, 0}, {2, 0, 0, 1'000'000, 4}}, "none", 1},
        {"time going backwards starts over", "abcd efgh", {{1, 0}, {1, 0, 0, -1}}, "none", 1},
        {"triple click with super: the command output", kSession,
         {{1, 1, kSuperMod}, {1, 1, kSuperMod}, {1, 1, kSuperMod}}, "0,1-3,2", 3},
        {"triple click with super on a prompt keeps the selection", kSession,
         {{0, 0, kSuperMod}, {0, 0, kSuperMod}, {0, 0, kSuperMod}}, "0,0-1,0", 3},
        {"triple click without super stops at the prompt boundary", kSession, {{3, 0}, {3, 0}, {3, 0}}, "2,0-3,0", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MouseSurface f;
        f.feed(c.screen);
        for (const Click& click : c.clicks) {
            // The clock moves before the pointer, so `after` is the gap since the previous click.
            f.now += click.after;
            f.moveTo(click.column * 10.0 + click.inside, click.row * 20.0 + 10.0, click.mods);
            EXPECT_FALSE(f.press(B::left, click.mods));
            f.release(B::left, click.mods);
        }
        EXPECT_EQ(f.selection(), c.selection);
        EXPECT_EQ(f.surface.mouse.leftClickCount, c.count);
    }
}

TEST(MouseClickSeries, AnotherScreenOrAFailedClockStartsOver) {
    MouseSurface f;
    f.feed("abcd efgh");
    f.clickCell(1, 0);
    f.feed("\x1b[?1049habcd efgh");
    f.clickCell(1, 0);
    EXPECT_EQ(f.surface.mouse.leftClickCount, 1) << "the press on the alternate screen starts a series";
    EXPECT_EQ(f.surface.mouse.leftClickScreen, ScreenKey::Alternate);

    // Without a clock every press happens at time 0; the first press after a real time starts over.
    f.surface.clock = [] { return std::optional<std::int64_t>(); };
    f.clickCell(1, 0);
    EXPECT_EQ(f.surface.mouse.leftClickCount, 1);
    EXPECT_EQ(f.surface.mouse.leftClickTime, 0);
}

TEST(MouseClickSeries, SingleClickClearsTheSelection) {
    MouseSurface f;
    f.feed("abcd efgh");
    f.clickCell(1, 0);
    f.clickCell(1, 0);
    ASSERT_EQ(f.selection(), "0,0-3,0");
    // This click comes 900 ms after the double click, beyond the series interval, so it starts a
    // new series and, as a single click, drops the word selection.
    f.clickCell(7, 0, 0, 900'000'000);
    EXPECT_EQ(f.selection(), "none");
}

// At the fixture's width the link wraps onto row 1, so the double click selects cells 4,0 to 6,1
// under every modifier set; outside a link it selects the plain word "see".
TEST(MouseClickSeries, DoubleClickInALinkSelectsTheMatchWhateverTheModifiers) {
    for (const std::uint16_t mods : {std::uint16_t{0}, kShiftMod, std::uint16_t(mouse_mods::control | mouse_mods::alt)}) {
        MouseSurface f;
        f.feed("see http://x.io/a b");
        f.clickCell(5, 0, mods);
        f.clickCell(5, 0, mods);
        EXPECT_EQ(f.selection(), "4,0-6,1") << ::testing::Message() << "mods " << mods;
    }
    MouseSurface plain;
    plain.feed("see http://x.io/a b");
    plain.clickCell(1, 0);
    plain.clickCell(1, 0);
    EXPECT_EQ(plain.selection(), "0,0-2,0");
}

TEST(MouseRelease, CopyOnSelectToTheConfiguredClipboards) {
    using C = config::CopyOnSelect;
    struct Case {
        C copy;
        bool selectionClipboard;
        std::vector<vessa_clipboard_e> locations;
    };
    // Copy-on-select true_ writes to the selection clipboard when the host has one and to the
    // standard one otherwise; clipboard writes to both, standard first.
    const Case cases[] = {
        {C::false_, false, {}},
        {C::false_, true, {}},
        {C::true_, false, {VESSA_CLIPBOARD_STANDARD}},
        {C::true_, true, {VESSA_CLIPBOARD_SELECTION}},
        {C::clipboard, false, {VESSA_CLIPBOARD_STANDARD, VESSA_CLIPBOARD_SELECTION}},
        {C::clipboard, true, {VESSA_CLIPBOARD_STANDARD, VESSA_CLIPBOARD_SELECTION}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "copy-on-select " << static_cast<int>(c.copy) << " selection clipboard "
                                          << c.selectionClipboard);
        MouseSurface f;
        f.surface.config.copy_on_select = c.copy;
        f.host.selectionClipboard = c.selectionClipboard;
        f.feed("abcd efgh");
        f.clickCell(6, 0);
        EXPECT_TRUE(f.host.writes.empty()) << "nothing is selected by one click";
        f.clickCell(6, 0);
        std::vector<vessa_clipboard_e> locations;
        // Only text/plain writes are counted; writes of other MIME types pass unchecked.
        for (const auto& write : f.host.writes) {
            if (write.mime == "text/plain") locations.push_back(write.location);
            if (write.mime == "text/plain") EXPECT_EQ(write.text, "efgh");
        }
        EXPECT_EQ(locations, c.locations);
    }
}

TEST(MouseRelease, MovedFlagByTheCellOfTheRelease) {
    MouseSurface f;
    f.feed("abcd efgh");
    f.moveToCell(1, 0);
    f.press();
    // This move goes to a different pixel offset in the same cell, so moved stays false; it turns
    // true once a later press is released on cell (4, 1).
    f.moveToCell(1, 0, 0, 4);
    f.release();
    EXPECT_FALSE(f.surface.mouse.moved) << "released in the pressed cell";
    f.now += 900'000'000;
    f.press();
    f.moveToCell(4, 1);
    f.release();
    EXPECT_TRUE(f.surface.mouse.moved);
}

// Link clicks: the pointer rests on a link when the button goes up on the cell it went down on.
TEST(MouseRelease, LinkClickOpensTheResolvedTarget) {
    wendlow::test_support::TempDir dir;
    std::filesystem::create_directories(dir.path() / "sub");
    const int fd = ::open((dir.path() / "sub" / "notes.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string sub = (dir.path() / "sub").string();
    // An existing directory whose path alone is over a thousand bytes.
    std::filesystem::path deep = dir.path() / "sub";
    // Five 250-byte components make the directory path alone over 1250 bytes.
    for (int i = 0; i < 5; ++i) deep /= std::string(250, static_cast<char>('a' + i));
    std::filesystem::create_directories(deep);
    const int deepFd = ::open((deep / "notes.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(deepFd, 0);
    ::close(deepFd);
    const std::string longDirectory = deep.string();
    struct Case {
        const char* name;
        std::string text;
        std::string pwd;
        std::string opened;
    };
    // Relative text resolves against the working directory set by setPwd, with . and ..
    // normalised. The matched text opens unchanged when the resolved file is missing, when there
    // is no directory, or when the resolved path reaches 1024 bytes.
    const Case cases[] = {
        {"relative path that exists", "notes.txt", sub, sub + "/notes.txt"},
        {"relative path normalised", "../sub/./notes.txt", sub, sub + "/notes.txt"},
        {"relative path that does not exist", "other.txt", sub, "other.txt"},
        {"without a working directory", "notes.txt", "", "notes.txt"},
        {"absolute path", "/abs/x.txt", sub, "/abs/x.txt"},
        {"a resolved path of 1024 bytes or more counts as missing", "notes.txt", longDirectory, "notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pattern matches lowercase names with dots and slashes ending in .txt; after "see "
        // the link starts at column 4, so the pointer at column 5 is on it.
        MouseSurface f([](Config& config) { config.link.rules = {{"[./a-z]+\\.txt", 0, 0, 0}}; }, 40);
        f.setPwd(c.pwd);
        f.feed("see " + c.text + " end");
        f.moveToCell(5, 0);
        EXPECT_TRUE(f.surface.mouse.overLink);
        f.press();
        EXPECT_TRUE(f.release());
        ASSERT_EQ(f.host.openedUrls.size(), 1u);
        EXPECT_EQ(f.host.openedUrls[0].url, c.opened);
        // Kind 0 goes with the rule's action 0, which opens the matched text.
        EXPECT_EQ(f.host.openedUrls[0].kind, 0u);
    }
}

TEST(MouseRelease, HyperlinkWithoutUriOpensNothing) {
    MouseSurface f({}, 20);
    f.feed("docs");
    LogCapture log;
    // A cell flagged as linked whose page has no entry for it (not a sound page: no soundness checks here).
    Cell* cell = nullptr;
    {
        std::lock_guard lock(f.surface.terminalMutex);
        const Pin pin = *f.surface.terminal->screen().pages().pin(Point{PointTag::Active, 1, 0});
        cell = &pin.node->page().cell(pin.y, pin.x);
        cell->setHyperlink(true);
    }
    // Super is set on the mouse state and overLink is forced, so the release reaches the hyperlink
    // path. At 10 by 20 pixels a cell, 13, 10 is cell (1, 0), the flagged cell, whose URI lookup
    // fails and is only logged.
    f.surface.cursorX = 13;
    f.surface.cursorY = 10;
    f.surface.mouse.mods = kSuperMod;
    f.surface.mouse.overLink = true;
    auto released = f.surface.mouseButtonCallback(MouseButtonState::released, B::left, kSuperMod);
    {
        std::lock_guard lock(f.surface.terminalMutex);
        cell->setHyperlink(false);
    }
    ASSERT_TRUE(released);
    EXPECT_FALSE(*released);
    EXPECT_TRUE(f.host.openedUrls.empty());
    EXPECT_THAT(log.entries(),
                ::testing::Contains(LogEntry{LogLevel::Warning, "surface", "failed to get URI for OSC8 hyperlink"}));
}

// OSC 8 ties "docs" to the URI, and with super held, a press and release on cell (1, 0) open it.
TEST(MouseRelease, OscEightHyperlinkWithSuperOpensItsUri) {
    MouseSurface f;
    f.feed("\x1b]8;;https://example.com/doc\x1b\\docs\x1b]8;;\x1b\\ plain");
    f.moveToCell(1, 0, kSuperMod);
    EXPECT_TRUE(f.surface.mouse.overLink);
    f.press(B::left, kSuperMod);
    EXPECT_TRUE(f.release(B::left, kSuperMod));
    ASSERT_EQ(f.host.openedUrls.size(), 1u);
    EXPECT_EQ(f.host.openedUrls[0].url, "https://example.com/doc");
    EXPECT_EQ(f.host.openedUrls[0].kind, 3u);

    // A release on another cell than the press opens nothing.
    f.host.openedUrls.clear();
    // The press comes 900 ms later, so it does not join the earlier click in a series.
    f.now += 900'000'000;
    f.press(B::left, kSuperMod);
    f.moveToCell(2, 0, kSuperMod);
    EXPECT_FALSE(f.release(B::left, kSuperMod));
    EXPECT_TRUE(f.host.openedUrls.empty());
}

// A prompt "$ echo hi" with the cursor after the input, written by the shell's marks.
std::string promptWith(std::string_view options) {
    // "$ " fills columns 0-1 and the input fills columns 2-8, leaving the cursor at column 9.
    return "\x1b]133;A;" + std::string(options) + "\x07$ \x1b]133;B\x07" "echo hi";
}

TEST(MousePromptClick, ArrowsAndClickReports) {
    struct Case {
        const char* name;
        std::string screen;
        Click click;
        std::string written;
        std::function<void(Config&)> configure = {};
    };
    // Clicking column 6 with the cursor at 9 sends three left arrows, as SS3 sequences in
    // cursor-keys mode. Column 0 moves to the input start at column 2, which takes seven lefts,
    // and after ESC [3D the cursor is at 6, so column 9 sends three rights. click_events=2 reports
    // row 1 counted from the prompt's first row and click_events=1 reports viewport row 2, both
    // with the 1-based column 3.
    const Case cases[] = {
        {"three cells left of the cursor", promptWith("cl=line"), {6, 0}, "\x1b[D\x1b[D\x1b[D"},
        {"cursor-keys mode", "\x1b[?1h" + promptWith("cl=m"), {6, 0}, "\x1bOD\x1bOD\x1bOD"},
        {"on the prompt text: start of the input", promptWith("cl=line"), {0, 0},
         "\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D"},
        {"past the end of the input, cursor on an input cell", promptWith("cl=line") + "\x1b[3D", {9, 0},
         "\x1b[C\x1b[C\x1b[C"},
        {"click events from the prompt's first row", "x\r\n" + promptWith("click_events=2"), {2, 1}, "\x1b[<0;3;1M"},
        {"click events by viewport row", "x\r\n" + promptWith("click_events=1"), {2, 1}, "\x1b[<0;3;2M"},
        {"before the prompt's start", "x\r\n" + promptWith("cl=line"), {0, 0}, ""},
        {"alternate screen", "\x1b[?1049h" + promptWith("cl=line"), {6, 0}, ""},
        {"cursor-click-to-move off", promptWith("cl=line"), {6, 0}, "",
         [](Config& config) { config.cursor_click_to_move = false; }},
        {"no click mode asked for", promptWith("k=i"), {6, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MouseSurface f(c.configure);
        f.feed(c.screen);
        (void)f.written();
        f.moveToCell(c.click.column, c.click.row);
        f.press();
        // In these cases release reports true exactly when the click wrote something.
        EXPECT_EQ(f.release(), !c.written.empty());
        EXPECT_EQ(f.written(), c.written);
    }
}

// A selection made between press and release stops the click from moving the cursor, and the
// release is not consumed; a read-only surface consumes the release but writes nothing.
TEST(MousePromptClick, NothingWithASelectionOrWhenReadOnly) {
    MouseSurface f;
    f.feed(promptWith("cl=line"));
    (void)f.written();
    f.moveToCell(6, 0);
    f.press();
    {
        std::lock_guard lock(f.surface.terminalMutex);
        Screen& screen = f.surface.terminal->screen();
        ASSERT_TRUE(f.surface.setSelection(Selection::untracked(screen.pages().topLeft(PointTag::Active),
                                                                screen.pages().topLeft(PointTag::Active))));
    }
    EXPECT_FALSE(f.release());
    EXPECT_EQ(f.written(), "");

    MouseSurface readOnly;
    readOnly.surface.readOnly = true;
    readOnly.feed(promptWith("cl=line"));
    readOnly.moveToCell(6, 0);
    readOnly.press();
    EXPECT_TRUE(readOnly.release());
    EXPECT_EQ(readOnly.written(), "");
}

TEST(MouseRightClick, EachActionWithAndWithoutSelection) {
    using R = config::RightClickAction;
    struct Case {
        R action;
        bool selected;
        bool consumed;
        std::string selection;  // afterwards
        std::vector<vessa_clipboard_e> reads;
        std::vector<vessa_clipboard_e> writes;
    };
    // The double click on column 6 selects "efgh" at 5-8, and with copy_on_select off every
    // clipboard write comes from the right click. copy_or_paste copies when there is a selection
    // and pastes when there is none. context_menu leaves the press unconsumed and, with no
    // selection, selects the word "abcd" under the pointer.
    const Case cases[] = {
        {R::ignore, true, true, "5,0-8,0", {}, {}},
        {R::paste, true, true, "none", {VESSA_CLIPBOARD_STANDARD}, {}},
        {R::copy, true, true, "none", {}, {VESSA_CLIPBOARD_STANDARD}},
        {R::copy, false, true, "none", {}, {}},
        {R::copy_or_paste, true, true, "none", {}, {VESSA_CLIPBOARD_STANDARD}},
        {R::copy_or_paste, false, true, "none", {VESSA_CLIPBOARD_STANDARD}, {}},
        {R::context_menu, true, false, "5,0-8,0", {}, {}},
        {R::context_menu, false, false, "0,0-3,0", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "action " << static_cast<int>(c.action) << " selected " << c.selected);
        MouseSurface f;
        f.surface.config.right_click_action = c.action;
        f.surface.config.copy_on_select = config::CopyOnSelect::false_;
        f.feed("abcd efgh");
        if (c.selected) {
            f.clickCell(6, 0);
            f.clickCell(6, 0);
        }
        // Inside the selection when there is one; on "abcd" otherwise.
        f.moveToCell(c.selected ? 7 : 2, 0);
        EXPECT_EQ(f.press(B::right), c.consumed);
        f.release(B::right);
        EXPECT_EQ(f.selection(), c.selection);
        std::vector<vessa_clipboard_e> reads;
        for (const auto& read : f.host.reads) reads.push_back(read.location);
        EXPECT_EQ(reads, c.reads);
        std::vector<vessa_clipboard_e> writes;
        for (const auto& write : f.host.writes) {
            if (write.mime == "text/plain") writes.push_back(write.location);
        }
        EXPECT_EQ(writes, c.writes);
    }
}

// Outside the current selection, the context-menu press selects the word under the pointer, and
// copy-on-select then writes "abcd".
TEST(MouseRightClick, ContextMenuOutsideTheSelectionSelectsTheWordAndCopiesOnSelect) {
    MouseSurface f;
    f.surface.config.right_click_action = config::RightClickAction::context_menu;
    f.surface.config.copy_on_select = config::CopyOnSelect::true_;
    f.feed("abcd efgh");
    f.clickCell(6, 0);
    f.clickCell(6, 0);
    f.host.writes.clear();
    f.moveToCell(1, 0);
    EXPECT_FALSE(f.press(B::right));
    EXPECT_EQ(f.selection(), "0,0-3,0");
    ASSERT_FALSE(f.host.writes.empty());
    EXPECT_EQ(f.host.writes[0].text, "abcd");
}

TEST(MouseMiddleClick, PasteFromTheConfiguredClipboard) {
    using C = config::CopyOnSelect;
    struct Case {
        config::MiddleClickAction action;
        C copy;
        bool selectionClipboard;
        std::vector<vessa_clipboard_e> reads;
    };
    // primary_paste reads the selection clipboard when the host has one, except with
    // copy-on-select set to clipboard, which reads the standard one; without a selection clipboard
    // it reads the standard one.
    const Case cases[] = {
        {config::MiddleClickAction::ignore, C::true_, true, {}},
        {config::MiddleClickAction::primary_paste, C::true_, true, {VESSA_CLIPBOARD_SELECTION}},
        {config::MiddleClickAction::primary_paste, C::true_, false, {VESSA_CLIPBOARD_STANDARD}},
        {config::MiddleClickAction::primary_paste, C::false_, true, {VESSA_CLIPBOARD_SELECTION}},
        {config::MiddleClickAction::primary_paste, C::clipboard, true, {VESSA_CLIPBOARD_STANDARD}},
    };
    for (const Case& c : cases) {
        MouseSurface f;
        f.surface.config.middle_click_action = c.action;
        f.surface.config.copy_on_select = c.copy;
        f.host.selectionClipboard = c.selectionClipboard;
        f.feed("abcd efgh");
        f.clickCell(6, 0);
        f.clickCell(6, 0);
        f.moveToCell(1, 0);
        EXPECT_FALSE(f.press(B::middle));
        std::vector<vessa_clipboard_e> reads;
        for (const auto& read : f.host.reads) reads.push_back(read.location);
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(f.selection(), "5,0-8,0") << "the selection stays";
    }
}

TEST(MouseReporting, PressesGoToTheApplicationUnlessShiftSelects) {
    MouseSurface f;
    f.feed("abcd efgh");
    f.clickCell(6, 0);
    f.clickCell(6, 0);
    ASSERT_EQ(f.selection(), "5,0-8,0");
    // Turns on mouse button tracking (1000) and SGR encoding (1006); the reported press then
    // clears the selection and resets the click series.
    f.feed("\x1b[?1000h\x1b[?1006h");
    (void)f.written();
    f.moveToCell(1, 0);
    EXPECT_TRUE(f.press());
    EXPECT_EQ(f.selection(), "none");
    EXPECT_EQ(f.surface.mouse.leftClickCount, 0);
    EXPECT_EQ(f.surface.mouse.leftClickPin, nullptr);
    EXPECT_TRUE(f.release());
    // Button 0 at 1-based column 2, row 1, with M ending the press report and m ending the release
    // report.
    EXPECT_EQ(f.written(), "\x1b[<0;2;1M\x1b[<0;2;1m");

    // Shift, not captured by the application: the clicks select.
    f.now += 900'000'000;
    f.moveToCell(6, 0, kShiftMod);
    EXPECT_FALSE(f.press(B::left, kShiftMod));
    f.release(B::left, kShiftMod);
    f.press(B::left, kShiftMod);
    f.release(B::left, kShiftMod);
    EXPECT_EQ(f.selection(), "5,0-8,0");
    EXPECT_EQ(f.written(), "");

    // With mouse-reporting off nothing is reported.
    f.surface.config.mouse_reporting = false;
    f.now += 900'000'000;
    f.moveToCell(1, 0);
    EXPECT_FALSE(f.press());
    EXPECT_EQ(f.written(), "");
}

TEST(MouseShiftClick, AfterTheIntervalExtendsTheSelection) {
    MouseSurface f;
    f.feed("abcd efgh");
    f.moveToCell(0, 0);
    f.press();
    f.moveToCell(2, 0, 0, 8);
    f.release();
    ASSERT_EQ(f.selection(), "0,0-2,0");
    f.now += 900'000'000;
    f.moveToCell(6, 0, kShiftMod, 8);
    // A plain drag selected 0-2, and after the series interval a shift press at column 6 extends
    // the selection's end to it and is consumed.
    EXPECT_TRUE(f.press(B::left, kShiftMod));
    EXPECT_EQ(f.selection(), "0,0-6,0");
}

TEST(MouseButtonPeerTmux, ClickChoosesThePaneAndShiftDragSelectsHere) {
    using namespace std::chrono_literals;
    test_support::TmuxMousePeer peer;
    ASSERT_TRUE(peer.ready()) << ::testing::PrintToString(peer.session().output());
    auto& tmux = peer.session();
    const auto tmuxCommand = [&](std::vector<std::string> arguments) { return peer.command(std::move(arguments)); };
    // Two panes side by side; the new right one is active.
    ASSERT_EQ(tmuxCommand({"split-window", "-h", "sh"}).status, 0);
    const auto panes = [&] { return tmuxCommand({"list-panes", "-F", "#{pane_index}:#{pane_active}"}).out; };
    ASSERT_EQ(panes(), "0:0\n1:1\n");

    MouseSurface f({}, 80, 24);
    // Replays tmux's output into the surface so its mouse modes match what tmux enabled; the
    // nonzero mouseEvent flag confirms that tracking is on.
    f.feed(tmux.output());
    ASSERT_NE(f.surface.terminal->flags.mouseEvent(), 0);
    (void)f.written();

    f.moveToCell(5, 5);
    EXPECT_TRUE(f.press());
    EXPECT_TRUE(f.release());
    const std::string click = f.written();
    // Sends the click report to tmux; the click on cell (5, 5) is in the left pane, which makes
    // pane 0 active.
    ASSERT_TRUE(tmux.write(click));
    EXPECT_EQ(peer.awaitOutput({"list-panes", "-F", "#{pane_index}:#{pane_active}"}, "0:1\n1:0\n"),
              "0:1\n1:0\n")
        << ::testing::PrintToString(click);

    // Shift is ours (tmux does not capture it): the drag selects in our terminal and tmux hears nothing.
    f.now += 900'000'000;
    f.moveToCell(50, 3, kShiftMod);
    EXPECT_FALSE(f.press(B::left, kShiftMod));
    f.moveToCell(60, 3, kShiftMod);
    f.release(B::left, kShiftMod);
    // The drag from column 50 to column 60 selects 50-59 on row 3 in this terminal.
    EXPECT_EQ(f.selection(), "50,3-59,3");
    EXPECT_EQ(f.written(), "");
}

}  // namespace
}  // namespace vessa
