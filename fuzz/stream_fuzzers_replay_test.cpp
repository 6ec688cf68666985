// The kept inputs of the fuzzers that drive a terminal's stream, replayed in the ordinary (sanitized)
// build. Some once stopped their fuzzer: a string the input closes or interrupts (a C1 CSI inside an APC
// string, a BEL inside an OSC) may start a sequence whose reply is none of the target's, such as a cursor
// report; a run of BELs in one buffer fills the surface's mailbox.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "seed_files.h"

// The fuzzers' entry points, renamed for this program (which holds other fuzzers' as well).
extern "C" int apcFuzzerOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int transferProtocolsFuzzerOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int tmuxViewerFuzzerOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(StreamFuzzers, KeptInputsEndCleanly) {
    const struct {
        const char* fuzzer;
        int (*entry)(const std::uint8_t*, std::size_t);
    } targets[] = {{"apc_fuzzer", apcFuzzerOneInput},
                   {"transfer_protocols_fuzzer", transferProtocolsFuzzerOneInput},
                   {"tmux_viewer_fuzzer", tmuxViewerFuzzerOneInput}};
    for (const auto& target : targets) {
        SCOPED_TRACE(target.fuzzer);
        const auto seeds = fuzzing::readSeeds(target.fuzzer);
        for (const auto& [name, input] : seeds) EXPECT_EQ(target.entry(input.data(), input.size()), 0) << name;
        EXPECT_GT(seeds.size(), 0u);
    }
}

}  // namespace
