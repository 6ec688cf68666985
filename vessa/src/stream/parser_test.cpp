/*
 * Drives the byte-at-a-time Parser with table-driven inputs and compares a text trace of every
 * action it emits, along with any warnings it logs, against expected lists. formatAction turns
 * each action variant into one short line. run feeds one byte at a time and records the exit,
 * transition and entry actions of each step, in that order. Further tests sweep all 256 bytes to
 * check that DCS and APC strings always end with their end action, spot-check the transition
 * table, and pin the text of the parser's log formatters and its structure-literal action and code
 * point formatters.
 */
#include "stream/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/log_capture.h"
#include "stream/recording_handler.h"

namespace vessa {
namespace {

using test_support::escapeBytes;
using test_support::formatCsi;
using test_support::formatDcsHook;
using test_support::formatEsc;

// Each visitor branch yields one trace line. Any type not matched by an earlier branch falls to
// the final else and prints as apc_end, which is how the cases expect ApcEnd to appear.
std::string formatAction(const Parser::Action& action) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Parser::Print>) {
                // The code point is cast to a single char, so only values up to 0xFF keep their
                // value in the trace; the cases print only ASCII.
                return fmt::format("print '{}'", escapeBytes(std::string(1, static_cast<char>(value.code_point))));
            } else if constexpr (std::is_same_v<T, Parser::Execute>) {
                return fmt::format("execute 0x{:02x}", value.byte);
            } else if constexpr (std::is_same_v<T, CsiCommand>) {
                return formatCsi(value);
            } else if constexpr (std::is_same_v<T, EscCommand>) {
                return formatEsc(value);
            } else if constexpr (std::is_same_v<T, Parser::OscDispatch>) {
                const OscCommand& command = *value.command;
                // Only title and icon payloads print their text. Any other OSC shows its kind
                // number, so a case can tell commands apart without decoding each payload.
                if (const auto* title = std::get_if<osc::ChangeWindowTitle>(&command.payload)) {
                    return fmt::format("osc title \"{}\"", escapeBytes(title->text));
                }
                if (const auto* icon = std::get_if<osc::ChangeWindowIcon>(&command.payload)) {
                    return fmt::format("osc icon \"{}\"", escapeBytes(icon->text));
                }
                return fmt::format("osc kind {}", static_cast<int>(command.kind()));
            } else if constexpr (std::is_same_v<T, Parser::DcsHook>) {
                return formatDcsHook(value.command);
            } else if constexpr (std::is_same_v<T, Parser::DcsPut>) {
                return fmt::format("dcs_put '{}'", escapeBytes(std::string(1, static_cast<char>(value.byte))));
            } else if constexpr (std::is_same_v<T, Parser::DcsUnhook>) {
                return "dcs_unhook";
            } else if constexpr (std::is_same_v<T, Parser::ApcStart>) {
                return "apc_start";
            } else if constexpr (std::is_same_v<T, Parser::ApcPut>) {
                return fmt::format("apc_put '{}'", escapeBytes(std::string(1, static_cast<char>(value.byte))));
            } else {
                return "apc_end";
            }
        },
        action);
}

// Chars go through uint8_t so bytes 0x80 and up reach the parser as their byte value. Each step
// can yield up to three actions, recorded as exit, transition, entry. An action leaving a state
// therefore comes before one entering the next; for example, "OSC ended by ESC \\" records the OSC
// dispatch before the esc.
std::vector<std::string> run(Parser& parser, const std::string& input) {
    std::vector<std::string> trace;
    for (const char c : input) {
        const Parser::Actions actions = parser.next(static_cast<std::uint8_t>(c));
        for (const auto* action : {&actions.exit, &actions.transition, &actions.entry}) {
            if (*action) trace.push_back(formatAction(**action));
        }
    }
    return trace;
}

// Builds "1;2;...;count", for example params(3) gives "1;2;3". The parameter-limit cases use 24
// and 25 to sit on either side of the limit.
std::string params(int count, const char* separator = ";") {
    std::string out;
    for (int i = 1; i <= count; ++i) out += std::to_string(i) + (i < count ? separator : "");
    return out;
}

// One table row. name labels failures through SCOPED_TRACE, actions is the expected trace, and
// logs lists the expected warning messages in order, empty by default.
struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> actions;
    std::vector<std::string> logs = {};
};

// Prefix of the warning logged when a CSI with a colon is dropped; the case appends the command in
// the parser's own log format.
const std::string kColonWarning = "CSI colon or mixed separators only allowed for 'm' command, got: ";

