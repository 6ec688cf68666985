#include "stream/parser.h"

#include "os/log.h"

namespace vessa {

namespace {
constexpr LogScope kLog{"parser"};
}

void DcsCommand::format(fmt::memory_buffer& out) const {
    auto it = std::back_inserter(out);
    fmt::format_to(it, ".{{ .intermediates = {{ ");
    for (std::size_t i = 0; i < intermediates.size(); ++i)
        fmt::format_to(it, "{}{}", i ? ", " : "", static_cast<unsigned>(static_cast<std::uint8_t>(intermediates[i])));
    fmt::format_to(it, " }}, .params = {{ {} }}, .final = {} }}", fmt::join(params, ", "), static_cast<unsigned>(final));
}

void Parser::logIntermediatesOverflow() { kLog.warning("invalid intermediates count"); }

void Parser::logSeparatorsOutsideSgr(std::uint8_t final, const LogScope& log) const {
    log.warning("CSI colon or mixed separators only allowed for 'm' command, got: {}", csiCommand(final));
}

std::optional<Parser::Action> Parser::csiDispatch(std::uint8_t final) {
    if (std::optional<CsiCommand> command = completeCsi(final, kLog)) return Action{*command};
    return std::nullopt;
}

Parser::Actions Parser::next(std::uint8_t byte) {
    const Transition transition = PARSER_TRANSITION_TABLE[byte][static_cast<std::size_t>(state)];
    const bool changes = transition.state != state;
    Actions actions;

    if (changes) {
        switch (state) {
            case ParserState::osc_string:
                if (const OscCommand* command = osc.end(byte)) actions.exit = OscDispatch{command};
                break;
            case ParserState::dcs_passthrough: actions.exit = DcsUnhook{}; break;
            case ParserState::sos_pm_apc_string: actions.exit = ApcEnd{}; break;
            default: break;
        }
    }

    switch (transition.action) {
        case TransitionAction::none:
        case TransitionAction::ignore: break;
        case TransitionAction::print: actions.transition = Print{byte}; break;
        case TransitionAction::execute: actions.transition = Execute{byte}; break;
        case TransitionAction::collect: collect(byte); break;
        case TransitionAction::param: param(byte); break;
        case TransitionAction::esc_dispatch:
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
            case ParserState::dcs_entry: clear(); break;
            case ParserState::osc_string: osc.reset(); break;
            case ParserState::dcs_passthrough:
                // Past 24 parameters the introducer is not trusted: its data
                // still arrives, but without a hook.
                if (params_len < kMaxParams) {
                    completePendingParam();
                    actions.entry = DcsHook{{intermediatesView(), {params.data(), params_len}, byte}};
                }
                break;
            case ParserState::sos_pm_apc_string: actions.entry = ApcStart{}; break;
            default: break;
        }
    }

    state = transition.state;
    return actions;
}

}  // namespace vessa
