#include "os/blocking_queue.h"

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vessa {
namespace {

using namespace std::chrono_literals;

// Hang guard only: the waits below finish in microseconds when the queue is right.
constexpr auto kHangGuard = 30s;

void fill(BlockingQueue<int>& queue, int first = 0) {
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(queue.push(first + i, PushTimeout::instant()), static_cast<std::uint32_t>(i + 1));
}

TEST(BlockingQueue, PopOnEmptyGivesNothing) {
    BlockingQueue<int> queue;
    EXPECT_EQ(queue.pop(), std::nullopt);
    EXPECT_EQ(queue.push(5, PushTimeout::instant()), 1u);
    EXPECT_EQ(queue.pop(), 5);
    EXPECT_EQ(queue.pop(), std::nullopt);
}

TEST(BlockingQueue, FullQueueRefusesInstantAndTimedPushesUnchanged) {
    for (const auto timeout : {PushTimeout::instant(), PushTimeout::after(5ms), PushTimeout::after(0ns)}) {
        BlockingQueue<int> queue;
        fill(queue);
        EXPECT_EQ(queue.push(999, timeout), 0u);
        EXPECT_EQ(queue.length(), 64u);
        for (int i = 0; i < 64; ++i) EXPECT_EQ(queue.pop(), i);
        EXPECT_EQ(queue.pop(), std::nullopt);
    }
}

TEST(BlockingQueue, KeepsOrderAcrossTheWrap) {
    BlockingQueue<int> queue;
    // Move both indices near the end of the ring, then fill it completely so that it wraps.
    for (int i = 0; i < 60; ++i) queue.push(i, PushTimeout::instant());
    for (int i = 0; i < 60; ++i) ASSERT_EQ(queue.pop(), i);
    fill(queue, 100);
    EXPECT_EQ(queue.push(0, PushTimeout::instant()), 0u);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 64; ++i) ASSERT_EQ(queue.pop(), 100 + round * 64 + i);
        fill(queue, 100 + (round + 1) * 64);
    }
}

TEST(BlockingQueue, WaitingPushStoresOnceAPopMakesRoom) {
    for (const auto timeout : {PushTimeout::forever(), PushTimeout::after(kHangGuard)}) {
        BlockingQueue<int> queue;
        fill(queue);
        auto pushed = std::async(std::launch::async, [&] { return queue.push(64, timeout); });
        EXPECT_EQ(pushed.wait_for(20ms), std::future_status::timeout);  // still waiting for room
        EXPECT_EQ(queue.pop(), 0);
        ASSERT_EQ(pushed.wait_for(kHangGuard), std::future_status::ready);
        EXPECT_EQ(pushed.get(), 64u);
        for (int i = 1; i <= 64; ++i) EXPECT_EQ(queue.pop(), i);
    }
}

// Closing releases producers blocked on a full queue (a consumer going away must not leave them waiting
// forever); their messages, and every later one, are destroyed unstored. What was queued still pops.
TEST(BlockingQueue, CloseReleasesWaitingProducersAndRefusesLaterPushes) {
    for (const auto timeout : {PushTimeout::forever(), PushTimeout::after(kHangGuard)}) {
        BlockingQueue<std::shared_ptr<int>> queue;
        for (int i = 0; i < 64; ++i) queue.push(std::make_shared<int>(i), PushTimeout::instant());
        auto waiting = std::make_shared<int>(64);
        std::weak_ptr<int> waitingWatch = waiting;
        auto pushed = std::async(std::launch::async, [&, message = std::move(waiting)]() mutable {
            return queue.push(std::move(message), timeout);
        });
        EXPECT_EQ(pushed.wait_for(20ms), std::future_status::timeout);
        queue.close();
        ASSERT_EQ(pushed.wait_for(kHangGuard), std::future_status::ready);
        EXPECT_EQ(pushed.get(), 0u);
        EXPECT_TRUE(waitingWatch.expired());
        EXPECT_EQ(queue.push(std::make_shared<int>(65), PushTimeout::instant()), 0u);
        ASSERT_EQ(queue.pop().value_or(nullptr) ? 1 : 0, 1);
        EXPECT_EQ(queue.length(), 63u);
        EXPECT_EQ(queue.push(std::make_shared<int>(66), PushTimeout::forever()), 0u);
    }
}

TEST(BlockingQueue, PassesOwnershipAndFreesWhatIsLeft) {
    BlockingQueue<std::unique_ptr<std::string>> queue;
    queue.push(std::make_unique<std::string>("first"), PushTimeout::instant());
    queue.push(std::make_unique<std::string>("left behind"), PushTimeout::instant());
    auto first = queue.pop();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, "first");
    // The second message is freed with the queue (the leak checker watches).
}

// Many producers against one consumer, with the queue full most of the time.
struct ContentionResult {
    std::uint64_t pushed = 0;  // messages the producers were told were stored
    std::vector<int> received;
};

ContentionResult runContention(PushTimeout timeout, int producers, int perProducer) {
    BlockingQueue<int> queue;
    std::atomic<std::uint64_t> pushed{0};
    std::atomic<int> producersLeft{producers};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                if (queue.push(p * perProducer + i, timeout) != 0) pushed.fetch_add(1);
            }
            producersLeft.fetch_sub(1);
        });
    }
    ContentionResult result;
    int idle = 0;
    while (true) {
        if (auto message = queue.pop()) {
            result.received.push_back(*message);
            // Pop in bursts with pauses so that producers keep finding the ring full and compete for slots.
            if (result.received.size() % 48 == 0) std::this_thread::yield();
            continue;
        }
        if (producersLeft.load() == 0 && ++idle > 2) break;
        std::this_thread::yield();
    }
    for (auto& thread : threads) thread.join();
    while (auto message = queue.pop()) result.received.push_back(*message);
    result.pushed = pushed.load();
    return result;
}

TEST(BlockingQueue, ContendedPushModesLoseNothingTheyReportedStored) {
    constexpr int kProducers = 6;
    constexpr int kPerProducer = 3000;
    for (const auto timeout : {PushTimeout::forever(), PushTimeout::instant(), PushTimeout::after(50us)}) {
        const auto result = runContention(timeout, kProducers, kPerProducer);
        EXPECT_EQ(result.received.size(), result.pushed);
        const std::set<int> unique(result.received.begin(), result.received.end());
        EXPECT_EQ(unique.size(), result.received.size()) << "a message arrived twice";
        if (timeout.kind == PushTimeout::Kind::Forever) {
            EXPECT_EQ(result.pushed, static_cast<std::uint64_t>(kProducers * kPerProducer));
        }
    }
}

TEST(BlockingQueue, EachProducersMessagesArriveInItsOrder) {
    constexpr int kPerProducer = 2000;
    const auto result = runContention(PushTimeout::forever(), 4, kPerProducer);
    std::vector<int> last(4, -1);
    for (int message : result.received) {
        const int producer = message / kPerProducer;
        EXPECT_GT(message, last[producer]);
        last[producer] = message;
    }
}

}  // namespace
}  // namespace vessa
