/*
 * Parses signed integer text in any base whose digits are 0-9 then a-z or A-Z. The sign is removed
 * first, then underscores at either end are rejected. The digits are accumulated as a negative
 * number, with an overflow check before each step. Only at the end is the sign applied.
 */
#include "protocols/integer_text.h"

namespace vessa {

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

}  // namespace

std::expected<std::int64_t, Error> parseIntegerText(std::string_view text, unsigned base) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // This runs after the sign is removed, so "-" and "+_1" are rejected as well.
    if (text.empty() || text.front() == '_' || text.back() == '_') return std::unexpected(Error::InvalidCharacter);
    // Accumulated as a negative number, whose range reaches one further than the positive one.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c == '_') continue;
        const int digit = digitValue(c);
        if (digit >= static_cast<int>(base)) return std::unexpected(Error::InvalidCharacter);
        // Integer division truncates toward zero. For base 10 and digit 8 the bound is (kMin+8)/10
        // = -922337203685477580, and that value times 10 minus 8 is exactly kMin. With digit 9 the
        // bound is -922337203685477579, so the same value fails.
        if (value < (kMin + digit) / static_cast<std::int64_t>(base)) return std::unexpected(Error::Overflow);
        value = value * static_cast<std::int64_t>(base) - digit;
    }
    if (negative) return value;
    // kMin has no positive counterpart, so "9223372036854775808" fails here and not in the loop.
    if (value == kMin) return std::unexpected(Error::Overflow);
    return -value;
}

}  // namespace vessa
