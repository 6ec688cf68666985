// Arbitrary bytes as a sequence of keybind values, one per line ("\x01" alone: a key without a
// value): every set stays sound after every value, and a copy holds the same bindings.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "input/keybinds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest{reinterpret_cast<const char*>(data), size};
    vessa::Keybinds keybinds;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        std::optional<std::string_view> value;
        if (line != "\x01") value = line;
        const vessa::Error error = line.empty() ? keybinds.initDefault() : keybinds.parseValue(value);
        if (error == vessa::Error::OutOfMemory) return 0;
        if (!keybinds.checkInvariants().empty()) __builtin_trap();
    }
    const vessa::Keybinds copy = keybinds;
    if (!(copy == keybinds) || !copy.checkInvariants().empty()) __builtin_trap();
    return 0;
}
