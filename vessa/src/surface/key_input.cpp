/*
 * Turns one key event from the host into its effect on a surface. handleKey first remaps modifiers
 * and then runs the binding stage. That stage searches the open sequence's set, or else the key
 * tables from the top down and then the root set. Only when it leaves the key unfinished does the
 * application stage run: it tracks modifiers for the pointer, encodes the key under the terminal's
 * current modes and queues the bytes for the I/O side. Keyboard state on the surface carries
 * between calls: the sequence set, the leader's queued writes, the last consumed trigger and the
 * pressed key. The inspector copy of the event is filled along the way and recorded last.
 */
#include "surface/key_input.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <variant>

#include "input/binding_set.h"
#include "input/key_encoder.h"
#include "surface/inspector_capture.h"
#include "os/log.h"
#include "unicode/utf8.h"
#include "os/wyhash.h"
#include "screen/screen.h"
#include "surface/app.h"
#include "surface/key_codes.h"
#include "surface/mouse_state.h"
#include "surface/surface_size.h"
#include "surface/surface.h"
#include "terminal/modes.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace {

constexpr LogScope kKeyInputLog{"surface"};
constexpr LogScope kKeyInputAppLog{"app"};

using KeyResult = std::expected<InputEffect, Error>;
// The binding stage either finishes the key with a result or lets it go on to the application.
using BindingOutcome = std::optional<KeyResult>;

// Code points from this value up do not fit the 21 bits that triggerHash gives them.
// keyEventFromHost turns them into 0, so such a key matches no code point binding.
constexpr std::uint32_t kMaxCodepoint = 0x200000;
// Sized to the inline write message, so a key whose bytes fit is encoded in a stack buffer with no
// allocation.
constexpr std::size_t kInlineKeyBytes = io_message::WriteSmall::kCapacity;

// The memory that the inspector copies of events, actions and pty bytes are made in and released
// to.
PageMemory& surfaceMemory() { return PageMemory::system(); }

// True when some modifier in the low four bits of `shared` is held on a side that `mask` allows.
// For modifier bit b, mask bit b+4 allows the left hand and bit b+8 the right hand; the side is
// read from the matching kSideBits flag in `mods`. Example: with only bit 1 shared and that
// modifier's right-hand flag clear, mask bit 5 decides.
bool leftOrRightAllowed(std::uint16_t mask, std::uint16_t shared, Mods mods) {
    static constexpr std::array<std::uint16_t, 4> kSideBits{Mods::kRightShift, Mods::kRightCtrl, Mods::kRightAlt,
                                                            Mods::kRightSuper};
    for (unsigned bit = 0; bit < 4; ++bit) {
        if ((shared & (1u << bit)) == 0) continue;
        const bool right = (mods.bits & kSideBits[bit]) != 0;
        if ((mask & (1u << (bit + (right ? 8 : 4)))) != 0) return true;
    }
    return false;
}

// The bits of one source (a modifier and its right-hand flag) held in `mods` with the same side.
bool sourceHeld(std::uint16_t source, Mods mods) {
    // The side flag of a modifier sits six bits above it. Example: for a source whose modifier is
    // bit 1, the flag is bit 7. The source is held when bit 1 is set in `mods` and bit 7 of `mods`
    // equals the source's own side bit, so a left-hand source fails while the right-hand one is
    // down.
    const std::uint16_t modifier = source & Mods::kBinding;
    if (modifier == 0 || (mods.bits & modifier) == 0) return false;
    const std::uint16_t side = source & ~Mods::kBinding;
    const std::uint16_t sideBit = static_cast<std::uint16_t>(modifier << 6);
    return (mods.bits & sideBit) == side;
}

// Tells the host that a sequence has started. It sends the trigger as configured (its kind, value
// and modifiers), not the event that matched it, and the result of the send is not checked.
void sendKeySequence(Surface& surface, const BindingTrigger& trigger) {
    action::KeySequence payload;
    payload.present = true;
    payload.triggerKind = static_cast<std::uint32_t>(trigger.kind);
    payload.key = trigger.value;
    payload.mods = trigger.mods.bits;
    (void)surface.send(RuntimeActionTag::key_sequence, payload);
}

