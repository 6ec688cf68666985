// Colour commands through a stream into the terminal: the colours stored, the dirty flag, and
// the exact replies written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/failing_page_memory.h"
#include "stream/recording_handler.h"
#include "stream/terminal_session_test_support.h"

namespace vessa {
namespace {

using test_support::RecordingHandler;

// Red used in sets, both as the value written and the value checked.
constexpr Rgb kRed{0xff, 0, 0};

// A default palette of greys i/i/i except entry 1 (205/0/0) and entry 5 (205/0/205).
TerminalOptions paletteOptions() {
    // A 10x4 terminal; the palette is the only colour state these options fill in.
    TerminalOptions options;
    options.cols = 10;
    options.rows = 4;
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        options.colors.defaultPalette[i] = {v, v, v};
    }
    options.colors.defaultPalette[1] = {0xcd, 0, 0};
    options.colors.defaultPalette[5] = {0xcd, 0, 0xcd};
    // The live palette starts equal to the default, so resetting an entry gives back the grey, or
    // the entry 1 or 5 value, it began with.
    options.colors.palette = options.colors.defaultPalette;
    return options;
}

// A session on the palette options. With `withReplies` false it is built without a write callback,
// as the test of skipped queries uses.
struct ColorSession : test_support::TerminalSession {
    explicit ColorSession(PageMemory& memory = PageMemory::system(), bool withReplies = true)
        : TerminalSession(memory, paletteOptions(), withReplies) {}
    TerminalColors& colors() { return terminal->colors; }
    bool paletteDirty() const { return terminal->flags.has(TerminalFlags::kPaletteDirty); }
    // The changed marks are a bitset in 64-bit words. For example, index 70 is bit 6 of word 1.
    bool changed(int index) const { return (terminal->colors.changed[index / 64] >> (index % 64)) & 1; }
};

// Each 8-bit component is reported as four hex digits by repeating it, so 0xcd becomes cdcd. Every
// answer of one OSC is joined into a single write, each ending with the request's terminator.
TEST(TerminalOscColors, XtermQueriesAnswerInOneWriteEndingAsTheRequest) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> writes;
        bool withCursor = true;
        bool withForeground = true;
    };
    // "10;?;?;?" walks 10, 11 and 12 in turn. The cursor falls back to the foreground, and with
    // neither set nothing is written. Colours the terminal does not keep (13 and up, index 256,
    // OSC 5) answer nothing. An invalid index 999 stops the list, but the answer before it is
    // still written.
    const std::vector<Case> cases = {
        {"palette, BEL", "\x1b]4;1;?\x07", {"\x1b]4;1;rgb:cdcd/0000/0000\x07"}},
        {"palette, ST", "\x1b]4;1;?\x1b\\", {"\x1b]4;1;rgb:cdcd/0000/0000\x1b\\"}},
        {"two in one command", "\x1b]4;1;?;255;?\x07",
         {"\x1b]4;1;rgb:cdcd/0000/0000\x07\x1b]4;255;rgb:ffff/ffff/ffff\x07"}},
        {"dynamic run", "\x1b]10;?;?;?\x1b\\",
         {"\x1b]10;rgb:ffff/ffff/ffff\x1b\\\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\\x1b]12;rgb:0000/ffff/0000\x1b\\"}},
        {"cursor falls back to the foreground", "\x1b]12;?\x07", {"\x1b]12;rgb:ffff/ffff/ffff\x07"}, false},
        {"cursor with nothing to report", "\x1b]12;?\x07", {}, false, false},
        {"foreground with nothing to report", "\x1b]10;?\x07", {}, true, false},
        {"colours not kept", "\x1b]13;?;?;?;?;?;?;?\x07\x1b]4;256;?\x07\x1b]5;4;?\x07", {}},
        {"set then query sees the set", "\x1b]4;7;red;7;?\x07", {"\x1b]4;7;rgb:ffff/0000/0000\x07"}},
        {"sets alone write nothing", "\x1b]4;7;red\x07\x1b]11;blue\x07\x1b]104;7\x07\x1b]110\x07", {}},
        {"bad request still answers the ones before", "\x1b]4;1;?;999;?\x07", {"\x1b]4;1;rgb:cdcd/0000/0000\x07"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColorSession session;
        // The foreground default is given only in cases that want it. The background is set
        // through its override.
        if (c.withForeground) session.colors().foreground.defaultValue = Rgb{0xff, 0xff, 0xff};
        session.colors().background.override = Rgb{0x1e, 0x1e, 0x1e};
        // Clears both cursor values, so cases start from no cursor colour unless `withCursor` adds
        // a default.
        session.colors().cursor = {};
        if (c.withCursor) session.colors().cursor.defaultValue = Rgb{0x00, 0xff, 0x00};
        session.feed(c.bytes);
        EXPECT_EQ(session.writes, c.writes);
    }
}

// Requests no single OSC can carry: a palette query followed by a background query, and a
// set followed by a reset of the same entry.
TEST(TerminalOscColors, MixedRequestListsApplyInOrder) {
    // The list is built by hand and passed straight to `colorOperation`. Each reply uses its
    // target's own OSC number (11 for the background), not the source's 4.
    ColorSession session;
    session.colors().background.defaultValue = Rgb{0x1e, 0x1e, 0x1e};
    osc::color::RequestList requests;
    using osc::color::ColorTarget;
    const ColorTarget palette1{ColorTarget::Kind::palette, 1};
    ASSERT_TRUE(requests.append(PageMemory::system(), osc::color::Query{palette1}));
    ASSERT_TRUE(requests.append(PageMemory::system(), osc::color::Query{{ColorTarget::Kind::dynamic, 11}}));
    ASSERT_TRUE(requests.append(PageMemory::system(), osc::color::Set{kRed, {ColorTarget::Kind::palette, 9}}));
    ASSERT_TRUE(requests.append(PageMemory::system(), osc::color::Reset{{ColorTarget::Kind::palette, 9}}));
    ASSERT_TRUE(requests.append(PageMemory::system(), osc::color::Set{kRed, {ColorTarget::Kind::special, 0}}));
    ASSERT_TRUE(requests.append(PageMemory::system(), osc::color::Set{kRed, {ColorTarget::Kind::dynamic, 17}}));
    // `osc_4` as the source and BEL as the terminator, which both replies end with.
    session.stream->handler().colorOperation({osc::ColorOperationSource::osc_4, &requests, OscTerminator::bel});
    EXPECT_EQ(session.writes,
              std::vector<std::string>{"\x1b]4;1;rgb:cdcd/0000/0000\x07\x1b]11;rgb:1e1e/1e1e/1e1e\x07"});
    // A set and then a reset of the same entry leaves the default and a clear changed mark, yet
    // the palette is flagged dirty.
    EXPECT_EQ(session.colors().palette[9], session.colors().defaultPalette[9]);
    EXPECT_FALSE(session.changed(9));
    EXPECT_TRUE(session.paletteDirty());
}

// OSC 4 sets mark entries changed and the palette dirty. OSC 10 with three values sets foreground,
// background and cursor in turn.
TEST(TerminalOscColors, SetsAndResets) {
    ColorSession session;
    session.colors().foreground.defaultValue = Rgb{1, 2, 3};
    session.feed("\x1b]4;3;red;4;#00ff00\x07");
    EXPECT_EQ(session.colors().palette[3], kRed);
    EXPECT_EQ(session.colors().palette[4], (Rgb{0, 0xff, 0}));
    EXPECT_TRUE(session.changed(3) && session.changed(4));
    EXPECT_TRUE(session.paletteDirty());

    session.feed("\x1b]10;red;blue;#00ff00\x07");
    EXPECT_EQ(session.colors().foreground.override, kRed);
    EXPECT_EQ(session.colors().background.override, (Rgb{0, 0, 0xff}));
    EXPECT_EQ(session.colors().cursor.override, (Rgb{0, 0xff, 0}));
    // 110 and 112 clear only the foreground and cursor overrides. The foreground's effective
    // colour falls back to its default.
    session.feed("\x1b]110\x07\x1b]112\x07");
    EXPECT_EQ(session.colors().foreground.override, std::nullopt);
    EXPECT_EQ(session.colors().foreground.effective(), (Rgb{1, 2, 3}));
    EXPECT_EQ(session.colors().cursor.override, std::nullopt);
    EXPECT_EQ(session.colors().background.override, (Rgb{0, 0, 0xff}));

    // A reset with an index restores just that entry and its changed mark.
    session.feed("\x1b]104;3\x07");
    EXPECT_EQ(session.colors().palette[3], session.colors().defaultPalette[3]);
    EXPECT_FALSE(session.changed(3));
    EXPECT_TRUE(session.changed(4));

    // A bare reset restores only the entries marked changed.
    session.colors().palette[6] = kRed;
    // Entry 6 was changed behind the terminal's back, so it has no changed mark. The dirty flag is
    // cleared so the next check shows the bare reset setting it.
    session.terminal->flags.set(TerminalFlags::kPaletteDirty, false);
    session.feed("\x1b]104\x07");
    EXPECT_EQ(session.colors().palette[4], session.colors().defaultPalette[4]);
    EXPECT_EQ(session.colors().palette[6], kRed);
    EXPECT_FALSE(session.changed(4));
    EXPECT_TRUE(session.paletteDirty());

    // Nothing changed: nothing to restore, nothing dirty.
    session.terminal->flags.set(TerminalFlags::kPaletteDirty, false);
    // With no entry marked changed, the bare reset leaves the dirty flag clear.
    session.feed("\x1b]104\x07");
    EXPECT_FALSE(session.paletteDirty());
    // None of these sets or resets wrote a reply.
    EXPECT_TRUE(session.writes.empty());
}

// The xterm queries of 1 and 3 and the Kitty query of 1 are dropped without a warning; sets 2 and
// 4 still apply.
TEST(TerminalOscColors, WithoutAWriteCallbackQueriesAreSkippedAndSetsApply) {
    ColorSession session(PageMemory::system(), false);
    session.feed("\x1b]4;1;?;2;red;3;?\x07\x1b]21;1=?;4=blue\x07");
    EXPECT_EQ(session.colors().palette[2], kRed);
    EXPECT_EQ(session.colors().palette[4], (Rgb{0, 0, 0xff}));
    EXPECT_TRUE(session.warnings().empty());
}

// Kitty replies give two hex digits per component. A kept key with no colour, such as cursor or
// background here, answers with an empty value. Keys the terminal does not keep are left out, and
// a reply with nothing left is not written.
TEST(TerminalOscColors, KittyReports) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> writes;
    };
    const std::vector<Case> cases = {
        {"mixed keys, ST", "\x1b]21;foreground=?;5=?;cursor=?\x1b\\",
         {"\x1b]21;foreground=rgb:ff/ff/ff;5=rgb:cd/00/cd;cursor=\x1b\\"}},
        {"BEL", "\x1b]21;background=?\x07", {"\x1b]21;background=\x07"}},
        {"unkept key alone", "\x1b]21;selection_background=?\x07", {}},
        {"unkept key among others", "\x1b]21;visual_bell=?;0=?\x07", {"\x1b]21;0=rgb:00/00/00\x07"}},
        {"set then query", "\x1b]21;7=#102030;7=?\x07", {"\x1b]21;7=rgb:10/20/30\x07"}},
        {"sets alone", "\x1b]21;7=red;foreground=blue;cursor_text=red\x07", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColorSession session;
        // Given through the override, so the foreground has a value to report.
        session.colors().foreground.override = Rgb{0xff, 0xff, 0xff};
        session.feed(c.bytes);
        EXPECT_EQ(session.writes, c.writes);
    }
}

