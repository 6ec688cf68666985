/*
 * Computes extended grapheme cluster boundaries from a lookup table built at compile time. decide
 * holds the rules as an ordered chain of checks that returns whether to break and the state to
 * carry forward. buildTable runs decide over every class pair and state and packs each result into
 * one byte. graphemeBreak looks up the break classes of both code points through props, reads that
 * byte and writes the new state back, so callers must pass along the state from the previous pair
 * of the same run, starting at 0.
 */
#include <array>

#include "unicode/unicode_props.h"

namespace vessa::unicode {
namespace {

using C = BreakClass;

enum State : std::uint8_t {
    None = 0,
    RegionalPair = 1,    // a regional-indicator pair was just completed
    Emoji = 2,           // inside an emoji sequence
    ConjunctExtend = 3,  // consonant followed by extend or ZWJ
    ConjunctLinker = 4,  // linker seen after a consonant
};

constexpr bool isAny(C c, std::initializer_list<C> set) {
    for (C s : set)
        if (s == c) return true;
    return false;
}

struct Decision {
    bool breaks;
    std::uint8_t state;
};

constexpr Decision keep(std::uint8_t state) {
    return {false, state};
}

// The extended grapheme cluster rules for printable code points, first match wins. Emoji
// modifiers continue a cluster only right after a modifier base.
constexpr Decision decide(C prev, C next, std::uint8_t state) {
    const auto joiner = {C::Zwj, C::Zwnj, C::Extend, C::ConjunctLinker};
    if (prev == C::Prepend) return keep(None);
    if (next == C::SpacingMark) return keep(None);
    if (prev == C::L && isAny(next, {C::L, C::V, C::LV, C::LVT})) return keep(None);
    if (isAny(prev, {C::V, C::LV}) && isAny(next, {C::V, C::T})) return keep(None);
    if (isAny(prev, {C::LVT, C::T}) && next == C::T) return keep(None);
    // Pairs regional indicators. The first pair joins and records RegionalPair, so a third
    // indicator breaks and resets to None, and a fourth joins again: four indicators give a single
    // break at index 2.
    if (prev == C::RegionalIndicator && next == C::RegionalIndicator) {
        if (state == RegionalPair) return {true, None};
        return keep(RegionalPair);
    }
    if (prev == C::Pictographic && isAny(next, joiner)) return keep(Emoji);
    if (prev == C::PictographicModifierBase && (isAny(next, joiner) || next == C::EmojiModifier))
        return keep(Emoji);
    // Inside an emoji sequence, extends keep it open and a ZWJ followed by a pictograph joins. An
    // emoji modifier counts only after a modifier base; anywhere else it is no joiner and falls
    // through to a break.
    if (state == Emoji) {
        if (isAny(prev, {C::Zwnj, C::Extend, C::ConjunctLinker, C::EmojiModifier}) && isAny(next, joiner))
            return keep(Emoji);
        if (prev == C::Zwj && isAny(next, {C::Pictographic, C::PictographicModifierBase})) return keep(None);
    }
    if (prev == C::ConjunctConsonant) {
        if (isAny(next, {C::Zwj, C::Extend})) return keep(ConjunctExtend);
        if (next == C::ConjunctLinker) return keep(ConjunctLinker);
        if (next == C::Zwnj) return keep(None);
    }
    if (state == ConjunctExtend && isAny(prev, {C::Zwj, C::Extend, C::ConjunctLinker})) {
        if (isAny(next, {C::Zwj, C::Extend})) return keep(ConjunctExtend);
        if (next == C::ConjunctLinker) return keep(ConjunctLinker);
        if (next == C::Zwnj) return keep(None);
    }
    // For consonant, linker, consonant, the first pair enters ConjunctLinker and the second joins
    // with state None; a ZWJ between linker and consonant keeps ConjunctLinker, so the consonant
    // still joins.
    if (state == ConjunctLinker && isAny(prev, {C::Zwj, C::Extend, C::ConjunctLinker})) {
        if (isAny(next, {C::Zwj, C::Extend, C::ConjunctLinker})) return keep(ConjunctLinker);
        if (next == C::ConjunctConsonant || next == C::Zwnj) return keep(None);
    }
    // Any joiner attaches to whatever precedes it, but the carried state is dropped.
    if (isAny(next, joiner)) return keep(None);
    return {true, None};
}

// Entry (next << 8) | (prev << 3) | state: bit 0 break, bits 1-3 the new state.
constexpr std::array<std::uint8_t, 32 * 256> buildTable() {
    std::array<std::uint8_t, 32 * 256> table{};
    for (unsigned next = 0; next < kBreakClassCount; ++next)
        for (unsigned prev = 0; prev < kBreakClassCount; ++prev)
            for (unsigned state = 0; state < 8; ++state) {
                const Decision d =
                    decide(static_cast<C>(prev), static_cast<C>(next), static_cast<std::uint8_t>(state));
                // Only real classes and states 0 to 7 are filled. Other entries stay 0, which
                // means no break and state None.
                table[(next << 8) | (prev << 3) | state] =
                    static_cast<std::uint8_t>((d.breaks ? 1 : 0) | (d.state << 1));
            }
    return table;
}

constexpr auto kBreakTable = buildTable();

}  // namespace

bool graphemeBreak(std::uint32_t previous, std::uint32_t next, BreakState& state) {
    const unsigned prevClass = static_cast<unsigned>(props(previous).breakClass());
    const unsigned nextClass = static_cast<unsigned>(props(next).breakClass());
    // Example: prev Zwj (9), next Pictographic (11), state Emoji (2) gives index (11<<8)|(9<<3)|2
    // = 2890, whose entry is 0, a join with state None. The class from props has five bits and the
    // state is masked to three, so the index stays below 8192.
    const std::uint8_t entry = kBreakTable[(nextClass << 8) | (prevClass << 3) | (state & 7)];
    state = static_cast<BreakState>((entry >> 1) & 7);
    return (entry & 1) != 0;
}

}  // namespace vessa::unicode