// A leaf yields its one action and a chain its list; any other alternative, such as a leader,
// yields none.
std::span<const BindingAction> actionsOf(const BindingValue& value) {
    if (const auto* leaf = std::get_if<BindingLeaf>(&value)) return {&leaf->action, 1};
    if (const auto* chain = std::get_if<BindingChain>(&value)) return chain->actions;
    return {};
}

BindingFlags flagsOf(const BindingValue& value) {
    if (const auto* leaf = std::get_if<BindingLeaf>(&value)) return leaf->flags;
    if (const auto* chain = std::get_if<BindingChain>(&value)) return chain->flags;
    return {};
}

// True when the tag of any action is in `tags`; false for an empty span.
bool anyAction(std::span<const BindingAction> actions, std::initializer_list<BindingAction::Tag> tags) {
    return std::any_of(actions.begin(), actions.end(), [&](const BindingAction& action) {
        return std::find(tags.begin(), tags.end(), action.tag) != tags.end();
    });
}

// Looks up the catch_all entry for the binding modifiers of `mods` and falls back to the catch_all
// with no modifiers. The second lookup is skipped when the modifiers were already empty.
const BindingSet::Entry* findCatchAll(const BindingSet& set, Mods mods) {
    BindingTrigger trigger;
    trigger.kind = BindingTrigger::Kind::catch_all;
    trigger.mods = mods.binding();
    if (const BindingSet::Entry* entry = set.find(trigger)) return entry;
    if (trigger.mods.bits == 0) return nullptr;
    trigger.mods = {};
    return set.find(trigger);
}

// The `catch_all` binding that decides how an unmatched key ends a sequence: the topmost key table that has
// one, else the root set.
const BindingSet::Entry* sequenceCatchAll(const Surface& surface, Mods mods) {
    // Reverse iteration visits the most recently pushed table first.
    for (auto table = surface.keyboard.keyTables.rbegin(); table != surface.keyboard.keyTables.rend(); ++table) {
        if (const BindingSet::Entry* entry = findCatchAll(*table->set, mods)) return entry;
    }
    return findCatchAll(surface.config.keybind.root, mods);
}

// Bundles the state of one handleKey call. `event` refers to handleKey's own remapped copy, and
// `inspectorEvent` is null when no inspector existed at the start.
struct KeyCall {
    Surface& surface;
    KeyEvent& event;
    InspectorKeyEvent* inspectorEvent;

    // Both calls end the open sequence. Dropping discards the leader bytes queued while the
    // sequence was open; flushing lets them be written. In the tests a flushed leader's bytes
    // appear ahead of the key that ended the sequence.
    void dropSequence() { surface.endKeySequence(true, false); }
    void flushSequence() { surface.endKeySequence(false, false); }

    // Opens a sequence. The leader key is encoded and its bytes held in queuedWrites, so a later
    // flush can still send them to the pty. If queuing fails, it returns OutOfMemory before
    // sequenceSet is set and before the host hears of a sequence, so a failed leader leaves no
    // sequence half open.
    BindingOutcome handleLeader(const BindingSet::Entry& entry, const BindingLeader& leader) {
        auto request = surface.encodeKey(event, inspectorEvent);
        if (!request) return std::unexpected(request.error());
        if (*request) {
            try {
                surface.keyboard.queuedWrites.push_back(std::move(**request));
            } catch (const std::bad_alloc&) {
                // The key's own bytes go with the request.
                return KeyResult{std::unexpected(Error::OutOfMemory)};
            }
        }
        // From now on, presses are looked up only in the leader's nested set until the sequence
        // ends.
        surface.keyboard.sequenceSet = leader.set.get();
        sendKeySequence(surface, entry.key);
        return KeyResult{InputEffect::consumed};
    }

