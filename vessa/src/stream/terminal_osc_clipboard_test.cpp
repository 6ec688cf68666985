// OSC 52 through a stream: what reaches the clipboard callbacks, and the exact replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/failing_page_memory.h"
#include "stream/terminal_session_test_support.h"

namespace vessa {
namespace {

// Maps each location to the word used in recorded events. `standard` breaks out of the switch to
// the shared return, so any value the switch does not list also prints as "standard".
std::string_view locationName(ClipboardLocation location) {
    switch (location) {
        case ClipboardLocation::selection: return "selection";
        case ClipboardLocation::primary: return "primary";
        case ClipboardLocation::standard: break;
    }
    return "standard";
}

// What the embedder does with a read: the request's completion is called with each answer in
// turn, inside the callback, and kept for later when `keep` is set.
struct ReadBehaviour {
    // Each answer is passed to `request.complete` in order, inside the read callback. When the
    // list is empty, the callback returns without completing and the handler sends its empty
    // reply.
    std::vector<ClipboardReadResult> answers;
    // When set, the callback copies the completion into `kept`, so a test can call it after the
    // callback has returned.
    bool keep = false;
};

using test_support::smallTerminal;

// Records what reaches the clipboard callbacks as events.
struct ClipboardSession : test_support::TerminalSession {
    // Installs both clipboard callbacks on the session's handler. The memory defaults to the
    // system page memory; tests pass a `FailingPageMemory` to make allocations fail.
    explicit ClipboardSession(PageMemory& memory = PageMemory::system()) : TerminalSession(memory, smallTerminal()) {
        // Records the location, the item count and every item as mime=data, then always reports
        // the write as done.
        handler().callbacks.clipboardWrite = [this](const ClipboardWriteRequest& request) {
            std::string event = fmt::format("write {} {} items", locationName(request.location), request.items.size());
            for (const ClipboardItem& item : request.items) event += fmt::format(" {}={}", item.mimeType, item.data);
            events.push_back(event);
            return ClipboardWriteResult::done;
        };
        // Records the location and the requested mime types joined by commas, then completes with
        // each configured answer.
        handler().callbacks.clipboardRead = [this](const ClipboardReadRequest& request) {
            events.push_back(fmt::format("read {} {}", locationName(request.location), fmt::join(request.mimeTypes, ",")));
            for (const ClipboardReadResult& answer : read.answers) request.complete(answer);
            if (read.keep) kept = request.complete;
        };
    }

    // Set before `feed`, because the read callback runs during `feed`.
    ReadBehaviour read;
    std::function<void(const ClipboardReadResult&)> kept;
    // Callback events in the order they arrived; replies the terminal writes are kept apart in
    // `writes`.
    std::vector<std::string> events;
};

using Outcome = ClipboardReadResult::Outcome;
// Not a text type, so a read skips it.
const ClipboardItem kHtml{"text/html", "<b>x</b>"};
const ClipboardItem kPlain{"text/plain", "abc"};
// Accepted as text: a read answered with it replies with the data of "abc".
const ClipboardItem kUtf8{"UTF8_STRING", "abc"};
// Differs from "text/plain" only in case. Types are compared byte for byte, so this item is never
// sent.
const ClipboardItem kUpper{"TEXT/PLAIN", "abc"};
// Same type as `kPlain` with other data, to show that only the first match or the first completion
// counts.
const ClipboardItem kOther{"text/plain", "xyz"};

// Each read asks for text/plain whatever its kind letter. The reply echoes the request's
// terminator and carries the chosen item's data base64-encoded, so "abc" becomes "YWJj".
TEST(TerminalOscClipboard, Reads) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<ClipboardReadResult> answers;
        std::vector<std::string> writes;
        std::vector<std::string> warnings = {};
        std::string event = "read standard text/plain";
    };
    // An unknown kind reads the standard clipboard and replies under "c". A read that is never
    // completed, is denied, or has no matching item gets an empty payload. A second completion is
    // ignored with a warning.
    const std::vector<Case> cases = {
        {"plain text, BEL", "\x1b]52;c;?\x07", {{Outcome::items, std::span(&kUtf8, 1)}}, {"\x1b]52;c;YWJj\x07"}},
        {"ST answered with ST", "\x1b]52;c;?\x1b\\", {{Outcome::items, std::span(&kPlain, 1)}},
         {"\x1b]52;c;YWJj\x1b\\"}},
        {"unknown kind reads the standard clipboard", "\x1b]52;x;?\x07", {{Outcome::items, std::span(&kPlain, 1)}},
         {"\x1b]52;c;YWJj\x07"}},
        {"selection", "\x1b]52;s;?\x07", {{Outcome::items, std::span(&kPlain, 1)}}, {"\x1b]52;s;YWJj\x07"}, {},
         "read selection text/plain"},
        {"primary", "\x1b]52;p;?\x07", {}, {"\x1b]52;p;\x07"}, {}, "read primary text/plain"},
        {"never completed", "\x1b]52;c;?\x07", {}, {"\x1b]52;c;\x07"}},
        {"no data", "\x1b]52;c;?\x07", {{Outcome::denied, {}}}, {"\x1b]52;c;\x07"}},
        {"empty list", "\x1b]52;c;?\x07", {{Outcome::items, {}}}, {"\x1b]52;c;\x07"}},
        {"type matched byte for byte", "\x1b]52;c;?\x07", {{Outcome::items, std::span(&kUpper, 1)}},
         {"\x1b]52;c;\x07"}},
        {"two completions", "\x1b]52;c;?\x07",
         {{Outcome::items, std::span(&kPlain, 1)}, {Outcome::items, std::span(&kOther, 1)}},
         {"\x1b]52;c;YWJj\x07"},
         {"stream_terminal: clipboard read replied more than once, ignoring"}},
    };
    // A fresh session per case, so events, writes and warnings never carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardSession session;
        session.read.answers = c.answers;
        session.feed(c.bytes);
        EXPECT_EQ(session.events, std::vector<std::string>{c.event});
        EXPECT_EQ(session.writes, c.writes);
        EXPECT_EQ(session.warnings(), c.warnings);
    }
}

