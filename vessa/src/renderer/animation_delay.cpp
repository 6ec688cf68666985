/*
 * Chooses the animation timer's next wait: custom shaders ask for 8 ms, an image animation asks
 * for the milliseconds left to its deadline but at least 8 ms, and the shorter of the two wins.
 */
#include "renderer/animation_delay.h"

#include "os/clock.h"

namespace vessa {

namespace {
constexpr std::uint64_t kMinimumDelay = 8;
}

std::optional<AnimationDelay> nextAnimationDelay(const AnimationTiming& timing, std::uint64_t nowNanoseconds) {
    std::optional<std::uint64_t> interval;
    const bool always = timing.customShaderAnimation != 0 && timing.customShaderAnimation != 1;
    if (timing.hasCustomShaders && (always || (timing.customShaderAnimation == 1 && timing.focused))) {
        interval = kMinimumDelay;
    }
    if (timing.epochNanoseconds && timing.imageDeadline) {
        const std::uint64_t elapsed =
            nowNanoseconds > *timing.epochNanoseconds ? (nowNanoseconds - *timing.epochNanoseconds) / 1'000'000 : 0;
        std::uint64_t remaining = *timing.imageDeadline > elapsed ? *timing.imageDeadline - elapsed : 0;
        if (remaining < kMinimumDelay) remaining = kMinimumDelay;
        // Using <= here lets the image win a tie with the shader interval.
        if (!interval || remaining <= *interval) return AnimationDelay{remaining, true};
    }
    if (interval) return AnimationDelay{*interval, false};
    return std::nullopt;
}

std::uint64_t uptimeNanoseconds() {
    return static_cast<std::uint64_t>(monotonicNanoseconds().value_or(0));
}

}  // namespace vessa
