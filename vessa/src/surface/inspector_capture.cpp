/*
 * Keeps a per-surface inspector record of handled keys in a ring allocated from a PageMemory.
 * InspectorKeyEvent copies the event text, binding actions and encoded bytes into memory it owns,
 * and deinit returns each buffer with the size it was allocated with. Inspector::recordKeyEvent
 * takes such an event into the ring, growing or evicting as needed. free releases every stored
 * event before the rings themselves.
 */
#include "surface/inspector_capture.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vessa {

namespace {

// Returns null when the allocator refuses, leaving the caller to report the failure.
char* duplicateInspectorBytes(PageMemory& memory, std::string_view bytes) {
    auto* copy = static_cast<char*>(memory.allocate(bytes.size()));
    if (copy != nullptr) std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

}  // namespace

std::optional<InspectorKeyEvent> InspectorKeyEvent::copyOf(PageMemory& memory, const KeyEvent& event) {
    InspectorKeyEvent copy;
    copy.event = event;
    // The text view is cleared before copying, so the result never refers to the caller's buffer,
    // even when the text is empty.
    copy.event.text = {};
    if (!event.text.empty()) {
        char* text = duplicateInspectorBytes(memory, event.text);
        if (text == nullptr) return std::nullopt;
        copy.event.text = std::string_view(text, event.text.size());
    }
    return copy;
}

bool InspectorKeyEvent::copyActions(PageMemory& memory, std::span<const BindingAction> source) {
    if (source.empty()) return true;
    // The memory is raw, so the actions are constructed into it by uninitialized_copy rather than
    // assigned.
    auto* copy = static_cast<BindingAction*>(memory.allocate(source.size_bytes()));
    if (copy == nullptr) return false;
    std::uninitialized_copy(source.begin(), source.end(), copy);
    actions = copy;
    actionCount = source.size();
    return true;
}

bool InspectorKeyEvent::copyPty(PageMemory& memory, std::string_view bytes) {
    if (bytes.empty()) return true;
    char* copy = duplicateInspectorBytes(memory, bytes);
    if (copy == nullptr) return false;
    pty = copy;
    ptyLength = bytes.size();
    return true;
}

void InspectorKeyEvent::deinit(PageMemory& memory) {
    // The sizes passed back match the allocations: actionCount elements, the text length and
    // ptyLength.
    if (actions != nullptr) memory.deallocate(actions, actionCount * sizeof(BindingAction));
    if (!event.text.empty()) memory.deallocate(const_cast<char*>(event.text.data()), event.text.size());
    if (pty != nullptr) memory.deallocate(pty, ptyLength);
    // Resetting every field makes a second deinit free nothing.
    actions = nullptr;
    actionCount = 0;
    pty = nullptr;
    ptyLength = 0;
    event.text = {};
}

Error Inspector::recordKeyEvent(PageMemory& memory, const InspectorKeyEvent& event) {
    if (keyEvents.isFull()) {
        if (keyEvents.capacity < kMaxKeyEvents) {
            // Capacity doubles, starting from at least 1 and capped at kMaxKeyEvents: 2 becomes 4,
            // 8, 16, 32, then 50 instead of 64.
            const std::uint64_t grown = std::min(std::max<std::uint64_t>(keyEvents.capacity * 2, 1), kMaxKeyEvents);
            // On a failed resize nothing is stored, so the event stays owned by the caller.
            if (!keyEvents.resize(memory, grown)) return Error::OutOfMemory;
            if (keyEvents.isFull()) return Error::OutOfMemory;
        } else {
            // At the cap, the oldest event's buffers are freed before its slot is dropped, making
            // room for the new one.
            InspectorKeyEvent* oldest = keyEvents.iterator().next();
            if (oldest != nullptr) oldest->deinit(memory);
            keyEvents.deleteOldest();
            if (keyEvents.isFull()) return Error::OutOfMemory;
        }
    }
    keyEvents.append(event);
    return Error::None;
}

void Inspector::free(PageMemory& memory) {
    auto keys = keyEvents.iterator();
    while (InspectorKeyEvent* event = keys.next()) event->deinit(memory);
    keyEvents.deinit(memory);
    auto vt = vtEvents.iterator();
    while (InspectorVtEvent* event = vt.next()) event->deinit(memory);
    vtEvents.deinit(memory);
}

}  // namespace vessa
