// Arbitrary bytes as command-palette-entry values (split at NUL bytes) and as palette actions: a
// value either adds exactly one entry with a C form made of its own texts or changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/command_palette.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vessa;
    const std::string bytes{reinterpret_cast<const char*>(data), size};
    PaletteTextStore store;
    // The whole input is also parsed as a tagged action whose texts the store keeps; InvalidValue
    // and OutOfMemory are the only failures allowed.
    auto action = BindingAction::parseTagged(bytes, [&](std::string_view text) { return store.keep(text); });
    if (!action && action.error() != Error::InvalidValue && action.error() != Error::OutOfMemory)
        __builtin_trap();

    CommandPaletteList list;
    std::size_t start = 0;
    // Using <= yields a last value after the final NUL, so "a\0" gives "a" and then "". start =
    // end + 1 then passes the size and ends the loop.
    while (start <= bytes.size()) {
        const auto end = std::min(bytes.find('\0', start), bytes.size());
        const std::string_view value = std::string_view(bytes).substr(start, end - start);
        start = end + 1;
        const std::size_t before = list.entries.size();
        const Error error = CommandPaletteEntry::parseListValue(list, value);
        // The C entries must stay one-to-one with the entries after every value, whatever the
        // error.
        if (list.entries.size() != list.cEntries.size()) __builtin_trap();
        // Empty values and "clear" are exempt from the rule that a value adds exactly one entry.
        if (value.empty() || value == "clear") continue;
        if ((error == Error::None) != (list.entries.size() == before + 1)) __builtin_trap();
        if (error != Error::None && list.entries.size() != before) __builtin_trap();
        if (error == Error::None) {
            const CommandPaletteEntry& entry = list.entries.back();
            const CommandPaletteCEntry& c = list.cEntries.back();
            // The C entry's strings must point into the entry's own texts, and the title must end
            // in a NUL at its length.
            if (c.title != entry.title.data() || c.description != entry.description.data()) __builtin_trap();
            if (std::strlen(c.action) == 0 || c.title[entry.title.size()] != '\0') __builtin_trap();
        }
    }
    // A copy of the list must compare equal to it.
    const CommandPaletteList copy = list;
    if (!(copy == list)) __builtin_trap();
    return 0;
}
