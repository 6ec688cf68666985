#pragma once

#include <optional>
#include <string_view>

#include "os/errors.h"

namespace vessa {

// Stand-ins for the key-binding and command-palette values until the binding layer provides
// them: the keys exist and take their empty-value resets, but a binding text is not yet
// understood and is reported as NotImplemented.
struct Keybinds {
    Error parse(std::optional<std::string_view> text) {
        return text ? Error::NotImplemented : Error::ValueRequired;
    }
    friend bool operator==(const Keybinds&, const Keybinds&) = default;
};

struct CommandPaletteList {
    Error parse(std::optional<std::string_view> text) {
        // No value restores the default entries.
        if (!text) {
            *this = CommandPaletteList{};
            return Error::None;
        }
        return Error::NotImplemented;
    }
    friend bool operator==(const CommandPaletteList&, const CommandPaletteList&) = default;
};

}  // namespace vessa
