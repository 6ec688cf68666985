// The APC and transfer-protocol fuzzers' kept inputs, replayed in the ordinary (sanitized) build. Some
// once stopped their fuzzer: a string the input closes or interrupts (a C1 CSI inside an APC string, a
// BEL inside an OSC) may start a sequence whose reply is none of the target's, such as a cursor report.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "seed_files.h"

// The fuzzers' entry points, renamed for this program (which holds other fuzzers' as well).
extern "C" int apcFuzzerOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int transferProtocolsFuzzerOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(StreamReplyFuzzers, KeptInputsEndCleanly) {
    const struct {
        const char* fuzzer;
        int (*entry)(const std::uint8_t*, std::size_t);
    } targets[] = {{"apc_fuzzer", apcFuzzerOneInput}, {"transfer_protocols_fuzzer", transferProtocolsFuzzerOneInput}};
    for (const auto& target : targets) {
        SCOPED_TRACE(target.fuzzer);
        const auto seeds = fuzzing::readSeeds(target.fuzzer);
        for (const auto& [name, input] : seeds) EXPECT_EQ(target.entry(input.data(), input.size()), 0) << name;
        EXPECT_GT(seeds.size(), 0u);
    }
}

}  // namespace