// The html item is skipped and the first text/plain item is sent; `kOther`'s data never appears.
TEST(TerminalOscClipboard, FirstTextItemIsSent) {
    ClipboardSession session;
    const ClipboardItem items[] = {kHtml, kPlain, kOther};
    session.read.answers = {{Outcome::items, items}};
    session.feed("\x1b]52;c;?\x07");
    EXPECT_EQ(session.writes, std::vector<std::string>{"\x1b]52;c;YWJj\x07"});
}

// An embedder that asks the user answers after the read callback returned: the empty reply has
// gone out, and the late answer is dropped without touching the handler.
TEST(TerminalOscClipboard, LateCompletionIsDropped) {
    // Held by pointer so the session can be destroyed before the kept completion runs.
    auto session = std::make_unique<ClipboardSession>();
    session->read.keep = true;
    session->feed("\x1b]52;c;?\x07");
    EXPECT_EQ(session->writes, std::vector<std::string>{"\x1b]52;c;\x07"});
    // The copied completion outlives the session and the handler it came from.
    const auto late = session->kept;
    LogCapture capture;
    session.reset();
    late({Outcome::items, std::span(&kPlain, 1)});
    // The captured message lacks the "stream_terminal: " prefix that `warnings()` entries carry.
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message, "clipboard read replied more than once, ignoring");
}

// With no callbacks, even the invalid base64 write "!!" produces no warning, because nothing is
// decoded.
TEST(TerminalOscClipboard, WithoutCallbacksNothingHappens) {
    ClipboardSession session;
    session.handler().callbacks.clipboardRead = nullptr;
    session.handler().callbacks.clipboardWrite = nullptr;
    session.feed("\x1b]52;c;?\x07\x1b]52;c;YWJj\x07\x1b]52;c;!!\x07");
    EXPECT_TRUE(session.writes.empty());
    EXPECT_TRUE(session.events.empty());
    EXPECT_TRUE(session.warnings().empty());
}

// An empty kind writes to the standard clipboard, and an empty payload writes zero items. Input
// that is not valid base64, whether bad characters or a single character, warns with Base64Invalid
// and reaches no callback. Writes never produce a reply.
TEST(TerminalOscClipboard, Writes) {
    struct Case {
        std::string bytes;
        std::vector<std::string> events;
        std::vector<std::string> warnings = {};
    };
    const std::vector<Case> cases = {
        {"\x1b]52;c;YWJj\x07", {"write standard 1 items text/plain=abc"}},
        {"\x1b]52;;YWJj\x1b\\", {"write standard 1 items text/plain=abc"}},
        {"\x1b]52;s;Zm9v\x07", {"write selection 1 items text/plain=foo"}},
        {"\x1b]52;p;\x07", {"write primary 0 items"}},
        {"\x1b]52;c;!!\x07", {}, {"stream_terminal: error handling clipboard operation err=error.Base64Invalid"}},
        {"\x1b]52;c;Y\x07", {}, {"stream_terminal: error handling clipboard operation err=error.Base64Invalid"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ClipboardSession session;
        session.feed(c.bytes);
        EXPECT_EQ(session.events, c.events);
        EXPECT_EQ(session.warnings(), c.warnings);
        EXPECT_TRUE(session.writes.empty());
    }
}

// With allocations failing, the write is dropped before the callback, so no event is recorded.
TEST(TerminalOscClipboard, OutOfMemory) {
    FailingPageMemory memory;
    ClipboardSession session(memory);
    memory.arm(0, true);
    session.feed("\x1b]52;c;YWJj\x07");
    EXPECT_TRUE(session.events.empty());

    // A reply longer than its inline storage cannot grow: the completion's reply fails, and the
    // handler's empty reply, which fits, follows.
    const std::string big(300, 'x');
    const ClipboardItem item{"text/plain", big};
    session.read.answers = {{Outcome::items, std::span(&item, 1)}};
    session.feed("\x1b]52;c;?\x07");
    memory.disarm();
    // Only the handler's empty reply goes out; the 300-byte reply never reaches `writes`.
    EXPECT_EQ(session.writes, std::vector<std::string>{"\x1b]52;c;\x07"});
    // The write from the first feed fails first, then the completion's reply for the read.
    EXPECT_EQ(session.warnings(), (std::vector<std::string>{
                                      "stream_terminal: error handling clipboard operation err=error.OutOfMemory",
                                      "stream_terminal: error replying to clipboard read err=error.WriteFailed",
                                  }));
}

}  // namespace
}  // namespace vessa