    // Runs the actions of a leaf or chain and decides whether the key stops here. Any earlier
    // consumed trigger and any open sequence are cleared before the actions run.
    BindingOutcome handleLeaf(const BindingValue& value) {
        const std::span<const BindingAction> actions = actionsOf(value);
        const BindingFlags flags = flagsOf(value);
        surface.keyboard.lastConsumedTrigger.reset();
        surface.keyboard.sequenceSet = nullptr;

        bool performed = false;
        // All and global bindings go through the app to every surface. Their results are not
        // reported back here, so they count as performed.
        if (flags.all() || flags.global()) {
            surface.app.performAllAction(actions);
            performed = true;
        } else {
            for (const BindingAction& action : actions) {
                auto result = surface.performBindingAction(action);
                // A failing action is logged and skipped, and the remaining actions still run.
                if (!result) {
                    kKeyInputLog.info("key binding action failed action={} err={}", BindingAction::name(action.tag),
                                      result.error());
                    continue;
                }
                performed = performed || *result;
            }
        }

        using Tag = BindingAction::Tag;
        if (performed) {
            // Close actions are checked before ignore, so a binding that closes reports closed.
            if (anyAction(actions, {Tag::close_surface, Tag::close_tab, Tag::close_window})) {
                return KeyResult{InputEffect::closed};
            }
            if (anyAction(actions, {Tag::ignore})) {
                dropSequence();
                return KeyResult{InputEffect::ignored};
            }
        } else if (flags.performable()) {
            flushSequence();
            return std::nullopt;
        }
        // The trigger hash is remembered so that the release of this key is consumed as well.
        if (flags.consumed() || flags.all() || flags.global()) {
            dropSequence();
            surface.keyboard.lastConsumedTrigger = triggerHash(event);
            if (inspectorEvent != nullptr && !inspectorEvent->copyActions(surfaceMemory(), actions)) {
                kKeyInputLog.warning("error allocating binding action for inspector err={}", Error::OutOfMemory);
            }
            return KeyResult{InputEffect::consumed};
        }
        // An unconsumed binding has run, and the key also goes on to the application stage.
        // Example: unconsumed:ctrl+a=text:B writes B and then the encoded ctrl+a.
        flushSequence();
        return std::nullopt;
    }

    BindingOutcome handleEntry(const BindingSet::Entry& entry) {
        // A leader opens a sequence; any other value is a leaf or chain to run.
        if (const auto* leader = std::get_if<BindingLeader>(&entry.value)) return handleLeader(entry, *leader);
        return handleLeaf(entry.value);
    }

    // Decides whether bindings finish the key. A release is only compared with the last consumed
    // trigger. While a sequence is open, only the sequence set is searched; otherwise the key
    // tables are searched from the top down, then the root set. Returning nullopt sends the key on
    // to the application stage.
    BindingOutcome bindingStage() {
        KeyboardState& keyboard = surface.keyboard;
        if (event.action == KeyAction::release) {
            // The trigger stays set after a match, so repeated releases are consumed too. Example:
            // ctrl+a is pressed and consumed, so each ctrl+a release is consumed, while a release
            // of a without ctrl hashes differently and passes on.
            if (keyboard.lastConsumedTrigger && *keyboard.lastConsumedTrigger == triggerHash(event)) {
                return KeyResult{InputEffect::consumed};
            }
            return std::nullopt;
        }

        if (keyboard.sequenceSet != nullptr) {
            if (const BindingSet::Entry* entry = keyboard.sequenceSet->lookupKeyEvent(event)) return handleEntry(*entry);
            // Modifiers may be pressed between the keys of a sequence.
            if (isModifierKey(event.key)) return std::nullopt;
            // An unmatched key ends the sequence. A catch_all that is a plain ignore drops the
            // sequence and hands the key back. Any other catch_all is not run here: the sequence
            // is flushed and the key goes through.
            const BindingSet::Entry* catchAll = sequenceCatchAll(surface, event.mods);
            if (catchAll != nullptr && !std::holds_alternative<BindingLeader>(catchAll->value) &&
                anyAction(actionsOf(catchAll->value), {BindingAction::Tag::ignore})) {
                dropSequence();
                return KeyResult{InputEffect::ignored};
            }
            flushSequence();
            return std::nullopt;
        }

        // Searches from the last pushed table downwards. A matching table below the top is kept
        // even when it is marked once.
        for (std::size_t i = keyboard.keyTables.size(); i-- > 0;) {
            // The table is copied out of the vector, because popping it below would leave a
            // reference into keyTables dangling.
            const KeyboardState::KeyTable table = keyboard.keyTables[i];
            const BindingSet::Entry* entry = table.set->lookupKeyEvent(event);
            if (entry == nullptr) continue;
            // Only a once table on top is popped, and the pop happens before the entry's actions
            // run.
            if (i + 1 == keyboard.keyTables.size() && table.once) {
                auto popped = surface.performBindingAction(BindingAction{BindingAction::Tag::deactivate_key_table, {}});
                if (!popped) return KeyResult{std::unexpected(popped.error())};
            }
            return handleEntry(*entry);
        }
        if (const BindingSet::Entry* entry = surface.config.keybind.root.lookupKeyEvent(event)) {
            return handleEntry(*entry);
        }
        return std::nullopt;
    }

