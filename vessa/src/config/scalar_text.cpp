#include "config/scalar_text.h"

#include <charconv>

namespace vessa {

std::optional<bool> parseBoolText(std::string_view text) {
    if (text == "true" || text == "1" || text == "t" || text == "T") return true;
    if (text == "false" || text == "0" || text == "f" || text == "F") return false;
    return std::nullopt;
}

std::expected<bool, Error> parseBool(std::string_view text) {
    if (auto value = parseBoolText(text)) return *value;
    return std::unexpected(Error::InvalidValue);
}

namespace integer_text {

namespace {
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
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

template <std::floating_point T>
std::expected<T, Error> parseFloat(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::unexpected(Error::InvalidCharacter);
    }
    if (text.empty()) return std::unexpected(Error::InvalidCharacter);
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) return std::unexpected(Error::Overflow);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::unexpected(Error::InvalidCharacter);
    return value;
}

template std::expected<float, Error> parseFloat<float>(std::string_view);
template std::expected<double, Error> parseFloat<double>(std::string_view);

}  // namespace vessa
