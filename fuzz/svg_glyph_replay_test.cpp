// The SVG glyph fuzzer's kept inputs, each run once through the fuzzer's own entry (the screen, then
// librsvg's parsing, measuring and drawing in this process) in the ordinary (sanitized) build: a seed that
// crashes or aborts fails here. What each costs is printed, not judged: processor time on a loaded machine
// grows threefold and more, so no bound both passes every honest seed there and fails a seed that would
// pass the fuzzer's timeout; the seed generator keeps each seed well within it.
#include <gtest/gtest.h>

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "seed_files.h"

// The fuzzer's entry point, renamed for this program (which holds other fuzzers' as well).
extern "C" int svgGlyphFuzzerOneInput(const std::uint8_t* data, std::size_t size);

namespace {

double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

TEST(SvgGlyphFuzzer, KeptInputsEndCleanly) {
    const auto seeds = fuzzing::readSeeds("svg_glyph_fuzzer");
    ASSERT_GT(seeds.size(), 0u);
    double slowest = 0;
    std::string slowest_seed;
    for (const auto& [name, input] : seeds) {
        const double start = processorSeconds();
        EXPECT_EQ(svgGlyphFuzzerOneInput(input.data(), input.size()), 0) << name;
        const double spent = processorSeconds() - start;
        if (spent > slowest) slowest = spent, slowest_seed = name;
    }
    std::printf("the slowest seed, %s, cost %.2f s of processor time\n", slowest_seed.c_str(), slowest);
}

}  // namespace
