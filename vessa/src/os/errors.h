#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace vessa {

// The one table of library error names. Values are stable 16-bit codes; 0 means no error.
enum class Error : std::uint16_t {
    None = 0,
    OutOfMemory,
    OutOfSpace,
    NeedsRehash,
    StyleSetOutOfMemory,
    StyleSetNeedsRehash,
    HyperlinkSetOutOfMemory,
    HyperlinkSetNeedsRehash,
    HyperlinkMapOutOfMemory,
    GraphemeMapOutOfMemory,
    GraphemeAllocOutOfMemory,
    StringAllocOutOfMemory,
    StringsOutOfMemory,
    SetOutOfMemory,
    SetNeedsRehash,
    OutputTooSmall,
    InputTooLarge,
    TruncatedInput,
    InvalidOffset,
    OutputSizeMismatch,
};

std::string_view errorName(Error error);

}  // namespace vessa

template <>
struct fmt::formatter<vessa::Error> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(vessa::Error error, Context& context) const {
        return fmt::format_to(context.out(), "error.{}", vessa::errorName(error));
    }
};