// Each input runs on a fresh parser and must leave it in ground. The cases pin edge rules. An
// empty parameter mid-list reads as 0, but a trailing one is not added, so "\x1b[1;m" yields just
// 1. Exactly 24 parameters pass, while a 25th, or a separator after the 24th, drops the whole
// sequence. Values saturate at 65535. A fifth ESC intermediate is dropped with a warning, and CAN
// or SUB abort a sequence and are executed.
std::vector<Case> cases() {
    return {
        {"colon and empty parameters", "\x1b[1;2:3;;4m", {R"(csi "" 1;2:3;0;4 m)"}},
        {"trailing empty parameter is not added", "\x1b[1;m\x1b[;m\x1b[m",
         {R"(csi "" 1 m)", R"(csi "" 0 m)", R"(csi "" m)"}},
        {"colon outside SGR is dropped", "\x1b[2:1H", {}, {kColonWarning + "ESC [  { 2, 1 } H"}},
        {"colon first goes to csi_ignore", "\x1b[:1H", {}},
        {"exactly 24 parameters", "\x1b[" + params(24) + "m", {"csi \"\" " + params(24) + " m"}},
        {"25 parameters are dropped", "\x1b[" + params(25) + "m", {}},
        {"separator after the 24th parameter drops the sequence", "\x1b[" + params(24) + ";m", {}},
        {"parameters saturate", "\x1b[99999A\x1b[6553" "6;70000B", {R"(csi "" 65535 A)", R"(csi "" 65535;65535 B)"}},
        {"private marker and intermediate in order", "\x1b[?1;2$p", {R"(csi "?$" 1;2 p)"}},
        {"fifth intermediate is dropped", "\x1b()*+,B", {R"(esc "()*+" B)"}, {"invalid intermediates count"}},
        {"private marker after a parameter is ignored", "\x1b[1<2m\x1b[ 1m", {}},
        {"C1 CSI", "\x9b" "5m", {R"(csi "" 5 m)"}},
        {"C0 inside a sequence runs without disturbing it", "\x1b(\nB\x1b[1\r;2H",
         {"execute 0x0a", R"(esc "(" B)", "execute 0x0d", R"(csi "" 1;2 H)"}},
        {"CAN aborts a CSI and is executed", "\x1b[12\x18x", {"execute 0x18", "print 'x'"}},
        {"ESC restarts a sequence", "\x1b(\x1b" "B", {R"(esc "" B)"}},
        {"SUB aborts an escape", "\x1b(\x1a" "B", {"execute 0x1a", "print 'B'"}},
        {"ground executes C0 and C1", "\x01\x85\x9a", {"execute 0x01", "execute 0x85", "execute 0x9a"}},
        {"DEL and high bytes do nothing in ground", "a\x7f\xa0\xff\x9c" "b", {"print 'a'", "print 'b'"}},
        {"OSC ended by BEL", "\x1b]2;hi\x07", {R"(osc title "hi")"}},
        {"OSC ended by ESC \\", "\x1b]0;hi\x1b\\", {R"(osc title "hi")", R"(esc "" \\)"}},
        {"ST and C1 are OSC data", "\x1b]2;a\x9c\x9b" "b\x07", {R"(osc title "a\x9c\x9bb")"}},
        {"OSC ended by CAN", "\x1b]1;x\x18", {R"(osc icon "x")", "execute 0x18"}},
        {"unknown OSC yields nothing", "\x1b]999;x\x07\x1b]2\x07", {}},
        {"APC string", "\x1b_Ga=1\x1b\\",
         {"apc_start", "apc_put 'G'", "apc_put 'a'", "apc_put '='", "apc_put '1'", "apc_end", R"(esc "" \\)"}},
        {"BEL and DEL are APC data, high bytes are dropped", "\x1b_\x07\x7f\xe9\x1b\\",
         {"apc_start", "apc_put '\\x07'", "apc_put '\\x7f'", "apc_end", R"(esc "" \\)"}},
        {"second introducer inside APC is ignored", "\x1b^a\x9f" "b\x9c",
         {"apc_start", "apc_put 'a'", "apc_put 'b'", "apc_end"}},
        {"ST ends a DCS string", "\x1bPq\x9c", {R"(dcs_hook "" q)", "dcs_unhook"}},
        {"ST ends an APC string", "\x1bXa\x9c", {"apc_start", "apc_put 'a'", "apc_end"}},
        {"DECRQSS", "\x1bP1$qm\x1b\\",
         {R"(dcs_hook "$" 1 q)", "dcs_put 'm'", "dcs_unhook", R"(esc "" \\)"}},
        {"UTF-8 inside DCS loses its high bytes and a continuation ends it", "\x1bPq\xe2\x82\xac",
         {R"(dcs_hook "" q)", "dcs_unhook", "execute 0x82"}},
        {"C0 inside a DCS introducer is ignored, inside data passed through", "\x1bP\n1\nq\n\x1b\\",
         {R"(dcs_hook "" 1 q)", "dcs_put '\\x0a'", "dcs_unhook", R"(esc "" \\)"}},
        {"DCS over 24 parameters has no hook", "\x1bP" + params(25) + "qa\x9c", {"dcs_put 'a'", "dcs_unhook"}},
        {"colon in DCS parameters", "\x1bP1:2qa\x9c" "b", {"print 'b'"}},
        {"C1 DCS", "\x90>|x\x9c", {R"(dcs_hook ">" |)", "dcs_put 'x'", "dcs_unhook"}},
    };
}

// Each case gets its own LogCapture and Parser, so no state or warning leaks between rows. Every
// captured entry must be a parser-scoped warning, and the messages are compared as an ordered
// list.
TEST(Parser, ActionTraces) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        Parser parser;
        EXPECT_EQ(run(parser, c.input), c.actions);
        // A sequence left half-open fails here even when its trace matches.
        EXPECT_EQ(parser.state, ParserState::ground);
        std::vector<std::string> logs;
        for (const LogEntry& entry : capture.entries()) {
            EXPECT_EQ(entry.scope, "parser");
            EXPECT_EQ(entry.level, LogLevel::Warning);
            logs.push_back(entry.message);
        }
        EXPECT_EQ(logs, c.logs);
    }
}

