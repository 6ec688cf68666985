/*
 * Puts app messages on the queue from any thread and wakes the host after each push so that it
 * schedules a tick that drains them.
 */
#include "surface/app_mailbox.h"

#include "surface/app_host.h"

namespace vessa {

std::uint32_t AppMailbox::push(AppMessage message, PushTimeout timeout) {
    const std::uint32_t length = queue_.push(std::move(message), timeout);
    host_.wakeup();
    return length;
}

std::uint32_t AppMailbox::pushSurfaceMessage(const void* surface, SurfaceMessage message, PushTimeout timeout,
                                             const std::atomic<bool>& refused) {
    // The pointer is stored non-const; App::handle compares it with its registry before the
    // surface is used.
    AppMessage entry{std::in_place_type<app_message::ForSurface>,
                     app_message::ForSurface{const_cast<Surface*>(static_cast<const Surface*>(surface)),
                                             std::move(message)}};
    // The queue receives a predicate that reads refused with acquire ordering; the host is woken
    // whatever the push returned.
    const std::uint32_t length =
        queue_.push(std::move(entry), timeout, [&refused] { return refused.load(std::memory_order_acquire); });
    host_.wakeup();
    return length;
}

}  // namespace vessa
