/*
 * Checks the xterm and kitty colour commands end to end through the OSC parser: each body is fed
 * byte by byte, the resulting command is flattened to short text by describeColor, and the log
 * lines captured meanwhile are compared as well. runColorCases shares one parser, with the system
 * allocator, across all its cases and relies on parseColor resetting it first. Separate tests
 * cover the index syntax, the terminator and source kept on a command, a missing allocator, long
 * lists, the kitty request limit and the allocation failures that FailingPageMemory provokes.
 */
#include "stream/osc/color_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/log_capture.h"
#include "screen/failing_page_memory.h"
#include "stream/osc/osc_parser.h"

namespace vessa {
namespace {

// Renders a target as a kind letter followed by its number, so palette 1 is "p1", special colour 4
// is "s4" and dynamic colour 10 is "d10", which are the forms every expected string below uses.
std::string describeTarget(osc::color::ColorTarget target) {
    using Kind = osc::color::ColorTarget::Kind;
    const char* kind = target.kind == Kind::palette ? "p" : target.kind == Kind::special ? "s" : "d";
    return fmt::format("{}{}", kind, target.value);
}

std::string describeKey(osc::kitty_color::KittyColorKey key) {
    fmt::memory_buffer out;
    osc::kitty_color::KittyColorKey::format(fmt::appender(out), key);
    return fmt::to_string(out);
}

// Two lowercase hex digits per channel, so pure red reads "ff0000" whatever notation the body used
// to name it.
std::string hexOf(Rgb color) { return fmt::format("{:02x}{:02x}{:02x}", color.r, color.g, color.b); }

// One request per word: "q p1" queries palette 1, "s d10 ff0000" sets the foreground, "r s0"
// resets special colour 0, "rp" resets the palette; kitty requests name their key.
std::string describeColor(const OscCommand* command) {
    // A null command, where the parser produced nothing, and a command of another kind each get
    // their own word, so a test can tell "no command" apart from "an empty colour list".
    if (command == nullptr) return "nothing";
    std::vector<std::string> words;
    if (const auto* op = std::get_if<osc::ColorOperation>(&command->payload)) {
        op->requests->forEach([&](const osc::color::Request& request) {
            std::visit(
                [&](const auto& r) {
                    using T = std::decay_t<decltype(r)>;
                    if constexpr (std::is_same_v<T, osc::color::Set>) {
                        words.push_back(fmt::format("s {} {}", describeTarget(r.target), hexOf(r.color)));
                    } else if constexpr (std::is_same_v<T, osc::color::Query>) {
                        words.push_back("q " + describeTarget(r.target));
                    } else if constexpr (std::is_same_v<T, osc::color::Reset>) {
                        words.push_back("r " + describeTarget(r.target));
                    } else {
                        words.push_back("rp");
                    }
                },
                request);
        });
        // A BEL terminator adds nothing and any other terminator adds " st", which matches the
        // "color st [...]" expectations.
        return fmt::format("color{} [{}]", op->terminator == OscTerminator::bel ? "" : " st",
                           fmt::join(words, ", "));
    }
    // Kitty requests have no whole-palette reset, so this visitor needs only three branches.
    if (const auto* kitty = std::get_if<osc::KittyColorProtocol>(&command->payload)) {
        for (const osc::kitty_color::Request& request : kitty->list) {
            std::visit(
                [&](const auto& r) {
                    using T = std::decay_t<decltype(r)>;
                    if constexpr (std::is_same_v<T, osc::kitty_color::Set>) {
                        words.push_back(fmt::format("s {} {}", describeKey(r.key), hexOf(r.color)));
                    } else if constexpr (std::is_same_v<T, osc::kitty_color::Query>) {
                        words.push_back("q " + describeKey(r.key));
                    } else {
                        words.push_back("r " + describeKey(r.key));
                    }
                },
                request);
        }
        return fmt::format("kitty [{}]", fmt::join(words, ", "));
    }
    return "other";
}

struct ColorResult {
    std::string command;
    std::vector<std::string> logs;
};

// Resetting first lets one parser serve many bodies. The terminator defaults to BEL (0x07), and
// the LogCapture lives only for this call, so the logs of one body never leak into the next.
ColorResult parseColor(OscParser& parser, std::string_view body, std::uint8_t terminator = 0x07) {
    LogCapture capture;
    parser.reset();
    for (const char c : body) parser.next(static_cast<std::uint8_t>(c));
    ColorResult result{describeColor(parser.end(terminator)), {}};
    // Each captured entry becomes "level scope: message", the form that the expected log lists
    // spell out.
    for (const LogEntry& entry : capture.entries()) {
        result.logs.push_back(fmt::format("{} {}: {}", logLevelName(entry.level), entry.scope, entry.message));
    }
    return result;
}

struct ColorCase {
    std::string body;
    std::string expected;
    std::vector<std::string> logs = {};
};

// Every case reuses one parser set up with the system allocator and the terminal payload limit;
// SCOPED_TRACE names the body of any failing case.
void runColorCases(const std::vector<ColorCase>& cases) {
    OscParser parser;
    parser.alloc = &PageMemory::system();
    parser.max_bytes = OscParser::kTerminalMaxBytes;
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(c.body);
        const ColorResult result = parseColor(parser, c.body);
        EXPECT_EQ(result.command, c.expected);
        EXPECT_EQ(result.logs, c.logs);
    }
}

// parseIndex follows the decimal rules with a bound of 511. "-0" is accepted as zero and "0005" as
// 5, while a lone sign or a '_' at either end is rejected, and the long digit run fails instead of
// wrapping into range.
TEST(ColorRequestParsing, IndexSyntax) {
    const std::vector<std::pair<std::string_view, std::optional<std::uint16_t>>> cases = {
        {"0", 0},       {"+7", 7},          {"-0", 0},           {"-1", std::nullopt}, {"1_2", 12},
        {"511", 511},   {"512", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},  {"_1", std::nullopt},
        {"1_", std::nullopt}, {"1a", std::nullopt}, {"0005", 5}, {"99999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(osc::color::parseIndex(text), expected) << text;
    }
}

// For OSC 4, indices 256-260 name special colours 0-4 and 261 ends the list. A bad colour also
// ends it ("nocolor" drops the later "?"), while empty fields are skipped. OSC 5 indexes special
// colours directly, and OSC 10-19 step through the dynamic colours and stop after 19. OSC 104
// skips bad indices and resets the whole palette when none is given, and OSC 110-119 produce
// nothing once a non-empty argument follows.
TEST(ColorRequestParsing, XtermForms) {
    runColorCases({
        {"4;1;?;2;#ff0000", "color [q p1, s p2 ff0000]"},
        {"4;1;?;x;red", "color [q p1]"},
        {"4;256;?", "color [q s0]"},
        {"4;260;rgb:ff/00/00", "color [s s4 ff0000]"},
        {"4;261;?", "color []"},
        {"4;1", "color []"},
        {"4;;1;;?", "color [q p1]"},
        {"4;1;nocolor;2;?", "color []"},
        {"4;+1_0;?", "color [q p10]"},
        {"4", "color []"},
        {"5;4;?", "color [q s4]"},
        {"5;5;?", "color []"},
        {"5;0;red", "color [s s0 ff0000]"},
        {"10;?;?", "color [q d10, q d11]"},
        {"10;?;?;?", "color [q d10, q d11, q d12]"},
        {"18;red;blue;green", "color [s d18 ff0000, s d19 0000ff]"},
        {"19;red;blue", "color [s d19 ff0000]"},
        {"10;notacolor;?", "color []"},
        {"12;;?", "color [q d12]"},
        {"104", "color [rp]"},
        {"104;", "color [rp]"},
        {"104;x", "color [rp]"},
        {"104;1;x;3", "color [r p1, r p3]"},
        {"104;257;300;2", "color [r s1, r p2]"},
        {"110", "color [r d10]"},
        {"110;;", "color [r d10]"},
        {"119", "color [r d19]"},
        {"110;1", "color []"},
    });
}

TEST(ColorRequestParsing, TerminatorAndSource) {
    OscParser parser;
    parser.alloc = &PageMemory::system();
    // An ESC terminator byte (0x1B) is recorded as ST.
    EXPECT_EQ(parseColor(parser, "4;1;?", 0x1B).command, "color st [q p1]");
    parser.reset();
    for (const char c : std::string_view("117")) parser.next(static_cast<std::uint8_t>(c));
    // Ending with no terminator byte at all is also recorded as ST, and the command keeps which
    // OSC number (117) produced it.
    const OscCommand* command = parser.end(std::nullopt);
    ASSERT_NE(command, nullptr);
    const auto& op = std::get<osc::ColorOperation>(command->payload);
    EXPECT_EQ(op.op, osc::ColorOperationSource::osc_117);
    EXPECT_EQ(op.terminator, OscTerminator::st);
    EXPECT_EQ(describeColor(command), "color st [r d17]");
}

// Without an allocator no colour command comes out at all; the OSC 4 case also shows the warning
// that is logged.
TEST(ColorRequestParsing, NeedsAnAllocator) {
    OscParser parser;
    EXPECT_EQ(parseColor(parser, "104").command, "nothing");
    EXPECT_EQ(parseColor(parser, "21").command, "nothing");
    EXPECT_EQ(parseColor(parser, "4;1;?").logs,
              std::vector<std::string>{"warning osc: An allocator is required to process OSC 4 but none was provided."});
}

// 200 requests pass the inline pair and need six segments: 2 + 4 + 8 + 16 + 32 + 64 = 126 falls
// short, and the 128-request segment holds the rest. This checks that order survives every segment
// border.
TEST(ColorRequestParsing, LongListsKeepEveryRequestInOrder) {
    OscParser parser;
    parser.alloc = &PageMemory::system();
    std::string body = "104";
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        body += fmt::format(";{}", i);
        expected.push_back(fmt::format("r p{}", i));
    }
    EXPECT_EQ(parseColor(parser, body).command, fmt::format("color [{}]", fmt::join(expected, ", ")));
    // The same parser reads the next list from scratch.
    EXPECT_EQ(parseColor(parser, "4;3;?").command, "color [q p3]");
}

TEST(ColorRequestParsing, AllocationFailures) {
    FailingPageMemory memory;
    OscParser parser;
    parser.alloc = &memory;
    // Two requests stay inside the list.
    memory.arm(0, true);
    EXPECT_EQ(parseColor(parser, "10;?;?").command, "color [q d10, q d11]");
    // Two requests fit the inline storage, so no allocation is attempted and the armed memory
    // never reports a failure.
    EXPECT_FALSE(memory.failed());

    // The third needs the segment table, the seventh a second segment.
    const ColorResult noTable = parseColor(parser, "10;?;?;?");
    // An out-of-memory append drops the whole command rather than keeping the requests already
    // parsed, and the failure is logged at info level with the command number and its payload.
    EXPECT_EQ(noTable.command, "nothing");
    EXPECT_EQ(noTable.logs, std::vector<std::string>{
                                "info osc_color: failed to parse OSC 10 color request err=error.OutOfMemory data=?;?;?"});
    // Six requests need the segment table and the first 4-request segment (2 + 4 = 6); the seventh
    // asks for a second segment, which fails under the same arming and again drops the command.
    memory.arm(2);
    EXPECT_EQ(parseColor(parser, "104;1;2;3;4;5;6").command, "color [r p1, r p2, r p3, r p4, r p5, r p6]");
    memory.arm(2);
    EXPECT_EQ(parseColor(parser, "104;1;2;3;4;5;6;7").command, "nothing");
    // Once disarmed, the same body parses fully, so a failed list leaves the parser usable.
    memory.disarm();
    EXPECT_EQ(parseColor(parser, "104;1;2;3;4;5;6;7").command, "color [r p1, r p2, r p3, r p4, r p5, r p6, r p7]");
}

// Key names match exactly, so "Foreground" is unknown. Spaces around a value are stripped, and an
// empty value or a missing '=' means reset. A numeric key may contain '_' and must be at most 255.
// A bad item is logged and skipped without ending the list, and "21" with no payload yields
// nothing.
TEST(KittyColorParsing, Items) {
    runColorCases({
        {"21;foreground=?;1=#000000;cursor=", "kitty [q foreground, s 1 000000, r cursor]"},
        {"21;Foreground=?", "kitty []", {"warning osc_kitty_color: unknown key in kitty color protocol: Foreground"}},
        {"21;2= ? ", "kitty [q 2]"},
        {"21;", "kitty []", {"warning osc_kitty_color: zero length key in kitty color protocol"}},
        {"21;=red;3", "kitty [r 3]", {"warning osc_kitty_color: zero length key in kitty color protocol"}},
        {"21;256=?;1_0=?", "kitty [q 10]", {"warning osc_kitty_color: unknown key in kitty color protocol: 256"}},
        {"21;5=nope", "kitty []", {"warning osc_kitty_color: invalid color format in kitty color protocol: nope"}},
        {"21;second_transparent_background=?;selection_background=red;cursor_text",
         "kitty [q second_transparent_background, s selection_background ff0000, r cursor_text]"},
        {"21;visual_bell=?;background=rgb:1e/1e/1e", "kitty [q visual_bell, s background 1e1e1e]"},
        {"21", "nothing"},
    });
}

// The keys cycle through 0-9 just as the bodies built below do, so item i is "r i%10".
std::string describeResets(int n) {
    std::vector<std::string> words;
    for (int i = 0; i < n; ++i) words.push_back(fmt::format("r {}", i % 10));
    return fmt::format("kitty [{}]", fmt::join(words, ", "));
}

// 526 kept items pass, while a 527th drops the whole command with a single warning.
TEST(KittyColorParsing, KeyLimitCountsOnlyKeptItems) {
    const auto items = [](int n) {
        std::string body = "21";
        // Short items, so that 527 of them still fit the payload buffer.
        for (int i = 0; i < n; ++i) body += fmt::format(";{}", i % 10);
        return body;
    };
    OscParser parser;
    parser.alloc = &PageMemory::system();
    const ColorResult full = parseColor(parser, items(526));
    EXPECT_TRUE(full.logs.empty());
    EXPECT_EQ(full.command, describeResets(526));

    const ColorResult over = parseColor(parser, items(527));
    EXPECT_EQ(over.command, "nothing");
    EXPECT_EQ(over.logs, std::vector<std::string>{
                             "warning osc_kitty_color: exceeded limit for number of keys in kitty color protocol, ignoring"});

    // Skipped items do not count towards the limit.
    const ColorResult skipped = parseColor(parser, "21;x=?;5=nope" + items(526).substr(2));
    EXPECT_EQ(skipped.command, describeResets(526));
    // One warning for the unknown key and one for the bad colour.
    EXPECT_EQ(skipped.logs.size(), 2u);
}

TEST(KittyColorParsing, AppendFailureSkipsTheItem) {
    FailingPageMemory memory;
    OscParser parser;
    parser.alloc = &memory;
    // The failing append is reported as a warning that carries the error name.
    memory.arm(0);
    EXPECT_EQ(parseColor(parser, "21;1=?").logs,
              std::vector<std::string>{
                  "warning osc_kitty_color: unable to append kitty color protocol option: error.OutOfMemory"});
}

}  // namespace
}  // namespace vessa
