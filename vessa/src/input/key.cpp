#include "input/key.h"

#include <cstddef>

#include "os/ascii.h"

namespace vessa {
namespace {

constexpr std::size_t kMaxNameLength = 128;

constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// "NumpadMemoryAdd" -> "numpad_memory_add": each capital or digit after the first character starts a new
// word. Any other character, and a result longer than the buffer, make it no name.
std::optional<std::string_view> snakeCaseOfCamelCase(std::string_view name, std::array<char, kMaxNameLength>& buffer) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (isLower(c)) {
            if (length == buffer.size()) return std::nullopt;
            buffer[length++] = c;
        } else if (isUpper(c) || isAsciiDigit(c)) {
            // A name of capitals doubles in length; whatever does not fit is no key rather than a write
            // past the buffer.
            const std::size_t needed = i == 0 ? 1 : 2;
            if (length + needed > buffer.size()) return std::nullopt;
            if (i != 0) buffer[length++] = '_';
            buffer[length++] = toLower(c);
        } else {
            return std::nullopt;
        }
    }
    return std::string_view(buffer.data(), length);
}

}  // namespace

std::optional<PhysicalKey> physicalKeyFromExactName(std::string_view name) {
    for (std::size_t i = 0; i < kPhysicalKeyCount; ++i) {
        if (kPhysicalKeyNames[i] == name) return static_cast<PhysicalKey>(i);
    }
    return std::nullopt;
}

std::optional<PhysicalKey> keyFromName(std::string_view name) {
    if (name.size() > kMaxNameLength) return std::nullopt;

    std::array<char, kMaxNameLength> lowered;
    for (std::size_t i = 0; i < name.size(); ++i) lowered[i] = toLower(name[i]);
    if (auto key = physicalKeyFromExactName(std::string_view(lowered.data(), name.size()))) return key;

    std::array<char, kMaxNameLength> converted;
    const auto snake = snakeCaseOfCamelCase(name, converted);
    if (!snake) return std::nullopt;
    return physicalKeyFromExactName(*snake);
}

}  // namespace vessa
