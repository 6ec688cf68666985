#include "screen/page_arena.h"

#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <random>
#include <thread>
#include <vector>

namespace vessa {
namespace {

constexpr std::size_t kArenaTestRange = 4 * PageArena::kHugePageBytes;
constexpr std::size_t kSlot = PageArena::kSlotBytes;

bool arenaBlockZero(const std::byte* block, std::size_t length) {
    return std::all_of(block, block + length, [](std::byte b) { return b == std::byte{0}; });
}

// Blocks are aligned, zero-filled and apart; a block given back and taken again (first fit puts it
// where it was) is zero once more, whatever was written into it.
TEST(PageArena, HandsOutZeroFilledBlocksAgainAfterTheyWereWritten) {
    PageArena arena(kArenaTestRange);
    const std::size_t lengths[] = {kSlot, 3 * kSlot, 25 * kSlot, kSlot, 64 * kSlot};
    std::vector<std::byte*> blocks;
    for (const std::size_t length : lengths) {
        std::byte* block = arena.take(length);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kSlot, 0u);
        EXPECT_TRUE(arenaBlockZero(block, length));
        std::memset(block, 0xA5, length);
        blocks.push_back(block);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        for (std::size_t j = i + 1; j < blocks.size(); ++j) {
            EXPECT_TRUE(blocks[i] + lengths[i] <= blocks[j] || blocks[j] + lengths[j] <= blocks[i]);
        }
    }
    ASSERT_TRUE(arena.give(blocks[2], lengths[2]));
    std::byte* again = arena.take(lengths[2]);
    EXPECT_EQ(again, blocks[2]);
    EXPECT_TRUE(arenaBlockZero(again, lengths[2]));
    // The neighbours kept what was written into them.
    EXPECT_EQ(blocks[1][lengths[1] - 1], std::byte{0xA5});
    EXPECT_EQ(blocks[3][0], std::byte{0xA5});
    for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_TRUE(arena.give(blocks[i], lengths[i]));
    EXPECT_EQ(arena.ranges(), 0u);
}

// Free neighbours serve a block as large as both; a gap too small is skipped.
// Whether the mapping that holds `address` asks for huge pages ("hg" among its flags in smaps), or
// nothing when smaps does not say.
std::optional<bool> advisedHuge(const std::byte* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t low = 0, high = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> low >> dash >> high && dash == '-' && line.find(':') > line.find(' ')) {
            inside = at >= low && at < high;
            continue;
        }
        if (inside && line.starts_with("VmFlags:")) return line.find(" hg") != std::string::npos;
    }
    return std::nullopt;
}

// The first 4 MiB of a range keep small pages; past them a 2 MiB piece is huge only when the block that
// first reaches into it comes from a caller that will fill it, and what was settled stays.
TEST(PageArena, PiecesBecomeHugeOnlyForCallersThatFillThem) {
    PageArena arena(4 * PageArena::kSmallPageBytes);
    constexpr std::size_t kPiece = PageArena::kHugePageBytes;
    std::byte* small = arena.take(PageArena::kSmallPageBytes, true);
    ASSERT_NE(small, nullptr);
    if (!advisedHuge(small).has_value()) GTEST_SKIP() << "smaps shows no flags";
    EXPECT_FALSE(*advisedHuge(small));
    EXPECT_FALSE(*advisedHuge(small + PageArena::kSmallPageBytes - 1));
    struct Case {
        const char* name;
        bool largePages;
        bool huge;
    };
    const Case cases[] = {
        {"a list far from its limit", true, true},
        {"a list close to its limit", false, false},
        {"a list far from its limit again", true, true},
    };
    std::vector<std::byte*> blocks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::byte* block = arena.take(kSlot, c.largePages);
        ASSERT_NE(block, nullptr);
        blocks.push_back(block);
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % kPiece, 0u) << "each case starts a piece";
        EXPECT_EQ(advisedHuge(block), c.huge);
        EXPECT_EQ(advisedHuge(block + kPiece - 1), c.huge);
        // The rest of the piece goes to the same case, whatever the next caller says.
        std::byte* rest = arena.take(kPiece - kSlot, !c.largePages);
        ASSERT_EQ(rest, block + kSlot);
        EXPECT_EQ(advisedHuge(rest), c.huge);
        blocks.push_back(rest);
    }
    ASSERT_TRUE(arena.give(blocks[2], kSlot));
    std::byte* again = arena.take(kSlot, true);
    ASSERT_EQ(again, blocks[2]);
    EXPECT_EQ(advisedHuge(again), false);
    blocks[2] = again;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_TRUE(arena.give(blocks[i], i % 2 == 0 ? kSlot : kPiece - kSlot));
    }
    EXPECT_TRUE(arena.give(small, PageArena::kSmallPageBytes));
    EXPECT_EQ(arena.ranges(), 0u);
}

