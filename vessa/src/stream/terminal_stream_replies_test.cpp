// The mode, report and setting sequences through a stream-driven terminal: their state changes,
// the replies written through the callback and the warnings.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/log_capture.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using test_support::makeTerminal;

// A terminal behind a stream, with every reply and warning collected.
class Session {
  public:
    // Without a sink the replies go nowhere.
    explicit Session(std::uint16_t cols = 10, std::uint16_t rows = 4,
                     const std::function<void(TerminalStreamHandler&)>& configure = {}, bool withSink = true)
        : terminal_(makeTerminal(cols, rows)) {
        // When withSink is false, the handler gets this empty ReplySink. The lambda captures this,
        // so replies are appended to this Session's own vector.
        ReplySink sink;
        if (withSink) {
            sink = [this](std::string_view bytes) {
                // Replies built in a buffer carry a NUL after their bytes.
                EXPECT_EQ(bytes.data()[bytes.size()], '\0');
                replies.emplace_back(bytes);
            };
        }
        // The handler is built and passed to configure before it is moved into the stream, so
        // callbacks set there travel with it. After the move, use handler() to reach the copy that
        // the stream holds.
        TerminalStreamHandler handler(*terminal_, std::move(sink));
        if (configure) configure(handler);
        // stream_ is an optional so it can be emplaced only after configuration. Members are
        // destroyed in reverse order, so the stream and its handler go before logOnce_ and the
        // terminal they refer to.
        stream_.emplace(std::move(handler), logOnce_);
    }

    void feed(std::string_view bytes) {
        // Only log entries made while this capture is alive are read, so each feed collects just
        // the warnings of its own slice.
        LogCapture capture;
        stream_->nextSlice(bytes);
        for (const LogEntry& entry : capture.entries()) {
            // Entries from other scopes are dropped. Error-level entries get an "error: " prefix
            // so a case can tell them from warnings, as with the CSI t that has no parameters.
            if (entry.scope != "stream" && entry.scope != "stream_terminal") continue;
            logs.push_back((entry.level == LogLevel::Error ? "error: " : "") + entry.message);
        }
    }

    TerminalState& terminal() { return *terminal_; }
    // Returns the handler inside the stream, not the one built in the constructor, which was moved
    // from.
    TerminalStreamHandler& handler() { return stream_->handler(); }

    // Both vectors grow across feeds and are never cleared, so a test sees everything since
    // construction.
    std::vector<std::string> replies;
    std::vector<std::string> logs;

  private:
    std::unique_ptr<TerminalState> terminal_;
    LogOnceSet logOnce_;
    std::optional<Stream<TerminalStreamHandler>> stream_;
};

// One table row. Its bytes are fed in a single slice to a fresh Session, logs is the exact ordered
// list of expected warnings, and check, when not null, inspects the terminal afterwards.
struct SettingCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> logs;
    std::function<void(TerminalState&)> check;
};

