/*
 * Drives handleMessage against a ThreadlessSurface whose recording host, settable clock and
 * renderer let each test choose the time and the host's answer. Each test then inspects what was
 * sent, written to the clipboard, closed or queued for I/O. Table-driven cases walk the policy
 * edges: bell and notification timing, clipboard access and base64 lengths, fixed titles,
 * password-flag changes, colour targets, command timing, forwarded payloads and the two child-exit
 * screens. LogCapture confirms that the dropped cases leave their log lines.
 */
#include "surface/surface_messages.h"

#include <gtest/gtest.h>

#include <cstring>

#include "os/log_capture.h"
#include "screen/screen_formatter.h"
#include "surface/surface_test_support.h"
#include "terminal/modes.h"
#include "terminal/terminal_state.h"

namespace vessa {
namespace {

using test_support::screenText;
using test_support::ThreadlessSurface;
using Tag = RuntimeActionTag;
namespace m = surface_message;

constexpr std::int64_t kMs = 1'000'000;

// True when any captured entry equals `text` exactly; a longer line that contains it does not
// count.
bool messageLogged(const LogCapture& log, std::string_view text) {
    for (const LogEntry& entry : log.entries()) {
        if (entry.message == text) return true;
    }
    return false;
}

// Every message here is expected to succeed, and a failure names the message kind.
void handle(ThreadlessSurface& f, SurfaceMessage& message) {
    auto handled = handleMessage(f.surface, message);
    EXPECT_TRUE(handled) << ::testing::Message() << "kind " << int(surfaceMessageKind(message));
}
// For messages whose texts the test does not read back from the recorded actions (those point into the
// message).
void handle(ThreadlessSurface& f, SurfaceMessage&& message) { handle(f, message); }

// strncpy copies at most size - 1 characters, so it never writes the array's last byte and longer
// text is cut.
m::DesktopNotification notification(const char* title, const char* body) {
    m::DesktopNotification message;
    std::strncpy(message.title.data(), title, message.title.size() - 1);
    std::strncpy(message.body.data(), body, message.body.size() - 1);
    return message;
}

m::SetTitle titleMessage(const char* title) {
    m::SetTitle message;
    std::strncpy(message.title.data(), title, message.title.size() - 1);
    return message;
}

TEST(SurfaceMessageBell, AtMostOneBellPer100Milliseconds) {
    struct Case {
        std::int64_t gapMs;
        std::size_t bells;
    };
    // The gaps straddle the 100 ms limit: at 50 and 99 ms the second bell is dropped, and at 100
    // and 150 ms it is forwarded.
    for (const Case& c : {Case{50, 1}, Case{99, 1}, Case{100, 2}, Case{150, 2}}) {
        ThreadlessSurface f;
        f.now = 5'000 * kMs;
        handle(f, m::RingBell{});
        f.now += c.gapMs * kMs;
        handle(f, m::RingBell{});
        EXPECT_EQ(f.host.sent.size(), c.bells) << ::testing::Message() << c.gapMs << " ms";
    }
}

TEST(SurfaceMessageNotification, RateLimitAndDuplicatesPerApp) {
    struct Case {
        const char* name;
        const char* secondBody;
        std::int64_t gapMs;
        bool secondSent;
        const char* logLine;
    };
    // Traced through desktopNotification: an identical text at 2 s is inside the duplicate window,
    // while 5 s and 6 s are past it. At 0.5 s the gap truncates to 0 whole seconds and hits the
    // one-second limit whatever the text, and a different body at 1 s passes both checks.
    const Case cases[] = {
        {"identical after 2 s", "body", 2'000, false, "suppressing identical desktop notification"},
        {"identical after 6 s", "body", 6'000, true, nullptr},
        {"identical after 5 s", "body", 5'000, true, nullptr},
        {"different after 0.5 s", "other", 500, false, "rate limiting desktop notifications"},
        {"different after 1 s", "other", 1'000, true, nullptr},
    };
    for (const Case& c : cases) {
        ThreadlessSurface f;
        f.now = 100 * kMs;
        // Kept as a named lvalue because the recorded title and body point into it and are read
        // just below.
        SurfaceMessage firstMessage = notification("title", "body");
        handle(f, firstMessage);
        ASSERT_EQ(f.host.tags(), std::vector<Tag>{Tag::desktop_notification}) << c.name;
        const auto first = f.host.sent[0].action.as<action::DesktopNotification>();
        EXPECT_STREQ(first.title.ptr, "title");
        EXPECT_STREQ(first.body.ptr, "body");
        f.now += c.gapMs * kMs;
        // Capture starts after the first notification, so only the second one's log lines are
        // checked.
        LogCapture log;
        handle(f, notification("title", c.secondBody));
        EXPECT_EQ(f.host.sent.size(), c.secondSent ? 2u : 1u) << c.name;
        if (c.logLine != nullptr) EXPECT_TRUE(messageLogged(log, c.logLine)) << c.name;
    }
}

TEST(SurfaceMessageNotification, DisabledOrSuppressedLeavesTheAppsWindowAlone) {
    // With notifications off, nothing is sent and the app's time stays unset, so the rejected
    // attempt does not count toward the one-second limit.
    ThreadlessSurface f([](Config& config) { config.desktop_notifications = false; });
    LogCapture log;
    handle(f, notification("t", "b"));
    EXPECT_TRUE(f.host.sent.empty());
    EXPECT_FALSE(f.app.notificationState().time.has_value());
    EXPECT_TRUE(messageLogged(log, "application attempted to display a desktop notification, but "
                                   "'desktop-notifications' is disabled"));
}

TEST(SurfaceMessageClipboardWrite, PolicyAndBase64) {
    using Access = config::ClipboardAccess;
    struct Case {
        const char* name;
        Access access;
        const char* data;
        std::uint8_t location;
        bool written;
        std::string text;
        bool confirm;
        const char* logLine;
    };
    // Decoded lengths: "aGVsbG8=" gives 5 bytes and "YQ==" gives 1. "YWJjZ" fails the
    // multiple-of-4 check, "!!!!" is refused by the decoder, and deny never decodes at all.
    const Case cases[] = {
        {"allow", Access::allow, "aGVsbG8=", 0, true, "hello", false, nullptr},
        {"ask", Access::ask, "aGVsbG8=", 1, true, "hello", true, nullptr},
        {"two padding bytes", Access::allow, "YQ==", 0, true, "a", false, nullptr},
        {"empty", Access::allow, "", 0, true, "", false, nullptr},
        {"length 5", Access::allow, "YWJjZ", 0, false, "", false, "application sent invalid base64 data for OSC 52"},
        {"not base64", Access::allow, "!!!!", 0, false, "", false, "application sent invalid base64 data for OSC 52"},
        {"deny", Access::deny, "aGVsbG8=", 0, false, "", false,
         "application attempted to write clipboard, but 'clipboard-write' is set to deny"},
    };
    for (const Case& c : cases) {
        ThreadlessSurface f([&c](Config& config) { config.clipboard_write = c.access; });
        LogCapture log;
        m::ClipboardWrite message;
        message.data = std::string_view(c.data);
        message.location = c.location;
        handle(f, std::move(message));
        // Malformed and denied writes still count as handled: handleMessage succeeds and the host
        // sees no write.
        ASSERT_EQ(f.host.writes.size(), c.written ? 1u : 0u) << c.name;
        if (c.written) {
            const auto& write = f.host.writes[0];
            EXPECT_EQ(write.text, c.text) << c.name;
            EXPECT_EQ(write.mime, "text/plain");
            EXPECT_EQ(write.confirm, c.confirm) << c.name;
            EXPECT_EQ(write.location, static_cast<vessa_clipboard_e>(c.location)) << c.name;
        }
        if (c.logLine != nullptr) EXPECT_TRUE(messageLogged(log, c.logLine)) << c.name;
    }
}

TEST(SurfaceMessageClipboardRead, AsksForTheStandardClipboardAndKeepsTheProgramsLocation) {
    ThreadlessSurface f;
    handle(f, m::ClipboardRead{2});
    ASSERT_EQ(f.host.reads.size(), 1u);
    // The program named location 2, yet the host is asked for the standard clipboard.
    EXPECT_EQ(f.host.reads[0].location, VESSA_CLIPBOARD_STANDARD);
    // The recording host refused, so the request is already freed; only its address is left to compare.
    EXPECT_NE(f.host.reads[0].request, nullptr);

    // Under deny the host is never asked, and the refusal only shows up in the log.
    ThreadlessSurface denied([](Config& config) { config.clipboard_read = config::ClipboardAccess::deny; });
    LogCapture log;
    handle(denied, m::ClipboardRead{0});
    EXPECT_TRUE(denied.host.reads.empty());
    EXPECT_TRUE(messageLogged(log, "application attempted to read clipboard, but 'clipboard-read' is set to deny"));
}

TEST(SurfaceMessageTitle, FixedTitleIgnoresChangesAndReportsAnswerTheCopy) {
    struct Case {
        const char* name;
        std::optional<std::string> fixed;
        bool reports;
        std::string reply;  // empty: nothing for the child
    };
    // Each case sends a title and then a title report. With a fixed title, surface.title stays
    // empty, so the report carries an empty title.
    const Case cases[] = {
        {"free title", std::nullopt, true, "\x1b]lvim\x1b\\"},
        {"fixed title", std::string("pinned"), true, "\x1b]l\x1b\\"},
        {"reports off", std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        ThreadlessSurface f([&c](Config& config) {
            config.title = c.fixed;
            config.title_report = c.reports;
        });
        SurfaceMessage title = titleMessage("vim");
        handle(f, title);
        if (c.fixed) {
            EXPECT_TRUE(f.host.sent.empty()) << c.name;
            EXPECT_EQ(f.surface.title, "") << c.name;
        } else {
            ASSERT_EQ(f.host.tags(), std::vector<Tag>{Tag::set_title}) << c.name;
            EXPECT_STREQ(f.host.sent[0].action.as<action::Text>().ptr, "vim");
        }
        // Capture covers only the report, so the disabled-report log line is checked on its own.
        LogCapture log;
        handle(f, m::ReportTitle{});
        auto messages = f.ioMessages();
        if (c.reply.empty()) {
            EXPECT_TRUE(messages.empty()) << c.name;
            EXPECT_TRUE(messageLogged(log, "report_title requested, but disabled via config"));
            continue;
        }
        ASSERT_EQ(messages.size(), 1u) << c.name;
        const auto bytes = std::get<io_message::WriteSmall>(messages[0]).bytes();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), c.reply) << c.name;
    }
}

TEST(SurfaceMessagePassword, OnlyChangesReachTheHost) {
    ThreadlessSurface f;
    // Two identical requests followed by a change: only two actions reach the host, and the
    // renderer is woken once per change.
    handle(f, m::PasswordInput{true});
    handle(f, m::PasswordInput{true});
    handle(f, m::PasswordInput{false});
    ASSERT_EQ(f.host.tags(), (std::vector<Tag>{Tag::secure_input, Tag::secure_input}));
    EXPECT_EQ(f.host.sent[0].action.as<std::uint32_t>(), 0u);
    EXPECT_EQ(f.host.sent[1].action.as<std::uint32_t>(), 1u);
    EXPECT_EQ(f.renderer.wakes, 2);
    EXPECT_FALSE(f.surface.terminal->flags.has(TerminalFlags::kPasswordInput));

    // A failing renderer wake-up is the handler's own error and makes handleMessage fail.
    f.renderer.wakeError = Error::WakeupClosed;
    SurfaceMessage message = m::PasswordInput{true};
    EXPECT_FALSE(handleMessage(f.surface, message));
}

TEST(SurfaceMessageColor, PaletteAndThreeDynamicColoursOnly) {
    struct Case {
        std::uint8_t tag;
        std::uint16_t value;
        std::optional<std::int32_t> kind;
    };
    // Tag 0 passes any value through, tag 2 maps only 10 to 12, and both tag 2 with 13 and tag 1
    // send nothing.
    const Case cases[] = {
        {0, 255, 255}, {0, 0, 0}, {2, 10, -1}, {2, 11, -2}, {2, 12, -3}, {2, 13, std::nullopt}, {1, 3, std::nullopt},
    };
    for (const Case& c : cases) {
        ThreadlessSurface f;
        handle(f, m::ColorChange{Rgb{1, 2, 3}, c.tag, c.value});
        ASSERT_EQ(f.host.sent.size(), c.kind ? 1u : 0u) << ::testing::Message() << int(c.tag) << "/" << c.value;
        if (!c.kind) continue;
        const auto change = f.host.sent[0].action.as<vessa_action_color_change_s>();
        EXPECT_EQ(change.kind, *c.kind);
        EXPECT_EQ(change.r, 1);
        EXPECT_EQ(change.g, 2);
        EXPECT_EQ(change.b, 3);
    }
}

TEST(SurfaceMessageCommand, DurationFromTheStartOnlyWhenOneWasSeen) {
    ThreadlessSurface f;
    // No start has been recorded yet, so this finish is dropped.
    handle(f, m::CommandFinished{0, true});
    EXPECT_TRUE(f.host.sent.empty());
    f.now = 10 * kMs;
    handle(f, m::CommandStarted{});
    f.now = 25 * kMs;
    handle(f, m::CommandStarted{});  // a second start overwrites the first
    f.now = 40 * kMs;
    // 15 ms runs from the later start at 25 ms to 40 ms; the second finish finds no start and is
    // dropped.
    handle(f, m::CommandFinished{3, true});
    handle(f, m::CommandFinished{3, true});
    ASSERT_EQ(f.host.tags(), std::vector<Tag>{Tag::command_finished});
    const auto finished = f.host.sent[0].action.as<action::CommandFinished>();
    EXPECT_EQ(finished.durationNs, 15u * kMs);
    EXPECT_EQ(finished.exitCode, 3);
}

TEST(SurfaceMessageForwarded, PayloadsReachTheHostUnchanged) {
    ThreadlessSurface f;
    handle(f, m::MouseShape{7});
    handle(f, m::Scrollbar{100, 20, 10});
    // A default SearchTotal carries no count and arrives as absent, while SearchSelected{4}
    // arrives as a present 4.
    handle(f, m::SearchTotal{});
    handle(f, m::SearchSelected{4});
    handle(f, m::RendererHealth{1});
    handle(f, m::Reserved10{});
    // 300 bytes is past the 255 that fit the handler's stack buffer, so this exercises the heap
    // copy.
    std::string longPath(300, 'p');
    handle(f, m::WorkingDirectory{std::string_view(longPath)});
    handle(f, m::WorkingDirectory{OwnedBytes{}});  // an empty owned text has no buffer
    ASSERT_EQ(f.host.tags(), (std::vector<Tag>{Tag::mouse_shape, Tag::scrollbar, Tag::search_total,
                                               Tag::search_selected, Tag::renderer_health, Tag::reserved_21,
                                               Tag::pwd, Tag::pwd}));
    EXPECT_EQ(f.host.sent[0].action.as<std::uint32_t>(), 7u);
    const auto bar = f.host.sent[1].action.as<vessa_action_scrollbar_s>();
    EXPECT_EQ(bar.total, 100u);
    EXPECT_EQ(bar.offset, 20u);
    EXPECT_EQ(bar.len, 10u);
    EXPECT_FALSE(f.host.sent[2].action.as<action::OptionalCount>().present);
    EXPECT_EQ(f.host.sent[3].action.as<action::OptionalCount>().value, 4);
    EXPECT_EQ(f.host.sent[6].action.as<action::Text>().len, 300u);
    EXPECT_EQ(f.host.sent[7].action.as<action::Text>().len, 0u);
}

// The two exit screens and when the surface closes.
TEST(SurfaceMessageChildExit, NormalExitClosesUnlessWaitingAndTellsTheTerminalWhenTheHostDoesNot) {
    struct Case {
        const char* name;
        bool hostHandles;
        bool wait;
        bool closed;
        bool text;
    };
    const Case cases[] = {
        {"host shows it", true, false, true, false},
        {"host declines", false, false, true, true},
        {"host declines, wait", false, true, false, true},
        {"host shows it, wait", true, true, false, false},
    };
    for (const Case& c : cases) {
        // Each case combines the host's answer with wait_after_command, and a 1000 ms runtime
        // takes the normal-exit path.
        ThreadlessSurface f([&c](Config& config) { config.wait_after_command = c.wait; }, 60, 4);
        f.host.answer = c.hostHandles;
        handle(f, m::ChildExited{3, 1'000});
        EXPECT_TRUE(f.surface.childExited);
        ASSERT_FALSE(f.host.sent.empty());
        const auto exited = f.host.sent[0].action.as<vessa_action_child_exited_s>();
        EXPECT_EQ(exited.exit_code, 3u);
        EXPECT_EQ(exited.runtime_ms, 1'000u);
        EXPECT_EQ(f.host.closes.size(), c.closed ? 1u : 0u) << c.name;
        if (c.closed) EXPECT_FALSE(f.host.closes[0]) << c.name;  // an exited child needs no confirmation
        // The terminal notice appears only when the host declines, and the cursor is hidden
        // exactly in those cases.
        const bool written =
            screenText(f.surface).find("Process exited. Press any key to close the terminal.") != std::string::npos;
        EXPECT_EQ(written, c.text) << c.name;
        EXPECT_EQ(f.surface.terminal->modes.get(mode::cursorVisible), !c.text) << c.name;
    }
}

TEST(SurfaceMessageChildExit, AbnormalExitExplainsTheCommandAndStaysOpen) {
    struct Case {
        const char* name;
        const char* before;
        std::uint64_t runtimeMs;
        bool separator;
    };
    // Only the screen that already holds text gets the separator row of 0x2501 characters.
    const Case cases[] = {
        {"empty screen", "", 100, false},
        {"screen with text", "hello", 250, true},  // exactly the threshold counts as abnormal
    };
    for (const Case& c : cases) {
        ThreadlessSurface f({}, 60, 12);
        f.host.answer = false;
        // The failure screen joins these arguments with one space.
        f.surface.commandArguments = {"/bin/false", "-x"};
        ASSERT_TRUE(f.surface.terminal->printString(c.before));
        LogCapture log;
        handle(f, m::ChildExited{1, c.runtimeMs});
        EXPECT_TRUE(messageLogged(log, "abnormal process exit detected, showing error message")) << c.name;
        const std::string text = screenText(f.surface);
        EXPECT_NE(text.find("Vessa failed to launch the requested command:"), std::string::npos) << text;
        EXPECT_NE(text.find("/bin/false -x"), std::string::npos) << text;
        EXPECT_NE(text.find(fmt::format("Runtime: {} ms", c.runtimeMs)), std::string::npos) << text;
        EXPECT_NE(text.find("Press any key to close the window."), std::string::npos) << text;
        EXPECT_EQ(text.find("\u2501") != std::string::npos, c.separator) << c.name;
        // The abnormal path never closes the surface, whatever wait_after_command says.
        EXPECT_TRUE(f.host.closes.empty()) << c.name;
        EXPECT_FALSE(f.surface.terminal->modes.get(mode::cursorVisible));
    }

    // A host that takes the abnormal exit leaves the screen alone.
    ThreadlessSurface shown;
    handle(shown, m::ChildExited{1, 10});
    EXPECT_EQ(screenText(shown.surface).find("Vessa failed"), std::string::npos);
}

}  // namespace
}  // namespace vessa
