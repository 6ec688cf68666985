// Arbitrary bytes as a trigger text and as a key name: a trigger or InvalidFormat; a trigger that parses is
// equal to itself, and its hash ignores the modifier bits above the binding ones.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "input/binding_trigger.h"
#include "input/key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    if (auto key = vessa::keyFromName(text)) {
        if (static_cast<std::size_t>(*key) >= vessa::kPhysicalKeyCount) __builtin_trap();
    }
    const auto trigger = vessa::BindingTrigger::parse(text);
    if (!trigger) {
        if (trigger.error() != vessa::Error::InvalidFormat) __builtin_trap();
        return 0;
    }
    if (!vessa::BindingTrigger::eql(*trigger, *trigger)) __builtin_trap();
    // The hash ignores the bits above the binding modifiers.
    vessa::BindingTrigger locked = *trigger;
    locked.mods.bits |= vessa::Mods::kCapsLock | vessa::Mods::kNumLock;
    if (vessa::BindingTrigger::hash(locked) != vessa::BindingTrigger::hash(*trigger)) __builtin_trap();
    return 0;
}
