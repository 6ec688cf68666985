#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace vessa {

class Surface;
class AppHost;

// What the library asks of its host; numbered as the host sees them.
enum class RuntimeActionTag : std::uint32_t {
    quit = 0,
    new_window = 1,
    new_tab = 2,
    close_tab = 3,
    new_split = 4,
    close_all_windows = 5,
    toggle_maximize = 6,
    toggle_fullscreen = 7,
    toggle_tab_overview = 8,
    toggle_window_decorations = 9,
    toggle_quick_terminal = 10,
    toggle_command_palette = 11,
    toggle_visibility = 12,
    toggle_background_opacity = 13,
    move_tab = 14,
    goto_tab = 15,
    goto_split = 16,
    goto_window = 17,
    resize_split = 18,
    equalize_splits = 19,
    toggle_split_zoom = 20,
    reserved_21 = 21,
    size_limit = 22,
    reset_window_size = 23,
    initial_size = 24,
    cell_size = 25,
    scrollbar = 26,
    render = 27,
    inspector = 28,
    show_gtk_inspector = 29,
    reserved_30 = 30,
    reserved_31 = 31,
    desktop_notification = 32,
    set_title = 33,
    set_tab_title = 34,
    set_window_title = 35,
    prompt_title = 36,
    pwd = 37,
    mouse_shape = 38,
    mouse_visibility = 39,
    mouse_over_link = 40,
    renderer_health = 41,
    open_config = 42,
    surface_presence = 43,
    float_window = 44,
    secure_input = 45,
    key_sequence = 46,
    key_table = 47,
    color_change = 48,
    reload_config = 49,
    config_change = 50,
    close_window = 51,
    ring_bell = 52,
    selection_changed = 53,
    undo = 54,
    redo = 55,
    check_for_updates = 56,
    open_url = 57,
    child_exited = 58,
    progress_report = 59,
    show_on_screen_keyboard = 60,
    command_finished = 61,
    start_search = 62,
    end_search = 63,
    search_total = 64,
    search_selected = 65,
    readonly = 66,
    copy_title_to_clipboard = 67,
    move_tab_to_new_window = 68,
};
inline constexpr std::uint32_t kRuntimeActionTagCount = 69;

// The payloads in the library's own form, for the tags whose host form differs from it. Every other tag
// carries a plain value (u32, i32, i64, bool, a pointer) or a record laid out as the host's.
namespace action {
// A text as pointer and length; the tags that hand the host a C string rely on the sender's zero byte.
struct Text {
    const char* ptr = nullptr;
    std::size_t len = 0;
    static Text of(std::string_view text) { return {text.data(), text.size()}; }
};
struct DesktopNotification {
    Text title;
    Text body;
};
struct OpenUrl {
    Text url;
    std::uint32_t kind = 0;
};
struct ProgressReport {
    std::uint8_t state = 0;
    std::uint8_t percent = 0;
    bool hasPercent = false;
};
struct CommandFinished {
    std::uint8_t exitCode = 0;
    bool hasExitCode = false;
    std::uint64_t durationNs = 0;
};
struct OptionalCount {
    std::int64_t value = 0;
    bool present = false;
};
struct KeySequence {
    bool present = false;  // absent: the sequence ended
    std::uint32_t triggerKind = 0;  // 0 physical key, 1 Unicode code point
    std::uint32_t key = 0;
    std::uint16_t mods = 0;
};
struct KeyTable {
    enum class Kind : std::uint8_t { activate, deactivate, deactivate_all };
    Kind kind = Kind::activate;
    Text name;  // only for activate
};
}  // namespace action

// One action inside the library: up to 32 payload bytes, then the tag.
struct InternalAction {
    alignas(8) std::array<std::byte, 32> payload{};
    RuntimeActionTag tag = RuntimeActionTag::quit;

    template <typename Payload>
    static InternalAction of(RuntimeActionTag tag, const Payload& value) {
        static_assert(std::is_trivially_copyable_v<Payload> && sizeof(Payload) <= 32);
        InternalAction action;
        action.tag = tag;
        std::memcpy(action.payload.data(), &value, sizeof value);
        return action;
    }
    static InternalAction of(RuntimeActionTag tag) {
        InternalAction action;
        action.tag = tag;
        return action;
    }
    template <typename Payload>
    Payload as() const {
        Payload value;
        std::memcpy(&value, payload.data(), sizeof value);
        return value;
    }
};

// Who an action is about: the app (no surface) or one of its surfaces.
struct InternalTarget {
    Surface* surface = nullptr;
    static InternalTarget app() { return {}; }
    static InternalTarget of(Surface* surface) { return {surface}; }
    bool isApp() const { return surface == nullptr; }
};

// Hands one action to the host, synchronously on the calling (host's) thread; the host's answer is the
// only result.
bool performRuntimeAction(AppHost& host, InternalTarget target, const InternalAction& action);
template <typename Payload>
bool performRuntimeAction(AppHost& host, InternalTarget target, RuntimeActionTag tag, const Payload& payload) {
    return performRuntimeAction(host, target, InternalAction::of(tag, payload));
}
inline bool performRuntimeAction(AppHost& host, InternalTarget target, RuntimeActionTag tag) {
    return performRuntimeAction(host, target, InternalAction::of(tag));
}

}  // namespace vessa
