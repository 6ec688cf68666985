/*
 * Compiles the keyboard layout that the host hands over as XKB keymap text, and keeps it for later
 * hand-off to an app's layout state. set compiles the text outside the lock, then swaps the result
 * in under the mutex, together with comma lists of layout and variant rules names derived by
 * layoutNames. applyTo and present read those three fields under the same mutex, so a reader never
 * sees a keymap paired with another keymap's names. sessionKeymap returns one function-local
 * instance, built on first call.
 */
#include "api/session_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include "os/log.h"

namespace vessa {

namespace {

// The tests look for warnings under this scope name.
constexpr LogScope kSessionKeymapLog{"embedded_window"};

// The rules names of the layouts this library tells apart; every other layout keeps its own name.
struct KnownLayout {
    // The exact layout name that xkb_keymap_layout_get_name reports.
    std::string_view name;
    // The rules layout and variant written in place of that name.
    std::string_view layout;
    std::string_view variant;
};
// Matching is on the whole name, so "English (US)" becomes layout "us" with an empty variant.
constexpr KnownLayout kKnownLayouts[] = {
    {"English (US, intl., with dead keys)", "us", "intl"},
    {"English (US)", "us", ""},
};

}  // namespace

// Drops the one reference that set stored.
SessionKeymap::~SessionKeymap() {
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
}

// Separators are added before every layout but the first, so both lists always have one comma
// fewer than the layouts. For example, "German" then "English (US)" give "German,us" and ",". Zero
// layouts leave both strings empty.
void SessionKeymap::layoutNames(xkb_keymap* keymap, std::string& layouts, std::string& variants) {
    layouts.clear();
    variants.clear();
    const xkb_layout_index_t count = xkb_keymap_num_layouts(keymap);
    for (xkb_layout_index_t index = 0; index < count; ++index) {
        if (index > 0) {
            layouts += ',';
            variants += ',';
        }
        const char* given = xkb_keymap_layout_get_name(keymap, index);
        // A null name is treated as empty and ends up as "unnamed".
        std::string_view name = given == nullptr ? std::string_view{} : std::string_view(given);
        const KnownLayout* known = nullptr;
        for (const KnownLayout& candidate : kKnownLayouts) {
            if (candidate.name == name) known = &candidate;
        }
        if (known != nullptr) {
            layouts += known->layout;
            variants += known->variant;
            continue;
        }
        // Commas separate the layouts of the list; a name never brings its own.
        for (char c : name) layouts += c == ',' ? ' ' : c;
        // Keeps a non-empty entry at this position. The variants list gets nothing for unknown
        // layouts.
        if (name.empty()) layouts += "unnamed";
    }
}

void SessionKeymap::set(std::string_view text) {
    // The flag stops the context from reading default rules names from the environment.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (context == nullptr) {
        // The previous keymap stays kept, because this returns before the swap.
        kSessionKeymapLog.warning("error initializing keymap err={}", Error::OutOfMemory);
        return;
    }
    xkb_keymap* compiled = xkb_keymap_new_from_buffer(context, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                      XKB_KEYMAP_COMPILE_NO_FLAGS);
    // The compiled keymap holds its own reference to the context, so the context can be released
    // at once.
    xkb_context_unref(context);
    std::lock_guard lock(mutex_);
    // The old keymap is released even when compilation failed, so bad text leaves nothing kept.
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    keymap_ = compiled;
    if (compiled == nullptr) {
        kSessionKeymapLog.warning("error initializing keymap err={}", Error::InvalidFormat);
        return;
    }
    // The names are rebuilt under the lock, so applyTo sees them together with this keymap.
    layoutNames(compiled, layouts_, variants_);
}

void SessionKeymap::applyTo(Keymap& keymap) const {
    std::lock_guard lock(mutex_);
    if (keymap_ != nullptr) keymap.setSessionKeymap(keymap_, layouts_, variants_);
}

bool SessionKeymap::present() const {
    std::lock_guard lock(mutex_);
    return keymap_ != nullptr;
}

SessionKeymap& sessionKeymap() {
    static SessionKeymap keymap;
    return keymap;
}

}  // namespace vessa
