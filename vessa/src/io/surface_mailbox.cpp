#include "io/surface_mailbox.h"

namespace vessa {

std::uint32_t SurfaceMailbox::push(SurfaceMessage message, PushTimeout timeout) {
    if (const auto length = queue_.tryPush(message); length != 0) {
        wake();
        return length;
    }
    if (timeout.kind == PushTimeout::Kind::Instant) return 0;
    // Full: the embedder must drain before there is room.
    wake();
    const auto length = queue_.push(std::move(message), timeout);
    if (length != 0) wake();
    return length;
}

}  // namespace vessa
