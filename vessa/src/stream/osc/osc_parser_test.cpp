/*
 * Drives the parser through the shared `parse` and `runCases` helpers. The tests compare each
 * result, rendered as a string, and the log lines it produced, using system memory or no
 * allocator. The table tests cover number recognition, the fixed buffer boundary and the payload
 * forms of each command family. `CountingMemory` records every allocation size and live block
 * count, so the tests can check the doubling sequence, the limit boundaries and that `reset`
 * returns everything. A refusing or failing allocator checks that a lost growth costs only the
 * string in progress.
 */
#include "stream/osc/osc_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/failing_page_memory.h"
#include "stream/osc/osc_test_support.h"

namespace vessa {
namespace {

using namespace osc_test;

TEST(OscParser, NumbersAndTexts) {
    // "0" alone and "3;payload" show that a number without a payload form yields nothing, and
    // "105;x" and "02;x" leave the digit tree early.
    runCases({
                 {"0", "nothing"},
                 {"0;", "title \"\""},
                 {"0;hello", "title \"hello\""},
                 {"2;a;b", "title \"a;b\""},
                 {"1;icon", "icon \"icon\""},
                 {"1:x", "nothing"},
                 {"7;file://host/tmp", "pwd \"file://host/tmp\""},
                 {"22;pointer", "shape \"pointer\""},
                 {"3;payload", "nothing"},
                 {"105;x", "nothing"},
                 {"02;x", "nothing"},
                 {";x", "nothing"},
                 {"", "nothing"},
                 {"x0;a", "nothing"},
                 {"9;hello", "notify \"\" \"hello\""},
                 {"9", "nothing"},
                 {"777;notify;a;b", "notify \"a\" \"b\""},
                 {"66;s=2;x", "text_sizing s=2 w=0 n=0 d=0 v=0 h=0 \"x\""},
                 {"3008;start=x", "context start \"x\" \"\""},
                 {"3008", "nothing"},
             },
             &PageMemory::system());
}

TEST(OscParser, TitleFitsTheFixedBufferWithItsNul) {
    OscParser parser;
    const auto title = [](std::size_t n) { return "2;" + std::string(n, 'x'); };
    // 2047 payload bytes plus the NUL exactly fill the 2,048-byte buffer.
    EXPECT_EQ(parse(parser, title(2047), 0x07).command, "title \"" + std::string(2047, 'x') + "\"");
    // The payload fills the buffer and leaves no room for the NUL.
    EXPECT_EQ(parse(parser, title(2048), 0x07).command, "nothing");

    parser.reset();
    // Feeding "2;" and 2049 bytes one at a time: the first 2048 payload bytes fit, and only the
    // last one trips the limit, so invalid must not appear earlier.
    for (const char c : title(2049)) {
        if (parser.state() == OscParserState::invalid) ADD_FAILURE() << "invalid before the last byte";
        parser.next(static_cast<std::uint8_t>(c));
    }
    EXPECT_EQ(parser.state(), OscParserState::invalid);
    EXPECT_EQ(parser.end(0x07), nullptr);
}

TEST(OscParser, ClipboardKinds) {
    // Cases with 0x1B as the terminator expect `st`; all others end with BEL and expect `bel`.
    runCases({
                 {"52;c;aGVsbG8=", "clipboard c \"aGVsbG8=\" bel"},
                 {"52;;aGVsbG8=", "clipboard c \"aGVsbG8=\" bel"},
                 {"52;s;?", "clipboard s \"?\" st", {}, 0x1B},
                 {"52;\xff;x", "clipboard \\xff \"x\" bel"},
                 {"52;p;", "clipboard p \"\" bel"},
                 {"52;cs;x", "nothing"},
                 {"52;c", "nothing"},
                 {"52;", "nothing"},
                 {"52", "nothing"},
                 {"1337;Copy=:aGk=", "clipboard c \"aGk=\" st"},
                 {"1337;Copy=:?", "nothing"},
                 {"1337;Copy=:", "nothing"},
                 {"1337;Copy=x", "nothing"},
             },
             &PageMemory::system());
}

TEST(OscParser, HyperlinkOptions) {
    // Hyperlinks are plain commands, so they must work without any allocator.
    runCases({
                 {"8;;https://a.example/", "link \"https://a.example/\" id=none"},
                 {"8;;", "link_end"},
                 {"8;id=7;", "nothing"},
                 {"8;id=;https://x", "link \"https://x\" id=none"},
                 {"8;id=a:foo=1;https://x", "link \"https://x\" id=\"a\"", {"warning osc_hyperlink: unknown hyperlink option: 'foo'"}},
                 {"8;id=a:id=b;https://x", "link \"https://x\" id=\"b\""},
                 {"8;id=a:id=;https://x", "link \"https://x\" id=\"a\""},
                 {"8;novalue:id=a;https://x", "link \"https://x\" id=none"},
                 {"8;id=a;https://x;y", "link \"https://x;y\" id=\"a\""},
                 {"8", "nothing"},
                 {"8;https://no-options", "nothing"},
             },
             nullptr);
}

TEST(OscParser, SemanticPromptLettersAndOptions) {
    runCases({
                 {"133;A", "prompt 1 \"\""},
                 {"133;A;k=s;redraw=0", "prompt 1 \"k=s;redraw=0\""},
                 {"133;B", "prompt 4 \"\""},
                 {"133;C", "prompt 6 \"\""},
                 {"133;D;0", "prompt 7 \"0\""},
                 {"133;I", "prompt 5 \"\""},
                 {"133;N;cl=m", "prompt 2 \"cl=m\""},
                 {"133;P;k=i", "prompt 3 \"k=i\""},
                 {"133;L", "prompt 0 \"\""},
                 {"133;L;x", "nothing"},
                 {"133;Ax", "nothing"},
                 {"133;a", "nothing"},
                 {"133;", "nothing"},
                 {"133", "nothing"},
             },
             nullptr);
}

TEST(OscParser, Iterm2Keys) {
    // The lower-case "currentdir" case expects the key to match regardless of case.
    runCases({
                 {"1337;CurrentDir=/home/me", "pwd \"/home/me\""},
                 {"1337;currentdir=/home/me", "pwd \"/home/me\""},
                 {"1337;CurrentDir=", "nothing"},
                 {"1337;CurrentDir", "nothing"},
                 {"1337;SetMark", "nothing"},
                 {"1337;SetUserVar=a=b", "nothing"},
                 {"1337;Unknown=1", "nothing"},
                 {"1337;Cop=1", "nothing"},
             },
             nullptr);
}

TEST(OscParser, KittyTransferSplits) {
    // The first ';' after the number starts the payload, and the next one separates metadata from
    // data; without a second ';' the data is reported as none.
    runCases({
                 {"5522;type=read", "kitty_clipboard \"type=read\" none bel"},
                 {"5522;type=write;", "kitty_clipboard \"type=write\" \"\" bel"},
                 {"5522;a=1;b;c", "kitty_clipboard \"a=1\" \"b;c\" st", {}, 0x1B},
                 {"72;t=a;data", "kitty_dnd \"t=a\" \"data\" bel"},
                 {"72;", "kitty_dnd \"\" none bel"},
             },
             &PageMemory::system());
}

TEST(OscParser, AllocatorRequiredForColourCommands) {
    OscParser parser;
    EXPECT_EQ(parse(parser, "4;1;?", 0x07).logs,
              std::vector<std::string>{"warning osc: An allocator is required to process OSC 4 but none was provided."});
    EXPECT_EQ(parse(parser, "112;", 0x07).logs,
              std::vector<std::string>{"warning osc: An allocator is required to process OSC 112 but none was provided."});
    // A bare "104" reaches `colorOperation`, which returns nothing without logging because no ';'
    // triggered the warning.
    EXPECT_TRUE(parse(parser, "104", 0x07).logs.empty());
    // 13 needs the allocator, 133 does not.
    EXPECT_EQ(parse(parser, "133;A", 0x07).command, "prompt 1 \"\"");
}

// Memory that counts what is live and refuses blocks beyond a size.
class CountingMemory final : public PageMemory {
  public:
    std::size_t allocations = 0;
    std::size_t live = 0;
    std::vector<std::size_t> sizes;
    // Requests above this size return null and are not counted in any field.
    std::size_t refuseAbove = SIZE_MAX;

