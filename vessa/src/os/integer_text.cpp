/*
 * Turns a run of digits in a given radix into an unsigned 64-bit magnitude, with '_' allowed only
 * between digits; parseInteger handles sign, prefix and the target type's range.
 */
#include "os/integer_text.h"

namespace vessa {

namespace integer_text {

namespace {
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 is above any radix parseInteger passes, so every character that is no letter or digit
    // fails the radix check.
    return 99;
}
}  // namespace

std::expected<std::uint64_t, Error> parseMagnitude(std::string_view digits, unsigned radix) {
    if (digits.empty() || digits.front() == '_' || digits.back() == '_') {
        return std::unexpected(Error::InvalidCharacter);
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (char c : digits) {
        if (c == '_') continue;
        int digit = digitValue(c);
        if (digit >= static_cast<int>(radix)) return std::unexpected(Error::InvalidCharacter);
        // Keep scanning after an overflow so that a bad character still reads as one.
        if (__builtin_mul_overflow(value, radix, &value) || __builtin_add_overflow(value, digit, &value)) {
            overflow = true;
        }
    }
    if (overflow) return std::unexpected(Error::Overflow);
    return value;
}

}  // namespace integer_text

}  // namespace vessa
