// Titles, working directory, pointer shapes, links and prompt marks through a stream into the
// terminal: what is stored, which callbacks run and what is logged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/log_capture.h"
#include "screen/failing_page_memory.h"
#include "stream/recording_handler.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

// A terminal with a stream whose handler counts its title and directory callbacks, and a
// fresh once-only log set.
struct OscSession {
    // Builds a 10x4 terminal from memory and moves a counting handler into the stream. OSC
    // payloads are also taken from memory, so a FailingPageMemory can fail them.
    explicit OscSession(PageMemory& memory = PageMemory::system()) {
        TerminalOptions options;
        options.cols = 10;
        options.rows = 4;
        terminal = std::move(*TerminalState::init(memory, options));
        TerminalStreamHandler handler(*terminal);
        // These callbacks capture this, so the session must stay at the address where it was
        // built.
        handler.callbacks.titleChanged = [this] { ++titleChanges; };
        handler.callbacks.pwdChanged = [this] { ++pwdChanges; };
        stream.emplace(std::move(handler), logOnce);
        stream->setOscAllocator(memory);
    }
    void feed(std::string_view bytes) { stream->nextSlice(bytes); }
    // Formats each warning or worse as "level scope: message", so tests can compare whole lines.
    std::vector<std::string> logs() const {
        std::vector<std::string> lines;
        for (const LogEntry& entry : capture.entries()) {
            if (entry.level == LogLevel::Info) continue;  // the pages' own notes
            lines.push_back(fmt::format("{} {}: {}", logLevelName(entry.level), entry.scope, entry.message));
        }
        return lines;
    }

    LogCapture capture;
    LogOnceSet logOnce;
    std::unique_ptr<TerminalState> terminal;
    int titleChanges = 0;
    int pwdChanges = 0;
    std::optional<Stream<TerminalStreamHandler>> stream;
};

// Ends the OSC with ST (ESC \).
std::string osc(std::string_view body) { return "\x1b]" + std::string(body) + "\x1b\\"; }

TEST(TerminalOsc, Titles) {
    // A three-byte UTF-8 character, used to test cuts at the length limit.
    const std::string check = "\xe2\x9c\x93";
    struct Case {
        const char* name;
        std::string bytes;
        std::string title;
        int changes;
        std::vector<std::string> logs = {};
    };
    // Worked cuts with the 1024-byte limit: 1022 a's plus the 3-byte check is 1025, so the check
    // would straddle the limit and is dropped whole, leaving 1022. 1021 + 3 is exactly 1024, so
    // the check stays and only b goes. A 2048-byte title is lost without a log, keeping "old" and
    // one change. OSC 1 logs only the first time.
    const std::vector<Case> cases = {
        {"a title", osc("2;hello " + check), "hello " + check, 1},
        {"OSC 0 sets the title too", "\x1b]0;tab\x07", "tab", 1},
        {"1,024 bytes are kept whole", osc("2;" + std::string(1024, 'a')), std::string(1024, 'a'), 1},
        {"1,025 bytes are cut", osc("2;" + std::string(1025, 'a')), std::string(1024, 'a'), 1,
         {"warning stream_terminal: title length 1025 exceeds max length 1024, truncating"}},
        {"a character across the limit goes whole", osc("2;" + std::string(1022, 'a') + check),
         std::string(1022, 'a'), 1,
         {"warning stream_terminal: title length 1025 exceeds max length 1024, truncating"}},
        {"a character ending at the limit stays", osc("2;" + std::string(1021, 'a') + check + "b"),
         std::string(1021, 'a') + check, 1,
         {"warning stream_terminal: title length 1025 exceeds max length 1024, truncating"}},
        {"an empty title clears", osc("2;x") + osc("2;"), "", 2},
        {"invalid UTF-8 keeps the old title", osc("2;old") + osc("2;bad\xff"), "old", 1,
         {"warning stream: change title request: invalid utf-8, ignoring request"}},
        {"the icon title is logged once and changes nothing", osc("1;a") + osc("1;b"), "", 0,
         {"warning stream: OSC 1 (change icon) received and ignored icon=a"}},
        {"a title too long for the payload buffer is lost", osc("2;old") + osc("2;" + std::string(2048, 'a')),
         "old", 1},
    };
    for (const Case& c : cases) {
        // A fresh session per case, so the once-only log set starts empty each time.
        OscSession s;
        s.feed(c.bytes);
        EXPECT_EQ(s.terminal->title.view(), c.title) << c.name;
        EXPECT_EQ(s.titleChanges, c.changes) << c.name;
        EXPECT_EQ(s.logs(), c.logs) << c.name;
        // A stored title carries a trailing NUL that its length counts, so "tab" has length 4. An
        // empty title stores nothing and has length 0.
        if (!c.title.empty()) {
            EXPECT_EQ(s.terminal->title.length(), c.title.size() + 1) << c.name;
            EXPECT_EQ(s.terminal->title.view().data()[c.title.size()], '\0') << c.name;
        } else {
            EXPECT_EQ(s.terminal->title.length(), 0u) << c.name;
        }
    }
}

