#include "stream/terminal_stream_handler.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "os/log_capture.h"
#include "stream/stream.h"
#include "screen/screen_invariants.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using testing::makeTerminal;
using testing::renderGrid;
using testing::rowsOf;

struct FeedResult {
    std::string grid;
    std::uint16_t row = 0;
    std::uint16_t col = 0;
    std::vector<std::string> logs;  // messages of the stream scope
};

FeedResult feed(TerminalState& terminal, std::string_view bytes) {
    LogCapture capture;
    LogOnceSet logOnce;
    TerminalStreamHandler handler(terminal);
    Stream<TerminalStreamHandler> stream(std::move(handler), logOnce);
    stream.nextSlice(bytes);
    FeedResult result{renderGrid(terminal), terminal.cursor().y, terminal.cursor().x, {}};
    for (const LogEntry& entry : capture.entries())
        if (entry.scope == "stream") result.logs.push_back(entry.message);
    return result;
}

struct DispatchCase {
    const char* name;
    std::string bytes;
    std::string grid;
    std::uint16_t row;
    std::uint16_t col;
    std::vector<std::string> logs;
};

const std::string kBlank = "..........";

std::string gridWithFirst(std::string first, std::string second = "..........") {
    return rowsOf({first, second, kBlank, kBlank});
}

