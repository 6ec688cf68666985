#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace vessa {

// Specialised for every enumeration of the configuration (enums.h): its value names in value order.
template <typename E>
struct EnumNames;

template <typename E>
concept ConfigEnum = requires {
    EnumNames<E>::names;
};

// The value whose name equals the text byte for byte (no trimming, no case folding), or none.
template <ConfigEnum E>
std::optional<E> parseEnumValue(std::string_view text) {
    const auto& names = EnumNames<E>::names;
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (names[index] == text) return static_cast<E>(index);
    }
    return std::nullopt;
}

template <ConfigEnum E>
std::string_view enumName(E value) {
    return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

}  // namespace vessa
