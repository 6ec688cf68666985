// The control-mode parser on its own: bytes in, notifications and log lines out, fed byte by
// byte and in runs (both must agree), and its byte limit.
#include "tmux/control/control_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "os/log_capture.h"
#include "tmux/control/tmux_layout.h"

namespace vessa::tmux {
namespace {

// Formats a notification with its own format(), the text every table expects after kPrefix.
std::string logForm(const Notification& notification) {
    fmt::memory_buffer out;
    notification.format(out);
    return fmt::to_string(out);
}

// Everything one feeding of a byte string produces; the defaulted == lets the byte-by-byte and the
// run feeding be compared whole, log included.
struct Fed {
    std::vector<std::string> notifications;  // in log form
    std::vector<std::string> log;
    std::vector<Error> errors;

    bool operator==(const Fed&) const = default;
};

// Each captured entry as "scope: message", the form the tables' log lines are written in.
std::vector<std::string> messages(const LogCapture& capture) {
    std::vector<std::string> out;
    for (const LogEntry& entry : capture.entries()) out.push_back(entry.scope + ": " + entry.message);
    return out;
}

// Feeds one byte per put and keeps going after an error, so the bytes after a break reach a broken
// parser and add nothing.
Fed feedBytes(std::string_view bytes, std::uint64_t maxBytes) {
    LogCapture capture;
    Fed fed;
    auto parser = ControlParser::create(maxBytes);
    EXPECT_TRUE(parser);
    for (const char byte : bytes) {
        const auto result = parser->put(static_cast<std::uint8_t>(byte));
        if (!result) fed.errors.push_back(result.error());
        else if (*result) fed.notifications.push_back(logForm(**result));
    }
    fed.log = messages(capture);
    return fed;
}

Fed feedRuns(std::string_view bytes, std::uint64_t maxBytes) {
    LogCapture capture;
    Fed fed;
    auto parser = ControlParser::create(maxBytes);
    EXPECT_TRUE(parser);
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    while (!rest.empty()) {
        std::size_t consumed = 0;
        const auto result = parser->putRun(rest, consumed);
        // Each putRun call must take at least one byte, or rest would never shrink.
        EXPECT_GT(consumed, 0u);
        if (!result) fed.errors.push_back(result.error());
        else if (*result) fed.notifications.push_back(logForm(**result));
        // Continues after the bytes the call took, which stop at the first notification or error.
        rest = rest.subspan(consumed);
    }
    fed.log = messages(capture);
    return fed;
}

// The shared start of every notification's log form, added to each table entry below.
constexpr std::string_view kPrefix = "terminal.tmux.control.Notification{ ";

TEST(ControlParser, LinesBecomeNotifications) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> notifications;  // without the common prefix
        std::vector<std::string> log;
    };
    // The log form prints data as decimal byte values, here the five bytes of "hello".
    const std::string hello = ".pane_id = 5, .data = { 104, 101, 108, 108, 111 }";
    const Case cases[] = {
        {"output", "%output %5 hello\n", {".output = .{ " + hello + " } }"}, {}},
        {"output with CR", "%output %5 hello\r\n", {".output = .{ " + hello + " } }"}, {}},
        {"only one CR is removed", "%output %5 a\r\r\n", {".output = .{ .pane_id = 5, .data = { 97, 13 } } }"}, {}},
        {"output without data", "%output %5\n", {},
         {"terminal_tmux: failed to match notification cmd=%output line=\"%output %5\" err=error.Mismatch"}},
        {"output with empty data", "%output %5 \n", {},
         {"terminal_tmux: failed to match notification cmd=%output line=\"%output %5 \" err=error.Mismatch"}},
        {"output data with spaces and CRs", "%output %5  a \r b\r\n", {".output = .{ .pane_id = 5, .data = { 32, 97, 32, 13, 32, 98 } } }"}, {}},
        {"raw bytes in output", "%output %1 \xe9\x1b[\x9c\x7f\n",
         {".output = .{ .pane_id = 1, .data = { 233, 27, 91, 156, 127 } } }"}, {}},
        {"pane id beyond 64 bits", "%output %18446744073709551616 x\n", {},
         {"terminal_tmux: failed to match notification cmd=%output line=\"%output %18446744073709551616 x\" "
          "err=error.Overflow"}},
        {"largest pane id", "%output %18446744073709551615 x\n",
         {".output = .{ .pane_id = 18446744073709551615, .data = { 120 } } }"}, {}},
        {"sessions changed", "%sessions-changed\n", {".sessions_changed = void }"}, {}},
        {"sessions changed with more", "%sessions-changed x\n", {},
         {"terminal_tmux: failed to match notification cmd=%sessions-changed line=\"%sessions-changed x\""}},
        {"layout change with empty flags", "%layout-change @2 b25e,80x24,0,0,1 b25e,80x24,0,0,1 \n",
         {".layout_change = .{ .window_id = 2, .layout = { 98, 50, 53, 101, 44, 56, 48, 120, 50, 52, 44, 48, 44, "
          "48, 44, 49 }, .visible_layout = { 98, 50, 53, 101, 44, 56, 48, 120, 50, 52, 44, 48, 44, 48, 44, 49 }, "
          ".raw_flags = {  } } }"},
         {}},
        {"layout change with flags", "%layout-change @2 a b *\n",
         {".layout_change = .{ .window_id = 2, .layout = { 97 }, .visible_layout = { 98 }, .raw_flags = { 42 } } }"},
         {}},
        {"layout change with two fields", "%layout-change @2 a b\n", {},
         {"terminal_tmux: failed to match notification cmd=%layout-change line=\"%layout-change @2 a b\" "
          "err=error.Mismatch"}},
        {"session changed", "%session-changed $3 main\n",
         {".session_changed = .{ .id = 3, .name = { 109, 97, 105, 110 } } }"}, {}},
        {"window add", "%window-add @7\n", {".window_add = .{ .id = 7 } }"}, {}},
        {"window add with more", "%window-add @7 x\n", {},
         {"terminal_tmux: failed to match notification cmd=%window-add line=\"%window-add @7 x\" err=error.Mismatch"}},
        {"window renamed", "%window-renamed @7 a b\n", {".window_renamed = .{ .id = 7, .name = { 97, 32, 98 } } }"},
         {}},
        {"window pane changed", "%window-pane-changed @7 %9\n",
         {".window_pane_changed = .{ .window_id = 7, .pane_id = 9 } }"}, {}},
        {"client detached", "%client-detached /dev/x\n",
         {".client_detached = .{ .client = { 47, 100, 101, 118, 47, 120 } } }"}, {}},
        {"client session changed", "%client-session-changed c $4 s\n",
         {".client_session_changed = .{ .client = { 99 }, .session_id = 4, .name = { 115 } } }"}, {}},
        {"unknown word", "%frobnicate 1 2\n%window-add @1\n", {".window_add = .{ .id = 1 } }"},
         {"terminal_tmux: unknown tmux control mode notification=%frobnicate"}},
        {"end outside a block", "%end 1 2 1\n", {}, {"terminal_tmux: unknown tmux control mode notification=%end"}},
        {"error outside a block", "%error 1 2 1\n", {},
         {"terminal_tmux: unknown tmux control mode notification=%error"}},
        {"line without %", "ls\n%window-add @1\n", {".exit = void }"}, {}},
        {"empty line", "\n%window-add @1\n", {".exit = void }"}, {}},
        {"block", "%begin 1 2 1\na\nb\n%end 1 2 1\n", {".block_end = \"a\nb\" }"}, {}},
        {"empty block", "%begin 1 2 1\n%end 1 2 1\n", {".block_end = \"\" }"}, {}},
        {"block ending in empty lines", "%begin 1 2 1\na\r\n\n\n%end 1 2 1\r\n", {".block_end = \"a\" }"}, {}},
        {"block lines that are not guards", "%begin 1 2 1\n%end 1 2\n%end 1 2 x\n%end 1 2 3 4\n%output %1 x\n%end 1 2 1\n",
         {".block_end = \"%end 1 2\n%end 1 2 x\n%end 1 2 3 4\n%output %1 x\" }"}, {}},
        {"guard numbers in the standard syntax", "%begin 1 2 1\nx\n%end  +1 2_0 -0\n", {".block_end = \"x\" }"}, {}},
        {"guard number beyond 64 bits", "%begin 1 2 1\n%end 1 2 18446744073709551616\n%end 1 2 1\n",
         {".block_end = \"%end 1 2 18446744073709551616\" }"}, {}},
        {"error block", "%begin 1 2 1\nunknown command: x\n%error 1 2 1\n",
         {".block_err = \"unknown command: x\" }"}, {"terminal_tmux: tmux control mode error=unknown command: x"}},
        {"begin line's own text is not kept", "%begin 1 2 1 junk\n%end 1 2 1\n", {".block_end = \"\" }"}, {}},
        {"a broken stream ignores the rest", "x%output %1 a\n\n", {".exit = void }"}, {}},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE names the case in every failure from both feedings.
        SCOPED_TRACE(c.name);
        Fed expected;
        for (const std::string& n : c.notifications) expected.notifications.push_back(std::string(kPrefix) + n);
        expected.log = c.log;
        // The 1 MiB limit is far above every case, so the limit never comes into play in this
        // table.
        EXPECT_EQ(feedBytes(c.bytes, 1'048'576), expected);
        // Runs must give exactly what single bytes give, errors and log lines included.
        EXPECT_EQ(feedRuns(c.bytes, 1'048'576), expected);
    }
}

