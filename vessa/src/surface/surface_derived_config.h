/*
 * Declares a surface's private copy of the configuration values it reads. One X-macro names the
 * keys, and the same list expands into fields here and into copy statements in init, so adding a
 * key to the list both declares and copies it. Link rules are kept apart as SurfaceLink entries,
 * each holding a compiled Regex beside the rule's highlight, highlight kind and action. The font
 * settings and the click-repeat interval are derived rather than copied. init builds the whole
 * record at once or returns an error with nothing kept.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "config/config.h"
#include "font/grid/shared_grid_set.h"
#include "os/errors.h"
#include "os/regex.h"

namespace vessa {

// The values a surface reads while it runs, by configuration key, each with the key's own type.
#define VESSA_SURFACE_DERIVED_KEYS(X)                                                                        \
    X(font_size)                                                                                              \
    X(title)                                                                                                  \
    X(clipboard_codepoint_map)                                                                                \
    X(selection_word_chars)                                                                                   \
    X(keybind)                                                                                                \
    X(key_remap)                                                                                              \
    X(macos_option_as_alt)                                                                                    \
    X(vt_kam_allowed)                                                                                         \
    X(mouse_scroll_multiplier)                                                                                \
    X(mouse_reporting)                                                                                        \
    X(mouse_shift_capture)                                                                                    \
    X(mouse_hide_while_typing)                                                                                \
    X(copy_on_select)                                                                                         \
    X(right_click_action)                                                                                     \
    X(middle_click_action)                                                                                    \
    X(cursor_click_to_move)                                                                                   \
    X(scroll_to_bottom)                                                                                       \
    X(clipboard_read)                                                                                         \
    X(clipboard_write)                                                                                        \
    X(clipboard_trim_trailing_spaces)                                                                         \
    X(clipboard_paste_protection)                                                                             \
    X(clipboard_paste_bracketed_safe)                                                                         \
    X(selection_clear_on_copy)                                                                                \
    X(selection_clear_on_typing)                                                                              \
    X(window_width)                                                                                           \
    X(window_height)                                                                                          \
    X(window_padding_x)                                                                                       \
    X(window_padding_y)                                                                                       \
    X(window_padding_balance)                                                                                 \
    X(fullscreen)                                                                                             \
    X(macos_non_native_fullscreen)                                                                            \
    X(confirm_close_surface)                                                                                  \
    X(abnormal_command_exit_runtime)                                                                          \
    X(wait_after_command)                                                                                     \
    X(notify_on_command_finish)                                                                               \
    X(notify_on_command_finish_action)                                                                        \
    X(notify_on_command_finish_after)                                                                         \
    X(desktop_notifications)                                                                                  \
    X(title_report)                                                                                           \
    X(link_osc8)                                                                                              \
    X(link_previews)

// A compiled `link` entry with its highlight and action as configured.
struct SurfaceLink {
    // Compiled from the rule's pattern by Regex::init. A rule whose pattern fails to compile makes
    // the whole init fail, so an entry never holds an uncompiled pattern.
    Regex regex;
    // The rule's highlight value as configured, copied without checking. It is 0 in a
    // default-built entry.
    std::uint16_t highlight = 0;
    // The rule's highlight kind, copied unchanged from the rule.
    std::uint8_t highlightKind = 0;
    // The rule's action, copied unchanged from the rule. It is 0 in a default-built entry.
    std::uint8_t action = 0;
};

// A surface's own copy of the configuration values it reads, with the link patterns compiled; it never keeps
// the configuration record it was made from.
struct SurfaceDerivedConfig {
// Each key expands to a member named after the key and declared with decltype(Config::key), so its
// type follows Config's member and a type change there needs no edit here. The empty braces
// value-initialise it, so a default-built record holds zeros, empty containers or
// default-constructed objects.
#define VESSA_SURFACE_DERIVED_FIELD(field) decltype(Config::field) field{};
    // Uses the same key list that init copies from, which keeps the declared members and the
    // copied set identical. A key listed here but absent from Config fails to compile.
    VESSA_SURFACE_DERIVED_KEYS(VESSA_SURFACE_DERIVED_FIELD)
#undef VESSA_SURFACE_DERIVED_FIELD

    // The font settings the surface's grid is acquired with.
    font::GridFontConfig font;
    // `click-repeat-interval` in nanoseconds.
    std::uint64_t click_repeat_interval_ns = 0;
    // One entry per link rule, in the rules' order, filled by init after reserving room for all of
    // them. It is empty when no rules are configured.
    std::vector<SurfaceLink> links;

    // OutOfMemory, or the error of the first link pattern that does not compile (nothing is kept then).
    static std::expected<SurfaceDerivedConfig, Error> init(const Config& config);
};

}  // namespace vessa
