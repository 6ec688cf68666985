#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "font/shaper/shaper.h"

namespace vessa {

// Shaped runs kept across frames, by the run's content hash: 256 buckets chosen by the hash's low
// byte, each with the eight most recently used runs of that bucket.
class ShapingCache {
public:
    static constexpr std::size_t kBuckets = 256;
    static constexpr std::size_t kWays = 8;

    ShapingCache() : buckets_(kBuckets) {}

    // The cells of a cached run, which becomes the bucket's most recently used; valid until the next put.
    std::optional<std::span<const font::ShapedCell>> get(std::uint64_t hash);
    // Stores a copy of a run's cells as the bucket's most recently used, dropping the least recently
    // used one of a full bucket. A hash already present is replaced.
    void put(std::uint64_t hash, std::span<const font::ShapedCell> cells);
    void clear();

private:
    struct Entry {
        std::uint64_t hash = 0;
        std::vector<font::ShapedCell> cells;
    };
    // Entries [0, count) from least to most recently used.
    struct Bucket {
        std::array<Entry, kWays> entries;
        std::uint8_t count = 0;
    };
    // Moves entry i of a bucket to the most recently used end.
    static void touch(Bucket& bucket, std::size_t i);

    std::vector<Bucket> buckets_;
};

}  // namespace vessa