TEST(CsiSettings, SequencesChangeStateOrWarn) {
    const SettingCase cases[] = {
        {"DECSET of two modes", "\x1b[?25;1049h", {},
         [](TerminalState& t) { EXPECT_TRUE(t.modes.get(mode::altScreenSaveCursor)); }},
        {"unknown modes are skipped and reported once", "\x1b[?25;9999;7l\x1b[?9999l\x1b[?7h",
         {"unimplemented mode: 9999"},
         [](TerminalState& t) {
             // The 9999 between the two known modes does not stop 25 and 7 from being reset, and
             // its second use is not logged again. The closing ?7h sets wraparound back.
             EXPECT_FALSE(t.modes.get(mode::cursorVisible));
             EXPECT_TRUE(t.modes.get(mode::wraparound));
         }},
        {"ANSI and DEC mode 4", "\x1b[4h\x1b[?4h\x1b[>4h\x1b[?h", {"invalid set mode command: ESC [ > { 4 } h"},
         [](TerminalState& t) {
             // 4h sets the ANSI insert mode and ?4h sets DEC mode 4. The > form is logged as
             // invalid, while ?h with no parameter changes nothing and logs nothing.
             EXPECT_TRUE(t.modes.get(mode::insert));
             EXPECT_TRUE(t.modes.get(mode::smoothScroll));
         }},
        {"XTSAVE and XTRESTORE", "\x1b[?7s\x1b[?7l\x1b[?9999s\x1b[?7r\x1b[?9998r",
         {"unimplemented save mode: 9999", "unimplemented restore mode: 9998"},
         [](TerminalState& t) { EXPECT_TRUE(t.modes.get(mode::wraparound)); }},
        {"XTRESTORE of a mode never saved applies its default", "\x1b[?25l\x1b[?25r", {},
         [](TerminalState& t) { EXPECT_TRUE(t.modes.get(mode::cursorVisible)); }},
        {"SGR with colon sub-parameters", "\x1b[1;38:2::255:0:0;4:3m", {},
         [](TerminalState& t) {
             const Style& style = t.cursor().style;
             EXPECT_TRUE(style.has(Style::Bold));
             // The colon form 38:2::255:0:0 has an empty field before the three components and
             // still yields red; 4:3 picks the curly underline.
             EXPECT_EQ(style.fg, StyleColor::rgb(255, 0, 0));
             EXPECT_EQ(style.underline(), Style::Underline::Curly);
         }},
        {"SGR reset and unknown attributes", "\x1b[1;31m\x1b[10m\x1b[m", {},
         [](TerminalState& t) { EXPECT_EQ(t.cursor().style, Style{}); }},
        {"modify other keys numeric, then reset", "\x1b[>4:2m", {},
         [](TerminalState& t) { EXPECT_TRUE(t.flags.has(TerminalFlags::kModifyOtherKeys2)); }},
        {"key format forms that clear the flag", "\x1b[>4:2m\x1b[>4;1m", {},
         [](TerminalState& t) { EXPECT_FALSE(t.flags.has(TerminalFlags::kModifyOtherKeys2)); }},
        {"CSI > n asks for numeric-except", "\x1b[>4;2m\x1b[>n", {},
         [](TerminalState& t) { EXPECT_FALSE(t.flags.has(TerminalFlags::kModifyOtherKeys2)); }},
        {"invalid key formats", "\x1b[>4;2m\x1b[>3m\x1b[>1;2;3m\x1b[=1m\x1b[=2m\x1b[ $m",
         {"invalid setModifyKeyFormat: ESC [ > { 3 } m", "invalid setModifyKeyFormat: ESC [ > { 1, 2, 3 } m",
          "unknown CSI m with intermediate: 61", "ignoring unimplemented CSI m with intermediates:  $"},
         [](TerminalState& t) { EXPECT_TRUE(t.flags.has(TerminalFlags::kModifyOtherKeys2)); }},
        {"cursor style", "\x1b[4 q\x1b[7 q\x1b[1;2 q", {"invalid cursor style value: 7",
                                                          "invalid set cursor style command: ESC [   { 1, 2 } q"},
         [](TerminalState& t) {
             // 4 q leaves a steady underline. 7 is out of range and 1;2 has one parameter too
             // many, so both are logged and change nothing.
             EXPECT_EQ(t.active().cursorStyle, CursorStyle::Underline);
             EXPECT_FALSE(t.modes.get(mode::cursorBlinking));
         }},
        {"DECSCA protects, then stops protecting but keeps the mode", "\x1b[1\"qa\x1b[2\"qb\x1b[3\"q",
         {"invalid set protected mode command: ESC [ \" { 3 } q"},
         [](TerminalState& t) {
             EXPECT_EQ(test_support::renderRow(t.screen(), 0), "!ab........");
             // 2"q ends protection from b onward, yet protectedMode stays Dec; 3 is invalid and
             // logged.
             EXPECT_EQ(t.active().protectedMode, ProtectedMode::Dec);
         }},
        {"unknown q intermediates", "\x1b[1q\x1b[1$q", {"ignoring unimplemented CSI q with intermediates: ",
                                                        "ignoring unimplemented CSI q with intermediates: $"},
         nullptr},
        {"DECSTBM", "\x1b[2;3r\x1b[1;2;3r\x1b[1$r", {"invalid DECSTBM command: ESC [  { 1, 2, 3 } r",
                                                     "ignoring unimplemented CSI r with intermediates: ESC [ $ { 1 } r"},
         [](TerminalState& t) {
             // 2;3r sets rows 2 to 3, stored zero-based as 1 and 2. The three-parameter and $
             // forms are logged and leave the region as it was.
             EXPECT_EQ(t.scrollRegion.top, 1);
             EXPECT_EQ(t.scrollRegion.bottom, 2);
         }},
        {"DECSLRM needs its mode", "\x1b[3;5s\x1b[?69h\x1b[2;5s", {},
         [](TerminalState& t) {
             // Before ?69h, 3;5s is taken as a plain CSI s and logs nothing. After it, 2;5s sets
             // columns 2 to 5, zero-based 1 to 4.
             EXPECT_EQ(t.scrollRegion.left, 1);
             EXPECT_EQ(t.scrollRegion.right, 4);
         }},
        {"CSI s saves the cursor and CSI u restores it", "\x1b[2;3H\x1b[s\x1b[H\x1b[5;6u", {},
         [](TerminalState& t) {
             // 2;3H puts the cursor at y 1, x 2 and CSI s saves that position. CSI H then homes
             // the cursor, and CSI u brings it back; its 5;6 parameters have no effect on the
             // result.
             EXPECT_EQ(t.cursor().y, 1);
             EXPECT_EQ(t.cursor().x, 2);
         }},
        {"invalid s forms", "\x1b[1;2;3s\x1b[$s\x1b[$$s\x1b[>2s",
         {"invalid DECSLRM command: ESC [  { 1, 2, 3 } s", "unknown CSI s with intermediate: ESC [ $ {  } s",
          "ignoring unimplemented CSI s with intermediates: ESC [ $$ {  } s",
          "invalid XTSHIFTESCAPE command: ESC [ > { 2 } s"},
         nullptr},
        {"XTSHIFTESCAPE", "\x1b[>1s", {}, [](TerminalState& t) { EXPECT_EQ(t.flags.mouseShiftCapture(), 2); }},
        {"XTSHIFTESCAPE off", "\x1b[>1s\x1b[>s", {}, [](TerminalState& t) { EXPECT_EQ(t.flags.mouseShiftCapture(), 1); }},
        {"window operations", "\x1b[t\x1b[14;2t\x1b[22;0t\x1b[23;2t\x1b[22t\x1b[22;1t\x1b[99t\x1b[99t\x1b[>t",
         {"error: ignoring CSI t with no parameters: ESC [  {  } t",
          "ignoring CSI 14 t with extra parameters: ESC [  { 14, 2 } t",
          "ignoring CSI 22/23 t with extra parameters: ESC [  { 22 } t",
          "ignoring CSI t with unimplemented parameter: ESC [  { 99 } t",
          "ignoring unimplemented CSI t with intermediates: ESC [ > {  } t"},
         nullptr},
        {"keyboard flags push and pop", "\x1b[>1u\x1b[>3u\x1b[<u", {},
         [](TerminalState& t) { EXPECT_EQ(t.screen().keyboardFlags.current(), 1); }},
        {"popping more than the stack empties it", "\x1b[>1u\x1b[>3u\x1b[<9u", {},
         [](TerminalState& t) {
             // Popping 9 entries when only two were pushed leaves every slot of the stack at zero.
             for (const std::uint8_t flags : t.screen().keyboardFlags.flags) EXPECT_EQ(flags, 0);
         }},
        {"keyboard flags set, or, not", "\x1b[=5;2u\x1b[=8;2u\x1b[=4;3u", {},
         [](TerminalState& t) { EXPECT_EQ(t.screen().keyboardFlags.current(), 9); }},
        {"invalid keyboard flag commands", "\x1b[=32u\x1b[=1;4u\x1b[>32u\x1b[ $u",
         {"invalid setKittyKeyboard command: ESC [ = { 32 } u", "invalid setKittyKeyboard command: ESC [ = { 1, 4 } u",
          "invalid pushKittyKeyboard command: ESC [ > { 32 } u", "ignoring unimplemented CSI u: ESC [  $ {  } u"},
         [](TerminalState& t) { EXPECT_EQ(t.screen().keyboardFlags.current(), 0); }},
        {"status line swallows printing", "\x1b[1$}ab\x1b[0$}c\x1b[?1$}\x1b[2$}",
         {"unimplemented CSI callback: ESC [ ?$ { 1 } }", "unimplemented CSI callback: ESC [ $ { 2 } }"},
         [](TerminalState& t) { EXPECT_EQ(test_support::renderRow(t.screen(), 0), "c........."); }},
        {"invalid device status requests", "\x1b[?6n\x1b[7n\x1b[=n\x1b[?5$n\x1b[$$n",
         {"invalid device status report command: ESC [ ? { 6 } n",
          "invalid device status report command: ESC [  { 7 } n", "unknown CSI n with intermediate: 61",
          "invalid device status report command: ESC [ ?$ { 5 } n",
          "ignoring unimplemented CSI n with intermediates: $$"},
         nullptr},
        {"invalid device attributes reported once per first parameter", "\x1b[?1c\x1b[?1c\x1b[?2c",
         {"invalid device attributes command: ESC [ ? { 1 } c",
          "invalid device attributes command: ESC [ ? { 2 } c"},
         nullptr},
        {"DECRQM forms that are not answered", "\x1b[4$p\x1b[p\x1b[?1;2$p",
         {"ignoring unimplemented CSI p with intermediates: $", "ignoring unimplemented CSI p with intermediates: ",
          "invalid DECRQM command: ESC [ ?$ { 1, 2 } p"},
         nullptr},
    };
    // Each case gets its own Session, so modes, flags and the once-only log set start fresh.
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        session.feed(c.bytes);
        EXPECT_EQ(session.logs, c.logs);
        // None of these sequences is expected to write a reply, including the malformed queries.
        EXPECT_EQ(session.replies, std::vector<std::string>{});
        if (c.check) c.check(session.terminal());
    }
}

