#include "io/io_writer.h"

#include "os/log.h"

namespace vessa {

namespace {
constexpr LogScope kIoWriterLog{"io_writer"};
}

void IoWriter::queueMessage(IoMessage message, std::mutex* heldMutex) const {
    auto& queue = mailbox->queue();
    // The common case: room in the ring. Otherwise the message is still ours, to push again with waiting.
    if (queue.tryPush(message) != 0) return;
    if (auto woken = mailbox->wakeup().notify(); !woken) {
        kIoWriterLog.warning("failed to wake up writer, data will be dropped err={}", woken.error());
        return;
    }
    if (heldMutex != nullptr) heldMutex->unlock();
    // Waits until the message is stored; only a closed mailbox drops it.
    queue.push(std::move(message), PushTimeout::forever());
    if (heldMutex != nullptr) heldMutex->lock();
}

void IoWriter::notify(const LoopWakeup& ioThreadWakeup) {
    if (auto woken = ioThreadWakeup.notify(); !woken) {
        kIoWriterLog.warning("failed to notify writer, data will be dropped err={}", woken.error());
    }
}

}  // namespace vessa
