#pragma once
// The integer syntax that configuration values and the terminal's protocols share.

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <string_view>
#include <type_traits>

#include "os/errors.h"

namespace vessa {

// Integer text: optional '+' (or '-'), digits with '_' allowed between them. Detect reads a
// 0x/0o/0b prefix (either letter case) and otherwise decimal; Decimal and Hexadecimal read
// their digits without a prefix.
// Errors: Overflow (does not fit, or a negative unsigned value other than zero) and
// InvalidCharacter (anything else).
enum class IntegerBase : std::uint8_t { Detect, Decimal, Hexadecimal };

namespace integer_text {
std::expected<std::uint64_t, Error> parseMagnitude(std::string_view digits, unsigned radix);
}

template <std::integral T>
std::expected<T, Error> parseInteger(std::string_view text, IntegerBase base = IntegerBase::Detect) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    unsigned radix = base == IntegerBase::Hexadecimal ? 16 : 10;
    if (base == IntegerBase::Detect && text.size() >= 2 && text[0] == '0') {
        switch (text[1]) {
            case 'x':
            case 'X':
                radix = 16;
                break;
            case 'o':
            case 'O':
                radix = 8;
                break;
            case 'b':
            case 'B':
                radix = 2;
                break;
            default:
                break;
        }
        if (radix != 10) text.remove_prefix(2);
    }
    auto magnitude = integer_text::parseMagnitude(text, radix);
    if (!magnitude) return std::unexpected(magnitude.error());
    if (negative) {
        if (*magnitude == 0) return T{0};
        if constexpr (std::is_unsigned_v<T>) {
            return std::unexpected(Error::Overflow);
        } else {
            using U = std::make_unsigned_t<T>;
            if (*magnitude > static_cast<std::uint64_t>(static_cast<U>(std::numeric_limits<T>::max()) + 1u)) {
                return std::unexpected(Error::Overflow);
            }
            return static_cast<T>(-static_cast<std::int64_t>(*magnitude - 1) - 1);
        }
    }
    if (*magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(Error::Overflow);
    }
    return static_cast<T>(*magnitude);
}

}  // namespace vessa
