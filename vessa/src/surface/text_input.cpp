/*
 * Handles input-method text and window state changes for a Surface. Preedit text is decoded into
 * display code points under the terminal mutex and copied into the threaded renderer's shared
 * state. The IME rectangle is computed from the cursor cell and the size's padding. Focus changes
 * update the app, renderer, terminal flags and I/O thread; on focus loss they also synthesise
 * releases for the last pressed key and its modifiers. Occlusion changes reach the renderer, and
 * reach the I/O thread only when the terminal has status reports on.
 */
#include "surface/text_input.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "os/log.h"
#include "unicode/utf8.h"
#include "screen/screen.h"
#include "surface/app.h"
#include "surface/surface.h"
#include "terminal/modes.h"
#include "terminal/terminal_state.h"
#include "unicode/unicode_props.h"

namespace vessa {

namespace {

constexpr LogScope kTextInputLog{"surface"};
constexpr LogScope kTextInputEmbeddedLog{"embedded_window"};

// The releases that focus loss sends for the last key: the key itself, then both sides of every modifier
// still held, each with the modifiers not yet released.
void releaseHeldKeys(Surface& surface, const KeyEvent& record) {
    // A copy of the last press, so the releases keep its other fields. Its text is cleared so that
    // no release types anything.
    KeyEvent release = record;
    release.action = KeyAction::release;
    release.text = {};
    const auto sendRelease = [&](PhysicalKey key) {
        release.key = key;
        if (auto result = surface.keyCallback(release); !result) {
            kTextInputLog.warning("error releasing key on focus loss err={}", result.error());
        }
    };
    // An unidentified key has nothing to release; the modifiers still are.
    if (record.key != PhysicalKey::unidentified) sendRelease(record.key);

    struct ModifierKeys {
        std::uint16_t bit;
        PhysicalKey right;
        PhysicalKey left;
    };
    static constexpr ModifierKeys kModifiers[] = {
        {Mods::kShift, PhysicalKey::shift_right, PhysicalKey::shift_left},
        {Mods::kCtrl, PhysicalKey::control_right, PhysicalKey::control_left},
        {Mods::kAlt, PhysicalKey::alt_right, PhysicalKey::alt_left},
        {Mods::kSuper, PhysicalKey::meta_right, PhysicalKey::meta_left},
    };
    // The modifiers are walked in order: shift, ctrl, alt, super. Each one's bit is removed before
    // its two releases. With shift and ctrl held, the shift releases carry ctrl, and the ctrl
    // releases carry no modifiers.
    for (const ModifierKeys& modifier : kModifiers) {
        if ((release.mods.bits & modifier.bit) == 0) continue;
        release.mods = release.mods.without(Mods{modifier.bit});
        for (PhysicalKey key : {modifier.right, modifier.left}) {
            // Skips the side already released as the record's own key, so no key is released
            // twice.
            if (key != record.key) sendRelease(key);
        }
    }
}

}  // namespace

// Invalid UTF-8 fails the whole text with no partial entries. Zero-width code points are skipped,
// and widths above 1 are marked wide. Empty text gives an empty vector, and an allocation failure
// becomes OutOfMemory.
std::expected<std::vector<FrameInput::PreeditCodepoint>, Error> preeditEntries(std::string_view text) {
    std::vector<FrameInput::PreeditCodepoint> entries;
    try {
        while (!text.empty()) {
            const auto decoded = decodeUtf8(text);
            if (!decoded) return std::unexpected(Error::InvalidUtf8);
            text.remove_prefix(decoded->length);
            const unsigned width = unicode::props(decoded->codePoint).width();
            if (width == 0) continue;
            entries.push_back({decoded->codePoint, width > 1});
        }
        entries.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return entries;
}

ImeRectangle imeRectangle(const SurfaceSize& size, std::uint32_t col, std::uint32_t row, std::uint32_t preeditCells,
                          double scaleX, double scaleY) {
    const std::uint32_t cw = size.cellWidth;
    const std::uint32_t ch = size.cellHeight;
    ImeRectangle rectangle;
    // x is the horizontal centre of the cursor cell, and y is the bottom edge of its row, both
    // divided by the scale. With left padding 5, col 2, cell width 10 and scale 2: (5 + 20 + 5) /
    // 2 = 15.
    rectangle.x = (static_cast<double>(size.paddingLeft + col * cw) + static_cast<double>(cw) / 2.0) / scaleX;
    rectangle.y = static_cast<double>(size.paddingTop + row * ch + ch) / scaleY;
    const std::uint32_t padding = size.paddingLeft + size.paddingRight;
    const std::uint32_t room = padding > size.screenWidth ? 0 : size.screenWidth - padding;
    const double used = static_cast<double>(cw) * static_cast<double>((col + 1) % 65536);
    // With the cursor past the room (padding as wide as the screen) there is no width left, not a negative one.
    const double roomRight = std::max(0.0, static_cast<double>(room) - used);
    // The width is clamped to the space right of the cursor. For example, a screen of 102 with
    // padding 12 has room 90; col 2 uses 30, so at most 60 is left, and a 3-cell preedit gets 30.
    rectangle.width = std::min(static_cast<double>(preeditCells) * cw, roomRight);
    rectangle.height = static_cast<double>(ch) / scaleY;
    return rectangle;
}

// Committed IME text goes through the clipboard-paste completion path; only its error is kept.
std::expected<void, Error> Surface::commitText(std::string_view text) {
    auto pasted = completeClipboardPaste(text, true);
    if (!pasted) return std::unexpected(pasted.error());
    return {};
}

// The lock is held throughout, including the renderer wake. With no preedit and empty text, only
// the wake happens.
std::expected<void, Error> Surface::setPreedit(std::string_view text) {
    std::unique_lock lock(terminalMutex);
    const auto publish = [this] {
        if (threadedRenderer) threadedRenderer->shared.preedit = preedit;
    };
    if (preedit || !text.empty()) {
        if (config.selection_clear_on_typing) (void)setSelection(std::nullopt);
        preedit.reset();
        if (!text.empty()) {
            auto entries = preeditEntries(text);
            // The old preedit is already reset, so on a decode error the cleared state is
            // published before the error is returned.
            if (!entries) {
                publish();
                return std::unexpected(entries.error());
            }
            // Text made only of zero-width code points leaves no preedit at all, rather than an
            // empty one.
            if (!entries->empty()) preedit = std::move(*entries);
        }
        publish();
    }
    if (renderer != nullptr) {
        if (auto woken = renderer->wake(); !woken) return std::unexpected(woken.error());
    }
    return {};
}

ImeRectangle Surface::imePoint() {
    std::uint32_t cells = 0;
    std::uint32_t col = 0;
    std::uint32_t row = 0;
    {
        std::lock_guard lock(terminalMutex);
        // Wide entries take two cells. The cursor and preedit are read under the lock, and the
        // rectangle is computed after it is released.
        if (preedit) {
            for (const FrameInput::PreeditCodepoint& entry : *preedit) cells += entry.wide ? 2 : 1;
        }
        col = terminal->screen().cursor.x;
        row = terminal->screen().cursor.y;
    }
    return imeRectangle(size, col, row, cells, contentScaleX, contentScaleY);
}

void Surface::setFocus(bool focus) {
    // Runs before the unchanged-state check, so a repeated focus event still makes this the app's
    // focused surface.
    if (focus && app.hasSurface(this)) app.setFocusedSurface(this);
    if (focus == focused) return;
    focused = focus;
    if (renderer != nullptr) renderer->post(RendererMessage{renderer_message::Focus{focus}});

    if (!focus && keyboard.pressedKey) {
        // The pressed key is copied and cleared before the releases are sent.
        const KeyEvent record = *keyboard.pressedKey;
        keyboard.pressedKey.reset();
        releaseHeldKeys(*this, record);
    }

    if (renderer != nullptr) {
        if (auto woken = renderer->wake(); !woken) {
            kTextInputEmbeddedLog.error("error in focus callback err={}", woken.error());
            // A failed wake returns early, so the pointer, terminal flag and I/O thread are not
            // told of the change.
            return;
        }
    }
    if (mouse.hidden) {
        mouse.hidden = false;
        (void)send(RuntimeActionTag::mouse_visibility, std::uint32_t{0});
    }
    {
        std::lock_guard lock(terminalMutex);
        // Written under the terminal mutex, which the other readers of the terminal state also
        // hold.
        terminal->flags.set(TerminalFlags::kFocused, focus);
    }
    queueIo(io_message::Focused{focus}, TerminalLock::unlocked);
}

void Surface::setOcclusion(bool shown) {
    if (shown == visible) return;
    visible = shown;
    bool reports = false;
    {
        std::lock_guard lock(terminalMutex);
        // Status reports is read under the lock and queued after it is released. A visibility
        // report goes out only when that mode is set.
        reports = terminal->modes.get(mode::statusReports);
    }
    if (reports) queueIo(io_message::VisibilityReport{shown, false}, TerminalLock::unlocked);
    if (renderer != nullptr) {
        renderer->post(RendererMessage{renderer_message::Visible{shown}});
        // Unlike in `setFocus`, a wake error here is only logged; the report and the Visible
        // message have already been sent.
        if (auto woken = renderer->wake(); !woken) {
            kTextInputEmbeddedLog.error("error in occlusion callback err={}", woken.error());
        }
    }
}

}  // namespace vessa
