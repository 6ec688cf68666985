/*
 * Tests the kind-number table, the refusal of pushes into a full 64-entry ring, a forever push
 * that wakes the embedder and lands after a pop, and close releasing a blocked sender. Payloads
 * own heap buffers whose release function counts each free in a global atomic, which shows that
 * refused notices are freed.
 */
#include "io/surface_mailbox.h"
#include "io/io_test_support.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace vessa {
namespace {

using test_support::kHangGuard;

using namespace std::chrono_literals;


// Atomic because async senders can release a payload on another thread; each test resets it before
// measuring.
std::atomic<int> released{0};
void countingRelease(std::byte* data, std::size_t) {
    delete[] data;
    released.fetch_add(1);
}

// Allocates a fresh 300-byte buffer on each call, so each freed payload raises released by exactly
// one.
SurfaceMessage ownedDirectory() {
    return surface_message::WorkingDirectory{
        SurfaceText(OwnedBytes(new std::byte[300], 300, countingRelease))};
}

// Pushes MouseShape 0 through 63 instantly; every push must be stored, leaving the ring full with
// shape 0 at its head.
void fill(SurfaceMailbox& mailbox) {
    for (int i = 0; i < 64; ++i) {
        ASSERT_NE(
            mailbox.push(surface_message::MouseShape{static_cast<std::uint32_t>(i)}, PushTimeout::instant()),
            0u);
    }
}

TEST(SurfaceMessage, KindNumbersFollowTheSurfaceTable) {
    EXPECT_EQ(surfaceMessageKind(surface_message::ChildExited{}), 7);
    EXPECT_EQ(surfaceMessageKind(surface_message::PasswordInput{}), 11);
    EXPECT_EQ(surfaceMessageKind(surface_message::SelectionScrollTick{}), 13);
    EXPECT_EQ(surfaceMessageKind(surface_message::CommandFinished{}), 18);
    EXPECT_EQ(surfaceMessageKind(surface_message::RendererHealth{}), 9);
    EXPECT_EQ(surfaceMessageKind(surface_message::Scrollbar{}), 19);
}

TEST(SurfaceMailbox, FullMailboxRefusesInstantAndTimedPushesAndFreesTheirPayloads) {
    for (const auto timeout : {PushTimeout::instant(), PushTimeout::after(5ms)}) {
        int wakeups = 0;
        SurfaceMailbox mailbox([&] { ++wakeups; });
        fill(mailbox);
        // Each stored push wakes the embedder once: 64 pushes make 64 wake-ups.
        EXPECT_EQ(wakeups, 64);
        released = 0;
        EXPECT_EQ(mailbox.push(ownedDirectory(), timeout), 0u);
        // Both the instant and the 5 ms push are refused and free their payload exactly once.
        EXPECT_EQ(released.load(), 1);
        auto first = mailbox.pop();
        ASSERT_TRUE(first);
        // The refused push displaced nothing: the oldest notice is still at the head.
        EXPECT_EQ(std::get<surface_message::MouseShape>(*first).shape, 0u);
    }
}

// A forever push waits for the embedder to drain, and wakes it before waiting so that it does.
TEST(SurfaceMailbox, ForeverPushWakesTheEmbedderAndLandsAfterAPop) {
    std::atomic<int> wakeups{0};
    SurfaceMailbox mailbox([&] { wakeups.fetch_add(1); });
    fill(mailbox);
    auto pushed = std::async(std::launch::async, [&] {
        return mailbox.push(surface_message::ChildExited{3, 1500}, PushTimeout::forever());
    });
    // The pusher may start late on a busy machine: wait for its wake-up, then see that it still waits.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (wakeups.load() < 65 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // The 65th wake-up comes from the forever push waking the embedder before it waits.
    EXPECT_GE(wakeups.load(), 65);
    EXPECT_EQ(pushed.wait_for(20ms), std::future_status::timeout);
    ASSERT_TRUE(mailbox.pop());
    ASSERT_EQ(pushed.wait_for(kHangGuard), std::future_status::ready);
    // One pop makes room, so the waiting push lands and the length is back at 64.
    EXPECT_EQ(pushed.get(), 64u);
    std::optional<SurfaceMessage> last;
    while (auto message = mailbox.pop()) last = std::move(message);
    ASSERT_TRUE(last);
    // The ChildExited notice arrives last, behind the 63 remaining MouseShape notices.
    EXPECT_EQ(std::get<surface_message::ChildExited>(*last).exitCode, 3u);
}

TEST(SurfaceMailbox, CloseReleasesAWaitingSender) {
    // An empty wakeup callback: wake() checks for one before calling it.
    SurfaceMailbox mailbox(nullptr);
    fill(mailbox);
    released = 0;
    auto pushed = std::async(std::launch::async,
                             [&] { return mailbox.push(ownedDirectory(), PushTimeout::forever()); });
    EXPECT_EQ(pushed.wait_for(20ms), std::future_status::timeout);
    mailbox.close();
    ASSERT_EQ(pushed.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(pushed.get(), 0u);
    EXPECT_EQ(released.load(), 1);
    // Once closed, even a forever push returns 0 at once.
    EXPECT_EQ(mailbox.push(surface_message::RingBell{}, PushTimeout::forever()), 0u);
}

}  // namespace
}  // namespace vessa