    // The pointer's last position as a cell, with link hover recomputed there for the new modifiers.
    void refreshLinks() {
        std::lock_guard lock(surface.terminalMutex);
        // The pointer position is kept in surface pixels; the hover update also needs the grid
        // cell.
        const SurfacePoint cell = convertPoint(surface.size, SurfacePoint{SurfacePoint::Space::surface, surface.cursorX,
                                                                          surface.cursorY, 0, 0},
                                               SurfacePoint::Space::grid);
        if (auto hovered = surface.updateLinkHover(surface.cursorX, surface.cursorY, MouseCell{cell.column, cell.row},
                                                   surface.mouse.overLink);
            !hovered) {
            kKeyInputLog.warning("failed to refresh links err={}", hovered.error());
        }
    }

    // Reacts to a change of the held modifiers. When the terminal reports no mouse events, link
    // hover is recomputed. With reporting on and shift held, mouseShiftCapture(true) is tried
    // first, and links are refreshed only when it returns false. Otherwise the application's own
    // pointer shape is restored, any link hover is cleared and the renderer is woken. Only a
    // failed wake is returned as an error.
    std::expected<void, Error> applyModifierChange() {
        surface.modsChanged(event.mods.bits);
        bool reporting = false;
        {
            std::lock_guard lock(surface.terminalMutex);
            reporting = surface.terminal->flags.mouseEvent() != static_cast<std::uint8_t>(MouseEvent::None);
        }
        if (!reporting) {
            refreshLinks();
        } else if ((surface.mouse.mods & mouse_mods::shift) != 0) {
            if (!surface.mouseShiftCapture(true)) refreshLinks();
        } else {
            std::uint32_t shape = 0;
            {
                std::lock_guard lock(surface.terminalMutex);
                shape = static_cast<std::uint32_t>(surface.terminal->mouseShape.value);
            }
            (void)surface.send(RuntimeActionTag::mouse_shape, shape);
            (void)surface.send(RuntimeActionTag::mouse_over_link, action::Text::of(""));
            if (surface.renderer != nullptr) {
                if (auto woken = surface.renderer->wake(); !woken) return woken;
            }
        }
        return {};
    }

    // Shift, alt and super alone show what a click would do: select text, or a rectangle with alt.
    void showModifierPointerShape() {
        switch (event.key) {
            case PhysicalKey::shift_left:
            case PhysicalKey::shift_right:
            case PhysicalKey::alt_left:
            case PhysicalKey::alt_right:
            case PhysicalKey::meta_left:
            case PhysicalKey::meta_right:
                break;
            default:
                return;
        }
        // No hint is shown over a link or while the pointer is hidden.
        if (surface.mouse.overLink || surface.mouse.hidden) return;
        bool reporting = false;
        {
            std::lock_guard lock(surface.terminalMutex);
            reporting = surface.terminal->flags.mouseEvent() != static_cast<std::uint8_t>(MouseEvent::None);
        }
        constexpr std::uint32_t kDefaultShape = 0;
        constexpr std::uint32_t kCrosshairShape = 7;
        constexpr std::uint32_t kTextShape = 8;
        std::uint32_t shape = kDefaultShape;
        // Without reporting, or with shift held, a click would select: with alt it selects a
        // rectangle (crosshair), otherwise text. With reporting on and no shift, the default shape
        // goes out. Example: alt pressed with reporting on sends the default shape after the
        // modifier change's own messages.
        if (!reporting || (surface.mouse.mods & mouse_mods::shift) != 0) {
            shape = (surface.mouse.mods & mouse_mods::alt) != 0 ? kCrosshairShape : kTextShape;
        }
        (void)surface.send(RuntimeActionTag::mouse_shape, shape);
    }

