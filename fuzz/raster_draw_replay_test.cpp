// The raster drawing fuzzer's kept inputs, replayed in the ordinary (sanitized) build: each drew for
// seconds before curves off the surface were cut short (dashed, and moved inwards for an inside stroke),
// and each must still end cleanly.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// The fuzzer's entry point, renamed for this program (which holds another fuzzer's as well).
extern "C" int rasterDrawFuzzerOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(RasterDrawFuzzer, KeptInputsEndCleanly) {
    const std::filesystem::path directory = std::filesystem::path(WENDLOW_FUZZ_SEED_DIR) / "raster_draw_fuzzer";
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(rasterDrawFuzzerOneInput(input.data(), input.size()), 0) << entry.path();
        ++replayed;
    }
    EXPECT_GT(replayed, 0);
}

}  // namespace
