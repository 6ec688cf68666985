#pragma once

#include <optional>
#include <string_view>

#include "input/keybinds.h"
#include "os/errors.h"

namespace vessa {

// Stand-in for the command-palette value until the palette layer provides it: the key exists
// and takes its empty-value reset, but an entry text is reported as NotImplemented.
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
