#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "stream/osc/color_request.h"
#include "stream/osc/kitty_color.h"
#include "terminal/semantic_prompt.h"

namespace vessa {

// How an OSC string ended; a reply to an OSC request ends the same way.
enum class OscTerminator : std::uint8_t { st = 0, bel = 1 };

// The bytes that end a reply: BEL, or ESC \.
constexpr std::string_view oscTerminatorBytes(OscTerminator terminator) {
    return terminator == OscTerminator::bel ? "\x07" : "\x1b\\";
}

// The payloads of the OSC commands, one type per kind. A "text" view is followed by a NUL in the
// parser's payload buffer; plain byte views are not. Every view points into the parser and is
// valid until the next OSC string starts.
namespace osc {

enum class ColorOperationSource : std::uint8_t {
    osc_4 = 0, osc_5 = 1,
    osc_10 = 2, osc_11 = 3, osc_12 = 4, osc_13 = 5, osc_14 = 6, osc_15 = 7, osc_16 = 8, osc_17 = 9, osc_18 = 10,
    osc_19 = 11,
    osc_104 = 12, osc_105 = 13,
    osc_110 = 14, osc_111 = 15, osc_112 = 16, osc_113 = 17, osc_114 = 18, osc_115 = 19, osc_116 = 20, osc_117 = 21,
    osc_118 = 22, osc_119 = 23,
};
enum class ProgressState : std::uint8_t { remove = 0, set = 1, error = 2, indeterminate = 3, pause = 4 };
enum class ContextSignalAction : std::uint8_t { start = 0, end = 1 };

struct Invalid {};
struct ChangeWindowTitle { std::string_view text; };
struct ChangeWindowIcon { std::string_view text; };
using SemanticPrompt = SemanticPromptCommand;
// `kind` is the clipboard letter, any byte.
struct ClipboardContents { std::uint8_t kind = 'c'; std::string_view data; OscTerminator terminator = OscTerminator::st; };
struct ReportPwd { std::string_view value; };
// The shape's name, looked up by the stream.
struct MouseShapeName { std::string_view value; };
// The request lists belong to the parser; they are never null in a produced command.
struct ColorOperation {
    ColorOperationSource op = ColorOperationSource::osc_4;
    const color::RequestList* requests = nullptr;
    OscTerminator terminator = OscTerminator::st;
};
struct KittyColorProtocol {
    std::span<const kitty_color::Request> list;
    OscTerminator terminator = OscTerminator::st;
};
struct ShowDesktopNotification { std::string_view title; std::string_view body; };
struct HyperlinkStart { std::optional<std::string_view> id; std::string_view uri; };
struct HyperlinkEnd {};
struct ConemuSleep { std::uint16_t duration_ms = 0; };
struct ConemuShowMessageBox { std::string_view text; };
// No value: reset the tab title.
struct ConemuChangeTabTitle { std::optional<std::string_view> value; };
struct ConemuProgressReport { ProgressState state = ProgressState::remove; std::optional<std::uint8_t> progress; };
struct ConemuWaitInput {};
struct ConemuGuimacro { std::string_view text; };
struct ConemuRunProcess { std::string_view text; };
struct ConemuOutputEnvironmentVariable { std::string_view text; };
struct ConemuXtermEmulation { std::optional<bool> keyboard; std::optional<bool> output; };
struct ConemuComment { std::string_view text; };
struct KittyTextSizing {
    std::uint8_t scale = 0;
    std::uint8_t width = 0;
    std::uint8_t numerator = 0;
    std::uint8_t denominator = 0;
    std::uint8_t valign = 0;  // top 0, bottom 1, center 2
    std::uint8_t halign = 0;  // left 0, right 1, center 2
    std::string_view text;
};
// OSC 5522 and OSC 72: the metadata up to the first ';', the rest (absent without that ';').
struct KittyClipboardProtocol {
    std::string_view metadata;
    std::optional<std::string_view> payload;
    OscTerminator terminator = OscTerminator::st;
};
struct KittyDndProtocol {
    std::string_view metadata;
    std::optional<std::string_view> payload;
    OscTerminator terminator = OscTerminator::st;
};
struct ContextSignal { ContextSignalAction action = ContextSignalAction::start; std::string_view id; std::string_view metadata; };
struct KittyDesktopNotification { std::string_view metadata; std::string_view payload; OscTerminator terminator = OscTerminator::st; };

}  // namespace osc

// One OSC string as a command. The alternative's index is the command's kind.
struct OscCommand {
    enum class Kind : std::uint8_t {
        invalid = 0,
        change_window_title = 1,
        change_window_icon = 2,
        semantic_prompt = 3,
        clipboard_contents = 4,
        report_pwd = 5,
        mouse_shape = 6,
        color_operation = 7,
        kitty_color_protocol = 8,
        show_desktop_notification = 9,
        hyperlink_start = 10,
        hyperlink_end = 11,
        conemu_sleep = 12,
        conemu_show_message_box = 13,
        conemu_change_tab_title = 14,
        conemu_progress_report = 15,
        conemu_wait_input = 16,
        conemu_guimacro = 17,
        conemu_run_process = 18,
        conemu_output_environment_variable = 19,
        conemu_xterm_emulation = 20,
        conemu_comment = 21,
        kitty_text_sizing = 22,
        kitty_clipboard_protocol = 23,
        kitty_dnd_protocol = 24,
        context_signal = 25,
        kitty_desktop_notification = 26,
    };

    using Payload = std::variant<osc::Invalid, osc::ChangeWindowTitle, osc::ChangeWindowIcon, osc::SemanticPrompt,
                                 osc::ClipboardContents, osc::ReportPwd, osc::MouseShapeName, osc::ColorOperation,
                                 osc::KittyColorProtocol, osc::ShowDesktopNotification, osc::HyperlinkStart,
                                 osc::HyperlinkEnd, osc::ConemuSleep, osc::ConemuShowMessageBox,
                                 osc::ConemuChangeTabTitle, osc::ConemuProgressReport, osc::ConemuWaitInput,
                                 osc::ConemuGuimacro, osc::ConemuRunProcess, osc::ConemuOutputEnvironmentVariable,
                                 osc::ConemuXtermEmulation, osc::ConemuComment, osc::KittyTextSizing,
                                 osc::KittyClipboardProtocol, osc::KittyDndProtocol, osc::ContextSignal,
                                 osc::KittyDesktopNotification>;
    static_assert(std::variant_size_v<Payload> == 27, "one alternative per kind, in kind order");

    Payload payload;

    Kind kind() const { return static_cast<Kind>(payload.index()); }
};

// "invalid", "change_window_title", ... "kitty_desktop_notification": the kind as the inspector
// shows it.
std::string_view oscCommandKindName(OscCommand::Kind kind);

}  // namespace vessa
