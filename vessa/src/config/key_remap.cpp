/*
 * Parses "source=target" key-remap entries into a KeyRemapSet. ModifierSpec::parse reads one side,
 * such as "right_alt", and bits() turns it into a modifier set. KeyRemapSet::parse stores entries
 * through put, so a repeated source replaces its earlier target, and records in mask which
 * modifiers and sides have entries.
 */
#include "config/key_remap.h"

namespace vessa {

// Splits at the first '_'. "left" and "right" set sideGiven, an empty prefix ("_ctrl") counts as
// no side, and any other prefix fails.
std::expected<ModifierSpec, Error> ModifierSpec::parse(std::string_view text) {
    ModifierSpec spec;
    std::string_view name = text;
    auto underscore = text.find('_');
    if (underscore != std::string_view::npos) {
        name = text.substr(underscore + 1);
        std::string_view side = text.substr(0, underscore);
        if (side == "left") {
            spec.sideGiven = true;
        } else if (side == "right") {
            spec.side = Side::Right;
            spec.sideGiven = true;
        } else if (!side.empty()) {
            return std::unexpected(Error::InvalidMod);
        }
    }
    // Names are case-sensitive: "Ctrl" is rejected.
    if (name == "shift") {
        spec.modifier = Mods::kShift;
    } else if (name == "ctrl" || name == "control") {
        spec.modifier = Mods::kCtrl;
    } else if (name == "alt" || name == "opt" || name == "option") {
        spec.modifier = Mods::kAlt;
    } else if (name == "super" || name == "cmd" || name == "command") {
        spec.modifier = Mods::kSuper;
    } else {
        return std::unexpected(Error::InvalidMod);
    }
    return spec;
}

std::uint16_t ModifierSpec::bits() const {
    if (side != Side::Right) return modifier;
    // The right-side flags sit six bits above their modifier (shift 0x1 -> 0x40).
    return static_cast<std::uint16_t>(modifier | (modifier << 6));
}

// Linear search for an entry whose whole source set equals source; no bitwise matching.
std::optional<std::uint16_t> KeyRemapSet::find(std::uint16_t source) const {
    for (const auto& [from, to] : map) {
        if (from == source) return to;
    }
    return std::nullopt;
}

// Keeps one entry per source: a later entry overwrites the target instead of adding a duplicate.
void KeyRemapSet::put(std::uint16_t source, std::uint16_t target) {
    for (auto& [from, to] : map) {
        if (from == source) {
            to = target;
            return;
        }
    }
    map.emplace_back(source, target);
}

Error KeyRemapSet::parse(std::optional<std::string_view> text) {
    // An absent or empty value resets both the entries and the mask.
    if (!text || text->empty()) {
        map.clear();
        mask = 0;
        return Error::None;
    }
    auto equals = text->find('=');
    if (equals == std::string_view::npos) return Error::InvalidValue;
    auto source = ModifierSpec::parse(text->substr(0, equals));
    auto target = ModifierSpec::parse(text->substr(equals + 1));
    // Any InvalidMod from either side is reported as InvalidValue, and the set is left unchanged.
    if (!source || !target) return Error::InvalidValue;
    const std::uint16_t targetSet = target->bits();
    const std::uint16_t bit = source->modifier;
    if (source->sideGiven) {
        put(source->bits(), targetSet);
        // A given side adds the bit plus its left (bit<<4) or right (bit<<8) flag: right_alt with
        // bit 0x4 gives 0x404.
        mask |= static_cast<std::uint16_t>(bit | (bit << (source->side == ModifierSpec::Side::Left ? 4 : 8)));
    } else {
        // Room for both entries is reserved first so that the two puts do not have to grow the
        // vector between them.
        map.reserve(map.size() + 2);
        put(bit, targetSet);
        put(static_cast<std::uint16_t>(bit | (bit << 6)), targetSet);
        // No side maps both the left set and the right set and marks all three groups: ctrl (0x2)
        // gives 0x222.
        mask |= static_cast<std::uint16_t>(bit | (bit << 4) | (bit << 8));
    }
    return Error::None;
}

}  // namespace vessa
