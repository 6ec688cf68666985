/*
 * Keeps renderer messages in a fixed ring under one mutex: a push writes at the write index and
 * fails when full, and a pop works out the oldest slot from the write index and count.
 */
#include "io/renderer_mailbox.h"

namespace vessa {

bool RendererMailbox::pushInstant(const RendererMessage& message) {
    std::lock_guard guard(mutex_);
    if (count_ == kCapacity) return false;
    slots_[writeIndex_] = message;
    writeIndex_ = (writeIndex_ + 1) % kCapacity;
    ++count_;
    return true;
}

std::optional<RendererMessage> RendererMailbox::pop() {
    std::lock_guard guard(mutex_);
    if (count_ == 0) return std::nullopt;
    // Adding kCapacity before subtracting keeps the unsigned value from wrapping; with writeIndex_
    // 1 and count_ 3 this gives (1 + 64 - 3) % 64 = 62.
    const std::size_t readIndex = (writeIndex_ + kCapacity - count_) % kCapacity;
    --count_;
    return slots_[readIndex];
}

std::size_t RendererMailbox::count() const {
    std::lock_guard guard(mutex_);
    return count_;
}

}  // namespace vessa