    // Keeps the last pressed key, without its text. A press stores the key, unless it is
    // unidentified with no modifiers, which clears the record. Releasing the stored key, or an
    // unidentified one, clears it when no modifiers remain; otherwise the modifiers are kept under
    // an unidentified key. Releasing another key stores that release. Example: pressing ctrl+a,
    // then releasing a with ctrl still down, leaves an unidentified key with ctrl.
    void updatePressedKey() {
        std::optional<KeyEvent>& pressed = surface.keyboard.pressedKey;
        KeyEvent copy = event;
        copy.text = {};
        const bool noMods = event.mods.bits == 0;
        if (event.action != KeyAction::release) {
            if (event.key == PhysicalKey::unidentified && noMods) {
                pressed.reset();
            } else {
                pressed = copy;
            }
            return;
        }
        if (!pressed) return;
        if (event.key == PhysicalKey::unidentified || event.key == pressed->key) {
            if (noMods) {
                pressed.reset();
            } else {
                copy.key = PhysicalKey::unidentified;
                pressed = copy;
            }
            return;
        }
        pressed = copy;
    }

    // Hands the key to the terminal once bindings have let it through. An empty encoding returns
    // ignored before the exited-child check, so a lone modifier after the child exits neither
    // writes nor closes. Any other key then closes the surface instead of being written. Only keys
    // that are not modifiers clear the selection, scroll to the bottom and wake the renderer.
    KeyResult applicationStage() {
        Surface& s = surface;
        // Keyboard action mode: the application asked for the keyboard to be locked.
        if (s.config.vt_kam_allowed) {
            std::lock_guard lock(s.terminalMutex);
            // This check comes first, so a locked keyboard also skips pointer hiding and encoding,
            // though bindings have already run.
            if (s.terminal->modes.get(mode::keyboardAction)) return InputEffect::consumed;
        }

        // Only the first key that types text hides the pointer. Later keys find it hidden and send
        // nothing.
        if (s.config.mouse_hide_while_typing && event.action == KeyAction::press && !event.text.empty() &&
            !s.mouse.hidden) {
            s.mouse.hidden = true;
            (void)s.send(RuntimeActionTag::mouse_visibility, std::uint32_t{1});
        }

        // Compared with the modifiers the pointer last saw, so modifier handling runs only when
        // they change.
        if (event.mods.bits != s.mouse.mods) {
            if (auto changed = applyModifierChange(); !changed) return std::unexpected(changed.error());
        }
        showModifierPointerShape();

        updatePressedKey();

        auto request = s.encodeKey(event, inspectorEvent);
        if (!request) return std::unexpected(request.error());
        if (!*request) return InputEffect::ignored;

        if (s.childExited) {
            s.close();
            return InputEffect::closed;
        }
        // Called while the terminal mutex is not held, as the argument tells queueIo. The lock
        // below is taken only afterwards.
        s.queueIo(std::move(**request), TerminalLock::unlocked);

        if (!isModifierKey(event.key)) {
            std::lock_guard lock(s.terminalMutex);
            // Escape clears the selection even when clearing on typing is turned off.
            if (s.config.selection_clear_on_typing || event.key == PhysicalKey::escape) {
                if (auto cleared = s.setSelection(std::nullopt); !cleared) return std::unexpected(cleared.error());
            }
            if (s.config.scroll_to_bottom.has(config::ScrollToBottom::keystroke)) {
                s.terminal->screen().scrollViewport(ScreenScroll{ScreenScroll::Tag::ToActive, 0});
            }
            if (s.renderer != nullptr) {
                if (auto woken = s.renderer->wake(); !woken) return std::unexpected(woken.error());
            }
        }
        return InputEffect::consumed;
    }

    // Runs after both stages, whatever they returned. The copy made at the start is recorded, or
    // released when the surface has no inspector by now or recording fails. After a successful
    // record the renderer is woken.
    void recordInInspector() {
        if (inspectorEvent == nullptr) return;
        if (surface.inspector == nullptr) {
            inspectorEvent->deinit(surfaceMemory());
            return;
        }
        if (Error error = surface.inspector->recordKeyEvent(surfaceMemory(), *inspectorEvent); error != Error::None) {
            kKeyInputLog.warning("error adding key event to inspector err={}", error);
            inspectorEvent->deinit(surfaceMemory());
            return;
        }
        if (surface.renderer != nullptr) (void)surface.renderer->wake();
    }
};

}  // namespace

