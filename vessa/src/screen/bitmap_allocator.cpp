/*
 * Hands out fixed-size chunks of a page block, tracked by a bitmap of 64-bit words in which a set
 * bit is a free chunk. Bit b of word w stands for chunk w × 64 + b. findFreeRun finds and clears a
 * run of free bits, and BitmapAllocator turns that run into a byte offset, chunksOffset_ + chunk ×
 * chunkSize_. hint_ is the first word that may still hold a free bit. Allocation searches from it
 * and moves it past full words, and free lowers it again.
 */
#include "screen/bitmap_allocator.h"

#include <algorithm>
#include <bit>

namespace vessa {
namespace {

// n = 64 is handled apart because shifting 1ull by 64 is undefined. For example, lowBits(3) =
// 0b111.
std::uint64_t lowBits(std::uint64_t n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

}  // namespace

std::optional<std::uint64_t> findFreeRun(std::uint64_t* words, std::uint32_t count, std::uint64_t n) {
    if (n == 0) return std::nullopt;
    if (n <= 64) {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint64_t starts = words[i];
            // After step k, bit b of starts stays set only if bits b to b + k are all free, and
            // the right shift brings in zeros so that no run passes bit 63. Example: word
            // 0b1011'0110 with n = 2 gives 0b1011'0110 & 0b0101'1011 = 0b0001'0010, so the lowest
            // start is bit 1.
            for (std::uint64_t k = 1; k < n && starts != 0; ++k) starts &= words[i] >> k;
            if (starts == 0) continue;
            const int bit = std::countr_zero(starts);
            words[i] &= ~(lowBits(n) << bit);
            return std::uint64_t{i} * 64 + bit;
        }
        return std::nullopt;
    }
    std::uint32_t i = 0;
    while (i < count) {
        // A run over 64 chunks must start in the free top bits of word i and cross into the next
        // word. A word whose top bit is taken is skipped.
        const std::uint64_t top = static_cast<std::uint64_t>(std::countl_one(words[i]));
        if (top == 0) {
            ++i;
            continue;
        }
        // n splits into top bits of word i, fullWords whole words, then last low bits of the
        // following word; the - 1 keeps last within 1 to 64. Example: n = 80 and top = 10 give
        // fullWords = 69 / 64 = 1 and last = 80 - 10 - 64 = 6.
        const std::uint64_t fullWords = (n - top - 1) / 64;
        const std::uint64_t last = n - top - fullWords * 64;
        // The last word, at index i + fullWords + 1, must lie inside the count words.
        if (i + fullWords + 1 >= count) return std::nullopt;
        bool fits = true;
        for (std::uint64_t k = 1; k <= fullWords; ++k) {
            if (words[i + k] != ~0ull) {
                // A word in the middle that is not fully free cannot be crossed, so the search
                // resumes at that word, whose top bits may still start a run.
                i = static_cast<std::uint32_t>(i + k);
                fits = false;
                break;
            }
        }
        if (!fits) continue;
        const std::uint32_t lastWord = static_cast<std::uint32_t>(i + fullWords + 1);
        // The run fails if the final word has fewer than `last` free low bits, and the search
        // resumes there.
        if (static_cast<std::uint64_t>(std::countr_one(words[lastWord])) < last) {
            i = lastWord;
            continue;
        }
        const std::uint64_t start = std::uint64_t{i} * 64 + (64 - top);
        // When top is 64 the shift is by 0 and the whole word is cleared, so no shift by 64
        // occurs.
        words[i] &= ~(~0ull << (64 - top));
        for (std::uint64_t k = 1; k <= fullWords; ++k) words[i + k] = 0;
        words[lastWord] &= ~lowBits(last);
        return start;
    }
    return std::nullopt;
}

void BitmapAllocator::init(std::byte* base) {
    std::uint64_t* words = bitmap(base);
    for (std::uint32_t i = 0; i < words_; ++i) words[i] = ~0ull;
    hint_ = 0;
}

std::optional<std::uint32_t> BitmapAllocator::allocRun(std::byte* base, std::uint64_t byteCount) {
    std::uint64_t* words = bitmap(base);
    // Clamping keeps words_ - start from underflowing. Words below the hint are full, so the
    // search can skip them. findFreeRun's result is relative to words + start, which is why start
    // × 64 is added below.
    const std::uint32_t start = std::min(hint_, words_);
    const std::uint64_t chunks = chunksFor(byteCount);
    auto run = findFreeRun(words + start, words_ - start, chunks);
    if (!run) return std::nullopt;
    hint_ = start;
    while (hint_ < words_ && words[hint_] == 0) ++hint_;
    // Example: 68 bytes need chunksFor(68) = 5 chunks of 16, and a run at chunk 0 yields
    // chunksOffset_ itself.
    return static_cast<std::uint32_t>(chunksOffset_ + (std::uint64_t{start} * 64 + *run) * chunkSize_);
}

void BitmapAllocator::free(std::byte* base, std::uint32_t offset, std::uint64_t byteCount) {
    std::uint64_t chunks = chunksFor(byteCount);
    if (chunks == 0) return;
    std::uint64_t* words = bitmap(base);
    // This reverses alloc's arithmetic. The offset must be one that alloc returned for the same
    // byteCount, or the wrong bits are set.
    std::uint64_t index = (offset - chunksOffset_) / chunkSize_;
    const std::uint32_t firstWord = static_cast<std::uint32_t>(index / 64);
    while (chunks > 0) {
        const std::uint64_t bit = index % 64;
        // The set bits stop at each word's end. Example: index 62 with 5 chunks sets bits 62 to 63
        // of one word, then bits 0 to 2 of the next.
        const std::uint64_t take = std::min<std::uint64_t>(chunks, 64 - bit);
        words[index / 64] |= lowBits(take) << bit;
        index += take;
        chunks -= take;
    }
    // Lowering the hint to the first freed word makes the next allocation search it again.
    hint_ = std::min(hint_, firstWord);
}

std::uint64_t BitmapAllocator::freeChunks(const std::byte* base) const {
    // This reads the bitmap directly because bitmap() takes a non-const base. Each set bit is one
    // free chunk.
    const std::uint64_t* words = reinterpret_cast<const std::uint64_t*>(base + bitmapOffset_);
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < words_; ++i) total += static_cast<std::uint64_t>(std::popcount(words[i]));
    return total;
}

}  // namespace vessa