TEST(TerminalOsc, WorkingDirectory) {
    OscSession s;
    // OSC 7 stores the URL as sent, and OSC 1337 CurrentDir stores the bare path; each counts as
    // one change.
    s.feed(osc("7;file://host/home/me"));
    EXPECT_EQ(s.terminal->pwd.view(), "file://host/home/me");
    s.feed(osc("1337;CurrentDir=/srv"));
    EXPECT_EQ(s.terminal->pwd.view(), "/srv");
    EXPECT_EQ(s.pwdChanges, 2);

    // Longer URLs than a payload holds only come through the operation.
    TerminalStreamHandler& handler = s.stream->handler();
    // 4096 bytes fit without a log. 4097 are cut to 4096 with a warning, and both calls count as
    // changes, four in all.
    handler.reportPwd(std::string(4096, 'p'));
    EXPECT_EQ(s.terminal->pwd.view(), std::string(4096, 'p'));
    EXPECT_TRUE(s.logs().empty());
    handler.reportPwd(std::string(4097, 'q'));
    EXPECT_EQ(s.terminal->pwd.view(), std::string(4096, 'q'));
    EXPECT_EQ(s.pwdChanges, 4);
    EXPECT_EQ(s.logs(), std::vector<std::string>{
                            "warning stream_terminal: pwd url length 4097 exceeds max length 4096, truncating"});
}

TEST(TerminalOsc, StorageFailureKeepsTheOldValueAndCallsNothing) {
    FailingPageMemory memory;
    OscSession s(memory);
    s.feed(osc("2;old") + osc("7;/old"));
    ASSERT_EQ(s.titleChanges, 1);
    ASSERT_EQ(s.pwdChanges, 1);
    // Drops the logs from the setup feeds, so only the failures are compared.
    s.capture.clear();
    // Arms the memory so that the next allocation fails.
    memory.arm(0);
    s.feed(osc("2;" + std::string(400, 't')));
    memory.arm(0);
    s.feed(osc("7;/" + std::string(400, 'd')));
    EXPECT_EQ(s.terminal->title.view(), "old");
    EXPECT_EQ(s.terminal->pwd.view(), "/old");
    EXPECT_EQ(s.titleChanges, 1);
    EXPECT_EQ(s.pwdChanges, 1);
    // Set when the handler could not complete an action.
    EXPECT_TRUE(s.stream->handler().actionFailed);
    EXPECT_EQ(s.logs(), (std::vector<std::string>{
                            "warning stream_terminal: error handling VT action action=.window_title err=error.OutOfMemory",
                            "warning stream_terminal: error handling VT action action=.report_pwd err=error.OutOfMemory",
                        }));
}

TEST(TerminalOsc, PointerShapes) {
    struct Case {
        std::string name;
        MouseShape::Value shape;
        std::vector<std::string> logs = {};
    };
    // Names must match exactly, so "Pointer" fails where "pointer" works. "hand" maps to pointer,
    // and an unknown name logs a warning and leaves the default text shape.
    const std::vector<Case> cases = {
        {"hand", MouseShape::pointer},
        {"pointer", MouseShape::pointer},
        {"crosshair", MouseShape::crosshair},
        {"Pointer", MouseShape::text, {"warning stream: unknown cursor shape: Pointer"}},
        {"abc", MouseShape::text, {"warning stream: unknown cursor shape: abc"}},
        {std::string(20, 'w'), MouseShape::text, {"warning stream: unknown cursor shape: " + std::string(20, 'w')}},
    };
    for (const Case& c : cases) {
        OscSession s;
        EXPECT_EQ(s.terminal->mouseShape.value, MouseShape::text);
        s.feed(osc("22;" + c.name));
        EXPECT_EQ(s.terminal->mouseShape.value, c.shape) << c.name;
        EXPECT_EQ(s.logs(), c.logs) << c.name;
    }
}

