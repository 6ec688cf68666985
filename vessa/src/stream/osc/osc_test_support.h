/*
 * Turns parser output into short strings, so a whole table of cases can be checked with EXPECT_EQ.
 * runCases feeds each Case body, byte by byte, through parse. parse resets the shared parser, ends
 * the string with the case's terminator, and returns describe's text for the command plus one line
 * per captured log entry. describe maps each payload alternative to a keyword followed by its
 * fields. escape, text and bytes quote the strings inside, so control bytes and a missing NUL stay
 * visible in a failure message.
 */
#pragma once
// Runs OSC strings through a parser and describes the commands and log lines, for tables of
// payloads and what they give.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "os/log_capture.h"
#include "stream/osc/osc_parser.h"

namespace vessa::osc_test {

// Keeps printable ASCII as it is and writes every other byte, plus the double quote and the
// backslash, as \x with two lowercase hex digits. So a tab between a and b becomes a\x09b, and the
// result can sit inside double quotes without ambiguity.
inline std::string escape(std::string_view bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("\\x{:02x}", c);
        }
    }
    return out;
}

// A text must be followed by its NUL inside the payload buffer.
inline std::string text(std::string_view value) {
    // Reads the byte one past the view's end; an empty view counts as terminated without any read.
    // A view ab whose next byte is c shows as "ab" UNTERMINATED.
    const bool terminated = value.empty() || value.data()[value.size()] == '\0';
    return fmt::format("\"{}\"{}", escape(value), terminated ? "" : " UNTERMINATED");
}

inline std::string bytes(std::optional<std::string_view> value) {
    // An absent value prints as none, which is distinct from a present empty one, printed as a
    // bare pair of quotes.
    return value ? fmt::format("\"{}\"", escape(*value)) : std::string("none");
}

// Any terminator other than bel is shown as st.
inline std::string_view terminatorName(OscTerminator terminator) { return terminator == OscTerminator::bel ? "bel" : "st"; }

inline std::string describe(const OscCommand* command) {
    // A null command, which the parser returns for a string it does not know, is described as
    // nothing.
    if (command == nullptr) return "nothing";
    return std::visit(
        [](const auto& p) -> std::string {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, osc::ChangeWindowTitle>) return "title " + text(p.text);
            if constexpr (std::is_same_v<T, osc::ChangeWindowIcon>) return "icon " + text(p.text);
            if constexpr (std::is_same_v<T, osc::ReportPwd>) return "pwd " + text(p.value);
            if constexpr (std::is_same_v<T, osc::MouseShapeName>) return "shape " + text(p.value);
            if constexpr (std::is_same_v<T, osc::HyperlinkStart>) {
                // An absent id prints as none; a present one is quoted and checked for its NUL
                // like the uri.
                return fmt::format("link {} id={}", text(p.uri), p.id ? text(*p.id) : "none");
            }
            if constexpr (std::is_same_v<T, osc::HyperlinkEnd>) return "link_end";
            if constexpr (std::is_same_v<T, osc::ClipboardContents>) {
                // The clipboard kind is one byte passed through escape, so a letter shows bare
                // while a control byte shows as \x and two hex digits.
                return fmt::format("clipboard {} {} {}", escape(std::string(1, static_cast<char>(p.kind))),
                                   text(p.data), terminatorName(p.terminator));
            }
            if constexpr (std::is_same_v<T, osc::SemanticPrompt>) {
                // The action prints as its enum's integer value, not as a name.
                return fmt::format("prompt {} {}", static_cast<int>(p.action), bytes(p.options_unvalidated));
            }
            if constexpr (std::is_same_v<T, osc::KittyClipboardProtocol>) {
                return fmt::format("kitty_clipboard {} {} {}", bytes(p.metadata), bytes(p.payload),
                                   terminatorName(p.terminator));
            }
            if constexpr (std::is_same_v<T, osc::KittyDndProtocol>) {
                return fmt::format("kitty_dnd {} {} {}", bytes(p.metadata), bytes(p.payload),
                                   terminatorName(p.terminator));
            }
            if constexpr (std::is_same_v<T, osc::ShowDesktopNotification>) {
                return fmt::format("notify {} {}", text(p.title), text(p.body));
            }
            if constexpr (std::is_same_v<T, osc::ConemuSleep>) return fmt::format("sleep {}", p.duration_ms);
            if constexpr (std::is_same_v<T, osc::ConemuShowMessageBox>) return "message_box " + text(p.text);
            if constexpr (std::is_same_v<T, osc::ConemuChangeTabTitle>) {
                // An absent value means the tab title is reset, which is not the same as setting
                // it to an empty text.
                return p.value ? "tab_title " + text(*p.value) : std::string("tab_title reset");
            }
            if constexpr (std::is_same_v<T, osc::ConemuProgressReport>) {
                // The state's integer value indexes this array, so the enum order must match it;
                // state value 2 prints error.
                constexpr std::string_view kStates[] = {"remove", "set", "error", "indeterminate", "pause"};
                return fmt::format("progress {} {}", kStates[static_cast<int>(p.state)],
                                   p.progress ? std::to_string(*p.progress) : std::string("none"));
            }
            if constexpr (std::is_same_v<T, osc::ConemuWaitInput>) return "wait_input";
            if constexpr (std::is_same_v<T, osc::ConemuGuimacro>) return "guimacro " + text(p.text);
            if constexpr (std::is_same_v<T, osc::ConemuRunProcess>) return "run_process " + text(p.text);
            if constexpr (std::is_same_v<T, osc::ConemuOutputEnvironmentVariable>) return "env " + text(p.text);
            if constexpr (std::is_same_v<T, osc::ConemuComment>) return "comment " + text(p.text);
            if constexpr (std::is_same_v<T, osc::ConemuXtermEmulation>) {
                // Each optional flag has three outcomes: on, off, or unset when the field is
                // absent.
                const auto flag = [](std::optional<bool> v) { return v ? (*v ? "on" : "off") : "unset"; };
                return fmt::format("xterm_emulation keyboard={} output={}", flag(p.keyboard), flag(p.output));
            }
            if constexpr (std::is_same_v<T, osc::KittyTextSizing>) {
                return fmt::format("text_sizing s={} w={} n={} d={} v={} h={} {}", p.scale, p.width, p.numerator,
                                   p.denominator, p.valign, p.halign, text(p.text));
            }
            if constexpr (std::is_same_v<T, osc::ContextSignal>) {
                return fmt::format("context {} {} {}", p.action == osc::ContextSignalAction::start ? "start" : "end",
                                   bytes(p.id), bytes(p.metadata));
            }
            if constexpr (std::is_same_v<T, osc::KittyDesktopNotification>) {
                // Only the payload's length is shown, not its bytes; an empty payload gives
                // size=0.
                return fmt::format("kitty_notify {} size={} {}", bytes(p.metadata), p.payload.size(),
                                   terminatorName(p.terminator));
            }
            // Any alternative not named above lands here and prints the number of alternatives in
            // the payload variant, not its own index, so all such alternatives describe alike.
            return fmt::format("kind {}", std::variant_size_v<OscCommand::Payload>);
        },
        command->payload);
}

