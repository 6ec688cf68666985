#pragma once

#include <cstdint>
#include <optional>

namespace vessa {

// What decides when the renderer's animation timer fires next.
struct AnimationTiming {
    bool hasCustomShaders = false;
    std::uint32_t customShaderAnimation = 1;  // 0 false, 1 true, anything else always
    bool focused = false;
    std::optional<std::uint64_t> epochNanoseconds;  // uptime when image animation started
    std::optional<std::uint64_t> imageDeadline;     // milliseconds since the epoch
};

struct AnimationDelay {
    std::uint64_t milliseconds = 0;
    bool fromImages = false;
    bool operator==(const AnimationDelay&) const = default;
};

// Custom shaders animate every 8 ms (when focused, unless set to always); an image animation waits
// for its deadline but never less than 8 ms, and wins a tie. Nothing when neither animates.
std::optional<AnimationDelay> nextAnimationDelay(const AnimationTiming& timing, std::uint64_t nowNanoseconds);

// The library's monotonic clock as animation and shader times count it; 0 when it cannot be read.
std::uint64_t uptimeNanoseconds();

}  // namespace vessa