TEST(ControlParser, TheByteLimitBreaksTheStream) {
    constexpr std::uint64_t kMax = 16;
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t notifications;
        bool overflows;
    };
    // "%output %1 " is 11 bytes and four x's make 15, one under kMax, so the line feed finds the
    // buffer short of 16.
    const std::string line15 = "%output %1 " + std::string(4, 'x');  // max - 1 bytes
    // A 16-byte line fills the buffer and its line feed then breaks the stream; the same line with
    // no line feed ends without error because no byte comes after it. In the large block,
    // "abcdefgh" and its stored line feed take 9 bytes, 7 of "ijklmnop" fill the rest and the
    // eighth overflows, while the small block peaks at 14 bytes with its guard line.
    const Case cases[] = {
        {"line of max - 1 bytes", line15 + "\n" + line15 + "\n", 2, false},
        {"line of max bytes", line15 + "y\n", 0, true},
        {"line of max bytes without its line feed", line15 + "y", 0, false},
        {"block within the limit", "%begin 1\nabc\n%end 1 2 3\n", 1, false},
        {"block over the limit", "%begin 1\nabcdefgh\nijklmnop\n%end 1 2 3\n", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Fed& fed : {feedBytes(c.bytes, kMax), feedRuns(c.bytes, kMax)}) {
            EXPECT_EQ(fed.notifications.size(), c.notifications);
            EXPECT_EQ(fed.errors, c.overflows ? std::vector<Error>{Error::OutOfMemory} : std::vector<Error>{});
        }
    }
    // After the overflow every byte is ignored, whatever it is.
    auto parser = ControlParser::create(kMax);
    // Fills the buffer to exactly kMax with no line feed, so the next byte is the one that
    // overflows.
    for (const char byte : line15 + "y") (void)parser->put(static_cast<std::uint8_t>(byte));
    EXPECT_FALSE(parser->put('\n'));
    EXPECT_EQ(parser->state(), ControlParser::State::broken);
    // Neither a valid notification line nor a non-'%' byte, which in idle would give Exit, yields
    // anything once broken.
    for (const char byte : std::string_view("%window-add @1\nx\n")) {
        const auto result = parser->put(static_cast<std::uint8_t>(byte));
        ASSERT_TRUE(result);
        EXPECT_FALSE(*result);
    }
}

