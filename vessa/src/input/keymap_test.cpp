/*
 * Checks Keymap and KeyEncoder against keymaps that xkbcommon compiles from rule names, so the
 * layouts come out as a session would have them. `CompiledLayout` builds a keymap and state,
 * `Keymap` is handed that keymap and asked for its kind, and `LayoutEvents` turns a physical key
 * plus modifier bits into the `KeyEvent` a surface would make. The first test maps layouts to
 * kinds, the second traces the keep-first loading and its warnings, and the third encodes
 * real-layout events with option-as-alt chosen from `loadCurrentLayout`.
 */
#include "input/keymap.h"

#include <memory>
#include <string>

#include <xkbcommon/xkbcommon.h>
#include <gtest/gtest.h>

#include "input/key_encoder.h"
#include "os/log_capture.h"

namespace vessa {
namespace {

// A keymap compiled from rule names as a session would have it (Debian's xkb-data).
struct CompiledLayout {
    // Members are destroyed in reverse order, so the state is released before the keymap, and the
    // keymap before the context it was compiled in.
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                      xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap{nullptr, xkb_keymap_unref};
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state{nullptr, xkb_state_unref};
    std::string layouts;
    std::string variants;

    // The keymap stays null when compilation fails, and the state is made only when there is a
    // keymap; the tests assert on `keymap` before using either.
    CompiledLayout(const char* layoutList, const char* variantList) : layouts(layoutList), variants(variantList) {
        // The fields are rules, model, layout, variant and options; null options compile with no
        // extra options.
        const xkb_rule_names names{"evdev", "pc105", layoutList, variantList, nullptr};
        keymap.reset(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (keymap) state.reset(xkb_state_new(keymap.get()));
    }
};

TEST(Keymap, LayoutKinds) {
    struct Case {
        const char* layouts;
        const char* variants;
        std::uint32_t active;
        std::optional<KeyboardLayoutKind> kind;
    };
    using enum KeyboardLayoutKind;
    // The last case has an index past the only layout. It gives no kind, yet it logs nothing,
    // because the warning is only for a missing keymap.
    const Case cases[] = {
        {"us", "", 0, us},
        {"us", "intl", 0, us_international},
        // Alt never composes on Linux: every other layout answers as the US one.
        {"de", "", 0, us},
        {"fr", "", 0, us},
        {"ru", "", 0, us},
        {"jp", "", 0, us},
        {"us", "dvorak", 0, us},
        {"us,us", ",intl", 1, us_international},
        {"us,us", ",intl", 0, us},
        {"us", "", 1, std::nullopt},  // no such layout
    };
    // Each case gets a fresh Keymap, since a Keymap keeps the first keymap it loads and later
    // cases would otherwise answer from it.
    for (const Case& c : cases) {
        CompiledLayout layout(c.layouts, c.variants);
        ASSERT_TRUE(layout.keymap) << c.layouts;
        Keymap keymap;
        // Keymap takes its own reference, so the CompiledLayout and the Keymap each release
        // theirs.
        keymap.setSessionKeymap(layout.keymap.get(), layout.layouts, layout.variants);
        keymap.setActiveLayout(c.active);
        // The capture begins after the keymap is handed over; every case has a keymap, so any log
        // entry is a failure.
        LogCapture log;
        EXPECT_EQ(keymap.loadCurrentLayout(), c.kind) << c.layouts << " " << c.variants;
        EXPECT_TRUE(log.entries().empty());
    }
}

// Each call without a keymap warns: two calls give two warnings. The intl keymap is then kept, and
// later session keymaps, including a null one, leave both the answer and the warning count
// unchanged.
TEST(Keymap, WarnsOnEveryCallUntilAKeymapLoadsAndKeepsTheFirst) {
    Keymap keymap;
    LogCapture log;
    EXPECT_EQ(keymap.loadCurrentLayout(), std::nullopt);
    EXPECT_EQ(keymap.loadCurrentLayout(), std::nullopt);
    const LogEntry warning{LogLevel::Warning, "embedded_window", "error initializing keymap err=error.GetInputSourceFailed"};
    EXPECT_EQ(log.entries(), (std::vector<LogEntry>{warning, warning}));
    EXPECT_FALSE(keymap.loaded());

    {
        // This CompiledLayout drops its reference at the end of the block, and the Keymap's
        // reference keeps the keymap alive for the load below.
        CompiledLayout intl("us", "intl");
        keymap.setSessionKeymap(intl.keymap.get(), intl.layouts, intl.variants);
    }  // the keymap holds its own reference
    EXPECT_EQ(keymap.loadCurrentLayout(), KeyboardLayoutKind::us_international);
    EXPECT_TRUE(keymap.loaded());

    CompiledLayout plain("us", "");
    keymap.setSessionKeymap(plain.keymap.get(), plain.layouts, plain.variants);
    EXPECT_EQ(keymap.loadCurrentLayout(), KeyboardLayoutKind::us_international);
    // A null session keymap releases the session reference only; the kept keymap is untouched.
    keymap.setSessionKeymap(nullptr, "", "");
    EXPECT_EQ(keymap.loadCurrentLayout(), KeyboardLayoutKind::us_international);
    EXPECT_EQ(log.entries().size(), 2u);
}

// Key events made the way the surface makes them from a real layout: the text from the keysym without xkb's
// control transformation, the unshifted code point from the layout's base level, and the modifiers the
// layout consumed.
class LayoutEvents {
  public:
    // Holds a reference, so the CompiledLayout must outlive these events.
    explicit LayoutEvents(CompiledLayout& layout) : layout_(layout) {}

