#pragma once

// For tests: the XKB keymap text a session of the given layouts would hand over (Debian's xkb-data).

#include <cstdlib>
#include <string>

#include <xkbcommon/xkbcommon.h>

namespace vessa::test_support {

inline std::string keymapText(const char* layouts, const char* variants = "") {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context == nullptr) return {};
    const xkb_rule_names names{"evdev", "pc105", layouts, variants, nullptr};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::string text;
    if (keymap != nullptr) {
        char* written = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        if (written != nullptr) text = written;
        std::free(written);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
}

}  // namespace vessa::test_support
