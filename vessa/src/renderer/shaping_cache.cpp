/*
 * Keeps recently shaped runs in fixed buckets picked by the hash's low bits, each bucket ordered
 * from least to most recently used, so both reads and writes end with the entry moved to the back.
 */
#include "renderer/shaping_cache.h"

#include <algorithm>

namespace vessa {

// Rotates entry i to index count-1 and shifts the entries after it down by one; e.g. A B C with
// i=0 becomes B C A.
void ShapingCache::touch(Bucket& bucket, std::size_t i) {
    std::rotate(bucket.entries.begin() + static_cast<std::ptrdiff_t>(i),
                bucket.entries.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                bucket.entries.begin() + bucket.count);
}

std::optional<std::span<const font::ShapedCell>> ShapingCache::get(std::uint64_t hash) {
    Bucket& bucket = buckets_[hash & (kBuckets - 1)];
    for (std::size_t i = 0; i < bucket.count; ++i) {
        if (bucket.entries[i].hash != hash) continue;
        touch(bucket, i);
        return std::span<const font::ShapedCell>(bucket.entries[bucket.count - 1u].cells);
    }
    return std::nullopt;
}

void ShapingCache::put(std::uint64_t hash, std::span<const font::ShapedCell> cells) {
    Bucket& bucket = buckets_[hash & (kBuckets - 1)];
    std::size_t slot = bucket.count;
    for (std::size_t i = 0; i < bucket.count; ++i) {
        if (bucket.entries[i].hash == hash) slot = i;
    }
    if (slot == bucket.count) {
        // A full bucket overwrites index 0, its least recently used entry, before touch moves it
        // to the back.
        if (bucket.count == kWays) {
            slot = 0;  // the least recently used
        } else {
            ++bucket.count;
        }
    }
    bucket.entries[slot].hash = hash;
    bucket.entries[slot].cells.assign(cells.begin(), cells.end());
    touch(bucket, slot);
}

void ShapingCache::clear() {
    for (Bucket& bucket : buckets_) {
        for (Entry& entry : bucket.entries) entry = Entry{};
        bucket.count = 0;
    }
}

}  // namespace vessa
