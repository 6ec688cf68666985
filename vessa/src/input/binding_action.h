#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "os/errors.h"

namespace vessa {

enum class CopyFormat : std::uint8_t { plain, vt, html, mixed };
enum class CycleDirection : std::uint8_t { previous, next };
enum class SelectionMove : std::uint8_t {
    left, right, up, down, page_up, page_down, home, end, beginning_of_line, end_of_line
};
enum class WriteFileAction : std::uint8_t { copy, paste, open };
enum class WriteFileFormat : std::uint8_t { plain, vt, html };
enum class NewSplitSide : std::uint8_t { right, down, left, up, auto_ };
enum class SplitFocusTarget : std::uint8_t { previous, next, up, left, down, right };
enum class SplitResizeSide : std::uint8_t { up, down, left, right };
enum class InspectorRequest : std::uint8_t { toggle, show, hide };
enum class OpenConfigTarget : std::uint8_t { os_open, new_window };
enum class CloseTabScope : std::uint8_t { this_, other, right };
enum class CrashTarget : std::uint8_t { main, io, render };

// The bytes a cursor key sends in normal and in application cursor-key mode.
struct CursorKeyText {
    std::string_view normal;
    std::string_view application;
};

struct WriteFileRequest {
    WriteFileAction action = WriteFileAction::copy;
    WriteFileFormat emit = WriteFileFormat::plain;
};

struct SplitResizeRequest {
    SplitResizeSide direction = SplitResizeSide::up;
    std::uint16_t amount = 0;
};

#define VESSA_BINDING_ACTIONS(X)                                                                   \
    X(ignore) X(unbind) X(csi) X(esc) X(text) X(cursor_key) X(reset) X(copy_to_clipboard)           \
    X(paste_from_clipboard) X(paste_from_selection) X(copy_url_to_clipboard)                       \
    X(copy_title_to_clipboard) X(increase_font_size) X(decrease_font_size) X(reset_font_size)      \
    X(set_font_size) X(search) X(search_selection) X(navigate_search) X(start_search)              \
    X(end_search) X(clear_screen) X(select_all) X(scroll_to_top) X(scroll_to_bottom)               \
    X(scroll_to_selection) X(scroll_to_row) X(scroll_page_up) X(scroll_page_down)                  \
    X(scroll_page_fractional) X(scroll_page_lines) X(adjust_selection) X(jump_to_prompt)           \
    X(write_scrollback_file) X(write_screen_file) X(write_selection_file) X(new_window)            \
    X(new_tab) X(previous_tab) X(next_tab) X(last_tab) X(goto_tab) X(move_tab)                     \
    X(move_tab_to_new_window) X(toggle_tab_overview) X(prompt_surface_title) X(prompt_tab_title)   \
    X(prompt_window_title) X(set_surface_title) X(set_tab_title) X(set_window_title)               \
    X(new_split) X(goto_split) X(goto_window) X(toggle_split_zoom) X(toggle_readonly)              \
    X(resize_split) X(equalize_splits) X(reset_window_size) X(inspector) X(show_gtk_inspector)     \
    X(show_on_screen_keyboard) X(open_config) X(reload_config) X(close_surface) X(close_tab)        \
    X(close_window) X(close_all_windows) X(toggle_maximize) X(toggle_fullscreen)                   \
    X(toggle_window_decorations) X(toggle_window_float_on_top) X(toggle_secure_input)              \
    X(toggle_mouse_reporting) X(toggle_command_palette) X(toggle_quick_terminal)                   \
    X(toggle_visibility) X(toggle_background_opacity) X(check_for_updates) X(undo) X(redo)         \
    X(end_key_sequence) X(activate_key_table) X(activate_key_table_once)                           \
    X(deactivate_key_table) X(deactivate_all_key_tables) X(quit) X(crash)

// What a key binding or a palette entry asks a surface to do. Text parameters are views: the maker
// of an action decides where the bytes live (parse leaves them in the parsed text; clone copies).
struct BindingAction {
    enum class Tag : std::uint8_t {
#define VESSA_BINDING_ACTION_TAG(name) name,
        VESSA_BINDING_ACTIONS(VESSA_BINDING_ACTION_TAG)
#undef VESSA_BINDING_ACTION_TAG
    };
    static constexpr std::size_t kTagCount = 88;

    // The alternatives in this order are the parameter kinds; the tag fixes which one is held.
    using Parameter = std::variant<std::monostate, std::string_view, CursorKeyText, float, std::uint64_t,
                                   std::int64_t, std::int16_t, CopyFormat, CycleDirection, SelectionMove,
                                   NewSplitSide, SplitFocusTarget, InspectorRequest, OpenConfigTarget,
                                   CloseTabScope, CrashTarget, WriteFileRequest, SplitResizeRequest>;

    Tag tag = Tag::ignore;
    Parameter parameter;

    // The keybind text form ("new_split:right", "text:a:b"); text parameters point into `text`.
    // InvalidAction for an unknown name or cursor_key, InvalidFormat for everything else.
    static std::expected<BindingAction, Error> parse(std::string_view text);
    // Appends the text form. cursor_key has none: InvalidFormat and nothing written.
    static Error format(const BindingAction& action, std::string& out);
    // The action form of command-palette entries: the tag trimmed, cursor_key accepted, integers in
    // bases 2, 8, 10 and 16, records as quoted-capable "field:value" lists, no default parameters.
    // Every text of the result comes from `keep`. InvalidValue for any failure. It reads with the
    // configuration's comma splitter, so it is defined with the palette entries (vessa_config).
    static std::expected<BindingAction, Error> parseTagged(
        std::string_view text, const std::function<std::string_view(std::string_view)>& keep);
    static const char* name(Tag tag);
    static bool eql(const BindingAction& a, const BindingAction& b);
    static std::uint64_t hash(const BindingAction& action);

    // The parameter kind each tag carries (an index into Parameter).
    static std::size_t parameterKind(Tag tag);
    // Calls `keep` for every text of the action and points the action at what it returns, so the
    // caller chooses the storage (a deep copy for sets that own their texts).
    template <typename Keep>
    BindingAction clone(Keep&& keep) const {
        BindingAction copy = *this;
        if (auto* text = std::get_if<std::string_view>(&copy.parameter)) {
            *text = keep(*text);
        } else if (auto* cursor = std::get_if<CursorKeyText>(&copy.parameter)) {
            cursor->normal = keep(cursor->normal);
            cursor->application = keep(cursor->application);
        }
        return copy;
    }
};

}  // namespace vessa
