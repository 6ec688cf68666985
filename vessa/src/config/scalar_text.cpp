/*
 * Parses boolean and floating-point text for config values. Booleans accept eight exact spellings.
 * Floats go through std::from_chars after one leading plus is dropped, and the whole text must be
 * consumed.
 */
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

template <std::floating_point T>
std::expected<T, Error> parseFloat(std::string_view text) {
    // from_chars takes no plus sign, so it is stripped here. "+-1" would then read as -1, which is
    // why it is rejected.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::unexpected(Error::InvalidCharacter);
    }
    if (text.empty()) return std::unexpected(Error::InvalidCharacter);
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value outside T's range from from_chars becomes Overflow. Any other failure, or leftover
    // text such as "1.5x", is InvalidCharacter.
    if (error == std::errc::result_out_of_range) return std::unexpected(Error::Overflow);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::unexpected(Error::InvalidCharacter);
    return value;
}

// These match the extern declarations, so float and double are built only here.
template std::expected<float, Error> parseFloat<float>(std::string_view);
template std::expected<double, Error> parseFloat<double>(std::string_view);

}  // namespace vessa
