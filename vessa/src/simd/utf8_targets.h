#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vessa {

// The SIMD targets of the UTF-8 kernel that this build contains and this
// processor runs, as Highway target bits.
std::vector<std::int64_t> utf8DecodeTargets();

// Makes the kernel run on `target` from now on (0 returns to the best one).
// For tests and benchmarks that compare the targets.
void forceUtf8DecodeTarget(std::int64_t target);

std::string_view utf8DecodeTargetName(std::int64_t target);

}  // namespace vessa