// Both encoders write through an output iterator. In the size report, each of the last two fields
// is 65535 × 65535 = 4294836225, so that value does not wrap at 16 bits.
TEST(CsiSettings, ModeReportEncoding) {
    std::string out;
    ModeReport{ModeTag::ansi(4).value, 2}.encode(std::back_inserter(out));
    EXPECT_EQ(out, "\x1b[4;2$y");
    out.clear();
    SizeReport::encode(std::back_inserter(out), SizeReportStyle::InBand, SizeInfo{65535, 65535, 65535, 65535});
    EXPECT_EQ(out, "\x1b[48;65535;65535;4294836225;4294836225t");
}

// A query whose callback is absent, or gives nothing, is consumed without a reply.
TEST(CsiSettings, MissingCallbacksAnswerNothing) {
    // Both callbacks exist but return an empty optional, which must count the same as having no
    // answer.
    Session session(10, 4, [](TerminalStreamHandler& handler) {
        handler.callbacks.size = [] { return std::optional<SizeInfo>{}; };
        handler.callbacks.colorScheme = [] { return std::optional<ColorScheme>{}; };
    });
    // The queries are DA1, DA2, ESC Z, ENQ, CSI 14 t, CSI 18 t and CSI ? 996 n, followed by BEL.
    // The literal is split after \x07 because the following a would otherwise extend the hex
    // escape.
    session.feed("\x1b[c\x1b[>c\x1b" "Z\x05\x1b[14t\x1b[18t\x1b[?996n\x07" "ab");
    EXPECT_EQ(session.replies, std::vector<std::string>{});
    // The printed ab lands in columns 0 and 1, so none of the queries moved the cursor or put
    // anything on the screen.
    EXPECT_EQ(test_support::renderRow(session.terminal().screen(), 0), "ab........");

    // Without a reply sink even the queries that need no callback are silent.
    Session silent(10, 4, {}, false);
    // DSR 5, DSR 6, the keyboard flags query, XTVERSION and DECRQM ?25 need no callback, yet they
    // produce neither replies nor logs.
    silent.feed("\x1b[5n\x1b[6n\x1b[?u\x1b[>q\x1b[?25$p");
    EXPECT_EQ(silent.replies, std::vector<std::string>{});
    EXPECT_EQ(silent.logs, std::vector<std::string>{});
}

