#include "io/io_mailbox.h"

#include <new>

namespace vessa {

std::expected<std::unique_ptr<IoMailbox>, Error> IoMailbox::init() {
    auto wakeup = LoopWakeup::init();
    if (!wakeup) return std::unexpected(wakeup.error());
    auto mailbox = std::unique_ptr<IoMailbox>(new (std::nothrow) IoMailbox(std::move(*wakeup)));
    if (!mailbox) return std::unexpected(Error::OutOfMemory);
    return mailbox;
}

void IoMailbox::deinit() {
    queue_.close();
    // Each popped message frees what it owns as it goes out of scope.
    while (queue_.pop()) {
    }
    wakeup_.destroy();
}

}  // namespace vessa
