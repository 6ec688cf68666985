/*
 * Builds, at compile time, a lookup from byte and state to the next state and an action, covering
 * all 256 bytes in each of the 14 states. buildTransitionTable first makes every entry stay put
 * with no action. It then writes the bytes shared by all states except osc_string, and then
 * per-state rows, which override those entries where they name the same byte. The parser reads one
 * entry per byte and acts on its action tag. Moving to a different state is what triggers the
 * parser's exit and entry steps, so whether a byte goes or stays matters, not only its action.
 */
#pragma once

#include <array>
#include <cstdint>

namespace vessa {

// The numeric values index the transition table.
enum class ParserState : std::uint8_t {
    ground,
    escape,
    escape_intermediate,
    csi_entry,
    csi_intermediate,
    csi_param,
    csi_ignore,
    dcs_entry,
    dcs_param,
    dcs_intermediate,
    dcs_passthrough,
    dcs_ignore,
    osc_string,
    sos_pm_apc_string,
};
// Must equal the number of enumerators above: 14, with sos_pm_apc_string at 13. A state added
// without raising this has no column in the table.
inline constexpr std::size_t kParserStateCount = 14;

enum class TransitionAction : std::uint8_t {
    // Parser::next handles none and ignore the same way: the byte is dropped.
    none,
    ignore,
    print,
    execute,
    collect,
    param,
    esc_dispatch,
    csi_dispatch,
    put,
    osc_put,
    apc_put,
};

// Two one-byte enums, so each entry takes two bytes, which the static_assert at the end relies on.
struct Transition {
    ParserState state;
    TransitionAction action;
};

namespace detail {

using TransitionTable = std::array<std::array<Transition, kParserStateCount>, 256>;

constexpr TransitionTable buildTransitionTable() {
    using S = ParserState;
    using A = TransitionAction;
    TransitionTable table{};
    // This default covers any byte that no row below names: the parser stays in its state, does
    // nothing, and so drops the byte silently.
    for (std::size_t byte = 0; byte < 256; ++byte) {
        for (std::size_t s = 0; s < kParserStateCount; ++s) table[byte][s] = {static_cast<S>(s), A::none};
    }
    // Writes the inclusive range first to last for one state. Later calls overwrite earlier ones,
    // so the order of the calls decides the result.
    auto go = [&](S from, int first, int last, S to, A action) {
        for (int byte = first; byte <= last; ++byte) table[byte][static_cast<std::size_t>(from)] = {to, action};
    };
    // A go that keeps the state, so the parser sees no change and runs no exit or entry step.
    auto stay = [&](S state, int first, int last, A action) { go(state, first, last, state, action); };

    // Bytes that act the same in every state but osc_string; the state rows
    // below override them where they name the same byte.
    for (std::size_t s = 0; s < kParserStateCount; ++s) {
        const S state = static_cast<S>(s);
        // osc_string is skipped because its own row below gives CAN, SUB and ESC their entries and
        // treats every byte from 0x20 up as data.
        if (state == S::osc_string) continue;
        // CAN and SUB abandon whatever sequence is open and are executed back in ground.
        go(state, 0x18, 0x18, S::ground, A::execute);
        go(state, 0x1A, 0x1A, S::ground, A::execute);
        // C1 controls other than the introducers and ST are executed and drop the parser back to
        // ground.
        go(state, 0x80, 0x8F, S::ground, A::execute);
        go(state, 0x91, 0x97, S::ground, A::execute);
        go(state, 0x99, 0x9A, S::ground, A::execute);
        // ESC restarts from escape in any state; the parser clears collected bytes when it enters
        // escape.
        go(state, 0x1B, 0x1B, S::escape, A::none);
        // These are the 8-bit introducers: 0x90 DCS, 0x98 SOS, 0x9E PM, 0x9F APC, 0x9B CSI and
        // 0x9D OSC. 0x9C, ST, returns to ground with no action.
        go(state, 0x90, 0x90, S::dcs_entry, A::none);
        go(state, 0x98, 0x98, S::sos_pm_apc_string, A::none);
        go(state, 0x9E, 0x9F, S::sos_pm_apc_string, A::none);
        go(state, 0x9B, 0x9B, S::csi_entry, A::none);
        go(state, 0x9C, 0x9C, S::ground, A::none);
        go(state, 0x9D, 0x9D, S::osc_string, A::none);
    }

    // In ground, C0 controls other than ESC execute and stay; this repeats the shared CAN and SUB
    // result as a stay.
    stay(S::ground, 0x00, 0x1A, A::execute);
    stay(S::ground, 0x1C, 0x1F, A::execute);
    stay(S::ground, 0x80, 0x8F, A::execute);
    stay(S::ground, 0x91, 0x97, A::execute);
    stay(S::ground, 0x99, 0x9A, A::execute);
    stay(S::ground, 0x20, 0x7E, A::print);
    // DEL is padding: a terminal never turns it into a cell, whichever path
    // the byte takes.
    stay(S::ground, 0x7F, 0x7F, A::ignore);
    // A stray ST in ground is dropped without leaving ground; bytes from 0xA0 up are dropped here
    // too.
    stay(S::ground, 0x9C, 0x9C, A::none);
    stay(S::ground, 0xA0, 0xFF, A::none);

    // In escape, C0 controls other than CAN, SUB and ESC execute without abandoning the sequence.
    stay(S::escape, 0x00, 0x17, A::execute);
    stay(S::escape, 0x19, 0x19, A::execute);
    stay(S::escape, 0x1C, 0x1F, A::execute);
    // A repeated ESC keeps the state, so no entry step runs a second time.
    stay(S::escape, 0x1B, 0x1B, A::none);
    stay(S::escape, 0xA0, 0xFF, A::none);
    stay(S::escape, 0x7F, 0x7F, A::ignore);
    // Intermediates 0x20 to 0x2F are collected, such as the ( of ESC ( B.
    go(S::escape, 0x20, 0x2F, S::escape_intermediate, A::collect);
    go(S::escape, 0x30, 0x4F, S::ground, A::esc_dispatch);
    go(S::escape, 0x51, 0x57, S::ground, A::esc_dispatch);
    go(S::escape, 0x59, 0x5A, S::ground, A::esc_dispatch);
    go(S::escape, 0x5C, 0x5C, S::ground, A::esc_dispatch);
    go(S::escape, 0x60, 0x7E, S::ground, A::esc_dispatch);
    go(S::escape, 0x50, 0x50, S::dcs_entry, A::none);
    go(S::escape, 0x58, 0x58, S::sos_pm_apc_string, A::none);
    go(S::escape, 0x5E, 0x5F, S::sos_pm_apc_string, A::none);
    go(S::escape, 0x5B, 0x5B, S::csi_entry, A::none);
    go(S::escape, 0x5D, 0x5D, S::osc_string, A::none);

    stay(S::escape_intermediate, 0x00, 0x17, A::execute);
    stay(S::escape_intermediate, 0x19, 0x19, A::execute);
    stay(S::escape_intermediate, 0x1C, 0x1F, A::execute);
    stay(S::escape_intermediate, 0x20, 0x2F, A::collect);
    // After an intermediate, any final dispatches as a plain escape, even P, [ or ].
    go(S::escape_intermediate, 0x30, 0x7E, S::ground, A::esc_dispatch);
    stay(S::escape_intermediate, 0x7F, 0x7F, A::ignore);
    stay(S::escape_intermediate, 0xA0, 0xFF, A::none);

    stay(S::csi_entry, 0x00, 0x17, A::execute);
    stay(S::csi_entry, 0x19, 0x19, A::execute);
    stay(S::csi_entry, 0x1C, 0x1F, A::execute);
    go(S::csi_entry, 0x20, 0x2F, S::csi_intermediate, A::collect);
    // A digit or ';' starts the parameters. A leading ':' sends the sequence to csi_ignore, so it
    // ends without a dispatch.
    go(S::csi_entry, 0x30, 0x39, S::csi_param, A::param);
    go(S::csi_entry, 0x3B, 0x3B, S::csi_param, A::param);
    go(S::csi_entry, 0x3A, 0x3A, S::csi_ignore, A::none);
    // The bytes < = > ? are private markers and are collected with the intermediates, as is the ?
    // of CSI ? 25 h.
    go(S::csi_entry, 0x3C, 0x3F, S::csi_param, A::collect);
    go(S::csi_entry, 0x40, 0x7E, S::ground, A::csi_dispatch);
    stay(S::csi_entry, 0x7F, 0x7F, A::ignore);
    stay(S::csi_entry, 0x9B, 0x9B, A::none);
    stay(S::csi_entry, 0xA0, 0xFF, A::none);

    stay(S::csi_intermediate, 0x00, 0x17, A::execute);
    stay(S::csi_intermediate, 0x19, 0x19, A::execute);
    stay(S::csi_intermediate, 0x1C, 0x1F, A::execute);
    stay(S::csi_intermediate, 0x20, 0x2F, A::collect);
    // A parameter byte after an intermediate spoils the sequence.
    go(S::csi_intermediate, 0x30, 0x3F, S::csi_ignore, A::none);
    go(S::csi_intermediate, 0x40, 0x7E, S::ground, A::csi_dispatch);
    stay(S::csi_intermediate, 0x7F, 0x7F, A::ignore);
    stay(S::csi_intermediate, 0xA0, 0xFF, A::none);

    stay(S::csi_param, 0x00, 0x17, A::execute);
    stay(S::csi_param, 0x19, 0x19, A::execute);
    stay(S::csi_param, 0x1C, 0x1F, A::execute);
    go(S::csi_param, 0x20, 0x2F, S::csi_intermediate, A::collect);
    // Here ':' counts as a parameter byte, unlike in csi_entry; the parser records which
    // separators were colons.
    stay(S::csi_param, 0x30, 0x3B, A::param);
    // A private marker after the parameters have begun spoils the sequence.
    go(S::csi_param, 0x3C, 0x3F, S::csi_ignore, A::none);
    go(S::csi_param, 0x40, 0x7E, S::ground, A::csi_dispatch);
    stay(S::csi_param, 0x7F, 0x7F, A::ignore);
    stay(S::csi_param, 0xA0, 0xFF, A::none);

    stay(S::csi_ignore, 0x00, 0x17, A::execute);
    stay(S::csi_ignore, 0x19, 0x19, A::execute);
    stay(S::csi_ignore, 0x1C, 0x1F, A::execute);
    // csi_ignore swallows every byte up to a final, then returns to ground without dispatching.
    stay(S::csi_ignore, 0x20, 0x3F, A::ignore);
    stay(S::csi_ignore, 0x7F, 0x7F, A::ignore);
    go(S::csi_ignore, 0x40, 0x7E, S::ground, A::none);
    stay(S::csi_ignore, 0xA0, 0xFF, A::none);

    // DCS headers drop C0 controls instead of executing them, unlike CSI.
    stay(S::dcs_entry, 0x00, 0x17, A::ignore);
    stay(S::dcs_entry, 0x19, 0x19, A::ignore);
    stay(S::dcs_entry, 0x1C, 0x1F, A::ignore);
    stay(S::dcs_entry, 0x7F, 0x7F, A::ignore);
    go(S::dcs_entry, 0x20, 0x2F, S::dcs_intermediate, A::collect);
    go(S::dcs_entry, 0x30, 0x39, S::dcs_param, A::param);
    go(S::dcs_entry, 0x3B, 0x3B, S::dcs_param, A::param);
    go(S::dcs_entry, 0x3A, 0x3A, S::dcs_ignore, A::none);
    go(S::dcs_entry, 0x3C, 0x3F, S::dcs_param, A::collect);
    // A final byte enters passthrough, and the parser sends its hook on that entry.
    go(S::dcs_entry, 0x40, 0x7E, S::dcs_passthrough, A::none);
    stay(S::dcs_entry, 0x90, 0x90, A::none);
    stay(S::dcs_entry, 0xA0, 0xFF, A::none);

    stay(S::dcs_param, 0x00, 0x17, A::ignore);
    stay(S::dcs_param, 0x19, 0x19, A::ignore);
    stay(S::dcs_param, 0x1C, 0x1F, A::ignore);
    stay(S::dcs_param, 0x7F, 0x7F, A::ignore);
    go(S::dcs_param, 0x20, 0x2F, S::dcs_intermediate, A::collect);
    stay(S::dcs_param, 0x30, 0x39, A::param);
    stay(S::dcs_param, 0x3B, 0x3B, A::param);
    go(S::dcs_param, 0x3A, 0x3A, S::dcs_ignore, A::none);
    go(S::dcs_param, 0x3C, 0x3F, S::dcs_ignore, A::none);
    go(S::dcs_param, 0x40, 0x7E, S::dcs_passthrough, A::none);
    stay(S::dcs_param, 0xA0, 0xFF, A::none);

    stay(S::dcs_intermediate, 0x00, 0x17, A::ignore);
    stay(S::dcs_intermediate, 0x19, 0x19, A::ignore);
    stay(S::dcs_intermediate, 0x1C, 0x1F, A::ignore);
    stay(S::dcs_intermediate, 0x7F, 0x7F, A::ignore);
    stay(S::dcs_intermediate, 0x20, 0x2F, A::collect);
    go(S::dcs_intermediate, 0x30, 0x3F, S::dcs_ignore, A::none);
    go(S::dcs_intermediate, 0x40, 0x7E, S::dcs_passthrough, A::none);
    stay(S::dcs_intermediate, 0xA0, 0xFF, A::none);

    // Passthrough hands C0 and printable bytes on as data. ESC, CAN, SUB and the C1 controls keep
    // their shared entries and end the string.
    stay(S::dcs_passthrough, 0x00, 0x17, A::put);
    stay(S::dcs_passthrough, 0x19, 0x19, A::put);
    stay(S::dcs_passthrough, 0x1C, 0x7E, A::put);
    stay(S::dcs_passthrough, 0x7F, 0x7F, A::ignore);
    stay(S::dcs_passthrough, 0xA0, 0xFF, A::none);

    stay(S::dcs_ignore, 0x00, 0x17, A::ignore);
    stay(S::dcs_ignore, 0x19, 0x19, A::ignore);
    stay(S::dcs_ignore, 0x1C, 0x1F, A::ignore);
    // dcs_ignore drops everything until ESC, CAN, SUB or a C1 control ends it.
    stay(S::dcs_ignore, 0x20, 0x7F, A::none);
    stay(S::dcs_ignore, 0xA0, 0xFF, A::none);

    // An OSC string ends only at BEL, ESC, CAN or SUB; C1 bytes are its data.
    stay(S::osc_string, 0x00, 0x06, A::ignore);
    stay(S::osc_string, 0x08, 0x17, A::ignore);
    stay(S::osc_string, 0x19, 0x19, A::ignore);
    stay(S::osc_string, 0x1C, 0x1F, A::ignore);
    // BEL ends the string; on leaving this state the parser asks the OSC parser for its command.
    go(S::osc_string, 0x07, 0x07, S::ground, A::none);
    go(S::osc_string, 0x18, 0x18, S::ground, A::execute);
    go(S::osc_string, 0x1A, 0x1A, S::ground, A::execute);
    go(S::osc_string, 0x1B, 0x1B, S::escape, A::none);
    // DEL and every byte from 0xA0 up are data as well, so the UTF-8 bytes of a title reach the
    // OSC parser.
    stay(S::osc_string, 0x20, 0xFF, A::osc_put);

    // SOS, PM and APC strings keep their C0 controls as data; a second
    // introducer inside one is ignored.
    stay(S::sos_pm_apc_string, 0x00, 0x17, A::apc_put);
    stay(S::sos_pm_apc_string, 0x19, 0x19, A::apc_put);
    stay(S::sos_pm_apc_string, 0x1C, 0x7F, A::apc_put);
    // 0x9C lies outside these ranges, so it still ends the string through the shared entries.
    stay(S::sos_pm_apc_string, 0x98, 0x98, A::none);
    stay(S::sos_pm_apc_string, 0x9E, 0xFF, A::none);
    return table;
}

}  // namespace detail

// Entry for byte b in state s: PARSER_TRANSITION_TABLE[b][s].
inline constexpr detail::TransitionTable PARSER_TRANSITION_TABLE = detail::buildTransitionTable();
// 256 bytes times 14 states times 2 bytes per entry is 7,168 bytes. A wider enum or padding in
// Transition fails the build.
static_assert(sizeof(PARSER_TRANSITION_TABLE) == 256 * kParserStateCount * 2);

}  // namespace vessa
