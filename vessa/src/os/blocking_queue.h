#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace vessa {

// How long a push into a full queue may wait for space.
struct PushTimeout {
    enum class Kind : std::uint8_t { Instant = 0, Forever = 1, Nanoseconds = 2 };

    Kind kind = Kind::Instant;
    std::uint64_t nanoseconds = 0;

    static constexpr PushTimeout instant() { return {Kind::Instant, 0}; }
    static constexpr PushTimeout forever() { return {Kind::Forever, 0}; }
    static constexpr PushTimeout after(std::chrono::nanoseconds timeout) {
        return {Kind::Nanoseconds, timeout.count() < 0 ? 0 : static_cast<std::uint64_t>(timeout.count())};
    }
};

// The fixed ring of 64 messages behind every mailbox of the library: many producers push, one consumer
// pops. Messages are held by value (a message that owns memory passes the ownership along). The queue
// never wakes its consumer: producers notify the consumer's wake-up port after pushing.
template <typename T>
class BlockingQueue {
  public:
    static constexpr std::uint32_t kCapacity = 64;

    BlockingQueue() = default;
    BlockingQueue(const BlockingQueue&) = delete;
    BlockingQueue& operator=(const BlockingQueue&) = delete;

    // Stores the message and returns the new length, or returns 0 when the message was not stored: the
    // queue was full and stayed full for the time-out (instant: no wait at all). A forever push waits as
    // often as needed, because a slot freed by a pop can be taken by another producer before this one
    // wakes: what is sent with forever is never dropped, unless the queue is closed. A closed queue stores
    // nothing and returns 0; the message is destroyed with whatever it owns.
    std::uint32_t push(T message, PushTimeout timeout) {
        return push(std::move(message), timeout, [] { return false; });
    }

    // The same, for a producer that can be refused on its own while the queue stays open: `refused` is
    // asked under the queue's lock, before storing and after every wake-up. Whoever makes it true calls
    // wakeWaiters() afterwards so that a waiting push sees it.
    template <typename Refused>
    std::uint32_t push(T message, PushTimeout timeout, Refused refused) {
        std::unique_lock lock(mutex_);
        const auto stopped = [&] { return closed_ || refused(); };
        if (stopped()) return 0;
        if (length_ == kCapacity) {
            switch (timeout.kind) {
                case PushTimeout::Kind::Instant:
                    return 0;
                case PushTimeout::Kind::Forever:
                    ++notFullWaiters_;
                    notFull_.wait(lock, [&] { return length_ < kCapacity || stopped(); });
                    --notFullWaiters_;
                    if (stopped()) return 0;
                    break;
                case PushTimeout::Kind::Nanoseconds: {
                    const auto deadline =
                        std::chrono::steady_clock::now() + saturatingDuration(timeout.nanoseconds);
                    ++notFullWaiters_;
                    const bool room =
                        notFull_.wait_until(lock, deadline, [&] { return length_ < kCapacity || stopped(); });
                    --notFullWaiters_;
                    if (!room || stopped()) return 0;
                    break;
                }
            }
        }
        slots_[writeIndex_].emplace(std::move(message));
        writeIndex_ = (writeIndex_ + 1) % kCapacity;
        return ++length_;
    }

    // An instant push that takes the message only when it stores it: on 0 (full or closed) the caller still
    // has it, to send another way or to push again with waiting.
    std::uint32_t tryPush(T& message) {
        std::lock_guard lock(mutex_);
        if (closed_ || length_ == kCapacity) return 0;
        slots_[writeIndex_].emplace(std::move(message));
        writeIndex_ = (writeIndex_ + 1) % kCapacity;
        return ++length_;
    }

    // The oldest message, or nothing when the queue is empty. Wakes one producer waiting for space.
    std::optional<T> pop() {
        std::lock_guard lock(mutex_);
        if (length_ == 0) return std::nullopt;
        std::optional<T> message = std::move(slots_[readIndex_]);
        slots_[readIndex_].reset();
        readIndex_ = (readIndex_ + 1) % kCapacity;
        --length_;
        if (notFullWaiters_ != 0) notFull_.notify_one();
        return message;
    }

    // Refuses every later push and releases the producers waiting for space (their messages are not
    // stored). Lets a consumer that is going away end without a producer blocked on it forever; what is
    // queued can still be popped.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        notFull_.notify_all();
    }

    // Lets every producer waiting for space look at its refusal again.
    void wakeWaiters() {
        std::lock_guard lock(mutex_);
        notFull_.notify_all();
    }

    std::uint32_t length() const {
        std::lock_guard lock(mutex_);
        return length_;
    }

  private:
    static std::chrono::steady_clock::duration saturatingDuration(std::uint64_t nanoseconds) {
        // A time-out beyond a century waits as long as a century: plenty, and far from overflowing the clock.
        constexpr std::uint64_t kLimit = 100ull * 365 * 24 * 3600 * 1'000'000'000ull;
        return std::chrono::nanoseconds(
            static_cast<std::int64_t>(nanoseconds < kLimit ? nanoseconds : kLimit));
    }

    mutable std::mutex mutex_;
    std::condition_variable notFull_;
    std::size_t notFullWaiters_ = 0;
    std::array<std::optional<T>, kCapacity> slots_;
    std::uint32_t writeIndex_ = 0;
    std::uint32_t readIndex_ = 0;
    std::uint32_t length_ = 0;
    bool closed_ = false;
};

}  // namespace vessa
