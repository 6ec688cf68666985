// DCS requests through a stream-driven terminal: the exact bytes of DECRQSS and XTGETTCAP
// replies, what is silently left unanswered, and strings that must change nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "os/log_capture.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "stream/terminal_stream_test_support.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

// The ESC backslash string terminator ends every request and every expected reply; it is wrapped
// in std::string wherever it is joined with +, because a string_view does not concatenate with
// std::string.
constexpr std::string_view ST = "\x1b\\";

// A 80x24 terminal; `request` gives the replies to one feed.
struct DcsTerminal : test_support::ReplySession {
    // withSink is passed on to ReplySession; only the last tests build one without it, to show
    // that requests still run but nothing is answered.
    explicit DcsTerminal(bool withSink = true) : ReplySession(80, 24, withSink) {}

    // Clearing first makes the returned vector hold only this feed's replies, so a setup feed's
    // answers never show up in the checked request.
    std::vector<std::string> request(std::string_view bytes) {
        replies.clear();
        feed(bytes);
        return replies;
    }
};

// Keeps the messages of one log scope in the order they were logged; the tests compare whole
// strings, so the log text must match exactly.
std::vector<std::string> messagesOf(const LogCapture& capture, std::string_view scope) {
    std::vector<std::string> out;
    for (const LogEntry& entry : capture.entries())
        if (entry.scope == scope) out.push_back(entry.message);
    return out;
}