TEST(TerminalOsc, HyperlinksAttachToPrintedCells) {
    OscSession s;
    s.feed(osc("8;;https://a") + "ab" + osc("8;;https://a") + "c" + osc("8;id=x;https://b") + "d" + osc("8;;") + "e");
    std::vector<std::string> links;
    // Reads the link of cells 0 to 4 on row 0, using "none" where a cell has none.
    for (std::uint16_t x = 0; x < 5; ++x) links.push_back(test_support::cellLinkAt(*s.terminal, x, 0).value_or("none"));
    // Two links without id are two links, even to one URI.
    EXPECT_EQ(links, (std::vector<std::string>{"https://a #0", "https://a #0", "https://a #1", "https://b id=x", "none"}));
    EXPECT_EQ(s.logs(), std::vector<std::string>{});
}

TEST(TerminalOsc, PromptMarksThroughTheStream) {
    OscSession s;
    s.feed("out" + osc("133;A;k=c;redraw=0;click_events=2") + "$ " + osc("133;B") + "ls" + osc("133;C"));
    // The prompt mark after "out" leaves the prompt, and the cursor, on row 1.
    EXPECT_EQ(s.terminal->cursor().y, 1);
    EXPECT_EQ(s.terminal->cursor().semanticContent, Cell::SemanticContent::Output);
    EXPECT_EQ(s.terminal->flags.promptRedraw(), 1);
    EXPECT_EQ(s.terminal->screen().semanticClick, (SemanticClick{SemanticClick::Tag::click_events, 1}));
    // The pin for active row 1, whose prompt mark the next line checks.
    const auto pin = s.terminal->screen().pages().pin(Point{PointTag::Active, 0, 1});
    EXPECT_EQ(pin->node->page().row(pin->y).semanticPrompt(), Row::SemanticPrompt::PromptContinuation);
}

// Notifications and progress reach their callbacks with NUL-terminated texts; the working
// directory and prompt forms of OSC 9 act as OSC 7 and OSC 133 do; the other ConEmu forms, text
// sizing, context signals and kitty notifications change nothing.
TEST(TerminalOsc, NotificationsAndProgress) {
    OscSession s;
    std::vector<std::string> seen;
    TerminalStreamHandler& handler = s.stream->handler();
    handler.callbacks.desktopNotification = [&](const DesktopNotification& n) {
        // Reads one byte past each view to check that a NUL follows it.
        const bool terminated = n.title.data()[n.title.size()] == '\0' && n.body.data()[n.body.size()] == '\0';
        seen.push_back(fmt::format("notify [{}] [{}]{}", n.title, n.body, terminated ? "" : " UNTERMINATED"));
    };
    handler.callbacks.progressReport = [&](const ProgressReport& r) {
        // -1 stands in the text for a report without a progress value.
        seen.push_back(fmt::format("progress {} {}", static_cast<int>(r.state), r.progress ? *r.progress : -1));
    };
    // 9;Build done gives an empty title, and 777;notify splits title from body. 9; gives an empty
    // notification. 9;4;2 and 9;4;0 carry no value, and 9;4;3;7 reaches the callback with its
    // value dropped.
    s.feed(osc("9;Build done") + "\x1b]777;notify;Make;All targets\x07" + osc("9;") + osc("9;4;1;42") +
           osc("9;4;2") + osc("9;4;0") + osc("9;4;3;7"));
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "notify [] [Build done]",
                        "notify [Make] [All targets]",
                        "notify [] []",
                        "progress 1 42",
                        "progress 2 -1",
                        "progress 0 -1",
                        "progress 3 -1",
                    }));

    // 9;9 acts as OSC 7 and counts as one directory change.
    s.feed(osc("9;9;file://host/work"));
    EXPECT_EQ(s.terminal->pwd.view(), "file://host/work");
    EXPECT_EQ(s.pwdChanges, 1);
    // 9;12 marks a prompt start after "out", moving the cursor to row 1.
    s.feed("out" + osc("9;12") + "$ ");
    EXPECT_EQ(s.terminal->cursor().y, 1);
    EXPECT_EQ(s.terminal->cursor().semanticContent, Cell::SemanticContent::Prompt);

    seen.clear();
    const std::uint16_t x = s.terminal->cursor().x;
    const std::uint16_t y = s.terminal->cursor().y;
    // None of these run a callback, move the cursor, change the directory or log anything.
    s.feed(osc("9;1;10") + osc("9;2;box") + osc("9;3;tab") + osc("9;5") + osc("9;6;m") + osc("9;7;rm -rf /") +
           osc("9;8;HOME") + osc("9;10;1") + osc("9;11;c") + osc("66;s=2;ab") + osc("3008;start=a") +
           osc("99;i=1;hello"));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(s.terminal->cursor().x, x);
    EXPECT_EQ(s.terminal->cursor().y, y);
    EXPECT_EQ(s.pwdChanges, 1);
    EXPECT_TRUE(s.logs().empty());

    // Without callbacks the commands are dropped.
    handler.callbacks = {};
    s.feed(osc("9;quiet") + osc("9;4;1;5"));
    EXPECT_TRUE(seen.empty());
}

