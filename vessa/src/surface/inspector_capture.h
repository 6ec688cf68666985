#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "input/binding_action.h"
#include "input/key.h"
#include "inspector/inspector_event_ring.h"
#include "inspector/inspector_vt_handler.h"
#include "os/errors.h"
#include "screen/page_memory.h"

namespace vessa {

// One key as the key path handled it: the event with its own copy of the text, the actions of the binding
// that consumed it and the bytes it was encoded to. Every buffer comes from the allocator given to deinit.
struct InspectorKeyEvent {
    KeyEvent event;
    BindingAction* actions = nullptr;
    std::size_t actionCount = 0;
    char* pty = nullptr;
    std::size_t ptyLength = 0;
    bool selected = false;

    // A copy of `event` whose text is duplicated (an empty text owns nothing); OutOfMemory when it cannot be.
    static std::optional<InspectorKeyEvent> copyOf(PageMemory& memory, const KeyEvent& event);
    // False when the copy cannot be allocated; the event then keeps none.
    bool copyActions(PageMemory& memory, std::span<const BindingAction> source);
    bool copyPty(PageMemory& memory, std::string_view bytes);

    std::string_view ptyBytes() const { return {pty, ptyLength}; }
    std::span<const BindingAction> bindingActions() const { return {actions, actionCount}; }
    void deinit(PageMemory& memory);
};

using InspectorKeyRing = EventRing<InspectorKeyEvent>;

// The capture record of one surface: the newest key events and VT events for an inspector view.
struct Inspector {
    static constexpr std::uint64_t kMaxKeyEvents = 50;

    InspectorKeyRing keyEvents;
    InspectorEventRing vtEvents;
    // The pointer position and the cell under it, as the pointer handling last wrote them.
    struct Mouse {
        double x = -1;
        double y = -1;
        std::uint16_t col = 0;
        std::uint16_t row = 0;
    } mouse;

    // Takes ownership of `event` when it is stored; on an error it stays the caller's. Grows the ring up to
    // the cap, then drops the oldest event.
    Error recordKeyEvent(PageMemory& memory, const InspectorKeyEvent& event);
    // Frees both rings with every event in them, oldest first, not the record.
    void free(PageMemory& memory);
};

}  // namespace vessa
