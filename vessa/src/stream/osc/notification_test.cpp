/*
 * Checks the OSC 9, 777, 99, 66 and 3008 parsers through the whole OSC parser. runCases feeds each
 * string, starting with its OSC number, and compares the command's text rendering and, where a
 * list is given, the warnings logged. Most cases sit on the boundary between two outcomes, such as
 * a limit and one past it, or a prefix that matches and one that falls back to a plain
 * notification. One test drives an OscParser directly to fill its payload, and the last calls
 * isEscapeCodeSafeUtf8 on raw bytes.
 */
#include "stream/osc/notification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/osc/osc_test_support.h"

namespace vessa {
namespace {

using namespace osc_test;

// Each OSC 9 sub-command with its near misses: "9;1" and "9;10;" lack what the sleep and xterm
// forms need, so they come out as notifications of the whole payload.
TEST(OscNotification, ConemuForms) {
    // 99999 is past parseDecimal's 65535 limit and sleeps the default 100, while 65535 is clamped
    // to 10000, and "1_0" reads as 10. "9;3;" alone resets the tab title but "9;3;abc" sets it,
    // and "9;0;x" has a digit with no sub-command.
    runCases({
                 {"9;hello", R"(notify "" "hello")"},
                 {"9;", R"(notify "" "")"},
                 {"9;1;250", "sleep 250"},
                 {"9;1;20000", "sleep 10000"},
                 {"9;1;65535", "sleep 10000"},
                 {"9;1;99999", "sleep 100"},
                 {"9;1;abc", "sleep 100"},
                 {"9;1;", "sleep 100"},
                 {"9;1;1_0", "sleep 10"},
                 {"9;1", R"(notify "" "1")"},
                 {"9;1x", R"(notify "" "1x")"},
                 {"9;10", "xterm_emulation keyboard=on output=on"},
                 {"9;10;0", "xterm_emulation keyboard=off output=off"},
                 {"9;10;1", "xterm_emulation keyboard=on output=on"},
                 {"9;10;2", "xterm_emulation keyboard=unset output=off"},
                 {"9;10;3xyz", "xterm_emulation keyboard=unset output=on"},
                 {"9;10;", R"(notify "" "10;")"},
                 {"9;10;4", R"(notify "" "10;4")"},
                 {"9;10x", R"(notify "" "10x")"},
                 {"9;11;note", R"(comment "note")"},
                 {"9;11", R"(notify "" "11")"},
                 {"9;12", R"(prompt 1 "")"},
                 {"9;12xyz", R"(prompt 1 "")"},
                 {"9;13", R"(notify "" "13")"},
                 {"9;2;hi there", R"(message_box "hi there")"},
                 {"9;2", R"(notify "" "2")"},
                 {"9;3;", "tab_title reset"},
                 {"9;3;abc", R"(tab_title "abc")"},
                 {"9;5", "wait_input"},
                 {"9;5anything", "wait_input"},
                 {"9;6;macro", R"(guimacro "macro")"},
                 {"9;7;cmd.exe", R"(run_process "cmd.exe")"},
                 {"9;8;PATH", R"(env "PATH")"},
                 {"9;9;/tmp", R"(pwd "/tmp")"},
                 {"9;9", R"(notify "" "9")"},
                 {"9;0;x", R"(notify "" "0;x")"},
                 {"9;a;b", R"(notify "" "a;b")"},
             },
             nullptr);
}

// Progress states with and without a value; only set, error and pause read one.
TEST(OscNotification, ConemuProgress) {
    // "150" is clamped to 100, but "999" exceeds the parse limit of 255 and clears the value.
    // Remove and indeterminate ignore a value, and "9;4;1x" has no ';' after the digit, so it
    // keeps set's 0. State 9 and a missing state fall back to notifications.
    runCases({
                 {"9;4;1", "progress set 0"},
                 {"9;4;1;50", "progress set 50"},
                 {"9;4;1;150", "progress set 100"},
                 {"9;4;1;x", "progress set none"},
                 {"9;4;1;999", "progress set none"},
                 {"9;4;1x", "progress set 0"},
                 {"9;4;0", "progress remove none"},
                 {"9;4;0;50", "progress remove none"},
                 {"9;4;2", "progress error none"},
                 {"9;4;2;40", "progress error 40"},
                 {"9;4;3;50", "progress indeterminate none"},
                 {"9;4;4;7", "progress pause 7"},
                 {"9;4;9", R"(notify "" "4;9")"},
                 {"9;4;", R"(notify "" "4;")"},
                 {"9;4", R"(notify "" "4")"},
             },
             nullptr);
}

// A payload that fills the fixed buffer leaves no room for a NUL: the forms without a text still
// work, the others are lost.
TEST(OscNotification, ConemuWithoutRoomForTheNul) {
    // A parser driven directly so that the payload size can be set exactly; 0x07 ends each string
    // with BEL.
    OscParser parser;
    // The payload after "9;" is 2048 bytes; the sleep form needs no NUL, and the 2046 zeros read
    // as 0.
    EXPECT_EQ(parse(parser, "9;1;" + std::string(2046, '0'), 0x07).command, "sleep 0");
    // Also 2048 bytes; wait-input matches on its first byte alone.
    EXPECT_EQ(parse(parser, "9;5" + std::string(2047, 'x'), 0x07).command, "wait_input");
    // 2048 bytes of notification text leave no room for the NUL, so nothing is produced.
    EXPECT_EQ(parse(parser, "9;" + std::string(2048, 'x'), 0x07).command, "nothing");
    // One byte shorter leaves room, and the whole payload becomes the body.
    EXPECT_EQ(parse(parser, "9;" + std::string(2047, 'x'), 0x07).command,
              R"(notify "" ")" + std::string(2047, 'x') + "\"");
}

TEST(OscNotification, RxvtNotify) {
    // Only the second ';' splits, so "a;b" stays the body, and an empty title or body is allowed.
    // An empty or unknown name is logged, while "notify" with no ';' after it fails.
    runCases({
                 {"777;notify;Title;Body", R"(notify "Title" "Body")"},
                 {"777;notify;;Body", R"(notify "" "Body")"},
                 {"777;notify;T;a;b", R"(notify "T" "a;b")"},
                 {"777;notify;T;", R"(notify "T" "")"},
                 {"777;notify;Title", "nothing", {"warning osc_rxvt_extension: rxvt notify extension is missing the title"}},
                 {"777;other;x", "nothing", {"warning osc_rxvt_extension: unknown rxvt extension: other"}},
                 {"777;;x", "nothing", {"warning osc_rxvt_extension: unknown rxvt extension: "}},
                 {"777;notify", "nothing"},
                 {"777;", "nothing"},
             },
             nullptr);
}

TEST(OscNotification, KittyNotificationSizeAndSafety) {
    // The overflow warning at the default limit, shared by every case that falls back to 2048.
    const std::string tooLarge2049 = "warning kitty_desktop_notification: payload is too large: size=2049 max=2048";
    // The 0x1B case ends with ESC and renders as st. The limits are 2048/2049 at the default and
    // 4096/4097 with e=1. "e=1\"x" is skipped for its quote, "e:e=1" for its item without '=', and
    // "ee=1" for its key, while "e=" is well-formed with an empty value. Size counts bytes, so
    // "café" is 5.
    runCases({
                 {"99;i=1;hello", R"(kitty_notify "i=1" size=5 bel)"},
                 {"99;;", R"(kitty_notify "" size=0 bel)"},
                 {"99;i=1:p=body;a;b", R"(kitty_notify "i=1:p=body" size=3 st)", {}, 0x1B},
                 {"99;" + std::string(2048, 'x') + "", "nothing",
                  {"warning kitty_desktop_notification: missing semicolon before payload"}},
                 {"99;;" + std::string(2048, 'x'), R"(kitty_notify "" size=2048 bel)"},
                 {"99;;" + std::string(2049, 'x'), "nothing", {tooLarge2049}},
                 {"99;e=1;" + std::string(4096, 'x'), R"(kitty_notify "e=1" size=4096 bel)"},
                 {"99;e=1;" + std::string(4097, 'x'), "nothing",
                  {"warning kitty_desktop_notification: payload is too large: size=4097 max=4096"}},
                 // Keys and values are stripped; the first well-formed e decides.
                 {"99;a=b: e = 1 ;" + std::string(4096, 'x'), R"(kitty_notify "a=b: e = 1 " size=4096 bel)"},
                 {"99;e=0:e=1;" + std::string(2049, 'x'), "nothing", {tooLarge2049}},
                 {"99;e=;" + std::string(2049, 'x'), "nothing", {tooLarge2049}},
                 {"99;e=1\"x:e=1;" + std::string(4096, 'x'), R"(kitty_notify "e=1\x22x:e=1" size=4096 bel)"},
                 {"99;e:e=1;" + std::string(4096, 'x'), R"(kitty_notify "e:e=1" size=4096 bel)"},
                 {"99;ee=1;" + std::string(2049, 'x'), "nothing", {tooLarge2049}},
                 {"99;;line\nfeed", "nothing", {"warning kitty_desktop_notification: payload is not escape code safe UTF-8"}},
                 {"99;;caf\xc3\xa9", R"(kitty_notify "" size=5 bel)"},
                 {"99;;\xc3", "nothing", {"warning kitty_desktop_notification: payload is not escape code safe UTF-8"}},
             },
             &PageMemory::system());
}

// Each OSC 66 key at and past its range, plus the splitting of items.
TEST(OscNotification, TextSizingItems) {
    // Every field at its start value, scale 1 included.
    const std::string defaults = "text_sizing s=1 w=0 n=0 d=0 v=0 h=0 ";
    // Builds the warning readSizingItem logs for a key whose value fails.
    const auto invalid = [](char key) {
        return fmt::format("warning kitty_text_sizing: invalid value for key '{}': error.InvalidValue", key);
    };
    // Each bad item is dropped alone, so "w=8:v=3:h=x" logs three times and changes nothing.
    // "s=2=5" reads 2, and a repeated key keeps its last value. The empty items left by a trailing
    // ':' or by "::" each log the single-character warning. The text limits are 4096 and 4097
    // bytes.
    runCases({
                 {"66;s=2:w=3;ab", R"(text_sizing s=2 w=3 n=0 d=0 v=0 h=0 "ab")"},
                 {"66;;ab", defaults + R"("ab")"},
                 {"66;n=1:d=2:v=2:h=1;x", R"(text_sizing s=1 w=0 n=1 d=2 v=2 h=1 "x")"},
                 {"66;s=9;ab", defaults + R"("ab")", {invalid('s')}},
                 {"66;s=0;ab", defaults + R"("ab")", {invalid('s')}},
                 {"66;w=8:v=3:h=x;ab", defaults + R"("ab")", {invalid('w'), invalid('v'), invalid('h')}},
                 {"66;n=16;ab", defaults + R"("ab")", {invalid('n')}},
                 {"66;s=2=5;ab", R"(text_sizing s=2 w=0 n=0 d=0 v=0 h=0 "ab")"},
                 {"66;s=2:s=3;ab", R"(text_sizing s=3 w=0 n=0 d=0 v=0 h=0 "ab")"},
                 {"66;sc=2;ab", defaults + R"("ab")", {"warning kitty_text_sizing: key must be a single character"}},
                 {"66;s;ab", defaults + R"("ab")", {"warning kitty_text_sizing: missing value"}},
                 {"66;x=1;ab", defaults + R"("ab")", {"warning kitty_text_sizing: unknown key: 'x'"}},
                 {"66;s=2:;ab", R"(text_sizing s=2 w=0 n=0 d=0 v=0 h=0 "ab")",
                  {"warning kitty_text_sizing: key must be a single character"}},
                 {"66;::w=1;ab", R"(text_sizing s=1 w=1 n=0 d=0 v=0 h=0 "ab")",
                  {"warning kitty_text_sizing: key must be a single character",
                   "warning kitty_text_sizing: key must be a single character"}},
                 {"66;s=2", "nothing", {"warning kitty_text_sizing: missing semicolon before payload"}},
                 {"66;s=2;a\tb", "nothing", {"warning kitty_text_sizing: payload is not escape code safe UTF-8"}},
                 {"66;;" + std::string(4096, 'x'), defaults + "\"" + std::string(4096, 'x') + "\""},
                 {"66;;" + std::string(4097, 'x'), "nothing", {"warning kitty_text_sizing: payload is too long"}},
             },
             &PageMemory::system());
}

TEST(OscNotification, ContextSignalIds) {
    // The longest ID accepted; one more byte is rejected.
    const std::string id64(64, 'i');
    // " ~" holds both ends of the allowed byte range. "start=" fails as missing while "start=;x"
    // fails on length 0, and "a\x7f\x80" reports 0x7f, the first bad byte. The prefix is
    // case-sensitive and the warning shows only its first 10 bytes; an empty payload logs nothing.
    runCases({
                 {"3008;start=abc;k=v", R"(context start "abc" "k=v")"},
                 {"3008;end=abc", R"(context end "abc" "")"},
                 {"3008;start=" + id64, "context start \"" + id64 + "\" \"\""},
                 {"3008;start= ~", R"(context start " ~" "")"},
                 {"3008;start=", "nothing", {"warning osc_context_signal: OSC 3008: missing context ID"}},
                 {"3008;start=;x", "nothing",
                  {"warning osc_context_signal: OSC 3008: context ID length 0 out of range (1-64)"}},
                 {"3008;end=" + id64 + "i", "nothing",
                  {"warning osc_context_signal: OSC 3008: context ID length 65 out of range (1-64)"}},
                 {"3008;start=a\tb", "nothing",
                  {"warning osc_context_signal: OSC 3008: invalid character 0x09 in context ID"}},
                 {"3008;start=a\x7f\x80", "nothing",
                  {"warning osc_context_signal: OSC 3008: invalid character 0x7f in context ID"}},
                 {"3008;begin=x", "nothing",
                  {"warning osc_context_signal: OSC 3008: expected 'start=' or 'end=' prefix, got: begin=x"}},
                 {"3008;Start=abcdefghij", "nothing",
                  {"warning osc_context_signal: OSC 3008: expected 'start=' or 'end=' prefix, got: Start=abcd"}},
                 {"3008;", "nothing"},
             },
             nullptr);
}

TEST(OscNotification, EscapeCodeSafeUtf8) {
    struct Case {
        std::string bytes;
        bool safe;
    };
    // 32 bytes of printable ASCII, two full sixteen-byte blocks.
    const std::string ascii32(32, 'a');
    // The offsets sit around block edges: the BEL is the first block's last byte, U+0085 starts
    // right after one block, and é and the truncated lead follow two blocks, so each is reached
    // through the byte-by-byte path.
    const Case cases[] = {
        {"", true},
        {"plain text ~", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"\xc2\xa0", true},            // U+00A0, just past the C1 range
        {"\xc2\x9f", false},           // U+009F
        {"\xc2\x80", false},           // U+0080
        {"a\tb", false},
        {"a\nb", false},
        {"\x1b[31m", false},
        {"\x7f", false},
        {"\xc0\xaf", false},           // overlong
        {"\xed\xa0\x80", false},       // surrogate
        {"\xf4\x90\x80\x80", false},   // above U+10FFFF
        {"\xe2\x82", false},           // truncated
        {"\x80", false},
        // The sixteen-byte steps must still see a control or a bad byte at any offset.
        {ascii32 + "\x1b", false},
        {ascii32.substr(0, 15) + "\x07" + ascii32, false},
        {ascii32.substr(0, 16) + "\xc2\x85" + ascii32, false},
        {ascii32 + "\xc3", false},
        {ascii32 + "\xc3\xa9" + ascii32, true},
    };
    for (const Case& c : cases) {
        // The escaped bytes name the failing case in the output.
        SCOPED_TRACE(escape(c.bytes));
        EXPECT_EQ(osc::isEscapeCodeSafeUtf8(c.bytes), c.safe);
    }
}

}  // namespace
}  // namespace vessa
