#pragma once
// Read-back frames compared with PNG files committed under testdata/frames.

#include <cstdint>
#include <span>
#include <string>

namespace vessa::gpu_test {

// Compares a BGRA frame (row 0 on top) with testdata/frames/<name>.png, each channel within 2. Empty when
// they match; otherwise a message naming <name>.actual.png and <name>.diff.png, written into the test's
// temporary directory (the diff shows the differing pixels red on grey). With VESSA_UPDATE_FRAMES=1 in the
// environment the committed file is (re)written from the frame instead.
std::string compareWithCommittedFrame(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                      std::uint32_t height, const std::string& name);

}  // namespace vessa::gpu_test
