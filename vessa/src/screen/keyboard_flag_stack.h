#pragma once

#include <array>
#include <cstdint>

namespace vessa {

// The kitty keyboard protocol's stack of flag sets an application pushed, 5 bits each; index
// arithmetic wraps, so a ninth push overwrites the oldest entry.
struct KeyboardFlagStack {
    static constexpr std::uint8_t kMask = 0x1F;
    std::array<std::uint8_t, 8> flags{};
    std::uint8_t index = 0;
    std::uint8_t current() const { return flags[index % flags.size()]; }
    void setCurrent(std::uint8_t value) { flags[index % flags.size()] = value & kMask; }
    void push(std::uint8_t value) {
        index = static_cast<std::uint8_t>((index + 1) % flags.size());
        setCurrent(value);
    }
    void pop(std::uint16_t count) {
        if (count >= flags.size()) {
            flags = {};
            index = 0;
            return;
        }
        for (std::uint16_t i = 0; i < count; ++i) {
            setCurrent(0);
            index = static_cast<std::uint8_t>((index + flags.size() - 1) % flags.size());
        }
    }
};

}  // namespace vessa
