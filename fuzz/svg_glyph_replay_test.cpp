// The SVG glyph fuzzer's kept inputs, each run once through the fuzzer's own entry (the screen, then
// librsvg's parsing, measuring and drawing in this process) in the ordinary (sanitized) build. A seed that
// crashes fails here, and so does one that may cost more than the fuzzer's timeout, which would end a plain
// run of the fuzzer while it reads its seeds. The cost is the processor time the process spent, which a
// loaded machine does not stretch as it does a clock; a seed must stay under a third of the timeout in it, as
// the fuzz build spends about twice this build's processor time on a document (librsvg's own time is the
// same, its allocations cost more) and the fuzzer times a seed by the clock.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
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

TEST(SvgGlyphFuzzer, KeptInputsEndCleanlyWithinTheTimeout) {
    const auto seeds = fuzzing::readSeeds("svg_glyph_fuzzer");
    ASSERT_GT(seeds.size(), 0u);
    double slowest = 0;
    std::string slowest_seed;
    for (const auto& [name, input] : seeds) {
        const auto run = [&] {
            const double start = processorSeconds();
            EXPECT_EQ(svgGlyphFuzzerOneInput(input.data(), input.size()), 0) << name;
            return processorSeconds() - start;
        };
        // A first run can pay for what the process sets up once (font discovery, the code's first pages): a
        // seed is slow only when a second run is slow too.
        constexpr double kBound = WENDLOW_SVG_GLYPH_FUZZER_TIMEOUT / 3.0;
        double spent = run();
        if (spent >= kBound) spent = std::min(spent, run());
        EXPECT_LT(spent, kBound) << name << " costs " << spent << " s";
        if (spent > slowest) slowest = spent, slowest_seed = name;
    }
    std::printf("the slowest seed, %s, cost %.2f s of processor time\n", slowest_seed.c_str(), slowest);
}

}  // namespace