TEST(TerminalStreamHandler, BytesGiveGridCursorAndWarnings) {
    const std::string empty = gridWithFirst(kBlank);
    const std::vector<DispatchCase> cases = {
        {"text and controls", "ab\r\ncd", gridWithFirst("ab........", "cd........"), 1, 2, {}},
        {"CUP", "\x1b[2;3Hx", gridWithFirst(kBlank, "..x......."), 1, 3, {}},
        {"CUP with empty parameters homes", "\x1b[3;3H\x1b[;Hx", gridWithFirst("x........."), 0, 1, {}},
        {"CUP 0;0 homes", "\x1b[3;3H\x1b[0;0H", empty, 0, 0, {}},
        {"CUP row only", "\x1b[3;3H\x1b[2H", empty, 1, 0, {}},
        {"CUP with three parameters", "\x1b[1;2;3H", empty, 0, 0, {"invalid CUP command: ESC [  { 1, 2, 3 } H"}},
        {"CUU counts 0 and empty as 1", "\x1b[4;1H\x1b[A\x1b[0A\x1b[1A", empty, 0, 0, {}},
        {"CUU with two parameters", "\x1b[4;1H\x1b[1;2A", empty, 3, 0,
         {"invalid cursor up command: ESC [  { 1, 2 } A"}},
        {"CUU and VPB with an intermediate", "\x1b[3;3H\x1b[>1A\x1b[>1k", empty, 2, 2,
         {"ignoring unimplemented CSI A with intermediates: >",
          "ignoring unimplemented CSI A with intermediates: >"}},
        {"ICH raises 0 to 1", "abc\r\x1b[0@", gridWithFirst(".abc......"), 0, 0, {}},
        {"ICH with an intermediate", "\x1b[?2@", empty, 0, 0, {"ignoring unimplemented CSI @: ESC [ ? { 2 } @"}},
        {"CNL and CPL", "\x1b[1;5H\x1b[2Ex\x1b[Fy", rowsOf({kBlank, "y.........", "x.........", kBlank}), 1, 1, {}},
        {"DCH and ECH", "abcdef\r\x1b[2P\x1b[X", gridWithFirst(".def......"), 0, 0, {}},
        {"ED complete keeps the cursor", "ab\x1b[2J", empty, 0, 2, {}},
        {"ED below from the cursor", "abcd\x1b[1;3H\x1b[J", gridWithFirst("ab........"), 0, 2, {}},
        {"ED invalid forms", "\x1b[4J\x1b[>2J\x1b[?2 J\x1b[1;2J", empty, 0, 0,
         {"invalid erase display command: ESC [  { 4 } J", "invalid erase display command: ESC [ > { 2 } J",
          "invalid erase display command: ESC [ ?  { 2 } J",
          "invalid erase display command: ESC [  { 1, 2 } J"}},
        {"EL left", "abcd\x1b[1;2H\x1b[1K", gridWithFirst("..cd......"), 0, 1, {}},
        {"EL invalid mode", "ab\x1b[3K", gridWithFirst("ab........"), 0, 2,
         {"invalid erase line command: ESC [  { 3 } K"}},
        {"colon separators outside SGR", "\x1b[2:1H", empty, 0, 0,
         {"CSI colon or mixed separators only allowed for 'm' command, got: ESC [  { 2, 1 } H"}},
        {"semicolons move", "\x1b[2;1H", empty, 1, 0, {}},
        {"24 parameters and a separator drop the sequence",
         "\x1b[2;2H\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;H", empty, 1, 1, {}},
        {"TBC forms that clear nothing", "\x1b[g\x1b[1g\x1b[300g\x1b[?3g\tx", gridWithFirst("........x."), 0, 9,
         {"invalid tab clear command: ESC [  {  } g", "unknown tab clear mode: @enumFromInt(1)",
          "invalid tab clear mode: 300", "ignoring unimplemented CSI g with intermediates: ?"}},
        {"TBC 3 clears every stop", "\x1b[3g\tx", gridWithFirst(".........x"), 0, 9, {}},
        {"TBC 0 clears the stop at the cursor", "\x1b[1;9H\x1b[0g\r\tx", gridWithFirst(".........x"), 0, 9, {}},
        {"CTC sets a stop", "\x1b[1;4H\x1b[W\r\tx", gridWithFirst("...x......"), 0, 4, {}},
        {"CTC 2 clears the stop at the cursor", "\x1b[1;9H\x1b[2W\r\tx", gridWithFirst(".........x"), 0, 9, {}},
        {"CTC 5 then DECST8C restores every 8", "\x1b[5W\x1b[?5W\tx", gridWithFirst("........x."), 0, 9, {}},
        {"CTC invalid forms", "\x1b[3W\x1b[?2W\x1b[?5 W", empty, 0, 0,
         {"invalid cursor tabulation control: ESC [  { 3 } W", "invalid cursor tabulation control: ESC [ ? { 2 } W",
          "ignoring unimplemented CSI W with intermediates: ? "}},
        {"CHT and CBT", "\x1b[2I\x1b[Zy", gridWithFirst("........y."), 0, 9, {}},
        {"REP repeats the last character", "a\x1b[3b", gridWithFirst("aaaa......"), 0, 4, {}},
        {"REP beyond the screen keeps every copy", "a\x1b[45b",
         rowsOf({"aaaaaaaaaa\\", "aaaaaaaaaa\\", "aaaaaaaaaa\\", "aaaaaa...."}), 3, 6, {}},
        {"REP without a previous character", "\x1b[3b", empty, 0, 0, {}},
        {"CHA keeps the row", "\x1b[3;1H\x1b[4G", empty, 2, 3, {}},
        {"HPA, VPA, HPR, VPR", "\x1b[1;3H\x1b[3d\x1b[2a\x1b[e\x1b[2`", empty, 3, 1, {}},
        {"IL and DL", "a\r\nb\x1b[1;1H\x1b[L\x1b[2;1H\x1b[M", gridWithFirst(kBlank, "b........."), 1, 0, {}},
        {"SU and SD", "a\r\nb\x1b[S\x1b[2T", rowsOf({kBlank, kBlank, "b.........", kBlank}), 1, 1, {}},
        {"unimplemented CSI finals", "\x1b[~\x1b[1;2v", empty, 0, 0,
         {"unimplemented CSI action: ESC [  {  } ~", "unimplemented CSI action: ESC [  { 1, 2 } v"}},

        {"designate DEC special graphics into G0", "\x1b(0qx\x1b(Bq", gridWithFirst("─│q......."), 0, 3, {}},
        {"invalid designations", "\x1b-A\x1b" "B\x1b()0", empty, 0, 0,
         {"invalid charset intermediate: { 45 }", "invalid charset intermediate: {  }",
          "invalid charset intermediate: { 40, 41 }"}},
        {"unsupported ESC sequences", "\x1b(8\x1bQ\x1b\\", empty, 0, 0,
         {"unimplemented ESC action: ESC ( 8", "unimplemented ESC action: ESC  Q"}},
        {"unsupported ESC sequences are reported once per final byte", "\x1bQ\x1bQ\x1b(Q\x1b%G", empty, 0, 0,
         {"unimplemented ESC action: ESC  Q", "unimplemented ESC action: ESC % G"}},
        {"C1 control inside CSI aborts it and runs", "a\x1b[4;2H\x1b[1\x84", empty, 3, 1,
         {"executing C1 0x84 as ESC D"}},
        {"C1 designation without intermediate", "\x1b[1\x82", empty, 0, 0,
         {"executing C1 0x82 as ESC B", "invalid charset intermediate: {  }"}},
        {"single shift uses G2 once", "\x1b*0\x1bNqq", gridWithFirst("─q........"), 0, 2, {}},
        {"locking shift uses G2 until SI", "\x1b*0\x1bnqq\x0fq", gridWithFirst("──q......."), 0, 3, {}},
        {"SO invokes G1", "\x1b)0\x0eq\x0fq", gridWithFirst("─q........"), 0, 2, {}},
        {"locking shifts right change no printed character", "\x1b*0\x1b}q\x1b~q\x1b|q", gridWithFirst("qqq......."),
         0, 3, {}},
        {"DECALN", "ab\x1b#8", rowsOf({"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}), 0, 0, {}},
        {"DECSC and DECRC", "\x1b[2;3H\x1b" "7\x1b[H\x1b" "8x", gridWithFirst(kBlank, "..x......."), 1, 3, {}},
        {"DECSC with an intermediate", "\x1b#7", empty, 0, 0, {"invalid command: ESC # 7"}},
        {"SPA protects, EPA stops", "\x1bVa\x1bWb", gridWithFirst("!ab........"), 0, 2, {}},
        {"IND scrolls at the bottom", "a\x1b[4;2H\x1b" "D", empty, 3, 1, {}},
        {"NEL", "\x1b[1;3H\x1b" "Ex", gridWithFirst(kBlank, "x........."), 1, 1, {}},
        {"RI at the top scrolls down", "a\x1bMb", gridWithFirst(".b........", "a........."), 0, 2, {}},
        {"HTS", "\x1b[1;3H\x1bH\r\tx", gridWithFirst("..x......."), 0, 3, {}},
        {"ESC with stray intermediates", "\x1b#D\x1b#E\x1b#H\x1b#M\x1b#N\x1b#c", empty, 0, 0,
         {"invalid index command: ESC # D", "invalid next line command: ESC # E", "invalid tab set command: ESC # H",
          "invalid reverse index command: ESC # M", "invalid single shift 2 command: ESC # N",
          "invalid full reset command: ESC # c"}},
        {"RIS", "ab\x1b[3g\x1b" "c\tx", gridWithFirst("........x."), 0, 9, {}},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = makeTerminal(10, 4);
        const FeedResult result = feed(*terminal, c.bytes);
        EXPECT_EQ(result.grid, c.grid);
        EXPECT_EQ(result.row, c.row);
        EXPECT_EQ(result.col, c.col);
        EXPECT_EQ(result.logs, c.logs);
    }
}

TEST(TerminalStreamHandler, KeypadModeFollowsDeckpamAndDeckpnm) {
    auto terminal = makeTerminal(10, 4);
    feed(*terminal, "\x1b=");
    EXPECT_TRUE(terminal->modes.get(mode::keypadApplication));
    const FeedResult result = feed(*terminal, "\x1b>\x1b =");
    EXPECT_FALSE(terminal->modes.get(mode::keypadApplication));
    EXPECT_EQ(result.logs, std::vector<std::string>{"unimplemented setMode: ESC   ="});
}

// Absolute column and row moves with origin mode on stay inside the margins and never move the
// other coordinate.
TEST(TerminalStreamHandler, ColumnAndRowMovesRespectOriginMode) {
    auto terminal = makeTerminal(10, 6);
    terminal->setTopAndBottomMargin(2, 5);
    terminal->modes.set(mode::origin, true);
    terminal->setCursorPos(2, 1);
    ASSERT_EQ(terminal->cursor().y, 2);

    struct Move {
        const char* bytes;
        std::uint16_t row;
        std::uint16_t col;
    };
    const Move moves[] = {
        {"\x1b[5G", 2, 4}, {"\x1b[2a", 2, 6}, {"\x1b[1d", 1, 6}, {"\x1b[2e", 3, 6}, {"\x1b[9d", 4, 6},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.bytes + 1);
        feed(*terminal, move.bytes);
        EXPECT_EQ(terminal->cursor().y, move.row);
        EXPECT_EQ(terminal->cursor().x, move.col);
    }
}

TEST(TerminalStreamHandler, RepliesAndEventsOnlyThroughCallbacks) {
    auto terminal = makeTerminal(10, 4);
    {
        // Without callbacks the queries are only consumed.
        Stream<TerminalStreamHandler> stream{TerminalStreamHandler(*terminal)};
        stream.nextSlice("\x05\x07\x1bZ");
        EXPECT_EQ(renderGrid(*terminal), gridWithFirst(kBlank));
    }
    std::vector<std::string> replies;
    std::string answerback = "wendlow";
    int bells = 0;
    TerminalStreamHandler handler(*terminal, [&](std::string_view bytes) { replies.emplace_back(bytes); });
    handler.callbacks.bell = [&] { ++bells; };
    handler.callbacks.enquiry = [&] { return std::string_view(answerback); };
    handler.callbacks.deviceAttributes = [] {
        DeviceAttributes attributes;
        attributes.primary = {62, {22, 52}};
        attributes.secondary = {1, 10, 0};
        attributes.tertiary.unitId = 0xAB12;
        return attributes;
    };
    Stream<TerminalStreamHandler> stream(std::move(handler));
    stream.nextSlice("\x05\x07\x07\x1bZ\x1b#Z");
    EXPECT_EQ(replies, (std::vector<std::string>{"wendlow", "\x1b[?62;22;52c"}));
    EXPECT_EQ(bells, 2);

    // An answerback that does not fit is refused whole, an empty one sends nothing.
    replies.clear();
    answerback.assign(256, 'x');
    stream.nextSlice("\x05");
    answerback.clear();
    stream.nextSlice("\x05");
    answerback.assign(255, 'y');
    stream.nextSlice("\x05");
    EXPECT_EQ(replies, std::vector<std::string>{std::string(255, 'y')});

    replies.clear();
    stream.handler().deviceAttributes(DeviceAttributesRequest::Secondary);
    stream.handler().deviceAttributes(DeviceAttributesRequest::Tertiary);
    EXPECT_EQ(replies, (std::vector<std::string>{"\x1b[>1;10;0c", "\x1bP!|0000AB12\x1b\\"}));
}

// Output built from pieces of control sequences with extreme parameters, text of several
// widths and raw bytes must leave a consistent screen and cursor whatever its order.
TEST(TerminalStreamHandler, RandomSequencesKeepTheScreenConsistent) {
    const std::vector<std::string> pieces = {
        "\x1b[", "\x1b", ";", "65535", "0", "3", "?", ">", " ", "#", "(", "*", "A", "B", "D", "E", "G", "H",
        "J", "K", "L", "M", "P", "S", "T", "W", "X", "Z", "@", "a", "b", "d", "e", "g", "k", "`", "0", "7",
        "8", "N", "n", "V", "W", "c", "\r", "\n", "\t", "\x0e", "\x0f", "\x84", "\x8d", "abc", "\xe4\xb8\xad",
        "\xf0\x9f\x98\x80", "e\xcc\x81", "\xc3", "\xff"};
    std::mt19937 random(20261214);
    for (int round = 0; round < 40; ++round) {
        auto terminal = makeTerminal(12, 5, 4096);
        LogCapture capture;
        LogOnceSet logOnce;
        TerminalStreamHandler handler(*terminal);
            Stream<TerminalStreamHandler> stream(std::move(handler), logOnce);
        std::string input;
        for (int i = 0; i < 400; ++i) input += pieces[random() % pieces.size()];
        stream.nextSlice(input);
        SCOPED_TRACE(::testing::PrintToString(input));
        EXPECT_EQ(screenInvariantViolations(terminal->screen()), std::vector<std::string>{});
        EXPECT_LT(terminal->cursor().x, terminal->cols);
        EXPECT_LT(terminal->cursor().y, terminal->rows);
    }
}

}  // namespace
}  // namespace vessa