TEST(PageArena, FreeNeighboursServeALargerBlock) {
    PageArena arena(kArenaTestRange);
    std::byte* a = arena.take(2 * kSlot);
    std::byte* b = arena.take(kSlot);
    std::byte* c = arena.take(kSlot);
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(arena.give(b, kSlot));
    std::byte* wide = arena.take(2 * kSlot);  // b's slot alone is too small
    EXPECT_GT(wide, c);
    ASSERT_TRUE(arena.give(a, 2 * kSlot));
    std::byte* wider = arena.take(3 * kSlot);  // a and b together
    EXPECT_EQ(wider, a);
    for (auto [block, length] : {std::pair{wider, 3 * kSlot}, {c, kSlot}, {wide, 2 * kSlot}}) {
        EXPECT_TRUE(arena.give(block, length));
    }
    EXPECT_EQ(arena.ranges(), 0u);
}

// What the arena does not serve: blocks beyond a quarter of a range, and blocks it never handed out.
// A full range makes a second one; emptied, each range is unmapped.
TEST(PageArena, ServesOnlyItsOwnBlocksAndReservesRangesAsNeeded) {
    PageArena arena(kArenaTestRange);
    EXPECT_EQ(arena.take(arena.largestBlock() + kSlot), nullptr);
    EXPECT_EQ(arena.take(0), nullptr);
    std::byte foreign[kSlot];
    EXPECT_FALSE(arena.give(foreign, kSlot));

    std::vector<std::byte*> blocks;
    for (std::size_t i = 0; i < 5; ++i) {
        blocks.push_back(arena.take(arena.largestBlock()));
        ASSERT_NE(blocks.back(), nullptr);
    }
    EXPECT_EQ(arena.ranges(), 2u);
    for (std::byte* block : blocks) EXPECT_TRUE(arena.give(block, arena.largestBlock()));
    EXPECT_EQ(arena.ranges(), 0u);
}

// Several threads taking, writing and giving back blocks never get overlapping or dirty blocks.
TEST(PageArena, ThreadsNeverShareABlock) {
    PageArena arena(kArenaTestRange);
    std::vector<std::thread> threads;
    std::vector<int> faults(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&arena, &faults, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            std::vector<std::pair<std::byte*, std::size_t>> held;
            for (int step = 0; step < 200; ++step) {
                if (!held.empty() && (random() % 2 == 0 || held.size() > 6)) {
                    const auto [block, length] = held.back();
                    held.pop_back();
                    if (!std::all_of(block, block + length, [t](std::byte b) { return b == std::byte(t + 1); }))
                        ++faults[t];
                    arena.give(block, length);
                    continue;
                }
                const std::size_t length = (1 + random() % 8) * kSlot;
                std::byte* block = arena.take(length);
                if (block == nullptr) continue;
                if (!arenaBlockZero(block, length)) ++faults[t];
                std::memset(block, t + 1, length);
                held.emplace_back(block, length);
            }
            for (const auto& [block, length] : held) arena.give(block, length);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(faults, std::vector<int>(4, 0));
    EXPECT_EQ(arena.ranges(), 0u);
}

}  // namespace
}  // namespace vessa
