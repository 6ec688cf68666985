#pragma once
// The integer syntax the APC protocols share: an optional '+' or '-', then digits of the base,
// with '_' allowed between digits ("1_000").

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <string_view>
#include <type_traits>

#include "os/errors.h"

namespace vessa {

// InvalidCharacter for an empty text, a misplaced '_' or a character that is no digit of the base
// (2 to 16); Overflow past 64 bits.
std::expected<std::int64_t, Error> parseIntegerText(std::string_view text, unsigned base);

// The same, limited to T's range: Overflow outside it (for an unsigned T every negative value but 0).
template <std::integral T>
std::expected<T, Error> parseInteger(std::string_view text, unsigned base = 10) {
    const auto wide = parseIntegerText(text, base);
    if (!wide) return std::unexpected(wide.error());
    const std::int64_t value = *wide;
    if constexpr (std::is_signed_v<T>) {
        if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
            return std::unexpected(Error::Overflow);
    } else {
        if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max())
            return std::unexpected(Error::Overflow);
    }
    return static_cast<T>(*wide);
}

}  // namespace vessa
