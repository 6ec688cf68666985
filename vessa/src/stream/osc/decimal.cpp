/*
 * Reads a bounded unsigned decimal with an optional sign and '_' separators, checking the bound
 * after every digit.
 */
#include "stream/osc/decimal.h"

namespace vessa::osc {

std::optional<std::uint32_t> parseDecimal(std::string_view text, std::uint32_t max) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '_' || text.back() == '_') return std::nullopt;
    // Checking against max after each digit keeps the 64-bit sum at most max*10+9, far below
    // overflow, so very long inputs are rejected or read without wrapping.
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c == '_') continue;
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > max) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace vessa::osc
