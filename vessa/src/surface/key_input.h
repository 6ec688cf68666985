#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "config/key_remap.h"
#include "input/key.h"
#include "io/io_message.h"
#include "os/errors.h"
#include "vessa.h"

namespace vessa {

class Surface;
struct InspectorKeyEvent;

// What handling one key came to: nothing for the host to skip, the key taken, or a closing binding ran.
enum class InputEffect : std::uint8_t { ignored = 0, consumed = 1, closed = 2 };

// The host's key record in the library's form: the text runs to its NUL byte (none for null), the macOS key
// code becomes the physical key, out-of-range code points and the upper mods bits are dropped.
KeyEvent keyEventFromHost(const vessa_input_key_s& key);

// The configured remapping of modifier keys applied to `mods`: only the first entry whose source (a modifier
// and its side) is held applies.
Mods remapMods(const KeyRemapSet& remap, Mods mods);

// The hash that matches the release of a consumed key to its press: key, unshifted code point and the four
// binding modifiers.
std::uint64_t triggerHash(const KeyEvent& event);

bool isModifierKey(PhysicalKey key);

// The steps behind Surface::keyCallback and Surface::encodeKey.
std::expected<InputEffect, Error> handleKey(Surface& surface, KeyEvent event);
std::expected<std::optional<IoMessage>, Error> encodeSurfaceKey(Surface& surface, const KeyEvent& event,
                                                               InspectorKeyEvent* inspectorEvent);

}  // namespace vessa
