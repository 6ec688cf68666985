#pragma once

// The values of the keys that the bindings layer reads: keybind and command-palette-entry.
#include "config/command_palette.h"
#include "input/keybinds.h"
