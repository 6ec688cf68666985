/*
 * claim scans the 16 atomic slots in order. A slot that already holds the key refuses, and the
 * first empty slot is taken by compare-exchange.
 */
#include "stream/log_once_set.h"

namespace vessa {

bool LogOnceSet::claim(std::uint16_t key) {
    for (auto& entry : entries_) {
        std::uint32_t current = entry.load(std::memory_order_acquire);
        if (current == key) return false;
        if (current != kEmpty) continue;
        if (entry.compare_exchange_strong(current, key, std::memory_order_acq_rel, std::memory_order_acquire)) {
            return true;
        }
        // A different key won this slot, so the scan moves on to the next one.
        if (current == key) return false;  // another thread stored the same key first
    }
    return false;
}

LogOnceSet& LogOnceSet::process() {
    static LogOnceSet set;
    return set;
}

}  // namespace vessa
