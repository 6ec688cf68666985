#include "io/shared_terminal_state.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "os/clock.h"

namespace vessa {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

std::uint32_t* futexWord(std::atomic<std::uint32_t>& word) { return reinterpret_cast<std::uint32_t*>(&word); }

}  // namespace

void SharedTerminalState::rendererLock() {
    rendererLockWaiters.fetch_add(1, std::memory_order_seq_cst);
    mutex->lock();
    rendererLockWaiters.fetch_sub(1, std::memory_order_seq_cst);
}

void SharedTerminalState::rendererUnlock() {
    mutex->unlock();
    rendererUnlocks.fetch_add(1, std::memory_order_seq_cst);
    ::syscall(SYS_futex, futexWord(rendererUnlocks), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void SharedTerminalState::yieldToRenderer(std::int64_t timeoutNanoseconds) {
    if (rendererLockWaiters.load(std::memory_order_seq_cst) == 0) return;
    const std::uint32_t seen = rendererUnlocks.load(std::memory_order_seq_cst);
    const std::optional<std::int64_t> start = monotonicNanoseconds();
    // Without a clock the wait could not tell when to give up.
    if (!start) return;
    const std::int64_t deadline = *start + timeoutNanoseconds;
    // Until the renderer had its turn: it holds the mutex (no longer waiting) or released it (the counter
    // moved on). A wake-up before that (a spurious one, or one of an earlier frame) waits on, so that a
    // renderer slow to be scheduled after the mutex was released still finds it free.
    while (rendererLockWaiters.load(std::memory_order_seq_cst) != 0 &&
           rendererUnlocks.load(std::memory_order_seq_cst) == seen) {
        const std::int64_t remaining = deadline - monotonicNanoseconds().value_or(deadline);
        if (remaining <= 0) return;
        const timespec timeout{static_cast<time_t>(remaining / 1'000'000'000), static_cast<long>(remaining % 1'000'000'000)};
        ::syscall(SYS_futex, futexWord(rendererUnlocks), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
    }
}

}  // namespace vessa
