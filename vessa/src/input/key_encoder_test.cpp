#include "input/key_encoder.h"

#include <string>

#include <gtest/gtest.h>

#include "input/function_keys.h"
#include "input/mods_test_support.h"

namespace vessa {
namespace {

using test_support::S;
using test_support::C;
using test_support::A;
using test_support::U;

#define E "\x1b"

constexpr std::uint16_t kCaps = Mods::kCapsLock, kNum = Mods::kNumLock, kRightAlt = Mods::kRightAlt;

// Options and event flags of a case, as bits; the base is option-as-alt true with the ESC prefix on.
constexpr std::uint32_t kCursorApp = 1, kKeypadApp = 2, kBackarrow = 4, kIgnoreNumlock = 8, kNoEscPrefix = 16,
                        kModifyOtherKeys = 32, kOptionFalse = 64, kOptionLeft = 128, kComposing = 256;
constexpr std::uint32_t kitty(std::uint32_t flags) { return flags << 16; }

struct Case {
    PhysicalKey key;
    std::string_view text;
    std::uint32_t unshifted;
    std::uint16_t mods;
    std::uint16_t consumed;
    KeyAction action;
    std::uint32_t modes;
    std::string_view bytes;
};

KeyEncoder::Options optionsOf(std::uint32_t modes) {
    KeyEncoder::Options options;
    options.optionAsAlt = modes & kOptionFalse ? OptionAsAlt::false_
                          : modes & kOptionLeft ? OptionAsAlt::left
                                                : OptionAsAlt::true_;
    options.cursorKeyApplication = modes & kCursorApp;
    options.keypadKeyApplication = modes & kKeypadApp;
    options.backarrowKeyMode = modes & kBackarrow;
    options.ignoreKeypadWithNumlock = modes & kIgnoreNumlock;
    options.altEscPrefix = !(modes & kNoEscPrefix);
    options.modifyOtherKeysState2 = modes & kModifyOtherKeys;
    options.kittyFlags = static_cast<std::uint8_t>(modes >> 16);
    return options;
}

std::string encoded(const Case& c) {
    KeyEvent event;
    event.key = c.key;
    event.text = c.text;
    event.unshiftedCodepoint = c.unshifted;
    event.mods = Mods{c.mods};
    event.consumedMods = Mods{c.consumed};
    event.action = c.action;
    event.composing = c.modes & kComposing;
    char buffer[38];
    KeyWriter writer(buffer);
    EXPECT_EQ(KeyEncoder::encode(writer, event, optionsOf(c.modes)), Error::None);
    return std::string(writer.written());
}

std::string describe(const Case& c) {
    return fmt::format("key {} text {:?} unshifted {:#x} mods {:#x} consumed {:#x} action {} modes {:#x}",
                       physicalKeyName(c.key), c.text, c.unshifted, c.mods, c.consumed,
                       static_cast<int>(c.action), c.modes);
}

void runCases(std::span<const Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(encoded(c), c.bytes) << describe(c);
}

using enum PhysicalKey;
constexpr KeyAction P = KeyAction::press, R = KeyAction::release, T = KeyAction::repeat;
constexpr std::string_view kNul("\0", 1);

TEST(KeyEncoder, Legacy) {
    const Case cases[] = {
        // Cursor keys in both cursor modes.
        {arrow_up, "", 0, 0, 0, P, 0, E "[A"},
        {arrow_up, "", 0, 0, 0, P, kCursorApp, E "OA"},
        {arrow_up, "", 0, C, 0, P, 0, E "[1;5A"},
        {arrow_up, "", 0, C, 0, P, kCursorApp, E "[1;5A"},
        {home, "", 0, S | A | C | U, 0, P, 0, E "[1;16H"},
        {numpad_begin, "", 0, 0, 0, P, kCursorApp, E "OE"},
        // Function and editing keys.
        {f3, "", 0, 0, 0, P, 0, E "OR"},
        {f3, "", 0, S, 0, P, 0, E "[13;2~"},
        {f1, "", 0, S, 0, P, 0, E "[1;2P"},
        {f12, "", 0, C | A, 0, P, 0, E "[24;7~"},
        {delete_, "", 0, 0, 0, P, 0, E "[3~"},
        {page_down, "", 0, U, 0, P, 0, E "[6;9~"},
        // The keypad: text unless the application keypad is on and not overridden by num lock.
        {numpad_5, "5", '5', 0, 0, P, 0, "5"},
        {numpad_5, "5", '5', 0, 0, P, kKeypadApp, E "Ou"},
        {numpad_5, "5", '5', 0, 0, P, kKeypadApp | kIgnoreNumlock, "5"},
        {numpad_add, "+", '+', S, S, P, kKeypadApp, E "O2k"},
        {numpad_enter, "\r", 0, 0, 0, P, 0, "\r"},
        {numpad_enter, "\r", 0, 0, 0, P, kKeypadApp, E "OM"},
        {numpad_enter, "\r", 0, C, 0, P, 0, "\r"},
        // Control characters.
        {key_c, "c", 'c', C, 0, P, 0, "\x03"},
        {key_c, "", 'c', C, 0, P, 0, "\x03"},
        {key_c, "c", 'c', C | A, 0, P, 0, E "\x03"},
        {key_c, "c", 'c', C | A, 0, P, kNoEscPrefix | kOptionFalse, E "\x03"},
        {key_c, "\x03", 'c', C, 0, P, 0, E "[3;5u"},
        {key_i, "i", 'i', C, 0, P, 0, E "[105;5u"},
        {key_m, "m", 'm', C, 0, P, 0, E "[109;5u"},
        {key_a, "A", 'a', C | kCaps, 0, P, 0, "\x01"},
        {key_a, "A", 'a', C | S, 0, P, 0, E "[97;6u"},
        {key_a, "a", 'a', C | U, 0, P, 0, E "[97;5u"},  // super is no part of the CSI u bits
        {digit_2, "2", '2', C, 0, P, 0, kNul},
        {digit_8, "8", '8', C, 0, P, 0, "\x7f"},
        {digit_1, "1", '1', C, 0, P, 0, "1"},
        {slash, "/", '/', C, 0, P, 0, "\x1f"},
        {space, " ", ' ', C, 0, P, 0, kNul},
        {slash, "?", '/', C | S, S, P, 0, "\x7f"},  // shift does not count outside @ to Z
        {digit_2, "@", '2', C | S, 0, P, 0, E "[64;5u"},  // but does for an @ that needed no shift
        {digit_2, "@", '2', C | S, S, P, 0, kNul},         // shift made this @: ctrl+@
        {bracket_left, "[", '[', C, 0, P, 0, E "[91;5u"},
        // Without a text (as X11 chords arrive: their own text is a control character, never passed on)
        // the key's character decides, and tab, return and escape keep their old chords.
        {key_i, "", 'i', C, 0, P, 0, "\t"},
        {key_m, "", 'm', C, 0, P, 0, "\r"},
        {bracket_left, "", '[', C, 0, P, 0, E},
        {bracket_left, "", '[', C | A, 0, P, 0, E E},
        {bracket_right, "", ']', C, 0, P, 0, "\x1d"},
        {backslash, "", '\\', C, 0, P, 0, "\x1c"},
        {minus, "", '-', C | S, 0, P, 0, "\x1f"},   // ctrl+_
        {digit_6, "", '6', C | S, 0, P, 0, "\x1e"}, // ctrl+^
        {slash, "", '/', C | S, 0, P, 0, "\x7f"},   // ctrl+?
        {key_c, "", 'c', C | S, 0, P, 0, ""},        // ctrl+shift+letter is a binding's, no control character
        // A shifted symbol without a control byte is the chord's character, as its text would be.
        {digit_1, "", '1', C | S, 0, P, 0, E "[33;5u"},
        {bracket_left, "", '[', C | S, 0, P, 0, E "[123;5u"},
        {bracket_right, "", ']', C | S, 0, P, 0, E "[125;5u"},
        {backslash, "", '\\', C | S, 0, P, 0, E "[124;5u"},
        {bracket_left, "", '[', C | A | S, 0, P, 0, E "[123;7u"},
        {bracket_left, "", '[', C | S, 0, P, kModifyOtherKeys, E "[27;6;123~"},
        {digit_2, "", '2', C | S, 0, P, 0, kNul},    // ctrl+@: shift made the @, so it is ctrl's alone
        // Ctrl+Shift on a letter as the window passes it: the shifted letter as text, shift consumed.
        {key_z, "Z", 'z', C | S, S, P, 0, E "[122;6u"},
        {key_a, "A", 'a', C | A | S, S, P, 0, E "[97;8u"},
        {digit_3, "", '3', C | U, 0, P, 0, ""},
        {digit_2, "", '2', C, 0, P, 0, kNul},
        {digit_3, "", '3', C, 0, P, 0, E},
        {digit_8, "", '8', C, 0, P, 0, "\x7f"},
        // Alt: ESC prefix when it acts as alt and the prefix is on.
        {key_b, "b", 'b', A, 0, P, 0, E "b"},
        {key_b, "b", 'b', A, 0, P, kOptionFalse, "b"},
        {key_b, "b", 'b', A, 0, P, kNoEscPrefix, "b"},
        {key_b, "b", 'b', A | kRightAlt, 0, P, kOptionLeft, "b"},
        {key_b, "b", 'b', A, 0, P, kOptionLeft, E "b"},
        {key_a, "", 'a', A, 0, P, 0, E "a"},
        {key_e, "\xC3\xA9", 'e', A, 0, P, 0, E "e"},
        {key_q, "@", 'q', A, A, P, 0, "@"},  // the layout used alt up to type @
        // A key outside ASCII: ESC and the character's UTF-8, never its code point as a byte.
        {unidentified, "\xC3\xBC", 0xFC, A, 0, P, 0, E "\xC3\xBC"},
        {unidentified, "\xC3\x9C", 0xFC, A | S, S, P, 0, E "\xC3\x9C"},
        {unidentified, "\xD0\xB6", 0x436, A, 0, P, 0, E "\xD0\xB6"},
        // A character Shift chose is what was typed: never the unshifted key's, as on the French ) key (°)
        // or the German 3 (§).
        {unidentified, "\xC2\xB0", ')', A | S, S, P, 0, E "\xC2\xB0"},
        {digit_3, "\xC2\xA7", '3', A | S, S, P, 0, E "\xC2\xA7"},
        {unidentified, ")", ')', A, 0, P, 0, E ")"},
        // Super chords type nothing.
        {key_x, "x", 'x', U, 0, P, 0, ""},
        // Backspace.
        {backspace, "\x7f", 0, 0, 0, P, 0, "\x7f"},
        {backspace, "\x7f", 0, 0, 0, P, kBackarrow, "\x08"},
        {backspace, "\x08", 0, C, 0, P, 0, "\x08"},
        {backspace, "\x08", 0, C, 0, P, kBackarrow, "\x7f"},
        {backspace, "\x7f", 0, A, 0, P, 0, E "\x7f"},
        {backspace, "\x7f", 0, S | C | A, 0, P, 0, "\x7f"},
        {backspace, "\x7f", 0, S | C | A, 0, P, kModifyOtherKeys, E "[27;8;127~"},
        {backspace, "\x08", 0, C, 0, P, kModifyOtherKeys, "\x08"},
        {backspace, "\xC3\xA9", 0, 0, 0, P, 0, ""},
        {backspace, "", 0, 0, 0, P, 0, "\x7f"},
        // Enter, tab and escape.
        {enter, "\r", 0, 0, 0, P, 0, "\r"},
        {enter, "\r", 0, S, 0, P, 0, E "[27;2;13~"},
        {enter, "\r", 0, A, 0, P, 0, E "\r"},
        {enter, "\r", 0, A, 0, P, kModifyOtherKeys, E "[27;3;13~"},
        {enter, "word", 0, 0, 0, P, 0, "word"},
        {tab, "\t", 0, S, 0, P, 0, E "[Z"},
        {tab, "\t", 0, S, 0, P, kModifyOtherKeys, E "[27;2;9~"},
        {tab, "\t", 0, C, 0, P, 0, E "[27;5;9~"},
        {escape, "\x1b", 0, 0, 0, P, 0, E},
        {escape, "\x1b", 0, A, 0, P, 0, E E},
        {escape, "\x1b", 0, C, 0, P, 0, E "[27;5;27~"},
        // Modify-other-keys level 2.
        {key_x, "x", 'x', A, 0, P, kModifyOtherKeys, E "[27;3;120~"},
        {key_x, "x", 'x', A, 0, P, kModifyOtherKeys | kOptionFalse, "x"},
        {key_a, "A", 'a', S, S, P, kModifyOtherKeys, E "[27;2;65~"},
        {key_a, "a", 'a', C, 0, P, kModifyOtherKeys, "\x01"},
        {key_a, "a", 'a', 0, 0, P, kModifyOtherKeys, "a"},
        {digit_1, "!", '1', S, S, P, kModifyOtherKeys, "!"},
        {period, ".", '.', C | A, 0, P, kModifyOtherKeys, E "[27;7;46~"},
        {space, " ", ' ', S, 0, P, kModifyOtherKeys, E "[27;2;32~"},
        // Nothing for releases and compositions.
        {key_a, "a", 'a', 0, 0, R, 0, ""},
        {key_a, "a", 'a', 0, 0, P, kComposing, ""},
        {enter, "\r", 0, 0, 0, R, 0, ""},
        {key_a, "a", 'a', 0, 0, T, 0, "a"},
        // Text that is not valid UTF-8 is passed on untouched.
        {key_a, "\xff\xfe", 0, 0, 0, P, 0, "\xff\xfe"},
    };
    runCases(cases);
}

TEST(KeyEncoder, Extended) {
    const Case cases[] = {
        {key_a, "a", 'a', 0, 0, P, kitty(1), "a"},
        {key_a, "a", 'a', 0, 0, P, kitty(1 | 8), E "[97u"},
        {key_a, "a", 'a', C, 0, P, kitty(1), E "[97;5u"},
        {key_a, "A", 'a', C | S, 0, P, kitty(1), E "[97;6u"},
        {escape, "\x1b", 0, 0, 0, P, kitty(1), E "[27u"},
        {enter, "\r", 0, 0, 0, P, kitty(1), "\r"},
        {tab, "\t", 0, 0, 0, P, kitty(1), "\t"},
        {backspace, "\x7f", 0, 0, 0, P, kitty(1), "\x7f"},
        {enter, "\r", 0, S, 0, P, kitty(1), E "[13;2u"},
        {enter, "word", 0, 0, 0, P, kitty(1), "word"},
        {backspace, "\xC3\xA9", 0, 0, 0, P, kitty(1), ""},
        {arrow_up, "", 0, 0, 0, P, kitty(1), E "[A"},
        {arrow_up, "", 0, C, 0, P, kitty(1), E "[1;5A"},
        {arrow_up, "", 0, 0, 0, P, kitty(1 | 2), E "[1;1:1A"},
        {arrow_up, "", 0, 0, 0, R, kitty(1 | 2), E "[1;1:3A"},
        {arrow_up, "", 0, 0, 0, R, kitty(1), ""},
        {f5, "", 0, 0, 0, P, kitty(1), E "[15~"},
        {f13, "", 0, 0, 0, P, kitty(1), E "[57376u"},
        {numpad_1, "1", '1', 0, 0, P, kitty(1), "1"},
        {numpad_1, "1", '1', 0, 0, P, kitty(1 | 8), E "[57400u"},
        {numpad_1, "1", '1', kNum, 0, P, kitty(1 | 8), E "[57400;129u"},
        {key_a, "A", 'a', kCaps, 0, P, kitty(1 | 8), E "[97;65u"},
        // Event types.
        {key_a, "a", 'a', C, 0, T, kitty(1 | 2), E "[97;5:2u"},
        {key_a, "a", 'a', C, 0, P, kitty(1 | 2), E "[97;5u"},
        {key_a, "a", 'a', C, 0, R, kitty(1 | 2), E "[97;5:3u"},
        {key_a, "a", 'a', 0, 0, R, kitty(1 | 2), E "[97;1:3u"},
        {enter, "\r", 0, 0, 0, R, kitty(1 | 2), ""},
        {enter, "\r", 0, 0, 0, R, kitty(1 | 2 | 8), E "[13;1:3u"},
        // Alternate keys.
        {key_a, "A", 'a', S, S, P, kitty(1 | 4 | 8), E "[97:65;2u"},
        {key_a, "q", 'q', 0, 0, P, kitty(1 | 4 | 8), E "[113::97u"},
        {key_a, "", 'q', C, 0, P, kitty(1 | 4), E "[113::97;5u"},
        {digit_2, "@", '2', S, S, P, kitty(1 | 4 | 8), E "[50:64;2u"},
        // Associated text.
        {key_a, "a", 'a', 0, 0, P, kitty(1 | 8 | 16), E "[97;;97u"},
        {key_a, "A", 'a', S, S, P, kitty(1 | 8 | 16), E "[97;2;65u"},
        {key_a, "a", 'a', C, 0, P, kitty(1 | 8 | 16), E "[97;5u"},
        {key_a, "a", 'a', A, 0, P, kitty(1 | 8 | 16), E "[97;3u"},
        {key_a, "a", 'a', A, 0, P, kitty(1 | 8 | 16) | kOptionFalse, E "[97;3;97u"},
        {key_a, "a", 'a', 0, 0, R, kitty(1 | 2 | 8 | 16), E "[97;1:3u"},
        {key_e, "\xC3\xA9", 'e', 0, 0, P, kitty(1 | 8 | 16), E "[101;;233u"},
        {key_e, "\xC3", 'e', 0, 0, P, kitty(1 | 8 | 16), E "[101u"},
        // Modifier keys and compositions.
        {shift_left, "", 0, S, 0, P, kitty(1), ""},
        {shift_left, "", 0, S, 0, P, kitty(1 | 8), E "[57441;2u"},
        {key_a, "a", 'a', 0, 0, P, kitty(1) | kComposing, ""},
        {key_a, "a", 'a', 0, 0, P, kitty(1 | 8) | kComposing, ""},
        {shift_left, "", 0, S, 0, P, kitty(1 | 8) | kComposing, E "[57441;2u"},
        // A key without a code of its own or a code point sends its text.
        {unidentified, "x", 0, C, 0, P, kitty(1), "x"},
        {unidentified, "", 0, C, 0, R, kitty(1 | 2), ""},
    };
    runCases(cases);
}

TEST(KeyEncoder, FunctionKeyTableFitsTheSurfaceBuffer) {
    EXPECT_EQ(allFunctionKeyEntries().size(), 878u);
    int keys = 0;
    for (std::size_t key = 0; key < kPhysicalKeyCount; ++key) {
        if (!functionKeyEntries(static_cast<PhysicalKey>(key)).empty()) ++keys;
    }
    EXPECT_EQ(keys, 53);
    for (const FunctionKeyEntry& row : allFunctionKeyEntries()) {
        EXPECT_LE(row.sequence.size(), 38u) << row.sequence;
        EXPECT_LE(row.alternate.size(), 38u) << row.alternate;
    }
}

TEST(KeyWriter, AFullWriterKeepsWhatFitAndReportsNoSpace) {
    KeyEvent event;
    event.key = PhysicalKey::f12;
    event.mods = Mods{Mods::kCtrl};
    char buffer[4];
    KeyWriter writer(buffer);
    EXPECT_EQ(KeyEncoder::encode(writer, event, {}), Error::NoSpaceLeft);
    EXPECT_EQ(writer.written(), E "[24");

    char exact[7];
    KeyWriter fits(exact);
    EXPECT_EQ(KeyEncoder::encode(fits, event, {}), Error::None);
    EXPECT_EQ(fits.written(), E "[24;5~");

    // A long composed text is the case the surface retries with a larger buffer.
    event = KeyEvent{};
    event.key = PhysicalKey::enter;
    const std::string word(40, 'w');
    event.text = word;
    char small[38];
    KeyWriter surface(small);
    EXPECT_EQ(KeyEncoder::encode(surface, event, {}), Error::NoSpaceLeft);
    EXPECT_EQ(surface.written(), word.substr(0, 38));
    EXPECT_EQ(surface.writeByte('x'), Error::NoSpaceLeft);
}

}  // namespace
}  // namespace vessa

#undef E