KeyEvent keyEventFromHost(const vessa_input_key_s& key) {
    KeyEvent event;
    event.text = key.text == nullptr ? std::string_view{} : std::string_view(key.text);
    // Action values above 2 become presses.
    event.action = key.action <= 2 ? static_cast<KeyAction>(key.action) : KeyAction::press;
    event.key = physicalKeyFromMacCode(key.keycode);
    event.unshiftedCodepoint = key.unshifted_codepoint < kMaxCodepoint ? key.unshifted_codepoint : 0;
    event.mods = Mods{static_cast<std::uint16_t>(key.mods & 0xFFFF)};
    event.consumedMods = Mods{static_cast<std::uint16_t>(key.consumed_mods & 0xFFFF)};
    // Only the low bit of each flag byte counts.
    event.composing = (static_cast<unsigned char>(key.composing) & 1) != 0;
    event.standsForUsLetter = (static_cast<unsigned char>(key.stands_for_us_letter) & 1) != 0;
    // Without has_place the place stays unset, so a zeroed place_keycode is not read as macOS code
    // 0.
    if ((static_cast<unsigned char>(key.has_place) & 1) != 0) {
        event.place = physicalKeyFromMacCode(key.place_keycode);
    }
    return event;
}

Mods remapMods(const KeyRemapSet& remap, Mods mods) {
    const std::uint16_t shared = remap.mask & mods.bits & Mods::kBinding;
    // Returns early when no held binding modifier is in the remap mask, or when none is held on a
    // side the mask allows.
    if (shared == 0 || !leftOrRightAllowed(remap.mask, shared, mods)) return mods;
    // Entries are tried in configured order and the first held source wins. Example: with
    // left_ctrl=super first and left_alt=ctrl second, ctrl+alt becomes super+alt and alt alone
    // becomes ctrl.
    for (const auto& [source, target] : remap.map) {
        if (!sourceHeld(source, mods)) continue;
        const std::uint16_t modifier = source & Mods::kBinding;
        // The modifier and its side flag are both cleared before the target is added, so
        // right_shift=alt turns shift plus its right-hand flag into plain alt.
        const std::uint16_t sourceBits = static_cast<std::uint16_t>(modifier | (modifier << 6));
        return Mods{static_cast<std::uint16_t>(target | (mods.bits & ~sourceBits))};
    }
    return mods;
}

std::uint64_t triggerHash(const KeyEvent& event) {
    // Nine bytes: the key in four little-endian bytes, the unshifted code point in three with the
    // top byte cut to five bits, and the binding modifiers in two. Neither the text nor the action
    // goes in, so a press and its release hash alike.
    std::array<std::byte, 9> bytes{};
    const auto key = static_cast<std::uint32_t>(event.key);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::byte>((key >> (8 * i)) & 0xFF);
    const std::uint32_t unshifted = event.unshiftedCodepoint;
    bytes[4] = static_cast<std::byte>(unshifted & 0xFF);
    bytes[5] = static_cast<std::byte>((unshifted >> 8) & 0xFF);
    bytes[6] = static_cast<std::byte>((unshifted >> 16) & 0x1F);
    const std::uint16_t mods = event.mods.binding().bits;
    bytes[7] = static_cast<std::byte>(mods & 0xFF);
    bytes[8] = static_cast<std::byte>(mods >> 8);
    return wyhash(std::span<const std::byte>(bytes));
}

// Only the left and right shift, control, alt and meta keys count.
bool isModifierKey(PhysicalKey key) {
    switch (key) {
        case PhysicalKey::shift_left:
        case PhysicalKey::shift_right:
        case PhysicalKey::control_left:
        case PhysicalKey::control_right:
        case PhysicalKey::alt_left:
        case PhysicalKey::alt_right:
        case PhysicalKey::meta_left:
        case PhysicalKey::meta_right:
            return true;
        default:
            return false;
    }
}

KeyResult handleKey(Surface& surface, KeyEvent event) {
    // Remapping comes first, so bindings, pointer handling and encoding all see the remapped
    // modifiers.
    event.mods = remapMods(surface.config.key_remap, event.mods);

    std::optional<InspectorKeyEvent> inspectorEvent;
    // The inspector's copy is made before any stage changes state. Failing to make it fails the
    // whole key.
    if (surface.inspector != nullptr) {
        inspectorEvent = InspectorKeyEvent::copyOf(surfaceMemory(), event);
        if (!inspectorEvent) return std::unexpected(Error::OutOfMemory);
    }

    KeyCall call{surface, event, inspectorEvent ? &*inspectorEvent : nullptr};
    BindingOutcome outcome = call.bindingStage();
    // The application stage runs only when the binding stage left the key unfinished.
    KeyResult result = outcome ? *outcome : call.applicationStage();
    // Runs whatever the result, errors included.
    call.recordInInspector();
    return result;
}