// An empty value resets a key: entry 9 ends at its default with a clear mark. A value of spaces
// also resets the cursor.
TEST(TerminalOscColors, KittySetsAndResets) {
    ColorSession session;
    session.feed("\x1b]21;9=red;9=;10=blue;background=red;cursor=blue;selection_foreground=red\x07");
    EXPECT_EQ(session.colors().palette[9], session.colors().defaultPalette[9]);
    EXPECT_FALSE(session.changed(9));
    EXPECT_EQ(session.colors().palette[10], (Rgb{0, 0, 0xff}));
    EXPECT_TRUE(session.changed(10));
    EXPECT_TRUE(session.paletteDirty());
    EXPECT_EQ(session.colors().background.override, kRed);
    EXPECT_EQ(session.colors().cursor.override, (Rgb{0, 0, 0xff}));
    session.feed("\x1b]21;background=;cursor=  \x07");
    EXPECT_EQ(session.colors().background.override, std::nullopt);
    EXPECT_EQ(session.colors().cursor.override, std::nullopt);
}

// A reply longer than the inline storage needs the terminal's memory: when that fails, the
// requests before keep their effect, later ones are not applied and nothing is written.
TEST(TerminalOscColors, FailedLongReplyWritesNothing) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string warning;
    };
    // One OSC sets 200, queries 0 to 99, then sets 201, so the reply needs more than the inline
    // storage.
    std::string xterm = "\x1b]4;200;red";
    std::string kitty = "\x1b]21;200=red";
    for (int i = 0; i < 100; ++i) {
        xterm += fmt::format(";{};?", i);
        kitty += fmt::format(";{}=?", i);
    }
    xterm += ";201;red\x07";
    kitty += ";201=red\x07";
    const std::vector<Case> cases = {
        {"xterm", xterm, "stream_terminal: error reporting OSC color err=error.WriteFailed"},
        {"kitty", kitty, "stream_terminal: error reporting Kitty colors err=error.WriteFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FailingPageMemory memory;
        ColorSession session(memory);
        // The reply fails before the later set of 201, so 200 stays red, 201 keeps its default and
        // nothing is written.
        memory.arm(0, true);
        session.feed(c.bytes);
        memory.disarm();
        EXPECT_TRUE(session.writes.empty());
        EXPECT_EQ(session.colors().palette[200], kRed);
        EXPECT_EQ(session.colors().palette[201], session.colors().defaultPalette[201]);
        EXPECT_EQ(session.warnings(), std::vector<std::string>{c.warning});

        // With memory the same long reply goes out whole, in one write.
        session.feed(c.bytes);
        ASSERT_EQ(session.writes.size(), 1u);
        EXPECT_GT(session.writes[0].size(), 1024u);
    }
}

// `RecordingHandler` records each colour event with its request count: three queries give 3, two
// Kitty keys give 2, and a bare OSC 104 gives 1.
TEST(TerminalOscColors, RecordedRouting) {
    LogOnceSet logOnce;
    Stream<RecordingHandler> stream(RecordingHandler{}, logOnce);
    stream.setOscAllocator(PageMemory::system());
    stream.nextSlice("\x1b]4;1;?;2;?;3;?\x07\x1b]21;1=?;2=\x07\x1b]104\x07");
    EXPECT_EQ(stream.handler().events,
              (std::vector<std::string>{"color_operation 3", "kitty_color_report 2", "color_operation 1"}));
}

}  // namespace
}  // namespace vessa
