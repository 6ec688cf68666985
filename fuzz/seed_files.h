#pragma once
// A fuzzer's kept inputs under fuzz/seeds, for the tests that replay them in the ordinary build.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fuzzing {

inline std::vector<std::uint8_t> readSeed(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every seed of one fuzzer, by file name.
inline std::map<std::string, std::vector<std::uint8_t>> readSeeds(const char* fuzzer) {
    std::map<std::string, std::vector<std::uint8_t>> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(WENDLOW_FUZZ_SEED_DIR) / fuzzer))
        if (entry.is_regular_file()) seeds[entry.path().filename().string()] = readSeed(entry.path());
    return seeds;
}

}  // namespace fuzzing
