/*
 * Renders stream operations as comparable text lines. escapeBytes and unescapeBytes convert
 * between raw bytes and C-style escapes, so fixture files can hold control bytes, and the format
 * helpers render CSI, ESC and DCS commands in the short form the parser tests expect.
 * RecordingHandler appends one line per handler call to events, merging runs of printed text and
 * of DCS or APC data into a single quoted line. DcsRecordingHandler sends DCS bytes through a
 * DcsHandler and records each request it yields; its slice path stops feeding once that handler no
 * longer takes every byte.
 */
#pragma once
// For tests: a stream handler that writes every operation as one line of
// text, so that traces can be compared as tables and fixture files.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "stream/dcs_handler.h"
#include "stream/log_once_set.h"
#include "stream/parser.h"
#include "stream/stream_handler.h"

namespace vessa::test_support {

// Bytes in C-string escapes: printable ASCII as is, the rest as \xNN.
inline std::string escapeBytes(std::string_view bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        // Quote and backslash are escaped, so the result can sit between quotes and be read back
        // by unescapeBytes.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // Lowercase two-digit hex, so ESC becomes \x1b as in the expected trace strings.
            out += fmt::format("\\x{:02x}", c);
        }
    }
    return out;
}

// Reads C-string escapes: \xNN, \e (ESC), \n, \r, \t, \a, \0, \\ and \".
inline std::string unescapeBytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the end is kept as itself instead of being read past the end.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
            case 'x': {
                // Reads up to the next two characters as hex, so \x1b gives ESC. std::stoi throws
                // std::invalid_argument if they start with no hex digit.
                out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
                i += 2;
                break;
            }
            case 'e': out += '\x1b'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'a': out += '\a'; break;
            case '0': out += '\0'; break;
            // Any other escaped character, such as a backslash or quote, stands for itself.
            default: out += c; break;
        }
    }
    return out;
}

// The text between the first and the last '"' of a fixture line, unescaped.
inline std::string quotedBytes(std::string_view line) {
    // Taking the first and last quote lets the text inside contain escaped quotes. A line with
    // fewer than two quotes yields an empty string.
    const auto first = line.find('"');
    const auto last = line.rfind('"');
    if (first == std::string_view::npos || last == first) return {};
    return unescapeBytes(line.substr(first + 1, last - first - 1));
}

// Parameters with the separator that followed each: "1;2:3".
inline std::string formatParams(std::span<const std::uint16_t> params, std::uint32_t separators) {
    std::string out;
    for (std::size_t i = 0; i < params.size(); ++i) {
        out += std::to_string(params[i]);
        const bool colon = (separators >> i) & 1u;
        if (i + 1 < params.size()) out += colon ? ':' : ';';
        else if (colon) out += ':';
    }
    return out;
}

inline std::string finalChar(std::uint8_t final) { return escapeBytes(std::string(1, static_cast<char>(final))); }

// "<kind> "<intermediates>" [params] <final>", the parameters left out when there are none.
inline std::string formatCommand(std::string_view kind, std::string_view intermediates, const std::string& params,
                                 std::uint8_t final) {
    // Intermediates are escaped and quoted even when empty, so an ESC with none reads esc "" B.
    std::string out = fmt::format("{} \"{}\"", kind, escapeBytes(intermediates));
    if (!params.empty()) out += " " + params;
    return out + " " + finalChar(final);
}
inline std::string formatCsi(const CsiCommand& c) {
    return formatCommand("csi", c.intermediates, formatParams(c.params, c.params_sep), c.final);
}
inline std::string formatEsc(const EscCommand& c) { return formatCommand("esc", c.intermediates, "", c.final); }
// Passes no separator bits, so DCS parameters always join with ';'.
inline std::string formatDcsHook(const DcsCommand& c) {
    return formatCommand("dcs_hook", c.intermediates, formatParams(c.params, 0), c.final);
}

// Records the commands whole rather than decoding them into operations.
class RecordingHandler : public StreamHandler {
public:
    // One entry per recorded call, in call order, except where appendText extends the last entry.
    std::vector<std::string> events;