// Gives one line per captured entry, in capture order: the level name, the scope, a colon, then
// the message.
inline std::vector<std::string> logLines(const LogCapture& capture) {
    std::vector<std::string> lines;
    for (const LogEntry& entry : capture.entries()) {
        lines.push_back(fmt::format("{} {}: {}", logLevelName(entry.level), entry.scope, entry.message));
    }
    return lines;
}

// What parse returns; runCases compares each field with the row's expectation.
struct Result {
    std::string command;
    std::vector<std::string> logs;
};

// One OSC string (what follows ESC ]) ended by `terminator`, through a parser that has been
// used for an earlier string, as the stream's parser always has.
inline Result parse(OscParser& parser, std::string_view body, std::optional<std::uint8_t> terminator) {
    // Created before reset, so the capture spans every call on the parser for this string.
    LogCapture capture;
    // Reset starts the string from a clean state even when the previous one ended invalid.
    parser.reset();
    for (const char c : body) parser.next(static_cast<std::uint8_t>(c));
    // The command is described before returning, while the parser's command is still valid; the
    // pointer is not kept past this call.
    const OscCommand* command = parser.end(terminator);
    return {describe(command), logLines(capture)};
}

// One table row: the body that follows ESC ], the expected describe text, the expected log lines
// and the terminator byte.
struct Case {
    std::string body;
    std::string expected;
    // Empty by default, so a row that names no logs expects no log lines at all.
    std::vector<std::string> logs = {};
    // 0x07 is BEL, the terminator for rows that do not set one.
    std::uint8_t terminator = 0x07;
};

inline void runCases(const std::vector<Case>& cases, PageMemory* memory) {
    // One parser serves the whole table, so every case after the first runs on a parser that has
    // already handled a string.
    OscParser parser;
    parser.alloc = memory;
    parser.max_bytes = OscParser::kTerminalMaxBytes;
    for (const Case& c : cases) {
        // Tags every failure in this iteration with the escaped body, so the failing row can be
        // found in the table.
        SCOPED_TRACE(escape(c.body));
        const Result result = parse(parser, c.body, c.terminator);
        EXPECT_EQ(result.command, c.expected);
        EXPECT_EQ(result.logs, c.logs);
    }
}

}  // namespace vessa::osc_test