// Encodes a key into pty bytes under the terminal's current modes and wraps them in a write
// message; an empty encoding yields nullopt. Options are read under the terminal mutex, and
// encoding runs after the mutex is released. The bytes go first into a stack buffer of
// inline-write size. If encoding fails there, it is retried in a heap buffer of max(76, twice the
// text's length) bytes, for example 600 bytes for a 300-byte text. The inspector's copy of the
// bytes is only logged on failure.
std::expected<std::optional<IoMessage>, Error> encodeSurfaceKey(Surface& surface, const KeyEvent& event,
                                                               InspectorKeyEvent* inspectorEvent) {
    KeyEncoder::Options options;
    {
        std::lock_guard lock(surface.terminalMutex);
        TerminalState& terminal = *surface.terminal;
        options.cursorKeyApplication = terminal.modes.get(mode::cursorKeys);
        options.keypadKeyApplication = terminal.modes.get(mode::keypadApplication);
        options.backarrowKeyMode = terminal.modes.get(mode::backarrowSendsBackspace);
        options.ignoreKeypadWithNumlock = terminal.modes.get(mode::numLockModifier);
        options.altEscPrefix = terminal.modes.get(mode::metaSendsEscape);
        options.modifyOtherKeysState2 = terminal.flags.has(TerminalFlags::kModifyOtherKeys2);
        options.kittyFlags = terminal.screen().keyboardFlags.current();
        // A configured option-as-alt wins. Without one, a key with alt held takes its setting from
        // the app's keyboard layout.
        if (surface.config.macos_option_as_alt) {
            options.optionAsAlt = static_cast<OptionAsAlt>(*surface.config.macos_option_as_alt);
        } else if (event.mods.alt()) {
            options.optionAsAlt = surface.app.keyboardLayout() ? OptionAsAlt::true_ : OptionAsAlt::false_;
        }
    }

    std::array<char, kInlineKeyBytes> small;
    KeyWriter writer(small);
    std::string grown;
    std::string_view written;
    if (KeyEncoder::encode(writer, event, options) == Error::None) {
        written = writer.written();
    } else {
        // Long texts: a second attempt in a buffer sized for them.
        try {
            grown.resize(std::max<std::size_t>(76, 2 * event.text.size()));
        } catch (const std::bad_alloc&) {
            return std::unexpected(Error::OutOfMemory);
        }
        KeyWriter second(grown);
        if (Error error = KeyEncoder::encode(second, event, options); error != Error::None) {
            return std::unexpected(error);
        }
        written = second.written();
    }
    if (written.empty()) return std::nullopt;
    auto request = ioWriteMessage(written);
    if (!request) return std::unexpected(request.error());

    if (inspectorEvent != nullptr && !inspectorEvent->copyPty(surfaceMemory(), written)) {
        kKeyInputLog.warning("error allocating pty data for inspector err={}", Error::OutOfMemory);
    }
    return std::optional<IoMessage>(std::move(*request));
}

// Runs each action in turn. An action with an app-scoped form runs once on the app, passing true
// only for an open-config action whose target is a new window. Any other action runs on every
// surface, and a failure on one surface is logged without stopping the rest.
void App::performAllAction(std::span<const BindingAction> actions) {
    for (const BindingAction& action : actions) {
        if (auto scoped = appScopedActionFromName(BindingAction::name(action.tag))) {
            const auto* target = std::get_if<OpenConfigTarget>(&action.parameter);
            performAppAction(*scoped, target != nullptr && *target == OpenConfigTarget::new_window);
            continue;
        }
        for (Surface* surface : surfaces()) {
            if (auto result = surface->performBindingAction(action); !result) {
                kKeyInputAppLog.warning("error performing binding action on surface id={:x} err={}", surface->id,
                                        result.error());
            }
        }
    }
}

}  // namespace vessa