    // Consecutive prints go through appendText and join into one print "..." line.
    void print(std::uint32_t codePoint) override { appendText("print", printable(codePoint)); }
    void printSlice(std::span<const std::uint32_t> codePoints) override {
        // A slice is never empty: an empty one would be a wasted call.
        if (codePoints.empty()) events.push_back("EMPTY print_slice");
        // Each code point goes through print, so a slice records the same line as single prints.
        for (const std::uint32_t codePoint : codePoints) print(codePoint);
    }
    void bell() override { events.push_back("bell"); }
    void cursorLeft(std::uint16_t count) override { events.push_back(fmt::format("cursor_left {}", count)); }
    void horizontalTab(std::uint16_t count) override { events.push_back(fmt::format("horizontal_tab {}", count)); }
    void linefeed() override { events.push_back("linefeed"); }
    void carriageReturn() override { events.push_back("carriage_return"); }
    void enquiry() override { events.push_back("enquiry"); }
    void invokeCharset(CharsetBank bank, CharsetSlot slot, bool singleShift) override {
        events.push_back(fmt::format("invoke_charset {} G{} {}", bank == CharsetBank::GL ? "GL" : "GR",
                                     static_cast<int>(slot), singleShift ? "single" : "locking"));
    }
    void windowTitle(std::string_view title) override { events.push_back(fmt::format("window_title \"{}\"", escapeBytes(title))); }
    void reportPwd(std::string_view url) override { events.push_back(fmt::format("report_pwd \"{}\"", escapeBytes(url))); }
    void semanticPrompt(const SemanticPromptCommand& command) override {
        events.push_back(fmt::format("semantic_prompt {} \"{}\"", static_cast<int>(command.action),
                                     escapeBytes(command.options_unvalidated)));
    }
    void clipboardContents(std::uint8_t kind, std::string_view data, OscTerminator) override {
        events.push_back(fmt::format("clipboard_contents {} \"{}\"", escapeBytes(std::string(1, static_cast<char>(kind))),
                                     escapeBytes(data)));
    }
    void mouseShape(MouseShape shape) override { events.push_back(fmt::format("mouse_shape {}", static_cast<int>(shape.value))); }
    void startHyperlink(std::string_view uri, std::optional<std::string_view> id) override {
        events.push_back(fmt::format("start_hyperlink \"{}\" {}", escapeBytes(uri),
                                     id ? fmt::format("\"{}\"", escapeBytes(*id)) : std::string("implicit")));
    }
    void endHyperlink() override { events.push_back("end_hyperlink"); }
    void kittyClipboardProtocol(const osc::KittyClipboardProtocol& command) override {
        events.push_back(fmt::format("kitty_clipboard_protocol \"{}\" {}", escapeBytes(command.metadata),
                                     command.payload ? fmt::format("\"{}\"", escapeBytes(*command.payload)) : std::string("none")));
    }
    void kittyDndProtocol(const osc::KittyDndProtocol& command) override {
        events.push_back(fmt::format("kitty_dnd_protocol \"{}\" {}", escapeBytes(command.metadata),
                                     command.payload ? fmt::format("\"{}\"", escapeBytes(*command.payload)) : std::string("none")));
    }
    void colorOperation(const osc::ColorOperation& command) override {
        // Only the number of color requests is recorded, not their content.
        events.push_back(fmt::format("color_operation {}", command.requests->size()));
    }
    void kittyColorReport(const osc::KittyColorProtocol& command) override {
        events.push_back(fmt::format("kitty_color_report {}", command.list.size()));
    }
    void showDesktopNotification(std::string_view title, std::string_view body) override {
        events.push_back(fmt::format("show_desktop_notification \"{}\" \"{}\"", escapeBytes(title), escapeBytes(body)));
    }
    void progressReport(const osc::ConemuProgressReport& report) override {
        events.push_back(fmt::format("progress_report {} {}", static_cast<int>(report.state),
                                     report.progress ? std::to_string(*report.progress) : std::string("none")));
    }
    void escDispatch(const EscCommand& command, LogOnceSet&) override { events.push_back(formatEsc(command)); }
    void csiDispatch(const CsiCommand& command, LogOnceSet&) override { events.push_back(formatCsi(command)); }
    void dcsHook(const DcsCommand& command) override { events.push_back(formatDcsHook(command)); }
    // DCS and APC data bytes merge like printed text, so a run of puts is one line.
    void dcsPut(std::uint8_t byte) override { appendText("dcs_put", escapeBytes(std::string(1, static_cast<char>(byte)))); }
    void dcsUnhook() override { events.push_back("dcs_unhook"); }
    void apcStart() override { events.push_back("apc_start"); }
    void apcPut(std::uint8_t byte) override { appendText("apc_put", escapeBytes(std::string(1, static_cast<char>(byte)))); }
    // Counts slices and the largest slice size, so tests can check batching, which the merged
    // apc_put line hides.
    void apcPutSlice(std::span<const std::uint8_t> bytes) override {
        if (bytes.empty()) events.push_back("EMPTY apc_put_slice");
        ++apcSlices;
        largestApcSlice = std::max(largestApcSlice, bytes.size());
        for (const std::uint8_t byte : bytes) apcPut(byte);
    }
    void apcEnd(bool terminatedBySt) override { events.push_back(terminatedBySt ? "apc_end st" : "apc_end other"); }

