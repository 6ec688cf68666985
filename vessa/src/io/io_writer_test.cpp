/*
 * Tests the io thread's mailbox from the sending side, with counting release callbacks that show
 * how often owned payloads are freed. `fill` pushes 64 JumpToPrompt messages and expects each to
 * fit, and the tests rely on the next send then finding no room. The cases cover where write bytes
 * are kept (inline up to 38, owned beyond), a blocked sender giving up and retaking the terminal
 * mutex, a failed wake-up dropping the message, and deinit and close freeing or dropping what is
 * left. Every wait on another thread is bounded by kHangGuard, so a hang fails the test instead of
 * stalling the run.
 */
#include "io/io_writer.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "os/log_capture.h"
#include "io/io_test_support.h"

namespace vessa {
namespace {

using test_support::kHangGuard;

using namespace std::chrono_literals;


// Counts how often owned payloads are given back, so that "exactly once" can be seen.
std::atomic<int> releasedBytes{0};
std::atomic<int> releasedConfigs{0};

// Frees the array that ownedWrite allocates with new[]; the size argument is not needed for that.
void countingByteRelease(std::byte* data, std::size_t) {
    delete[] data;
    releasedBytes.fetch_add(1);
}

// The record's layout is not this test's business: any allocation stands in for it.
void countingConfigRelease(IoDerivedConfig* config) {
    // ownedConfig allocates an int, so the same type is deleted here, and the counter shows one
    // release per config message.
    delete reinterpret_cast<int*>(config);
    releasedConfigs.fetch_add(1);
}

// Always builds a WriteAlloc, whatever the length, so that even short text takes the owned path
// and its release callback.
IoMessage ownedWrite(std::string_view text) {
    auto* data = new std::byte[text.size()];
    std::memcpy(data, text.data(), text.size());
    return io_message::WriteAlloc{OwnedBytes(data, text.size(), countingByteRelease)};
}

IoMessage ownedConfig() {
    return io_message::ChangeConfig{
        OwnedConfig(reinterpret_cast<IoDerivedConfig*>(new int(7)), countingConfigRelease)};
}

// EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT macros can only be used in functions
// that return void.
std::unique_ptr<IoMailbox> makeMailbox() {
    auto mailbox = IoMailbox::init();
    EXPECT_TRUE(mailbox.has_value());
    return std::move(*mailbox);
}

// Deltas 0 to 63 record the order of the fill messages, which the mutex test reads back when it
// drains the ring.
void fill(IoMailbox& mailbox) {
    for (int i = 0; i < 64; ++i) {
        IoMessage message = io_message::JumpToPrompt{i};
        ASSERT_NE(mailbox.queue().tryPush(message), 0u);
    }
}

// A zero-timeout poll: true when the wakeup descriptor is readable, meaning a notify happened that
// nobody has consumed yet.
bool wakeupPending(const IoMailbox& mailbox) {
    pollfd readable{mailbox.wakeup().fd(), POLLIN, 0};
    return ::poll(&readable, 1, 0) == 1;
}

std::string text(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(IoMessage, WriteMessagesCarryShortBytesInlineAndLongerOnesOwned) {
    // 38 bytes is the longest text carried inline; one byte more moves it to WriteAlloc below.
    const std::string exact(38, 'x');
    auto small = ioWriteMessage(exact);
    ASSERT_TRUE(small);
    ASSERT_EQ(ioMessageKind(*small), IoMessageKind::write_small);
    auto& inlined = std::get<io_message::WriteSmall>(*small);
    EXPECT_EQ(text(inlined.bytes()), exact);
    // Only the low 6 bits of the length count.
    inlined.len = 38 | 0xC0;
    EXPECT_EQ(text(inlined.bytes()), exact);

    const std::string longer = exact + "y";
    auto owned = ioWriteMessage(longer);
    ASSERT_TRUE(owned);
    ASSERT_EQ(ioMessageKind(*owned), IoMessageKind::write_alloc);
    EXPECT_EQ(text(std::get<io_message::WriteAlloc>(*owned).data.bytes()), longer);
}

// The 65th message from a thread that holds the terminal mutex: the io thread is woken, the mutex is free
// while the sender waits (the io thread may need it to drain), the message lands after one pop, and the
// sender holds the mutex again when the call returns.
TEST(IoWriter, FullMailboxReleasesTheHeldMutexWhileWaitingAndRetakesIt) {
    auto mailbox = makeMailbox();
    IoWriter writer{mailbox.get()};
    fill(*mailbox);
    std::mutex terminalMutex;
    std::atomic<bool> returned{false};
    std::promise<void> release;
    std::thread sender([&] {
        terminalMutex.lock();
        writer.queueMessage(io_message::JumpToPrompt{64}, &terminalMutex);
        returned = true;
        release.get_future().wait();
        terminalMutex.unlock();
    });

    // One deadline bounds all the waits below, so a sender that never blocks or never returns
    // fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!wakeupPending(*mailbox) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(wakeupPending(*mailbox));
    bool probeLocked = false;
    // try_lock succeeds only once the sender, blocked in queueMessage, has unlocked the mutex; it
    // is unlocked again at once so that the sender can retake it.
    while (!(probeLocked = terminalMutex.try_lock()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(probeLocked);
    terminalMutex.unlock();
    // The sender is still blocked because the ring has no room yet.
    EXPECT_FALSE(returned.load());

    // Popping the oldest message (delta 0) frees the one slot that the waiting push needs.
    auto first = mailbox->queue().pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<io_message::JumpToPrompt>(*first).delta, 0);
    while (!returned.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(returned.load());
    EXPECT_FALSE(terminalMutex.try_lock());  // the sender holds it again
    release.set_value();
    sender.join();

    // Messages 1 to 63 drain first, so the last delta is the sender's 64, stored at the tail.
    std::int64_t last = -1;
    while (auto message = mailbox->queue().pop()) last = std::get<io_message::JumpToPrompt>(*message).delta;
    EXPECT_EQ(last, 64);
}

TEST(IoWriter, FailedWakeupDropsTheMessageAndFreesItOnce) {
    auto wakeup = LoopWakeup::init();
    ASSERT_TRUE(wakeup);
    // Destroying the wakeup before the mailbox takes it makes every notify fail, which is the path
    // that drops the message.
    wakeup->destroy();
    IoMailbox mailbox(std::move(*wakeup));
    IoWriter writer{&mailbox};
    fill(mailbox);
    LogCapture log;
    releasedBytes = 0;
    std::mutex terminalMutex;
    terminalMutex.lock();
    // A full ring and a failing notify: queueMessage returns before it would unlock, so the
    // caller's mutex is never released.
    writer.queueMessage(ownedWrite(std::string(100, 'p')), &terminalMutex);
    EXPECT_FALSE(terminalMutex.try_lock());  // never let go: nothing was waited for
    terminalMutex.unlock();
    // The dropped message's bytes were freed exactly once, and the ring still holds only the 64
    // fill messages.
    EXPECT_EQ(releasedBytes.load(), 1);
    EXPECT_EQ(mailbox.queue().length(), 64u);
    bool warned = false;
    for (const auto& entry : log.entries()) {
        warned |= entry == LogEntry{LogLevel::Warning, "io_writer",
                                    "failed to wake up writer, data will be dropped err=error.WakeupClosed"};
    }
    EXPECT_TRUE(warned);
    // deinit frees the queued JumpToPrompt messages, which own nothing, so the count stays at one
    // and the dropped write is not freed a second time.
    mailbox.deinit();
    EXPECT_EQ(releasedBytes.load(), 1);
}

// Two owned writes, one owned config and one Focused that owns nothing are queued into an empty
// ring, so no send has to wait.
TEST(IoMailbox, DeinitFreesEveryQueuedOwnedMessageOnce) {
    releasedBytes = 0;
    releasedConfigs = 0;
    {
        auto mailbox = makeMailbox();
        IoWriter writer{mailbox.get()};
        writer.queueMessage(ownedWrite(std::string(50, 'a')), nullptr);
        writer.queueMessage(ownedConfig(), nullptr);
        writer.queueMessage(io_message::Focused{true}, nullptr);
        writer.queueMessage(ownedWrite(std::string(70, 'b')), nullptr);
        // deinit releases each owned payload once and leaves the wakeup unable to notify.
        mailbox->deinit();
        EXPECT_EQ(releasedBytes.load(), 2);
        EXPECT_EQ(releasedConfigs.load(), 1);
        EXPECT_FALSE(mailbox->wakeup().notify());
    }
    // The destructor's second deinit finds nothing more to free.
    EXPECT_EQ(releasedBytes.load(), 2);
    EXPECT_EQ(releasedConfigs.load(), 1);
}

TEST(IoMailbox, CloseReleasesAWaitingSenderAndDropsLaterMessages) {
    auto mailbox = makeMailbox();
    IoWriter writer{mailbox.get()};
    fill(*mailbox);
    releasedBytes = 0;
    releasedConfigs = 0;
    std::mutex terminalMutex;
    // launch::async runs the sender on its own thread, where it blocks on the full ring while
    // holding the mutex.
    auto sent = std::async(std::launch::async, [&] {
        std::lock_guard lock(terminalMutex);
        writer.queueMessage(ownedWrite(std::string(64, 'w')), &terminalMutex);
    });
    // Not finished after 20ms is taken to mean the sender is waiting in the full ring.
    EXPECT_EQ(sent.wait_for(20ms), std::future_status::timeout);
    // close ends the waiting push, which drops the message and frees its bytes instead of storing
    // it.
    mailbox->close();
    ASSERT_EQ(sent.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(releasedBytes.load(), 1);
    // A later send is dropped as well: its config is freed, and the ring length stays at the 64
    // fill messages.
    writer.queueMessage(ownedConfig(), nullptr);
    EXPECT_EQ(releasedConfigs.load(), 1);
    EXPECT_EQ(mailbox->queue().length(), 64u);
}

}  // namespace
}  // namespace vessa
