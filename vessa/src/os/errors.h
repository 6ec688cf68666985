#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace vessa {

// The one table of the library's error names. Each issue adds the names it needs.
enum class Error : std::uint16_t {
    None = 0,
    OutOfMemory,
    ValueRequired,
    InvalidField,
    InvalidValue,
    InvalidFormat,
    InvalidCharacter,
    Overflow,
    MissingUnit,
    TooManyArguments,
    UnclosedQuote,
    UnfinishedEscape,
    IllegalEscape,
    InvalidString,
    Utf8CannotEncodeSurrogateHalf,
    NotImplemented,
    InvalidMod,
    ReadFailed,
    WriteFailed,
};

std::string_view errorName(Error error);

}  // namespace vessa

template <>
struct fmt::formatter<vessa::Error> : fmt::formatter<std::string_view> {
    auto format(vessa::Error error, fmt::format_context& context) const {
        return fmt::format_to(context.out(), "error.{}", vessa::errorName(error));
    }
};