    // Page mapping passes straight through and is not counted.
    std::byte* mapBlock(std::size_t length) override { return system().mapBlock(length); }
    void unmapBlock(std::byte* block, std::size_t length) override { system().unmapBlock(block, length); }
    void* allocate(std::size_t bytes) override {
        if (bytes > refuseAbove) return nullptr;
        ++allocations;
        ++live;
        sizes.push_back(bytes);
        return system().allocate(bytes);
    }
    void deallocate(void* memory, std::size_t bytes) override {
        --live;
        system().deallocate(memory, bytes);
    }
};

TEST(OscParser, BulkPayloadGrowsByDoublingUpToTheLimit) {
    CountingMemory memory;
    OscParser parser;
    parser.alloc = &memory;
    parser.max_bytes = OscParser::kTerminalMaxBytes;

    // The payload is "c;" plus `size` bytes, so it needs size + 3 bytes with the NUL.
    const std::size_t size = 3 * 1024 * 1024 + 5;
    std::string body = "52;c;" + std::string(size, 'A');
    const Result big = parse(parser, body, 0x07);
    EXPECT_EQ(big.command.size(), std::string("clipboard c \"\" bel").size() + size);
    std::vector<std::size_t> expected;
    // Collects the doublings that are still too small (2048 up to 2 MiB); the extra push adds the
    // 4 MiB block that finally holds size + 3 bytes.
    for (std::size_t capacity = 2048; capacity < size + 3; capacity *= 2) expected.push_back(capacity);
    expected.push_back(expected.back() * 2);
    EXPECT_EQ(memory.sizes, expected);
    parser.reset();
    // After `reset` the last heap block must be returned, leaving no live allocations.
    EXPECT_EQ(memory.live, 0u);

    // A payload of the limit itself leaves no room for the NUL; past it the command is lost.
    parser.max_bytes = 8192;
    EXPECT_EQ(parse(parser, "52;c;" + std::string(8192 - 2, 'A'), 0x07).command, "nothing");
    EXPECT_EQ(parse(parser, "52;c;" + std::string(8192 - 3, 'A'), 0x07).command,
              "clipboard c \"" + std::string(8192 - 3, 'A') + "\" bel");
    // 5522 needs no NUL, so a payload of exactly the limit fits; one byte more is lost.
    EXPECT_EQ(parse(parser, "5522;" + std::string(8192, 'A'), 0x07).command,
              "kitty_clipboard \"" + std::string(8192, 'A') + "\" none bel");
    EXPECT_EQ(parse(parser, "5522;" + std::string(8193, 'A'), 0x07).command, "nothing");

    // Without a limit nothing is collected at all.
    parser.max_bytes = 0;
    EXPECT_EQ(parse(parser, "72;x", 0x07).command, "nothing");
    // An empty payload still dispatches with a zero limit, since 72 never asks for the NUL.
    EXPECT_EQ(parse(parser, "72;", 0x07).command, "kitty_dnd \"\" none bel");
    parser.reset();
    EXPECT_EQ(memory.live, 0u);
}

TEST(OscParser, OnlyBulkCommandsAllocate) {
    CountingMemory memory;
    OscParser parser;
    parser.alloc = &memory;
    parser.max_bytes = OscParser::kTerminalMaxBytes;
    // None of these plain or colour commands may take a block from `allocate`.
    for (const char* body : {"0;title", "1;icon", "2;" , "7;file:///", "8;;https://x", "22;hand", "133;A",
                             "1337;CurrentDir=/", "4;1;?", "104", "11;?", "9;x", "777;a;b", "3008;start=1"}) {
        parse(parser, body, 0x07);
    }
    EXPECT_EQ(memory.allocations, 0u);
    // 66 is growable, so its ';' takes the first 2,048-byte block.
    parse(parser, "66;s=2;x", 0x07);
    EXPECT_EQ(memory.allocations, 1u);
}

TEST(OscParser, FailedGrowthLosesOnlyThatCommand) {
    CountingMemory memory;
    memory.refuseAbove = 4096;
    FailingPageMemory failing;
    OscParser parser;
    parser.alloc = &memory;
    parser.max_bytes = OscParser::kTerminalMaxBytes;
    // The payload grows 2048 to 4096, and the step to 8192 is refused, so this command is lost.
    EXPECT_EQ(parse(parser, "52;c;" + std::string(5000, 'A'), 0x07).command, "nothing");
    // The next string starts afresh and is not affected by the earlier refusal.
    EXPECT_EQ(parse(parser, "52;c;aGk=", 0x07).command, "clipboard c \"aGk=\" bel");
    // When even the first block is refused, the fixed buffer takes the payload.
    memory.refuseAbove = 0;
    EXPECT_EQ(parse(parser, "52;c;aGk=", 0x07).command, "clipboard c \"aGk=\" bel");
    // 3000 bytes exceed the fixed buffer's 2,048-byte limit.
    EXPECT_EQ(parse(parser, "52;c;" + std::string(3000, 'A'), 0x07).command, "nothing");
    parser.reset();
    EXPECT_EQ(memory.live, 0u);

    parser.alloc = &failing;
    failing.arm(1);  // the first growth of the next string
    EXPECT_EQ(parse(parser, "52;c;" + std::string(3000, 'A'), 0x07).command, "nothing");
    EXPECT_TRUE(failing.failed());
    // After the armed failure, the same payload goes through again.
    EXPECT_EQ(parse(parser, "52;c;" + std::string(3000, 'A'), 0x07).command,
              "clipboard c \"" + std::string(3000, 'A') + "\" bel");
}

TEST(OscParser, StateNames) {
    EXPECT_EQ(fmt::format("{}", OscParserState::start), "start");
    EXPECT_EQ(fmt::format("{}", OscParserState::invalid), "invalid");
    // The formatter inherits string_view's format specs, so width and alignment apply to the state
    // name.
    EXPECT_EQ(fmt::format("{:>6}", OscParserState::osc_1337), "  1337");
    EXPECT_EQ(fmt::format("{}", OscParserState::osc_5522), "5522");
    EXPECT_EQ(fmt::format("{}", OscParserState::osc_119), "119");
}

}  // namespace
}  // namespace vessa