// Every OSC form this terminal knows, whole and split at every point: the operations and the
// log lines must not depend on how the bytes arrived.
TEST(TerminalOsc, SplitsDoNotChangeTheOperations) {
    // Covers each OSC form, including malformed ones that only log.
    const std::string input = osc("0;t\xc3\xa9") + "\x1b]2;x\x07" + osc("1;i") + osc("7;file:///x") +
                              osc("8;id=1:z=2;https://x") + "L" + osc("8;;") + osc("22;hand") + osc("22;nope") +
                              osc("52;c;aGk=") + osc("133;A;k=s") + osc("133;D;0") + osc("1337;Copy=:eA==") +
                              "\x1b]5522;type=read;x\x07" + osc("72;t=a") + osc("105;x") + osc("2;\xff") +
                              osc("9;hi") + osc("777;notify;T;B") + osc("9;4;1;50") + osc("9;9;/d") + osc("9;12") +
                              osc("9;1;5") + osc("66;s=2;w") + osc("3008;end=x") + osc("99;;y") + osc("777;x;y");
    // Feeds the first cut bytes as one slice, then the rest in slices of step bytes. Each run has
    // its own log capture and once-only set, so one run cannot hide another run's log lines.
    const auto run = [&](std::size_t cut, std::size_t step) {
        LogCapture capture;
        LogOnceSet logOnce;
        Stream<test_support::RecordingHandler> stream(test_support::RecordingHandler{}, logOnce);
        stream.setOscAllocator(PageMemory::system());
        stream.nextSlice(std::string_view(input).substr(0, cut));
        for (std::size_t i = cut; i < input.size(); i += step) stream.nextSlice(std::string_view(input).substr(i, step));
        std::vector<std::string> out;
        // The ESC of each ESC \ ends the string; the '\\' then completes an ESC sequence of its own.
        for (const std::string& event : stream.handler().events) {
            if (event != "esc \"\" \\\\") out.push_back(event);
        }
        // Log messages follow the events, in the order they were logged.
        for (const LogEntry& entry : capture.entries()) out.push_back(entry.message);
        return out;
    };
    // With cut at input.size() everything goes in one slice and the loop adds none.
    const std::vector<std::string> whole = run(input.size(), 1);
    // OSC 1, the unknown hyperlink option z, the nope shape, the invalid UTF-8 title and 777;x
    // only log. OSC 105, 9;1, 66, 3008 and 99 leave neither an event nor a log line.
    EXPECT_EQ(whole, (std::vector<std::string>{
                         "window_title \"t\\xc3\\xa9\"",
                         "window_title \"x\"",
                         "report_pwd \"file:///x\"",
                         "start_hyperlink \"https://x\" \"1\"",
                         "print \"L\"",
                         "end_hyperlink",
                         "mouse_shape 3",
                         "clipboard_contents c \"aGk=\"",
                         "semantic_prompt 1 \"k=s\"",
                         "semantic_prompt 7 \"0\"",
                         "clipboard_contents c \"eA==\"",
                         "kitty_clipboard_protocol \"type=read\" \"x\"",
                         "kitty_dnd_protocol \"t=a\" none",
                         "show_desktop_notification \"\" \"hi\"",
                         "show_desktop_notification \"T\" \"B\"",
                         "progress_report 1 50",
                         "report_pwd \"/d\"",
                         "semantic_prompt 1 \"\"",
                         "OSC 1 (change icon) received and ignored icon=i",
                         "unknown hyperlink option: 'z'",
                         "unknown cursor shape: nope",
                         "change title request: invalid utf-8, ignoring request",
                         "unknown rxvt extension: x",
                     }));
    // Every cut point, with steps cycling from 1 to 7, must give the same events and logs as the
    // single slice.
    for (std::size_t cut = 0; cut < input.size(); ++cut) {
        ASSERT_EQ(run(cut, 1 + cut % 7), whole) << "cut at " << cut;
    }
}

}  // namespace
}  // namespace vessa
