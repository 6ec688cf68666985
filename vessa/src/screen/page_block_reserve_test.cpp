#include "screen/page_block_reserve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "screen/page_capacity.h"

namespace vessa {
namespace {

// The memory under the reserve: what was mapped and is still out, by block.
class LedgerPageMemory final : public PageMemory {
public:
    std::set<std::byte*> out;
    int maps = 0;
    bool refuse = false;

    std::byte* mapBlock(std::size_t length) override {
        if (refuse) return nullptr;
        ++maps;
        std::byte* block = system().mapBlock(length);
        out.insert(block);
        return block;
    }
    void unmapBlock(std::byte* block, std::size_t length) override {
        out.erase(block);
        system().unmapBlock(block, length);
    }
    void* allocate(std::size_t bytes) override { return system().allocate(bytes); }
    void deallocate(void* memory, std::size_t bytes) override { system().deallocate(memory, bytes); }
};

bool zeroFilled(const std::byte* block) {
    return std::all_of(block, block + kStandardPageBytes, [](std::byte b) { return b == std::byte{0}; });
}

// Standard blocks come from the reserve once it was refilled, zero-filled, without asking the memory
// underneath; when it runs dry, and for other lengths, the memory underneath serves. Nothing leaks.
TEST(PageBlockReserve, ServesStandardBlocksFromWhatWasMadeReady) {
    LedgerPageMemory ledger;
    {
        PageBlockReserve reserve(ledger, 2);
        reserve.refill();
        EXPECT_EQ(reserve.ready(), 2u);
        EXPECT_EQ(ledger.maps, 2);
        reserve.refill();  // already full
        EXPECT_EQ(ledger.maps, 2);

        std::byte* first = reserve.mapBlock(kStandardPageBytes);
        std::byte* second = reserve.mapBlock(kStandardPageBytes);
        EXPECT_EQ(ledger.maps, 2);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first, second);
        EXPECT_TRUE(zeroFilled(first));
        EXPECT_TRUE(zeroFilled(second));
        EXPECT_EQ(reserve.ready(), 0u);

        std::byte* dry = reserve.mapBlock(kStandardPageBytes);
        EXPECT_EQ(ledger.maps, 3);
        std::byte* large = reserve.mapBlock(2 * kStandardPageBytes);
        EXPECT_EQ(ledger.maps, 4);
        for (std::byte* block : {first, second, dry}) reserve.unmapBlock(block, kStandardPageBytes);
        reserve.unmapBlock(large, 2 * kStandardPageBytes);

        // A refill the memory refuses leaves the reserve short; requests still go underneath.
        reserve.refill();
        ledger.refuse = true;
        std::byte* kept = reserve.mapBlock(kStandardPageBytes);
        reserve.refill();
        EXPECT_EQ(reserve.ready(), 1u);
        reserve.unmapBlock(kept, kStandardPageBytes);
        ledger.refuse = false;
    }
    // The blocks still in the reserve went with it.
    EXPECT_TRUE(ledger.out.empty());
}

// A reserve nobody draws on stays small: topping up does nothing until a standard block was asked of it
// since the demand was cleared, and then fills it; a partial refill stops at what was asked.
TEST(PageBlockReserve, TopsUpOnlyAfterBeingDrawnOn) {
    LedgerPageMemory ledger;
    {
        PageBlockReserve reserve(ledger, 3);
        std::byte* first = reserve.mapBlock(kStandardPageBytes);  // a new terminal's first page
        reserve.clearDemand();
        reserve.refillTo(1);
        EXPECT_EQ(reserve.ready(), 1u);
        reserve.topUp();
        EXPECT_EQ(reserve.ready(), 1u);
        EXPECT_EQ(ledger.maps, 2);

        std::byte* other = reserve.mapBlock(2 * kStandardPageBytes);  // not a standard block: no demand
        reserve.topUp();
        EXPECT_EQ(reserve.ready(), 1u);

        std::byte* grown = reserve.mapBlock(kStandardPageBytes);
        EXPECT_EQ(reserve.ready(), 0u);
        reserve.topUp();
        EXPECT_EQ(reserve.ready(), 3u);
        reserve.topUp();  // nothing asked since
        EXPECT_EQ(ledger.maps, 6);
        reserve.refillTo(7);  // never past the capacity
        EXPECT_EQ(reserve.ready(), 3u);

        for (std::byte* block : {first, grown}) reserve.unmapBlock(block, kStandardPageBytes);
        reserve.unmapBlock(other, 2 * kStandardPageBytes);
    }
    EXPECT_TRUE(ledger.out.empty());
}

// Once a thread claims the demand, blocks other threads ask for (a resize rebuilding pages) leave the
// reserve empty; the claiming thread's own requests still fill it.
TEST(PageBlockReserve, CountsOnlyTheDemandOfTheThreadThatGrowsTheLists) {
    LedgerPageMemory ledger;
    {
        PageBlockReserve reserve(ledger, 3);
        reserve.countDemandOfThisThread();
        std::byte* rebuilt = nullptr;
        std::thread([&] { rebuilt = reserve.mapBlock(kStandardPageBytes); }).join();
        reserve.topUp();
        EXPECT_EQ(reserve.ready(), 0u);
        EXPECT_EQ(ledger.maps, 1);

        std::byte* grown = reserve.mapBlock(kStandardPageBytes);
        reserve.topUp();
        EXPECT_EQ(reserve.ready(), 3u);
        for (std::byte* block : {rebuilt, grown}) reserve.unmapBlock(block, kStandardPageBytes);
    }
    EXPECT_TRUE(ledger.out.empty());
}

}  // namespace
}  // namespace vessa
