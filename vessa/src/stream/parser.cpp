/*
 * Parser::next steps one byte: it looks up the table entry for the current state. When the state
 * changes, it runs the old state's exit step first, then the byte's action, then the new state's
 * entry step, and only then stores the new state. All three results come back together in one
 * Actions value. The other functions render actions as text for the inspector's log lines, and log
 * the two kinds of refused input: a fifth intermediate and colons outside SGR.
 */
#include "stream/parser.h"

#include "os/log.h"

namespace vessa {

namespace {
constexpr LogScope kParserLog{"parser"};
}

void DcsCommand::format(fmt::memory_buffer& out) const {
    auto it = std::back_inserter(out);
    fmt::format_to(it, ".{{ .intermediates = {{ ");
    for (std::size_t i = 0; i < intermediates.size(); ++i)
        fmt::format_to(it, "{}{}", i ? ", " : "", static_cast<unsigned>(static_cast<std::uint8_t>(intermediates[i])));
    // {{ and }} are literal braces in fmt. The parameters come out joined by commas, so params 1
    // and 2 print as .params = { 1, 2 }.
    fmt::format_to(it, " }}, .params = {{ {} }}, .final = {} }}", fmt::join(params, ", "), static_cast<unsigned>(final));
}

namespace {

// How an OSC kind's payload is shown: not at all, as a single text, or as a record.
std::string_view oscPayloadPlaceholder(OscCommand::Kind kind) {
    using K = OscCommand::Kind;
    // void is for kinds with no payload, { ... } for kinds that carry one text, and .{ ... } for
    // records. Any kind not listed falls to the record form.
    switch (kind) {
        case K::invalid:
        case K::hyperlink_end:
        case K::conemu_wait_input: return "void";
        case K::change_window_title:
        case K::change_window_icon:
        case K::conemu_show_message_box:
        case K::conemu_guimacro:
        case K::conemu_run_process:
        case K::conemu_output_environment_variable:
        case K::conemu_comment: return "{ ... }";
        default: return ".{ ... }";
    }
}

// Indexed by Action::index(), so the names must follow the variant's alternatives in order; the
// static_assert below checks only the count.
constexpr std::string_view kActionTags[] = {"print",     "execute",   "csi_dispatch", "esc_dispatch",
                                            "osc_dispatch", "dcs_hook", "dcs_put",      "dcs_unhook",
                                            "apc_start", "apc_put",   "apc_end"};
static_assert(std::size(kActionTags) == std::variant_size_v<Parser::Action>, "one name per action tag");

}  // namespace

void Parser::formatCodepoint(fmt::memory_buffer& out, std::uint32_t codePoint) {
    // The quoted glyph needs a scalar value, so values above 0x10FFFF and the surrogates D800 to
    // DFFF are replaced there by U+FFFD. The U+ part keeps the original value, masked to 21 bits,
    // so 0xD800 prints the replacement glyph with U+D800.
    const std::uint32_t shown = codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF) ? 0xFFFD : codePoint;
    char utf8[4];
    std::size_t length;
    // Encodes UTF-8 by range. For example, 0xE9 is below 0x800, so it becomes 0xC0|3 = 0xC3
    // followed by 0x80|0x29 = 0xA9.
    if (shown < 0x80) {
        utf8[0] = static_cast<char>(shown);
        length = 1;
    } else if (shown < 0x800) {
        utf8[0] = static_cast<char>(0xC0 | (shown >> 6));
        utf8[1] = static_cast<char>(0x80 | (shown & 0x3F));
        length = 2;
    } else if (shown < 0x10000) {
        utf8[0] = static_cast<char>(0xE0 | (shown >> 12));
        utf8[1] = static_cast<char>(0x80 | ((shown >> 6) & 0x3F));
        utf8[2] = static_cast<char>(0x80 | (shown & 0x3F));
        length = 3;
    } else {
        utf8[0] = static_cast<char>(0xF0 | (shown >> 18));
        utf8[1] = static_cast<char>(0x80 | ((shown >> 12) & 0x3F));
        utf8[2] = static_cast<char>(0x80 | ((shown >> 6) & 0x3F));
        utf8[3] = static_cast<char>(0x80 | (shown & 0x3F));
        length = 4;
    }
    fmt::format_to(std::back_inserter(out), "'{}' (U+{:X})", std::string_view(utf8, length), codePoint & 0x1FFFFF);
}

