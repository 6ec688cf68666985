/*
 * Tests the app mailbox with a recording host that counts wakeups and fake surfaces that act as
 * producers. Producers push through SurfaceMailbox handles while the test thread pops from the
 * mailbox directly. Each test checks the length a push returns, how many times the host was woken
 * and how many owned payloads were freed. Together they cover per-producer ordering, the
 * full-mailbox case and closing a handle.
 */
#include "surface/app_mailbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "surface/app.h"
#include "surface/recording_host.h"
#include "surface/fake_surface_test_support.h"

namespace vessa {
namespace {

using test_support::fakeSurface;

using namespace std::chrono_literals;


// The shape value works as a sequence number that shapeOf reads back after the entry has been
// popped.
surface_message::MouseShape shape(std::uint32_t value) { return {value}; }

// std::get throws std::bad_variant_access if the entry is not a ForSurface that carries a
// MouseShape.
std::uint32_t shapeOf(const AppMessage& message) {
    return std::get<surface_message::MouseShape>(std::get<app_message::ForSurface>(message).message).shape;
}

// A notice that owns heap memory and counts its releases: a payload leaked or freed twice shows.
std::atomic<int> releasedPayloads{0};
// Each call allocates 8 zeroed bytes, and the deleter both frees them and bumps releasedPayloads.
// The count therefore shows every payload that was dropped, whether it was refused at push time or
// popped and destroyed.
SurfaceMessage ownedPath() {
    auto* data = new std::byte[8]{};
    OwnedBytes bytes(data, 8, [](std::byte* bytes, std::size_t) {
        delete[] bytes;
        releasedPayloads.fetch_add(1);
    });
    return surface_message::WorkingDirectory{SurfaceText{std::move(bytes)}};
}

// Leaves the mailbox full with shapes 0 to kCapacity-1. Each instant push must return its new
// length, so the returns run 1, 2, … up to kCapacity.
void fill(AppMailbox& mailbox, Surface* surface) {
    for (std::uint32_t i = 0; i < BlockingQueue<AppMessage>::kCapacity; ++i) {
        ASSERT_EQ(mailbox.push(app_message::ForSurface{surface, shape(i)}, PushTimeout::instant()), i + 1);
    }
}

// Three producers each push 500 shapes, and producer p sends p*500+i for its i-th push. The
// consumer then checks that each producer's shapes arrive in order, even though the three streams
// interleave.
TEST(AppMailbox, KeepsEachProducersOrderAcrossThreads) {
    RecordingHost host;
    AppMailbox mailbox(host);
    constexpr std::uint32_t kPerProducer = 500;
    std::vector<std::thread> producers;
    for (std::uint32_t producer = 0; producer < 3; ++producer) {
        producers.emplace_back([&mailbox, producer] {
            SurfaceMailbox handle(mailbox, fakeSurface(static_cast<int>(producer)));
            for (std::uint32_t i = 0; i < kPerProducer; ++i) {
                handle.push(shape(producer * kPerProducer + i), PushTimeout::forever());
            }
        });
    }
    std::array<std::uint32_t, 3> next{0, 0, 0};
    std::uint32_t received = 0;
    while (received < 3 * kPerProducer) {
        auto message = mailbox.pop();
        if (!message) {
            std::this_thread::yield();
            continue;
        }
        const auto& entry = std::get<app_message::ForSurface>(*message);
        // The producer number is read from the surface pointer's byte offset from fakeSurface(0).
        // The assertion below rejects any offset of 3 or more.
        const auto producer = static_cast<std::uint32_t>(reinterpret_cast<std::byte*>(entry.surface) -
                                                         reinterpret_cast<std::byte*>(fakeSurface(0)));
        ASSERT_LT(producer, 3u);
        // For example, producer 2's third entry must carry shape 2*500+2 = 1002.
        EXPECT_EQ(shapeOf(*message), producer * kPerProducer + next[producer]);
        ++next[producer];
        ++received;
    }
    for (auto& thread : producers) thread.join();
    // Every push wakes the host once, so 1500 pushes must give exactly 1500 wakeups.
    EXPECT_EQ(host.wakeups.load(), static_cast<int>(3 * kPerProducer));
}

TEST(AppMailbox, FullMailboxRefusesInstantButStillWakesAndForeverWaitsForOnePop) {
    RecordingHost host;
    AppMailbox mailbox(host);
    fill(mailbox, fakeSurface(0));
    const int wakeupsBefore = host.wakeups.load();
    SurfaceMailbox handle(mailbox, fakeSurface(0));
    // The instant push on a full mailbox returns 0 and stores nothing, yet it still wakes the host
    // once.
    EXPECT_EQ(handle.push(shape(100), PushTimeout::instant()), 0u);
    EXPECT_EQ(host.wakeups.load(), wakeupsBefore + 1);

    // A forever push has to block until a slot frees up, and the 50 ms timeout shows it is still
    // waiting.
    auto waiting = std::async(std::launch::async, [&] { return handle.push(shape(101), PushTimeout::forever()); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    ASSERT_TRUE(mailbox.pop().has_value());
    const std::uint32_t length = waiting.get();
    // Only the range is pinned here, because the length depends on when the blocked push wakes
    // relative to this thread.
    EXPECT_GE(length, 1u);
    EXPECT_LE(length, 64u);
    // The late notice went in behind everything that was already queued.
    std::optional<AppMessage> last;
    while (auto message = mailbox.pop()) last = std::move(message);
    // Shape 100 was refused and never stored, so the late entry that was stored last is shape 101.
    EXPECT_EQ(shapeOf(*last), 101u);
}

TEST(AppMailbox, ClosingAHandleReleasesItsWaitingSenderAndFreesThePayloadOnce) {
    RecordingHost host;
    AppMailbox mailbox(host);
    // The mailbox is filled from a different surface, so the closing handle's sender has to wait
    // and no entry belongs to it.
    fill(mailbox, fakeSurface(1));
    SurfaceMailbox closing(mailbox, fakeSurface(0));
    SurfaceMailbox other(mailbox, fakeSurface(1));

    releasedPayloads = 0;
    auto waiting = std::async(std::launch::async, [&] { return closing.push(ownedPath(), PushTimeout::forever()); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    const int wakeupsBefore = host.wakeups.load();
    // Closing must release the blocked sender with a result of 0 and free its payload exactly
    // once.
    closing.close();
    EXPECT_EQ(waiting.get(), 0u);
    EXPECT_EQ(releasedPayloads.load(), 1);
    EXPECT_GT(host.wakeups.load(), wakeupsBefore);

    // A later push through the closed handle is refused too; the other surface's pushes still go in.
    ASSERT_TRUE(mailbox.pop().has_value());
    // A slot is free now, but the closed handle still refuses the push, and the refused payload is
    // freed at once, making the count 2.
    EXPECT_EQ(closing.push(ownedPath(), PushTimeout::forever()), 0u);
    EXPECT_EQ(releasedPayloads.load(), 2);
    // The other handle takes the freed slot, so the mailbox is back to 64 entries.
    EXPECT_EQ(other.push(ownedPath(), PushTimeout::instant()), 64u);
    while (mailbox.pop()) {
    }
    // Draining destroys the payload that the other handle stored, which brings the count to 3.
    EXPECT_EQ(releasedPayloads.load(), 3);
}

}  // namespace
}  // namespace vessa
