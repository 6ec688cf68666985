#include "io/shared_terminal_state.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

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
    // The renderer may have taken the mutex between the two reads: then there is nothing to wait for.
    if (rendererLockWaiters.load(std::memory_order_seq_cst) == 0) return;
    const timespec timeout{static_cast<time_t>(timeoutNanoseconds / 1'000'000'000),
                           static_cast<long>(timeoutNanoseconds % 1'000'000'000)};
    // Ends when the counter moved on, when woken, or at the time-out; which one does not matter.
    ::syscall(SYS_futex, futexWord(rendererUnlocks), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
}

}  // namespace vessa
