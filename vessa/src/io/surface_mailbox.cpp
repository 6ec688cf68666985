/*
 * Delivers a surface's notices either to an app's sink or to the surface's own bounded queue,
 * waking the embedder so it drains; close frees blocked senders.
 */
#include "io/surface_mailbox.h"

namespace vessa {

std::uint32_t SurfaceMailbox::push(SurfaceMessage message, PushTimeout timeout) {
    if (sink_ != nullptr) return sink_->pushSurfaceMessage(surface_, std::move(message), timeout, closed_);
    if (const auto length = queue_.tryPush(message); length != 0) {
        wake();
        return length;
    }
    // An instant push gives up on a full ring without waiting.
    if (timeout.kind == PushTimeout::Kind::Instant) return 0;
    // Full: the embedder must drain before there is room.
    wake();
    // Returns 0 when the time-out passes or the queue closes first.
    const auto length = queue_.push(std::move(message), timeout);
    if (length != 0) wake();
    return length;
}

void SurfaceMailbox::close() {
    if (sink_ == nullptr) {
        queue_.close();
        return;
    }
    closed_.store(true);
    sink_->wakeWaitingSenders();
}

}  // namespace vessa
