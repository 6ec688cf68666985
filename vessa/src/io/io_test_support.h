#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/command_spec.h"

namespace vessa::testing {

// How long a test waits for something that should take milliseconds before it calls it hung.
inline constexpr auto kHangGuard = std::chrono::seconds(30);

inline CommandSpec shell(std::string line) { return CommandSpec{CommandSpec::Kind::Shell, {}, std::move(line)}; }

inline CommandSpec direct(std::vector<std::string> arguments) {
    return CommandSpec{CommandSpec::Kind::Direct, std::move(arguments), {}};
}

#ifdef RECORDINGS_DIR
// A committed recording of a program's output.
inline std::string readRecording(const std::string& name) {
    std::ifstream in(std::string(RECORDINGS_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
#endif

}  // namespace vessa::testing