TEST(CsiSettings, TitleReportAndVersionName) {
    std::string name;
    Session session(10, 4, [&](TerminalStreamHandler& handler) {
        // The callback returns a view of name at each call, so later assignments to name change
        // the next XTVERSION reply.
        handler.callbacks.xtversion = [&] { return std::string_view(name); };
    });
    // titleReport is switched on through the stream's handler so that CSI 21 t is answered. The
    // first answer carries the empty title.
    session.handler().titleReport = true;
    session.feed("\x1b[21t");
    ASSERT_TRUE(session.terminal().setTitle("tty \xe2\x9c\x93"));
    session.feed("\x1b[21t");
    name = "wendlow 1.0";
    session.feed("\x1b[>q");
    // The reply and its NUL fill 288 bytes at a name of 281; one more byte does not fit.
    name.assign(281, 'n');
    session.feed("\x1b[>q");
    name.assign(282, 'n');
    // At 282 the reply would need 4 + 282 + 2 + 1 = 289 bytes, so this feed writes nothing and
    // only four replies remain.
    session.feed("\x1b[>q");
    EXPECT_EQ(session.replies, (std::vector<std::string>{"\x1b]l\x1b\\", "\x1b]ltty \xe2\x9c\x93\x1b\\",
                                                          "\x1bP>|wendlow 1.0\x1b\\",
                                                          "\x1bP>|" + std::string(281, 'n') + "\x1b\\"}));
}