    std::size_t apcSlices = 0;
    std::size_t largestApcSlice = 0;

private:
    static std::string printable(std::uint32_t codePoint) {
        if (codePoint >= 0x20 && codePoint < 0x7F && codePoint != '"' && codePoint != '\\') {
            return std::string(1, static_cast<char>(codePoint));
        }
        return fmt::format("\\u{{{:04x}}}", codePoint);
    }
    // Runs of text and string data become one line however they were batched.
    void appendText(std::string_view kind, const std::string& text) {
        // Extends the last line only when it starts with the same kind and quote. The text goes in
        // before the closing quote, so print a then print b gives print "ab". Any other event in
        // between starts a new line.
        const std::string prefix = fmt::format("{} \"", kind);
        if (!events.empty() && events.back().starts_with(prefix)) {
            events.back().insert(events.back().size() - 1, text);
        } else {
            events.push_back(prefix + text + "\"");
        }
    }
};

// A recording handler whose DCS strings go through a real DcsHandler, control mode's runs
// included; each request it yields goes to `request`, which records it.
class DcsRecordingHandler : public RecordingHandler {
public:
    // Each DCS call hands the DcsHandler's optional result to answer, so only requests it produces
    // are recorded. The base class's dcs_hook, dcs_put and dcs_unhook lines are never written
    // here.
    void dcsHook(const DcsCommand& command) override { answer(dcs.hook(command)); }
    void dcsPut(std::uint8_t byte) override { answer(dcs.put(byte)); }
    void dcsUnhook() override { answer(dcs.unhook()); }
    bool dcsTakesEveryByte() const override { return dcs.takesEveryByte(); }
    // Feeds the DcsHandler runs for as long as it takes every byte, advancing by what putRun
    // consumed. It returns the count taken, which is 0 when the handler is not in that mode; bytes
    // past that count were not given to it.
    std::size_t dcsPutSlice(std::span<const std::uint8_t> bytes) override {
        std::size_t taken = 0;
        while (taken < bytes.size() && dcs.takesEveryByte()) {
            std::size_t consumed = 0;
            answer(dcs.putRun(bytes.subspan(taken), consumed));
            taken += consumed;
        }
        return taken;
    }

    // Records a notification by its tag (with the fields of output and block_end), a DECRQSS
    // setting by its number.
    virtual void request(const DcsRequest& request) {
        // Only Output and BlockEnd add fields; other notifications record their tag alone.
        if (const auto* notification = std::get_if<tmux::Notification>(&request)) {
            std::string text = std::string(notification->tagName());
            if (const auto* output = std::get_if<tmux::Notification::Output>(&notification->payload))
                text += fmt::format(" {} \"{}\"", output->pane_id, escapeBytes(output->data));
            if (const auto* block = std::get_if<tmux::Notification::BlockEnd>(&notification->payload))
                text += fmt::format(" \"{}\"", escapeBytes(block->text));
            events.push_back(text);
        } else if (const auto* setting = std::get_if<DecrqssSetting>(&request)) {
            events.push_back(fmt::format("decrqss {}", static_cast<int>(*setting)));
        } else {
            // Any request that is neither a notification nor a DECRQSS setting records as the bare
            // word xtgettcap, without its content.
            events.push_back("xtgettcap");
        }
    }

    // One instance keeps DCS state across the hook, put and unhook calls above.
    DcsHandler dcs;

private:
    // An empty result records nothing.
    void answer(const std::optional<DcsRequest>& result) {
        if (result) request(*result);
    }
};

}  // namespace vessa::test_support
