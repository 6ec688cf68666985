#include "renderer/shaping_cache.h"

#include <vector>

#include <gtest/gtest.h>

namespace vessa {
namespace {

std::vector<font::ShapedCell> run(std::uint32_t glyph) { return {{glyph, 0, 0, 0}, {glyph + 1, 1, 2, -1}}; }

std::vector<font::ShapedCell> cached(ShapingCache& cache, std::uint64_t hash) {
    auto cells = cache.get(hash);
    if (!cells) return {};
    return {cells->begin(), cells->end()};
}

// Hashes that share bucket 7.
std::uint64_t inBucket(std::uint64_t n) { return (n << 8) | 7; }

TEST(ShapingCacheTest, StoresCopiesByHash) {
    ShapingCache cache;
    EXPECT_FALSE(cache.get(42).has_value());
    std::vector<font::ShapedCell> cells = run(10);
    cache.put(42, cells);
    cells[0].glyph_index = 99;  // the cache holds its own copy
    EXPECT_EQ(cached(cache, 42), run(10));
    // Same low byte, other hash: no false hit.
    EXPECT_FALSE(cache.get(42 + 256).has_value());
    cache.put(42, run(20));
    EXPECT_EQ(cached(cache, 42), run(20));
    cache.clear();
    EXPECT_FALSE(cache.get(42).has_value());
}

TEST(ShapingCacheTest, NinthRunInABucketEvictsTheLeastRecentlyUsed) {
    ShapingCache cache;
    for (std::uint64_t n = 0; n < 8; ++n) cache.put(inBucket(n), run(static_cast<std::uint32_t>(n)));
    // A hit makes the first run the most recently used; the second is now the oldest.
    EXPECT_EQ(cached(cache, inBucket(0)), run(0));
    cache.put(inBucket(8), run(8));
    EXPECT_FALSE(cache.get(inBucket(1)).has_value());
    for (std::uint64_t n : {0, 2, 3, 4, 5, 6, 7, 8}) EXPECT_EQ(cached(cache, inBucket(n)), run(static_cast<std::uint32_t>(n))) << n;
    // Another bucket is untouched by the eviction.
    cache.put(1, run(50));
    EXPECT_EQ(cached(cache, 1), run(50));
    // Replacing a present run neither grows the bucket nor evicts another.
    cache.put(inBucket(8), run(80));
    for (std::uint64_t n : {0, 2, 3, 4, 5, 6, 7}) EXPECT_TRUE(cache.get(inBucket(n)).has_value()) << n;
    EXPECT_EQ(cached(cache, inBucket(8)), run(80));
}

}  // namespace
}  // namespace vessa
