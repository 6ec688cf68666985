/*
 * Table-driven checks of nextAnimationDelay over shader settings, focus and image deadlines, plus
 * a check that uptimeNanoseconds reads a clock that does not go backwards.
 */
#include "renderer/animation_delay.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(AnimationDelayTest, ShadersAndImages) {
    constexpr std::uint64_t kMs = 1'000'000;
    struct Case {
        const char* name;
        AnimationTiming timing;
        std::uint64_t now;
        std::optional<AnimationDelay> expected;
    };
    const auto shaders = [](std::uint32_t setting, bool focused) {
        AnimationTiming timing;
        timing.hasCustomShaders = true;
        timing.customShaderAnimation = setting;
        timing.focused = focused;
        return timing;
    };
    // Built from setting 2 (always) and focused, so only hasCustomShaders stops the shaders from
    // animating.
    AnimationTiming withoutShaders = shaders(2, true);
    withoutShaders.hasCustomShaders = false;
    // Adds an image epoch and deadline on top of a timing, by default one without shaders.
    const auto images = [](std::optional<std::uint64_t> epoch, std::optional<std::uint64_t> deadline,
                           AnimationTiming timing = {}) {
        timing.epochNanoseconds = epoch;
        timing.imageDeadline = deadline;
        return timing;
    };
    // Epochs and now are in nanoseconds and deadlines in milliseconds: "image in 100 ms" has 1050
    // - 1000 = 50 ms elapsed against a 150 ms deadline, leaving 100; "image overdue" has 500 ms
    // elapsed past a deadline of 10, so 0 remains and is raised to 8.
    const Case cases[] = {
        {"nothing animates", {}, 0, std::nullopt},
        {"shaders, focused", shaders(1, true), 0, AnimationDelay{8, false}},
        {"shaders, unfocused", shaders(1, false), 0, std::nullopt},
        {"shaders always, unfocused", shaders(2, false), 0, AnimationDelay{8, false}},
        {"any other setting counts as always", shaders(7, false), 0, AnimationDelay{8, false}},
        {"shaders off", shaders(0, true), 0, std::nullopt},
        {"setting without shaders", withoutShaders, 0, std::nullopt},
        {"image in 100 ms", images(1000 * kMs, 150), 1050 * kMs, AnimationDelay{100, true}},
        {"image overdue waits 8 ms", images(0, 10), 500 * kMs, AnimationDelay{8, true}},
        {"image ties with shaders and wins", images(0, 8, shaders(2, false)), 0, AnimationDelay{8, true}},
        {"shaders sooner than the image", images(0, 100, shaders(1, true)), 0, AnimationDelay{8, false}},
        {"deadline without an epoch", images(std::nullopt, 100), 0, std::nullopt},
        {"clock before the epoch", images(5000 * kMs, 40), 0, AnimationDelay{40, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(nextAnimationDelay(c.timing, c.now), c.expected) << c.name;
}

TEST(AnimationDelayTest, UptimeAdvances) {
    const std::uint64_t first = uptimeNanoseconds();
    // A zero reading would mean the clock could not be read.
    EXPECT_GT(first, 0u);
    EXPECT_GE(uptimeNanoseconds(), first);
}

}  // namespace
}  // namespace vessa