TEST(TerminalStreamHandler, FullResetClearsTheProgressReport) {
    std::vector<ProgressReport> reports;
    Session session(10, 4, [&](TerminalStreamHandler& handler) {
        handler.callbacks.progressReport = [&](const ProgressReport& report) {
            reports.push_back(report);
        };
    });
    // The literal is split so that c is not read as a hex digit of the escape; ESC c is the full
    // reset.
    session.feed("ab\x1b" "c");
    ASSERT_EQ(reports.size(), 1u);
    // The full reset sends one Remove report with no progress value, and the printed ab is gone.
    EXPECT_EQ(reports[0].state, ProgressState::Remove);
    EXPECT_FALSE(reports[0].progress);
    EXPECT_EQ(test_support::renderRow(session.terminal().screen(), 0), "..........");
}

TEST(TerminalStreamHandler, PrintRepeatPrintsEveryCopy) {
    Session session(100, 120);
    // CSI 2;1H puts the cursor at row 1, column 0. The a printed there is then repeated 10000
    // times by CSI b.
    session.feed("\x1b[2;1Ha\x1b[10000b");
    // 10001 copies from row 1: 100 full rows and one more character.
    EXPECT_EQ(session.terminal().cursor().y, 101);
    EXPECT_EQ(session.terminal().cursor().x, 1);
    // Row 101 holds the last a, with the cursor right after it at x 1.
    EXPECT_EQ(test_support::renderRow(session.terminal().screen(), 101), "a" + std::string(99, '.'));
    EXPECT_EQ(test_support::renderRow(session.terminal().screen(), 100), std::string(100, 'a') + "\\");
}

}  // namespace
}  // namespace vessa