TEST(ControlParser, TextFieldsPointIntoTheBufferUntilTheNextLine) {
    auto parser = ControlParser::create(1024);
    const std::string bytes = "%output %1 first\n%output %1 second\n";
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::size_t consumed = 0;
    auto first = parser->putRun(rest, consumed);
    ASSERT_TRUE(first && *first);
    // "%output %1 first\n" is 17 bytes.
    EXPECT_EQ(consumed, 17u);  // the run stops after the line that gave a notification
    // The first notification's data is read before the second putRun, which clears the buffer when
    // it sees the next '%'.
    EXPECT_EQ(std::get<Notification::Output>((*first)->payload).data, "first");
    auto second = parser->putRun(rest.subspan(consumed), consumed);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(std::get<Notification::Output>((*second)->payload).data, "second");
}

TEST(BlockGuard, EndsOnlyOnAWordAndThreeNumbers) {
    struct Case {
        std::string_view line;
        BlockGuard guard;
    };
    // Tokens split only on spaces, so extra spaces pass but a tab does not separate; numbers must
    // parse as unsigned decimals, so "-1" and "_1" fail, while a block case above has "+1", "2_0"
    // and "-0" accepted.
    const Case cases[] = {
        {"%end 1 2 1", BlockGuard::end},       {"%error 1 2 1", BlockGuard::error},
        {"  %end   1 2  1 ", BlockGuard::end}, {"%end 1 2", BlockGuard::none},
        {"%end 1 2 1 1", BlockGuard::none},    {"%end 1 2 a", BlockGuard::none},
        {"%end 1 2 -1", BlockGuard::none},     {"%end 1 2 _1", BlockGuard::none},
        {"%ending 1 2 1", BlockGuard::none},   {"%end\t1 2 1", BlockGuard::none},
        {"", BlockGuard::none},
    };
    for (const Case& c : cases) EXPECT_EQ(blockGuard(c.line), c.guard) << c.line;
}

