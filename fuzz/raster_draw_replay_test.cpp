// The raster drawing fuzzer's kept inputs, replayed in the ordinary (sanitized) build: each drew for
// seconds before curves off the surface were cut short (dashed, and moved inwards for an inside stroke),
// and each must still end cleanly.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "seed_files.h"

// The fuzzer's entry point, renamed for this program (which holds another fuzzer's as well).
extern "C" int rasterDrawFuzzerOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(RasterDrawFuzzer, KeptInputsEndCleanly) {
    const auto seeds = fuzzing::readSeeds("raster_draw_fuzzer");
    for (const auto& [name, input] : seeds) EXPECT_EQ(rasterDrawFuzzerOneInput(input.data(), input.size()), 0) << name;
    EXPECT_GT(seeds.size(), 0u);
}

}  // namespace