// Every string state ends with its exit action whatever byte ends it, so a
// handler that saw a start always sees the end.
TEST(Parser, StringsAlwaysEnd) {
    // For every byte, a fresh parser is put inside a DCS string with final q, or an APC string,
    // holding one data byte, and is then fed that byte alone. Bytes that keep it in the string
    // were taken as data and are skipped. Any other byte must put the end action first in its
    // trace, ahead of, for example, an execute or an esc.
    for (int byte = 0; byte < 256; ++byte) {
        for (const std::string introducer : {"\x1bP" "q", "\x1b_"}) {
            Parser parser;
            run(parser, introducer + "a");
            const auto trace = run(parser, std::string(1, static_cast<char>(byte)));
            // introducer[1] is 'P' for DCS and '_' for APC, which picks the state meaning the byte
            // stayed string data.
            if (parser.state == (introducer[1] == 'P' ? ParserState::dcs_passthrough : ParserState::sos_pm_apc_string)) {
                continue;
            }
            // ASSERT rather than EXPECT, so front() is never called on an empty trace.
            ASSERT_FALSE(trace.empty()) << "byte " << byte;
            EXPECT_EQ(trace.front(), introducer[1] == 'P' ? "dcs_unhook" : "apc_end") << "byte " << byte;
        }
    }
}

TEST(Parser, TableHasOneEntryPerByteAndState) {
    // Pins the table's total size, so a change to its row count or entry layout is noticed. The at
    // lambda below reads the row by byte and the column by state.
    EXPECT_EQ(sizeof(PARSER_TRANSITION_TABLE), 7168u);
    // Spot checks of rows that decide most of the behaviour.
    const auto at = [](int byte, ParserState state) { return PARSER_TRANSITION_TABLE[byte][static_cast<int>(state)]; };
    EXPECT_EQ(at('[', ParserState::escape).state, ParserState::csi_entry);
    // ST is OSC data, matching the "ST and C1 are OSC data" case, yet in DCS passthrough it
    // returns to ground. A high byte inside CSI parameters keeps the state.
    EXPECT_EQ(at(0x9C, ParserState::osc_string).action, TransitionAction::osc_put);
    EXPECT_EQ(at(0x9C, ParserState::dcs_passthrough).state, ParserState::ground);
    EXPECT_EQ(at(0x18, ParserState::osc_string).action, TransitionAction::execute);
    EXPECT_EQ(at(0x7F, ParserState::sos_pm_apc_string).action, TransitionAction::apc_put);
    EXPECT_EQ(at(0xE9, ParserState::csi_param).state, ParserState::csi_param);
}

