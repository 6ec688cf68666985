// Runs the relay handshake fuzzer on fixed pseudo-random inputs, so that the ordinary build checks that
// the target compiles and that these inputs end cleanly.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(RelayHandshakeFuzzer, PseudoRandomInputsEndCleanly) {
    std::mt19937 generator(20261214);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint8_t> input(generator() % 400);
        for (auto& byte : input) byte = static_cast<std::uint8_t>(generator());
        // Some rounds carry a 48-byte first message, the size the handshake expects.
        if (round % 4 == 0 && input.size() > 60) {
            input[0] = 0;
            input[1] = 1;
            input[2] = 48;
        }
        EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
    }
}
