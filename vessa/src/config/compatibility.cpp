/*
 * Accepts deprecated configuration keys by mapping their values onto current settings.
 * runCompatibilityHandler finds the key in a fixed table and lets its handler apply the value. A
 * handler either forwards the value to the renamed key through setField or sets the replacement
 * field itself, and it returns false to decline. Only an accepted value gets an info line with the
 * error passed in; a declined one, or an unknown key, returns false with no line from here.
 */
#include <array>

#include "config/config.h"
#include "os/log.h"

namespace vessa {

namespace {

// Messages from these handlers are logged under the "cli" scope.
constexpr LogScope kCompatibilityLog{"cli"};

using Handler = bool (*)(Config&, std::optional<std::string_view>);

// Boolean handlers: no value counts as true; any text that is not boolean is declined.
std::optional<bool> booleanValue(std::optional<std::string_view> value) {
    // An absent value counts as true; otherwise the result is what parseBoolText gives, and an
    // empty result makes the handler decline.
    if (!value) return true;
    return parseBoolText(*value);
}

// Forwards the value to the new key; a failure there is logged as a warning and the old key is
// declined.
bool renamedTo(Config& config, std::string_view newKey, std::optional<std::string_view> value) {
    Error error = config.setField(newKey, value);
    if (error == Error::None) return true;
    kCompatibilityLog.warning("error parsing renamed field {}: {}", newKey, error);
    return false;
}

struct CompatibilityEntry {
    std::string_view key;
    Handler handler;
};

// A false boolean is accepted but changes nothing, so the current setting stays as it is.
const std::array<CompatibilityEntry, 9> kHandlers{{
    {"bold-is-bright",
     [](Config& config, std::optional<std::string_view> value) {
         auto flag = booleanValue(value);
         if (!flag) return false;
         if (*flag) config.bold_color = BoldColor{BoldColor::Kind::Bright, {}};
         return true;
     }},
    {"scrollback-limit",
     [](Config& config, std::optional<std::string_view> value) {
         return renamedTo(config, "scrollback-limit-bytes", value);
     }},
    {"adw-toolbar-style",
     [](Config& config, std::optional<std::string_view> value) {
         return renamedTo(config, "gtk-toolbar-style", value);
     }},
    {"gtk-tabs-location",
     [](Config& config, std::optional<std::string_view> value) {
         // Only the value "hidden" is accepted; an absent value compares unequal and is declined.
         if (value != "hidden") return false;
         config.window_show_tab_bar = config::WindowShowTabBar::never;
         return true;
     }},
    {"cursor-invert-fg-bg",
     [](Config& config, std::optional<std::string_view> value) {
         auto flag = booleanValue(value);
         if (!flag) return false;
         if (*flag) {
             // The cursor takes the cell's foreground and its text the cell's background, so the
             // cell's colors appear inverted.
             config.cursor_color = ColorOrCell{ColorOrCell::Kind::CellForeground, {}};
             config.cursor_text = ColorOrCell{ColorOrCell::Kind::CellBackground, {}};
         }
         return true;
     }},
    {"gtk-single-instance",
     [](Config& config, std::optional<std::string_view> value) {
         if (value != "desktop") return false;
         config.gtk_single_instance = config::GtkSingleInstance::detect;
         return true;
     }},
    {"background-blur-radius",
     [](Config& config, std::optional<std::string_view> value) {
         return renamedTo(config, "background-blur", value);
     }},
    {"selection-invert-fg-bg",
     [](Config& config, std::optional<std::string_view> value) {
         auto flag = booleanValue(value);
         if (!flag) return false;
         if (*flag) {
             // Selection text takes the cell's background and the selection fill the cell's
             // foreground.
             config.selection_foreground = ColorOrCell{ColorOrCell::Kind::CellBackground, {}};
             config.selection_background = ColorOrCell{ColorOrCell::Kind::CellForeground, {}};
         }
         return true;
     }},
    {"macos-dock-drop-behavior",
     [](Config& config, std::optional<std::string_view> value) {
         if (value != "window") return false;
         config.macos_dock_drop_behavior = config::DockDropBehavior::new_window;
         return true;
     }},
}};

}  // namespace

bool Config::runCompatibilityHandler(std::string_view key, std::optional<std::string_view> value,
                                     Error error) {
    // Linear search; the first matching key decides, and no match returns false.
    for (const CompatibilityEntry& entry : kHandlers) {
        if (entry.key != key) continue;
        // A declined value returns false without logging.
        if (!entry.handler(*this, value)) return false;
        kCompatibilityLog.info("compatibility handler for {} handled error, you may be using a deprecated field: {}", key,
                  error);
        return true;
    }
    return false;
}

}  // namespace vessa