// Reads a recording whole, in binary mode so no byte is changed; a file that cannot be opened is a
// non-fatal failure and gives an empty string.
std::string readRecording(const std::string& name) {
    std::ifstream file(std::string(TMUX_RECORDINGS_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

bool parsesWithChecksum(std::string_view layout) {
    // A fresh arena for each layout; a parse failure is reported with the error's name and the
    // layout text.
    std::pmr::monotonic_buffer_resource arena;
    const auto parsed = TmuxLayout::parse(arena, layout);
    if (!parsed) ADD_FAILURE() << layout << ": " << errorName(parsed.error());
    return parsed.has_value();
}

// Sessions recorded from tmux 3.3a by testdata/record_control.py: over pipes (tmux -C) and in a
// pseudo-terminal (tmux -CC, inside its DCS string). Every line parses, and every layout that
// tmux wrote carries a checksum that matches.
TEST(ControlParser, RealTmuxSessions) {
    for (const std::string name : {"pipes.bin", "pty.bin"}) {
        SCOPED_TRACE(name);
        std::string bytes = readRecording(name);
        if (bytes.starts_with("\x1bP1000p")) {
            ASSERT_TRUE(bytes.ends_with("\x1b\\"));
            bytes = bytes.substr(7, bytes.size() - 9);
        }
        LogCapture capture;
        auto parser = ControlParser::create(1'048'576);
        // Indices of the payload alternatives seen, checked against expectedTags at the end.
        std::set<std::size_t> tags;
        std::size_t layouts = 0;
        std::string output;
        std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        while (!rest.empty()) {
            std::size_t consumed = 0;
            const auto result = parser->putRun(rest, consumed);
            rest = rest.subspan(consumed);
            // A real session must give no error at all.
            ASSERT_TRUE(result);
            if (!*result) continue;
            const Notification& notification = **result;
            tags.insert(notification.payload.index());
            // Every line tmux wrote starts with '%', so no Exit may appear.
            ASSERT_FALSE(std::holds_alternative<Notification::Exit>(notification.payload));
            if (const auto* change = std::get_if<Notification::LayoutChange>(&notification.payload)) {
                // Both layouts of each change must parse, and each bool adds 1 for a layout that
                // does.
                layouts += parsesWithChecksum(change->layout) + parsesWithChecksum(change->visible_layout);
                // In these sessions every layout change carries "*" as its flags.
                EXPECT_EQ(change->raw_flags, "*");
            }
            if (const auto* out = std::get_if<Notification::Output>(&notification.payload)) output += out->data;
            // The window list: "$0 @0 80 24 <layout>".
            if (const auto* block = std::get_if<Notification::BlockEnd>(&notification.payload);
                block && block->text.starts_with("$0 @")) {
                // The layout is the last space-separated field of a window-list line; with no
                // space rfind gives npos, and npos + 1 wraps to 0, the whole text.
                layouts += parsesWithChecksum(block->text.substr(block->text.rfind(' ') + 1));
            }
        }
        // The recordings end on a line boundary outside any block.
        EXPECT_EQ(parser->state(), ControlParser::State::idle);
        // Words this parser does not know are only logged; tmux's error block carries its text.
        for (const LogEntry& entry : capture.entries()) {
            const bool known = entry.message == "unknown tmux control mode notification=%exit" ||
                               entry.message == "unknown tmux control mode notification=%session-window-changed" ||
                               entry.message == "tmux control mode error=parse error: unknown command: no-such-command";
            EXPECT_TRUE(known) << entry.message;
        }
        // At least eight layouts, counting both layout-change fields and window-list lines.
        EXPECT_GE(layouts, 8u);
        // These are variant indices of Notification's payload, so they follow the order of its
        // alternatives.
        const std::size_t expectedTags[] = {2, 3, 4, 5, 6, 7, 8, 9, 10};
        for (const std::size_t tag : expectedTags) EXPECT_TRUE(tags.contains(tag)) << tag;
        // Pane output arrives raw: UTF-8, Latin-1 and binary bytes and DEL, with ESC escaped.
        for (const std::string_view raw : {"caf\xc3\xa9 \xe2\x82\xac \xe2\x94\x80", "latin1 \xe9 binary \xff\xfe\x80\x9c",
                                           "del \x7f end", "\\033[31mred"})
            EXPECT_NE(output.find(raw), std::string::npos) << raw;
    }
}

}  // namespace
}  // namespace vessa::tmux