// The fmt formatters used in parser log lines. An empty intermediate leaves a double space, and
// the same form appears in kColonWarning's expected message.
TEST(Parser, CommandsFormatForLogLines) {
    const std::uint16_t twoParams[] = {1, 2};
    const std::uint16_t oneParam[] = {25};
    EXPECT_EQ(fmt::format("{}", CsiCommand{"", twoParams, 0, 'H'}), "ESC [  { 1, 2 } H");
    EXPECT_EQ(fmt::format("{}", CsiCommand{"?", oneParam, 0, 'h'}), "ESC [ ? { 25 } h");
    EXPECT_EQ(fmt::format("{}", CsiCommand{"", {}, 0, 't'}), "ESC [  {  } t");
    EXPECT_EQ(fmt::format("{}", EscCommand{"(", 'Q'}), "ESC ( Q");
    EXPECT_EQ(fmt::format("{}", EscCommand{"", 'c'}), "ESC  c");
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {

// Captures the parser's own structure-literal formatter into a string; codepoint does the same for
// its code point formatter.
std::string formatted(const Parser::Action& action) {
    fmt::memory_buffer out;
    Parser::formatAction(out, action);
    return fmt::to_string(out);
}

std::string codepoint(std::uint32_t value) {
    fmt::memory_buffer out;
    Parser::formatCodepoint(out, value);
    return fmt::to_string(out);
}

// Every form starts with the same prefix. CSI and ESC elide their lists and print the final as a
// decimal byte value, so 'm' reads 109. DCS hooks print intermediates as byte numbers and
// parameters in full. OSC shows only the payload's tag, with void for a payload that has no
// fields.
TEST(ParserActionFormat, StructureLiteralForms) {
    const std::uint16_t params[] = {1000};
    const std::uint16_t sgr[] = {38, 2, 1};
    OscCommand title{osc::ChangeWindowTitle{"t"}};
    OscCommand link{osc::HyperlinkStart{std::nullopt, "u"}};
    OscCommand wait{osc::ConemuWaitInput{}};
    OscCommand invalid{};
    const std::string prefix = "terminal.Parser.Action{ .";
    const struct {
        Parser::Action action;
        std::string text;
    } cases[] = {
        {Parser::Print{'A'}, "print = 'A' (U+41) }"},
        {Parser::Execute{0x0A}, "execute = 0xa }"},
        {Parser::Execute{0x00}, "execute = 0x0 }"},
        {CsiCommand{"", {}, 0, 'm'},
         "csi_dispatch = .{ .intermediates = { ... }, .params = { ... }, .params_sep = .{ ... }, .final = 109 } }"},
        // Lists are elided: a different CSI with the same final byte reads the same.
        {CsiCommand{"?", sgr, 0b110, 'm'},
         "csi_dispatch = .{ .intermediates = { ... }, .params = { ... }, .params_sep = .{ ... }, .final = 109 } }"},
        {EscCommand{"", '7'}, "esc_dispatch = .{ .intermediates = { ... }, .final = 55 } }"},
        {Parser::OscDispatch{&title}, "osc_dispatch = .{ .change_window_title = { ... } } }"},
        {Parser::OscDispatch{&link}, "osc_dispatch = .{ .hyperlink_start = .{ ... } } }"},
        {Parser::OscDispatch{&wait}, "osc_dispatch = .{ .conemu_wait_input = void } }"},
        {Parser::OscDispatch{&invalid}, "osc_dispatch = .{ .invalid = void } }"},
        {Parser::DcsHook{DcsCommand{"", params, 'p'}},
         "dcs_hook = .{ .intermediates = {  }, .params = { 1000 }, .final = 112 } }"},
        {Parser::DcsHook{DcsCommand{"$", {}, 'q'}}, "dcs_hook = .{ .intermediates = { 36 }, .params = {  }, .final = 113 } }"},
        {Parser::DcsPut{0x71}, "dcs_put = 0x71 }"},
        {Parser::DcsUnhook{}, "dcs_unhook = void }"},
        {Parser::ApcStart{}, "apc_start = void }"},
        {Parser::ApcPut{'G'}, "apc_put = 0x47 }"},
        {Parser::ApcEnd{}, "apc_end = void }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatted(c.action), prefix + c.text);
    }
}

// The character is written UTF-8 encoded, followed by U+ and its hex value, for example 0x20AC
// becomes three bytes and U+20AC.
TEST(ParserActionFormat, CodepointForm) {
    EXPECT_EQ(codepoint('A'), "'A' (U+41)");
    EXPECT_EQ(codepoint(0xE9), "'\xc3\xa9' (U+E9)");
    EXPECT_EQ(codepoint(0x20AC), "'\xe2\x82\xac' (U+20AC)");
    EXPECT_EQ(codepoint(0x1F600), "'\xf0\x9f\x98\x80' (U+1F600)");
    // A surrogate shows the replacement character but keeps its own value.
    EXPECT_EQ(codepoint(0xD800), "'\xef\xbf\xbd' (U+D800)");
    // A value past the Unicode range, like a surrogate, shows the replacement character but keeps
    // its own number.
    EXPECT_EQ(codepoint(0x110000), "'\xef\xbf\xbd' (U+110000)");
}

}  // namespace
}  // namespace vessa