    KeyEvent event(PhysicalKey key, std::uint16_t mods) {
        xkb_keymap* keymap = layout_.keymap.get();
        xkb_state* state = layout_.state.get();
        // xkb keycodes for evdev devices are the evdev code plus 8.
        const xkb_keycode_t code = evdevCode(key) + 8;
        xkb_mod_mask_t depressed = 0;
        for (const auto& [bit, name] : kModifiers) {
            if (mods & bit) depressed |= 1u << xkb_keymap_mod_get_index(keymap, name);
        }
        // Only depressed modifiers are set, and locked modifiers and the layout index are zero, so
        // every key is read in the first layout.
        xkb_state_update_mask(state, depressed, 0, 0, 0, 0, 0);

        text_.assign(8, '\0');
        const int length = xkb_keysym_to_utf8(xkb_state_key_get_one_sym(state, code), text_.data(), text_.size());
        // The returned length counts the terminating NUL, so one is dropped; zero (no UTF-8 form)
        // or a negative result leaves empty text.
        text_.resize(length > 0 ? length - 1 : 0);

        const xkb_keysym_t* base = nullptr;
        // Layout 0, level 0 is the key's base level; a count of zero means no keysym, which gives
        // an unshifted code point of 0.
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &base);

        const xkb_mod_mask_t consumed = xkb_state_key_get_consumed_mods2(state, code, XKB_CONSUMED_MODE_XKB);
        Mods consumedMods;
        // The reverse of the mapping above: each consumed xkb modifier index is turned back into
        // its Mods bit.
        for (const auto& [bit, name] : kModifiers) {
            if (consumed & (1u << xkb_keymap_mod_get_index(keymap, name))) consumedMods.bits |= bit;
        }

        KeyEvent event;
        event.key = key;
        event.text = text_;
        event.unshiftedCodepoint = count > 0 ? xkb_keysym_to_utf32(base[0]) : 0;
        event.mods = Mods{mods};
        event.consumedMods = consumedMods;
        return event;
    }

  private:
    static constexpr std::pair<std::uint16_t, const char*> kModifiers[] = {
        {Mods::kShift, XKB_MOD_NAME_SHIFT}, {Mods::kCtrl, XKB_MOD_NAME_CTRL}, {Mods::kAlt, XKB_MOD_NAME_ALT},
        {Mods::kSuper, XKB_MOD_NAME_LOGO}};

    // Covers only the keys the cases use; any other key fails the test and yields 0.
    static xkb_keycode_t evdevCode(PhysicalKey key) {
        switch (key) {
            case PhysicalKey::key_a: return 30;
            case PhysicalKey::key_b: return 48;
            case PhysicalKey::key_q: return 16;
            case PhysicalKey::digit_2: return 3;
            default: ADD_FAILURE() << "no evdev code for " << physicalKeyName(key); return 0;
        }
    }

    CompiledLayout& layout_;
    std::string text_;
};

// Encodes into a fixed stack buffer and expects success; the result is copied out before the
// buffer goes away.
std::string encode(const KeyEvent& event, const KeyEncoder::Options& options) {
    char buffer[38];
    KeyWriter writer(buffer);
    EXPECT_EQ(KeyEncoder::encode(writer, event, options), Error::None);
    return std::string(writer.written());
}

TEST(KeyEncoder, RealLayouts) {
    struct Case {
        const char* layout;
        const char* variant;
        PhysicalKey key;
        std::uint16_t mods;
        std::uint8_t kittyFlags;
        std::string_view bytes;
    };
    using enum PhysicalKey;
    constexpr std::uint16_t S = Mods::kShift, C = Mods::kCtrl, A = Mods::kAlt;
    const Case cases[] = {
        // AZERTY: the key in the place of US a types q; the base-layout key is reported as an alternate.
        {"fr", "", key_a, 0, 1 | 4 | 8, "\x1b[113::97u"},
        {"fr", "", key_a, 0, 0, "q"},
        {"fr", "", key_q, C, 0, "\x01"},
        // Cyrillic: ctrl still sends the control character of the US key.
        {"ru", "", key_a, C, 0, "\x01"},
        {"ru", "", key_a, 0, 0, "\xD1\x84"},
        {"ru", "", key_a, C, 1, "\x1b[1092;5u"},
        // Alt acts as alt on every layout that types b.
        {"us", "", key_b, A, 0, "\x1b" "b"},
        {"us", "intl", key_b, A, 0, "\x1b" "b"},
        {"de", "", key_b, A, 0, "\x1b" "b"},
        {"fr", "", key_b, A, 0, "\x1b" "b"},
        {"jp", "", key_b, A, 0, "\x1b" "b"},
        // Shift is consumed for the shifted character of a digit key.
        {"us", "", digit_2, S, 0, "@"},
        {"de", "", digit_2, S, 0, "\""},
        {"us", "", digit_2, S, 1 | 4 | 8, "\x1b[50:64;2u"},
    };
    for (const Case& c : cases) {
        CompiledLayout layout(c.layout, c.variant);
        ASSERT_TRUE(layout.keymap) << c.layout;
        Keymap keymap;
        keymap.setSessionKeymap(layout.keymap.get(), layout.layouts, layout.variants);
        KeyEncoder::Options options;
        options.altEscPrefix = true;
        // As the surface decides it when the configuration leaves option-as-alt unset.
        options.optionAsAlt = keymap.loadCurrentLayout() ? OptionAsAlt::true_ : OptionAsAlt::false_;
        options.kittyFlags = c.kittyFlags;
        // Each case builds its own LayoutEvents, so the xkb state set for one case does not carry
        // into the next.
        LayoutEvents events(layout);
        const KeyEvent event = events.event(c.key, c.mods);
        EXPECT_EQ(encode(event, options), c.bytes)
            << c.layout << " " << physicalKeyName(c.key) << " mods " << c.mods << " text " << event.text;
    }
}

}  // namespace
}  // namespace vessa
