#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "os/ascii.h"
#include "config/scalar_text.h"
#include "os/errors.h"

namespace vessa {

// A flag-set type of flag_sets.h: its flag names (bit 0 first), default bits and packed bits.
template <typename T>
concept ConfigFlagSet = requires(T set) {
    T::names;
    T::defaultBits;
    set.bits;
};

// A boolean sets or clears every flag; otherwise comma-separated flag names, each optionally
// prefixed "no-", applied to the type's default flags (not the field's current value).
template <ConfigFlagSet T>
std::expected<T, Error> parseFlagSet(std::optional<std::string_view> text) {
    if (!text) return std::unexpected(Error::ValueRequired);
    T result;
    if (auto all = parseBoolText(*text)) {
        result.bits = *all ? static_cast<std::uint8_t>((1u << T::names.size()) - 1) : 0;
        return result;
    }
    result.bits = T::defaultBits;
    std::string_view rest = *text;
    while (true) {
        auto comma = rest.find(',');
        std::string_view item = trimBlanks(rest.substr(0, comma));
        bool clear = false;
        if (item.size() >= 3 && item.starts_with("no-")) {
            item.remove_prefix(3);
            clear = true;
        }
        bool known = false;
        for (std::size_t bit = 0; bit < T::names.size(); ++bit) {
            if (T::names[bit] != item) continue;
            known = true;
            if (clear) {
                result.bits = static_cast<std::uint8_t>(result.bits & ~(1u << bit));
            } else {
                result.bits = static_cast<std::uint8_t>(result.bits | (1u << bit));
            }
        }
        if (!known) return std::unexpected(Error::InvalidValue);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return result;
}

}  // namespace vessa
