#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavo/vessa_shim.h"

namespace tavo {

// The shim's functions as the owner and the terminal widget call them; tests give a recording table.
struct ShimFunctions {
    decltype(&tavo_vessa_surface_new) surface_new;
    decltype(&tavo_vessa_surface_free) surface_free;
    decltype(&tavo_vessa_surface_tick) tick;
    decltype(&tavo_vessa_surface_set_frame) set_frame;
    decltype(&tavo_vessa_surface_set_visible) set_visible;
    decltype(&tavo_vessa_surface_set_focus) set_focus;
    decltype(&tavo_vessa_surface_key) key;
    decltype(&tavo_vessa_surface_text) text;
    decltype(&wendlow_surface_preedit) preedit;
    decltype(&wendlow_surface_ime_point) ime_point;
    decltype(&tavo_vessa_surface_mouse_position) mouse_position;
    decltype(&tavo_vessa_surface_mouse_button) mouse_button;
    decltype(&tavo_vessa_surface_mouse_scroll) mouse_scroll;
    decltype(&tavo_vessa_surface_snapshot) snapshot;
    decltype(&tavo_vessa_surface_snapshot_free) snapshot_free;
};

// The real shim.
const ShimFunctions& vessa_shim_functions();

// A clipboard request put to the owner. kind: 0 a paste, 1 a program reads, 2 a program writes. A paste
// that the function refuses is held, for `tavo_vessa_surface_answer_paste`.
struct ClipboardApproval {
    std::string_view text;  // invalid UTF-8 replaced by U+FFFD
    std::uint8_t kind = 0;
};
using ClipboardApprovalFunction = std::function<bool(const ClipboardApproval&)>;

// What the shim's userdata points to, shared by the surface owner and its wake-up consumers. The wake-up
// channel holds one message: any number of wake-ups before the consumer runs leave one.
struct NativeCallbacks {
    std::atomic<bool> full{false};
    // Told (on the waking thread) when the slot goes from empty to full.
    std::atomic<std::shared_ptr<const std::function<void()>>> notify;
    // Set once; the first function stays.
    std::atomic<std::shared_ptr<const ClipboardApprovalFunction>> approval;
};

// The receiving side of one surface's wake-ups.
class NativeWakeup {
public:
    explicit NativeWakeup(std::shared_ptr<NativeCallbacks> callbacks) : callbacks_(std::move(callbacks)) {}

    // `notify` runs on the waking thread each time a message arrives in the empty slot (it must not block),
    // and at once when one is already waiting.
    void on_message(std::function<void()> notify);
    // Empties the slot; true when a message was there. A consumer calls it before it ticks, so wake-ups
    // during the tick leave exactly one more message.
    bool take();

private:
    std::shared_ptr<NativeCallbacks> callbacks_;
};

// A copied frame: tightly packed BGRA rows.
struct NativeFrame {
    std::vector<std::uint8_t> bgra;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Where the terminal was last placed: window points and the scale factor.
struct NativeFrameGeometry {
    double x = 0, y = 0, width = 0, height = 0, scale = 0;
    bool operator==(const NativeFrameGeometry&) const = default;
};

// How a key name was read: as the US keyboard names keys, where a shifted symbol ("!") is its key with
// Shift, or from the base level of the session's layout, where a symbol such as + or & is a key of its own.
enum class KeyNaming { us, layout };

// The application-side owner of one embedded terminal: creates the shim record with its own callbacks,
// keeps the strings it was made from, and frees the terminal when it goes.
class NativeSurface {
public:
    // The error is "dozudara could not create a terminal surface"; `host_view` is the window's QWidget.
    // The terminal and its child start at `width` × `height` points, or at the library's default size
    // until the first frame when they are 0.
    static std::expected<std::unique_ptr<NativeSurface>, std::string> create(
        const ShimFunctions& shim, void* host_view, std::string working_directory, std::string command,
        bool load_default_config, const char* config_path, bool quiet_login, double width = 0, double height = 0);
    ~NativeSurface();
    NativeSurface(const NativeSurface&) = delete;
    NativeSurface& operator=(const NativeSurface&) = delete;

    tavo_vessa_surface* record() const { return record_; }
    const ShimFunctions& shim() const { return shim_; }
    NativeWakeup wakeup() const { return NativeWakeup(callbacks_); }

    // Keeps the first function given; later ones are dropped.
    void set_clipboard_approval(ClipboardApprovalFunction approval);
    // Pushes a frame to the shim only when it differs from the last one.
    void place(double x, double y, double width, double height, double scale);
    // A terminal is never shown before it has been placed.
    void set_shown(bool wanted);
    // action: 0 release, 1 press, 2 repeat; modifiers 1 shift, 2 control, 4 alt, 8 super. `us_letter`: the
    // US letter the key stands for (`ui::Keystroke::us_letter`), whose key a chord on it is sent as, told to
    // stand for the letter so that the library's bindings of the letter reach it. `place`: the US key where
    // the key sits (`ui::Keystroke::place`), which the library's bindings of physical keys match; the key
    // sent stays the key of the character typed, which the library's encoder reports.
    void send_key(std::uint32_t action, std::string_view key, std::optional<std::string_view> text,
                  std::uint32_t modifiers, KeyNaming naming = KeyNaming::us,
                  std::optional<char> us_letter = std::nullopt, std::optional<char> place = std::nullopt);
    // Errors: "capture native terminal frame", "native terminal snapshot has invalid dimensions".
    std::expected<NativeFrame, std::string> snapshot_frame();

    const std::optional<NativeFrameGeometry>& frame() const { return frame_; }
    bool shown() const { return shown_; }

private:
    NativeSurface(const ShimFunctions& shim, std::shared_ptr<NativeCallbacks> callbacks, std::string working_directory,
                  std::string command);

    const ShimFunctions& shim_;
    std::optional<NativeFrameGeometry> frame_;
    bool shown_ = false;
    bool wants_shown_ = true;
    tavo_vessa_surface* record_ = nullptr;
    std::shared_ptr<NativeCallbacks> callbacks_;
    std::string working_directory_;
    std::string command_;
};

// The wake-up the shim calls from any thread: puts one message in the slot without blocking.
void native_wakeup(void* userdata);
// The shim's approval callback: false for an unknown kind, a NULL text or no installed function.
bool native_clipboard_approval(void* userdata, std::uint32_t kind, const char* text);

// The macOS virtual key code of a key name, with whether the name is a shifted symbol; none when the
// name is not a key of the table. A shifted symbol named by a layout ("+" on a German keyboard) is none.
struct KeyCode {
    std::uint32_t code = 0;
    bool shifted = false;
    char32_t unshifted = 0;  // the unshifted character of a one-character name, 32 for "space", else 0
};
std::optional<KeyCode> key_code(std::string_view name, KeyNaming naming = KeyNaming::us);

}  // namespace tavo