// Valid settings are answered with "1$r" and the setting, anything else with "0$r". The flags case
// shows that SGR attributes are reported in a fixed order (1;2;3;4;53;5;7;8;9) whatever order they
// were set in. Extended colours come back in colon form. A later background replaces an earlier
// one, so only 48:5:16 is reported.
TEST(TerminalStreamDcs, DecrqssReportsTheCurrentSetting) {
    struct Case {
        const char* name;
        std::string setup;
        std::string request;
        std::string reply;  // empty: no reply
    };
    const Case cases[] = {
        {"default style", "", "m", "\x1bP1$r0m"},
        {"bold overline palette 1", "\x1b[1;53;31m", "m", "\x1bP1$r0;1;53;31m"},
        {"every flag in order", "\x1b[9;8;7;5;53;4;3;2;1m", "m", "\x1bP1$r0;1;2;3;4;53;5;7;8;9m"},
        {"bright foreground", "\x1b[91m", "m", "\x1bP1$r0;91m"},
        {"foreground 200", "\x1b[38;5;200m", "m", "\x1bP1$r0;38:5:200m"},
        {"rgb foreground", "\x1b[38;2;255;0;0m", "m", "\x1bP1$r0;38:2::255:0:0m"},
        {"bright background", "\x1b[104m", "m", "\x1bP1$r0;104m"},
        {"background 7 and 16", "\x1b[47m\x1b[48;5;16m", "m", "\x1bP1$r0;48:5:16m"},
        {"rgb background", "\x1b[48;2;1;2;3m", "m", "\x1bP1$r0;48:2::1:2:3m"},
        {"curly underline", "\x1b[4:3m", "m", "\x1bP1$r0;4:3m"},
        {"single underline", "\x1b[4m", "m", "\x1bP1$r0;4m"},
        {"underline colour is not reported", "\x1b[58;5;9m", "m", "\x1bP1$r0m"},
        {"steady underline cursor", "\x1b[4 q", " q", "\x1bP1$r4 q"},
        {"blinking bar cursor", "\x1b[5 q", " q", "\x1bP1$r5 q"},
        {"steady block cursor", "\x1b[2 q", " q", "\x1bP1$r2 q"},
        {"full scroll region", "", "r", "\x1bP1$r1;24r"},
        {"set scroll region", "\x1b[5;10r", "r", "\x1bP1$r5;10r"},
        {"left/right margins off", "", "s", "\x1bP0$r"},
        {"left/right margins on", "\x1b[?69h\x1b[3;7s", "s", "\x1bP1$r3;7s"},
        {"unknown setting", "", "x", "\x1bP0$r"},
        {"unknown pair", "", "xq", "\x1bP0$r"},
        {"empty setting", "", "", "\x1bP0$r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DcsTerminal t;
        // The setup goes through request too, so any reply it causes is cleared by the next call.
        t.request(c.setup);
        const std::vector<std::string> replies = t.request("\x1bP$q" + c.request + std::string(ST));
        // ASSERT rather than EXPECT, so replies[0] is never read when no reply came back.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], c.reply + std::string(ST));
        EXPECT_FALSE(t.handler().actionFailed);
    }
}

// The three-byte setting "abc" does not fit the DECRQSS buffer, so the put fails with OutOfMemory
// and nothing is answered. The capture is made before the terminal so that it sees the log line.
TEST(TerminalStreamDcs, ThreeDecrqssBytesLogThePutFailureAndAnswerNothing) {
    LogCapture capture;
    DcsTerminal t;
    EXPECT_TRUE(t.request("\x1bP$qabc\x1b\\").empty());
    EXPECT_EQ(messagesOf(capture, "terminal_dcs"),
              std::vector<std::string>{"error putting byte into DCS handler err=error.OutOfMemory"});
    // The next request is answered again.
    EXPECT_EQ(t.request("\x1bP$qm\x1b\\"), std::vector<std::string>{"\x1bP1$r0m\x1b\\"});
}

// Names arrive hex-encoded and are echoed in upper-case hex; lower-case 616d is answered as 616D.
// A boolean has no "=value". An unknown part is skipped while the known parts around it are still
// answered. Odd-length or non-hex input gets no answer at all.
TEST(TerminalStreamDcs, XtgettcapAnswersKnownNamesInRequestOrder) {
    const std::string am = "\x1bP1+r616D\x1b\\";
    const std::string co = "\x1bP1+r436F=323536\x1b\\";
    const std::string kcuu1 = "\x1bP1+r6B63757531=1B4F41\x1b\\";
    struct Case {
        const char* name;
        std::string names;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {"lower case boolean", "616d", {am}},
        {"number then string", "436F;6B63757531", {co, kcuu1}},
        {"unknown between known", "436F;FFFF;6B63757531", {co, kcuu1}},
        {"odd lengths", "616;616D1;6", {}},
        {"empty parts", ";;616D;;", {am}},
        {"nothing", "", {}},
        {"longer than any name", "6B63757531000000", {}},
        {"not hexadecimal", "am;Co", {}},
        // Values are terminfo source decoded into the bytes a client uses.
        {"\\r escape", "6372", {"\x1bP1+r6372=0D\x1b\\"}},
        {"dsl", "64736C", {"\x1bP1+r64736C=1B5D323B07\x1b\\"}},
        {"\\\\ backslash", "727331", {"\x1bP1+r727331=1B5D1B5C1B63\x1b\\"}},
        {"escaped commas", "61637363", {"\x1bP1+r61637363=2B2B2C2C2D2D2E2E303060606161666667676868696"
                                        "96A6A6B6B6C6C6D6D6E6E6F6F707071717272737374747575767677777878797"
                                        "97A7A7B7B7C7C7D7D7E7E\x1b\\"}},
        {"parameters stay text", "73657472676262", {"\x1bP1+r73657472676262=1B5B34383A323A257031256"
                                                  "43A25703225643A25703325646D\x1b\\"}},
        {"generated function key", "6B663239", {"\x1bP1+r6B663239=1B5B31353B357E\x1b\\"}},
        {"modified key family", "6B555037", {"\x1bP1+r6B555037=1B5B313B3741\x1b\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DcsTerminal t;
        EXPECT_EQ(t.request("\x1bP+q" + c.names + std::string(ST)), c.replies);
    }
}

// The name-query reply is built from handler().terminalName. Lengths 1 and 128 are answered and 0
// and 129 are not, so a name must hold 1 to 128 bytes to be reported.
TEST(TerminalStreamDcs, XtgettcapTerminalNameIsAnsweredFromTheHandler) {
    struct Case {
        std::size_t length;
        bool answered;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{128, true}, Case{129, false}}) {
        SCOPED_TRACE(c.length);
        DcsTerminal t;
        const std::string name(c.length, 'v');
        t.handler().terminalName = name;
        std::string expected = "\x1bP1+r544E=";
        // Each 'v' of the name is hex-encoded as 76.
        for (std::size_t i = 0; i < c.length; ++i) expected += "76";
        expected += ST;
        const std::vector<std::string> replies = t.request("\x1bP+q544e\x1b\\");
        EXPECT_EQ(replies, c.answered ? std::vector<std::string>{expected} : std::vector<std::string>{});
    }
}

// With maxBytes at 9, "616D;436F" (exactly 9 bytes) fits and both names are answered. The extra
// ';' makes 10 bytes, so the whole request is dropped with no replies and one OutOfMemory log
// line.
TEST(TerminalStreamDcs, XtgettcapOverTheByteLimitIsDropped) {
    LogCapture capture;
    DcsTerminal t;
    t.handler().dcsHandler.maxBytes = 9;
    EXPECT_EQ(t.request("\x1bP+q616D;436F\x1b\\").size(), 2u);
    EXPECT_TRUE(messagesOf(capture, "terminal_dcs").empty());
    EXPECT_TRUE(t.request("\x1bP+q616D;436F;\x1b\\").empty());
    EXPECT_EQ(messagesOf(capture, "terminal_dcs"),
              std::vector<std::string>{"error putting byte into DCS handler err=error.OutOfMemory"});
}

// These strings must leave the grid, the cursor, the replies and the handler state untouched. tmux
// control mode (1000p) is taken quietly, even with raw UTF-8 and ESC bytes inside. Hooks with no
// intermediate or with two intermediates are logged with their parsed form.
TEST(TerminalStreamDcs, StringsThatMustChangeNothing) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"tmux control mode", "\x1bP1000p%begin 1 2 0\n%end 1 2 0\nls\n\x1b\\", {}},
        // Pane text is raw UTF-8 and captures carry raw ESC sequences: none of it ends the string.
        {"tmux control mode with raw bytes",
         "\x1bP1000p%begin 1 2 0\n%end 1 2 0\n%output %1 \xc3\xa9\xe2\x82\xac\xe2\x94\x80\x9c\x7f\n"
         "%begin 1 3 1\n\x1b[31mred\x1b[0m\n%end 1 3 1\n%exit\n\x1b\\",
         {}},
        {"no intermediate", "\x1bPq\x1b\\", {"unknown DCS hook: .{ .intermediates = {  }, .params = {  }, .final = 113 }"}},
        {"sixel-like", "\x1bP0;1q#0~~\x1b\\",
         {"unknown DCS hook: .{ .intermediates = {  }, .params = { 0, 1 }, .final = 113 }"}},
        {"two intermediates", "\x1bP$+q6d\x1b\\",
         {"unknown DCS hook: .{ .intermediates = { 36, 43 }, .params = {  }, .final = 113 }"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        DcsTerminal t;
        // Printing "ab" puts the cursor at column 2, which must still hold after the string.
        t.request("ab");
        const std::string before = test_support::renderGrid(t.terminal());
        EXPECT_TRUE(t.request(c.bytes).empty());
        EXPECT_EQ(test_support::renderGrid(t.terminal()), before);
        EXPECT_EQ(t.terminal().cursor().x, 2);
        EXPECT_EQ(messagesOf(capture, "terminal_dcs"), c.log);
        // After ST the DCS handler must be back to Inactive, ready for the next string.
        EXPECT_EQ(t.handler().dcsHandler.state(), DcsHandlerState::Inactive);
        EXPECT_FALSE(t.handler().actionFailed);
    }
}

// Both requests run but nothing is answered. The trailing x, printed at column 0, moves the cursor
// to 1, which shows that the stream carried on past both strings.
TEST(TerminalStreamDcs, WithoutAReplySinkNothingIsAnswered) {
    DcsTerminal t(false);
    t.request("\x1bP+q616D\x1b\\\x1bP$qm\x1b\\x");
    EXPECT_TRUE(t.replies.empty());
    EXPECT_EQ(t.terminal().cursor().x, 1);
    EXPECT_FALSE(t.handler().actionFailed);
}

// The request has no ST, so the handler is still in the Xtgettcap state with its buffer held when
// the terminal is torn down.
TEST(TerminalStreamDcs, AnUnfinishedStringIsFreedWithTheStream) {
    // Leak checking catches a buffer the teardown forgets.
    DcsTerminal t;
    t.request("\x1bP+q616D;436F");
    EXPECT_EQ(t.handler().dcsHandler.state(), DcsHandlerState::Xtgettcap);
}

}  // namespace
}  // namespace vessa
