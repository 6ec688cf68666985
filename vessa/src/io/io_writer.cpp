#include "io/io_writer.h"

#include "os/log.h"

namespace vessa {

namespace {
constexpr LogScope kLog{"io_writer"};
}

void IoWriter::notify(const LoopWakeup& ioThreadWakeup) {
    if (auto woken = ioThreadWakeup.notify(); !woken) {
        kLog.warning("failed to notify writer, data will be dropped err={}", woken.error());
    }
}

}  // namespace vessa