void Parser::formatAction(fmt::memory_buffer& out, const Action& action) {
    auto it = std::back_inserter(out);
    // The tag name comes from the variant index through kActionTags; index 1 gives .execute.
    fmt::format_to(it, "terminal.Parser.Action{{ .{} = ", kActionTags[action.index()]);
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Print>) {
                formatCodepoint(out, value.code_point);
            } else if constexpr (std::is_same_v<T, Execute> || std::is_same_v<T, DcsPut> || std::is_same_v<T, ApcPut>) {
                // Single-byte actions print their byte in lowercase hex, so a line feed shows as
                // 0xa.
                fmt::format_to(it, "0x{:x}", value.byte);
            } else if constexpr (std::is_same_v<T, CsiCommand>) {
                fmt::format_to(it, ".{{ .intermediates = {{ ... }}, .params = {{ ... }}, .params_sep = .{{ ... }}, "
                                   ".final = {} }}", value.final);
            } else if constexpr (std::is_same_v<T, EscCommand>) {
                fmt::format_to(it, ".{{ .intermediates = {{ ... }}, .final = {} }}", value.final);
            } else if constexpr (std::is_same_v<T, OscDispatch>) {
                // The command pointer is read here, so an OscDispatch must be formatted while the
                // OSC parser still holds that command.
                const OscCommand::Kind kind = value.command->kind();
                fmt::format_to(it, ".{{ .{} = {} }}", oscCommandKindName(kind), oscPayloadPlaceholder(kind));
            } else if constexpr (std::is_same_v<T, DcsHook>) {
                // DcsCommand writes its own record and shows its lists in full, unlike CSI.
                value.command.format(out);
            } else {
                // Only DcsUnhook, ApcStart and ApcEnd reach this branch, and none of them carries
                // data.
                fmt::format_to(it, "void");
            }
        },
        action);
    fmt::format_to(it, " }}");
}

void Parser::logIntermediatesOverflow() { kParserLog.warning("invalid intermediates count"); }

void Parser::logSeparatorsOutsideSgr(std::uint8_t final, const LogScope& log) const {
    // csiCommand(final) rebuilds the refused sequence, so the log line shows its intermediates,
    // parameters and final.
    log.warning("CSI colon or mixed separators only allowed for 'm' command, got: {}", csiCommand(final));
}

std::optional<Parser::Action> Parser::csiDispatch(std::uint8_t final) {
    // No value means the sequence was refused. The table still moves the parser to ground, so only
    // the dispatch is lost.
    if (std::optional<CsiCommand> command = completeCsi(final, kParserLog)) return Action{*command};
    return std::nullopt;
}

Parser::Actions Parser::next(std::uint8_t byte) {
    // The table is indexed by byte first, then by state.
    const Transition transition = PARSER_TRANSITION_TABLE[byte][static_cast<std::size_t>(state)];
    // A stay entry never counts as a change, so the exit and entry steps run only when the state
    // really differs.
    const bool changes = transition.state != state;
    Actions actions;

    if (changes) {
        switch (state) {
            case ParserState::osc_string:
                // Only BEL, CAN, SUB and ESC leave osc_string, and each one asks the OSC parser to
                // finish the string with that byte. A null result means no exit action.
                if (const OscCommand* command = osc.end(byte)) actions.exit = OscDispatch{command};
                break;
            case ParserState::dcs_passthrough: actions.exit = DcsUnhook{}; break;
            case ParserState::sos_pm_apc_string: actions.exit = ApcEnd{}; break;
            default: break;
        }
    }

    // collect, param and osc_put change stored state and return no action; none and ignore do
    // nothing.
    switch (transition.action) {
        case TransitionAction::none:
        case TransitionAction::ignore: break;
        case TransitionAction::print: actions.transition = Print{byte}; break;
        case TransitionAction::execute: actions.transition = Execute{byte}; break;
        case TransitionAction::collect: collect(byte); break;
        case TransitionAction::param: param(byte); break;
        case TransitionAction::esc_dispatch:
            // The view points into intermediates, which stays valid only until clear() next runs
            // on entering escape, csi_entry or dcs_entry.
            actions.transition = EscCommand{intermediatesView(), byte};
            break;
        case TransitionAction::csi_dispatch: actions.transition = csiDispatch(byte); break;
        case TransitionAction::put: actions.transition = DcsPut{byte}; break;
        case TransitionAction::osc_put: osc.next(byte); break;
        case TransitionAction::apc_put: actions.transition = ApcPut{byte}; break;
    }

    if (changes) {
        switch (transition.state) {
            case ParserState::escape:
            case ParserState::csi_entry:
            // Entering a sequence state wipes the intermediates and parameters left by the
            // previous sequence.
            case ParserState::dcs_entry: clear(); break;
            // Each OSC string starts with an empty payload and an unread number.
            case ParserState::osc_string: osc.reset(); break;
            case ParserState::dcs_passthrough:
                // Past 24 parameters the introducer is not trusted: its data
                // still arrives, but without a hook.
                if (params_len < kMaxParams) {
                    // The parameter still being read is appended first, so in ESC P 1 q the 1 is
                    // already in params when the hook for final q goes out.
                    completePendingParam();
                    actions.entry = DcsHook{{intermediatesView(), {params.data(), params_len}, byte}};
                }
                break;
            case ParserState::sos_pm_apc_string: actions.entry = ApcStart{}; break;
            default: break;
        }
    }

    // The state is written last, so the exit switch above read the old state.
    state = transition.state;
    return actions;
}

}  // namespace vessa
