// Arbitrary bytes as an action text: an action or InvalidAction/InvalidFormat; an action that parses
// writes text that parses back to an equal action with the same hash (NaN parameters aside).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "input/binding_action.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    const auto action = vessa::BindingAction::parse(text);
    if (!action) {
        if (action.error() != vessa::Error::InvalidFormat && action.error() != vessa::Error::InvalidAction) {
            __builtin_trap();
        }
        return 0;
    }
    std::string written;
    if (vessa::BindingAction::format(*action, written) != vessa::Error::None) __builtin_trap();
    const auto back = vessa::BindingAction::parse(written);
    if (!back) __builtin_trap();
    if (const auto* value = std::get_if<float>(&action->parameter); value != nullptr && std::isnan(*value)) return 0;
    if (!vessa::BindingAction::eql(*action, *back)) __builtin_trap();
    if (vessa::BindingAction::hash(*action) != vessa::BindingAction::hash(*back)) __builtin_trap();
    return 0;
}
