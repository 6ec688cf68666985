#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "input/key.h"
#include "os/errors.h"

namespace vessa {

// The key half of a key binding: one key and the modifiers that must be held.
struct BindingTrigger {
    enum class Kind : std::uint32_t { physical = 0, codepoint = 1, catch_all = 2 };

    Kind kind = Kind::physical;
    std::uint32_t value = 0;  // a PhysicalKey, a Unicode scalar value, or 0 for catch-all
    Mods mods;

    // One trigger of binding text ("ctrl+shift+a", "physical:two", "ctrl++"); every failure is InvalidFormat.
    static std::expected<BindingTrigger, Error> parse(std::string_view text);

    // Code points compare by their full case folding (super+A is super+a, ß is ẞ); all 16 modifier bits count.
    static bool eql(const BindingTrigger& a, const BindingTrigger& b);
    // Agrees with eql; covers only the four binding modifiers. Never allocates.
    static std::uint32_t hash(const BindingTrigger& trigger);
};

struct LegacyKey {
    BindingTrigger::Kind kind;
    std::uint32_t value;
};

// The older key names still accepted in binding text ("up", "kp_2", "two", "physical:two"), looked up exactly.
std::optional<LegacyKey> legacyKeyFromName(std::string_view name);

}  // namespace vessa
