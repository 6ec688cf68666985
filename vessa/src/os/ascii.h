#pragma once

#include <string_view>

namespace vessa {

// ASCII classes for parsers of protocol and configuration text, where the locale must not matter.
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Blanks are space and tab; ASCII whitespace adds line feed, vertical tab, form feed and carriage return.
constexpr bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
constexpr bool isAsciiWhitespace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

template <typename Predicate>
constexpr std::string_view trimWith(std::string_view text, Predicate predicate) {
    while (!text.empty() && predicate(text.front())) text.remove_prefix(1);
    while (!text.empty() && predicate(text.back())) text.remove_suffix(1);
    return text;
}

constexpr std::string_view trimBlanks(std::string_view text) {
    return trimWith(text, isBlank);
}
constexpr std::string_view trimAsciiWhitespace(std::string_view text) {
    return trimWith(text, isAsciiWhitespace);
}

// The value of one hexadecimal digit of either case, or -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace vessa
