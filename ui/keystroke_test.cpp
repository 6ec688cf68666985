#include "ui/keystroke.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <xcb/xcb.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/xvfb_display.h"

namespace ui {
namespace {

using Connection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

Connection connect(const wendlow::test_support::XvfbDisplay& display) {
    return Connection(xcb_connect(display.name().c_str(), nullptr), xcb_disconnect);
}

// Sets each layout that `cases` name, in their order, and checks each case with its layout's keymap.
template <typename Case, std::size_t N, typename Check>
void check_by_layout(const wendlow::test_support::XvfbDisplay& display, xcb_connection_t* connection,
                     const Case (&cases)[N], Check check) {
    std::vector<std::string_view> layouts;
    for (const Case& c : cases) {
        if (std::ranges::find(layouts, std::string_view(c.layout)) == layouts.end()) layouts.push_back(c.layout);
    }
    for (const std::string_view layout : layouts) {
        const auto set = wendlow::test_support::set_keyboard_layout(display, layout);
        ASSERT_TRUE(set.has_value()) << set.error();
        const X11Keymap keymap(connection);
        ASSERT_TRUE(keymap.loaded());
        for (const Case& c : cases) {
            if (std::string_view(c.layout) != layout) continue;
            SCOPED_TRACE(std::string(layout) + " key code " + std::to_string(c.code));
            check(c, keymap);
        }
    }
}

TEST(Keystroke, KeyNames) {
    const struct {
        int qt_key;
        std::optional<std::string> name;
    } cases[] = {
        {Qt::Key_Return, "enter"},   {Qt::Key_Enter, "enter"},    {Qt::Key_PageDown, "pagedown"},
        {Qt::Key_PageUp, "pageup"},  {Qt::Key_Backtab, "tab"},    {Qt::Key_Left, "left"},
        {Qt::Key_Escape, "escape"},  {Qt::Key_F12, "f12"},        {Qt::Key_N, "n"},
        {Qt::Key_Clear, "begin"},  // the keypad's 5 with Num Lock off
        {Qt::Key_1, "1"},            {Qt::Key_BracketLeft, "["},  {Qt::Key_Minus, "-"},
        // The US layout's shifted symbols read as the key that carries them.
        {Qt::Key_Exclam, "1"},       {Qt::Key_ParenRight, "0"},   {Qt::Key_BraceRight, "]"},
        {Qt::Key_Plus, "="},         {Qt::Key_Underscore, "-"},   {Qt::Key_Question, "/"},
        {Qt::Key_QuoteDbl, "'"},     {Qt::Key_AsciiTilde, "`"},   {Qt::Key_Bar, "\\"},
        {Qt::Key_Shift, std::nullopt}, {Qt::Key_unknown, std::nullopt}, {Qt::Key_Eacute, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qt_key);
        EXPECT_EQ(key_name(c.qt_key), c.name);
    }
}

TEST(Keystroke, EventsGiveTheUnshiftedKeyAndTheModifiers) {
    const struct {
        int qt_key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool repeat;
        std::optional<Keystroke> expected;
    } cases[] = {
        // Super is cmd; Super+Shift+1 arrives as "!" and reads "1".
        {Qt::Key_Exclam, Qt::MetaModifier | Qt::ShiftModifier, "!", false,
         Keystroke{.key = "1", .shift = true, .cmd = true}},
        {Qt::Key_N, Qt::MetaModifier | Qt::ShiftModifier, "N", false, Keystroke{.key = "n", .shift = true, .cmd = true}},
        {Qt::Key_Q, Qt::MetaModifier, "q", false, Keystroke{.key = "q", .cmd = true}},
        {Qt::Key_Tab, Qt::ControlModifier, "\t", false, Keystroke{.key = "tab", .ctrl = true}},
        {Qt::Key_Left, Qt::AltModifier | Qt::MetaModifier, "", false, Keystroke{.key = "left", .alt = true, .cmd = true}},
        {Qt::Key_PageDown, Qt::ShiftModifier, "", true, Keystroke{.key = "pagedown", .shift = true, .repeat = true}},
        {Qt::Key_Return, Qt::NoModifier, "\r", false, Keystroke{.key = "enter"}},
        // A modifier on its own is no keystroke.
        {Qt::Key_Meta, Qt::MetaModifier, "", false, std::nullopt},
        {Qt::Key_Shift, Qt::ShiftModifier, "", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qt_key);
        const QKeyEvent event(QEvent::KeyPress, c.qt_key, c.modifiers, c.text, c.repeat);
        const auto keystroke = keystroke_of(event);
        EXPECT_EQ(keystroke, c.expected);
        if (keystroke) {
            EXPECT_FALSE(keystroke->fn);
        }
    }
}

TEST(Keystroke, WithoutAnXKeymapThereIsNoBaseLevel) {
    // The tests run on the offscreen platform: the character comes from Qt's key instead.
    EXPECT_EQ(base_level_character(10), std::nullopt);
}

TEST(Keystroke, TheBaseLevelComesFromTheDisplaysKeymap) {
    wendlow::test_support::XvfbDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    const Connection connection = connect(display);
    ASSERT_EQ(xcb_connection_has_error(connection.get()), 0);
    {
        const X11Keymap keymap(connection.get());
        ASSERT_TRUE(keymap.loaded());
        // X key codes of the server's default US layout: the unshifted character whatever the chord, the US
        // key in the key's place and the US letter there.
        const struct {
            std::uint32_t code;
            std::optional<std::string> character;
            std::optional<char> us_key;
            std::optional<char> us_letter;
        } cases[] = {
            {10, "1", '1', std::nullopt}, {19, "0", '0', std::nullopt},  {20, "-", '-', std::nullopt},
            {21, "=", '=', std::nullopt}, {34, "[", '[', std::nullopt},  {35, "]", ']', std::nullopt},
            {47, ";", ';', std::nullopt}, {48, "'", '\'', std::nullopt}, {49, "`", '`', std::nullopt},
            {51, "\\", '\\', std::nullopt}, {59, ",", ',', std::nullopt}, {60, ".", '.', std::nullopt},
            {61, "/", '/', std::nullopt},
            {38, "a", 'a', 'a'}, {57, "n", 'n', 'n'}, {54, "c", 'c', 'c'}, {24, "q", 'q', 'q'},
            {33, "p", 'p', 'p'}, {46, "l", 'l', 'l'}, {52, "z", 'z', 'z'}, {58, "m", 'm', 'm'},
            {36, std::nullopt, std::nullopt, std::nullopt},  // Return: a named key, not a character
            {50, std::nullopt, std::nullopt, std::nullopt},  // Shift_L
            {65, std::nullopt, std::nullopt, std::nullopt},  // space
            {3, std::nullopt, std::nullopt, std::nullopt},   // below the X key code range
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.code);
            EXPECT_EQ(keymap.base_level_character(c.code), c.character);
            EXPECT_EQ(keymap.us_key(c.code), c.us_key);
            EXPECT_EQ(keymap.us_letter(c.code), c.us_letter);
            EXPECT_FALSE(keymap.base_level_dead(c.code));
        }
        // The whole layout as keymap text, which the terminal library compiles again itself.
        const std::string text = keymap.text();
        EXPECT_TRUE(text.starts_with("xkb_keymap")) << text.substr(0, 80);
        EXPECT_NE(text.find("xkb_symbols"), std::string::npos);
    }
    // Swiss German: the key right of ü is a dead ¨ with ! on Shift; z and y trade places, each key keeping
    // its US letter.
    const auto swiss = wendlow::test_support::set_keyboard_layout(display, "ch");
    ASSERT_TRUE(swiss.has_value()) << swiss.error();
    {
        const X11Keymap keymap(connection.get());
        ASSERT_TRUE(keymap.loaded());
        EXPECT_TRUE(keymap.base_level_dead(35));
        EXPECT_EQ(keymap.base_level_character(35), std::nullopt);
        EXPECT_FALSE(keymap.base_level_dead(34));
        EXPECT_EQ(keymap.base_level_character(29), "z");
        EXPECT_EQ(keymap.us_letter(29), 'y');
    }
    // A key event read with a layout's keymap: a letter of a layout without Latin letters on a US letter key
    // stands for that US letter; a Latin letter (the Turkish ı on the US I key) and a letter off the US
    // letter keys (х on the US [ key) stand for none. With two layouts, the event's group (bits 13 and 14 of
    // its native modifiers) chooses. Every key knows its place (the French q sits at A, its a at Q) and what
    // Shift types on it in that group: a capital, the French & key's 1, the Russian group's " on the 2 key.
    const struct {
        const char* layout;
        std::uint32_t code;
        std::uint32_t group;
        std::optional<Keystroke> expected;
    } keys[] = {
        {"ru", 54, 0,
         Keystroke{
             .key = "\xd1\x81", .ctrl = true, .us_letter = 'c', .place = 'c', .shift_character = "\xd0\xa1"}},
        {"ru", 28, 0,
         Keystroke{
             .key = "\xd0\xb5", .ctrl = true, .us_letter = 't', .place = 't', .shift_character = "\xd0\x95"}},
        {"ru", 34, 0,
         Keystroke{.key = "\xd1\x85", .ctrl = true, .place = '[', .shift_character = "\xd0\xa5"}},
        {"us,ru", 54, 0, Keystroke{.key = "c", .ctrl = true, .place = 'c', .shift_character = "C"}},
        {"us,ru", 54, 1,
         Keystroke{
             .key = "\xd1\x81", .ctrl = true, .us_letter = 'c', .place = 'c', .shift_character = "\xd0\xa1"}},
        {"gr", 54, 0,
         Keystroke{
             .key = "\xcf\x88", .ctrl = true, .us_letter = 'c', .place = 'c', .shift_character = "\xce\xa8"}},
        {"tr", 31, 0, Keystroke{.key = "\xc4\xb1", .ctrl = true, .place = 'i', .shift_character = "I"}},
        {"de", 34, 0,
         Keystroke{.key = "\xc3\xbc", .ctrl = true, .place = '[', .shift_character = "\xc3\x9c"}},
        {"fr", 38, 0, Keystroke{.key = "q", .ctrl = true, .place = 'a', .shift_character = "Q"}},
        {"fr", 24, 0, Keystroke{.key = "a", .ctrl = true, .place = 'q', .shift_character = "A"}},
        {"fr", 10, 0, Keystroke{.key = "&", .ctrl = true, .place = '1', .shift_character = "1"}},
        {"fr", 19, 0, Keystroke{.key = "\xc3\xa0", .ctrl = true, .place = '0', .shift_character = "0"}},  // à
        {"us,ru", 11, 1, Keystroke{.key = "2", .ctrl = true, .place = '2', .shift_character = "\""}},
    };
    check_by_layout(display, connection.get(), keys, [](const auto& c, const X11Keymap& keymap) {
        SCOPED_TRACE("group " + std::to_string(c.group));
        const QKeyEvent event(QEvent::KeyPress, 0, Qt::ControlModifier, c.code, 0, c.group << 13);
        EXPECT_EQ(keystroke_of(event, &keymap), c.expected);
    });
    // No connection, no keymap.
    EXPECT_FALSE(X11Keymap(nullptr).loaded());
    EXPECT_EQ(X11Keymap(nullptr).text(), "");
}

// A key's text at the level its event's modifiers choose in its event's group, Ctrl left out: the server
// gives a Ctrl chord in a later group the first group's character (; for ж, ESC for х in the Russian group of
// us,ru), the keymap the key's own. The state is an X key event's: 1 Shift, 2 Lock, 4 Control, 8 Mod1 (Alt),
// 128 Mod5 (the level-three shift), the group in bits 13 and 14. The Shift character is what Shift types on
// the key in its group when that is not the key's own name: the digits of a layout whose digits need Shift,
// ? on the German ß key, a letter's capital.
TEST(Keystroke, TheKeysOwnLevelsGiveItsTextAndItsShiftCharacter) {
    wendlow::test_support::XvfbDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    const Connection connection = connect(display);
    ASSERT_EQ(xcb_connection_has_error(connection.get()), 0);
    constexpr std::uint32_t shift = 1, lock = 2, control = 4, alt = 8, level3 = 128, second = 1 << 13;
    const struct {
        const char* layout;
        std::uint32_t code;
        std::uint32_t state;
        std::optional<std::string> text;
    } texts[] = {
        {"us,ru", 34, second | control, "\xd1\x85"},          // х
        {"us,ru", 47, second | control, "\xd0\xb6"},          // ж
        {"us,ru", 49, second | control | alt, "\xd1\x91"},    // ё
        {"us,ru", 35, second | control | shift, "\xd0\xaa"},  // Ъ
        {"us,ru", 59, second | control | lock, "\xd0\x91"},   // Б
        {"us,ru", 54, second | control, "\xd1\x81"},          // с
        {"us,ru", 34, control, "["},
        {"us,ru", 36, second | control, std::nullopt},  // Return: no printable text
        {"ru", 34, control, "\xd1\x85"},
        {"fr", 11, control | shift, "2"},
        {"de", 24, control | level3, "@"},
        {"ch", 35, control, std::nullopt},  // a dead key
        {"us", 3, control, std::nullopt},   // below the X key code range
    };
    const struct {
        const char* layout;
        std::uint32_t code;
        std::uint32_t group;
        std::optional<std::string> character;
    } shifted[] = {
        {"fr", 10, 0, "1"},           {"fr", 11, 0, "2"},      {"fr", 15, 0, "6"},
        {"fr", 18, 0, "9"},           {"fr", 19, 0, "0"},  // à
        {"fr", 20, 0, "\xc2\xb0"},                         // ): °
        {"fr", 60, 0, "/"},                                // :
        {"de", 20, 0, "?"},                                // ß
        {"de", 16, 0, "/"},                                // 7
        {"se", 20, 0, "?"},                                // +
        {"ru", 51, 0, "/"},                                // the \ key
        {"ru", 57, 0, "\xd0\xa2"},                         // т: Т
        {"cz", 10, 0, "1"},           {"fr bepo", 10, 0, "1"}, {"fr bepo", 18, 0, "9"},
        {"us", 10, 0, "!"},           {"us", 20, 0, "_"},      {"us", 57, 0, "N"},
        {"us", 106, 0, std::nullopt},  // the keypad's /, / with Shift too
        {"us", 65, 0, std::nullopt},   // the space bar: nothing printable
        {"us", 36, 0, std::nullopt},   // Return
        {"de", 49, 0, std::nullopt},   // a dead key
        {"us", 3, 0, std::nullopt},    // below the X key code range
        {"us,fr", 10, 0, "!"},        {"us,fr", 10, 1, "1"},   {"us,fr", 19, 1, "0"},
    };
    check_by_layout(display, connection.get(), texts, [](const auto& c, const X11Keymap& keymap) {
        SCOPED_TRACE("state " + std::to_string(c.state));
        EXPECT_EQ(keymap.level_text(c.code, c.state), c.text);
    });
    check_by_layout(display, connection.get(), shifted, [](const auto& c, const X11Keymap& keymap) {
        SCOPED_TRACE("group " + std::to_string(c.group));
        EXPECT_EQ(keymap.shift_level_character(c.code, c.group), c.character);
    });
    EXPECT_EQ(X11Keymap(nullptr).level_text(34, 0), std::nullopt);
    EXPECT_EQ(X11Keymap(nullptr).shift_level_character(10), std::nullopt);
}

// Letters of scripts without Latin letters stand for the US letter of their key; every other name stands for
// none, and the keystroke named by that letter keeps its modifiers.
TEST(Keystroke, LettersOfScriptsWithoutLatinLettersStandForTheirUsLetter) {
    const struct {
        const char* key;
        bool stands;
    } cases[] = {
        {"\xd1\x81", true},   // Cyrillic с
        {"\xd0\x96", true},   // Cyrillic Ж
        {"\xcf\x88", true},   // Greek ψ
        {"\xd7\xa9", true},   // Hebrew ש
        {"\xd8\xb4", true},   // Arabic ش
        {"\xc4\xb1", false},  // Latin ı
        {"\xc3\xbc", false},  // Latin ü
        {"c", false},
        {"1", false},
        {"+", false},
        {"\xd9\xa1", false},          // Arabic-Indic digit one: no letter
        {"\xd1\x81\xd1\x81", false},  // two letters are no key
        {"", false},
        {"enter", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(stands_for_its_us_letter(c.key), c.stands);
    }
    const Keystroke russian{.key = "\xd1\x81", .ctrl = true, .shift = true, .repeat = true, .us_letter = 'c'};
    EXPECT_EQ(as_us_letter(russian), (Keystroke{.key = "c", .ctrl = true, .shift = true, .repeat = true}));
    EXPECT_EQ(as_us_letter(Keystroke{.key = "c", .cmd = true}), std::nullopt);
}

// Without an X connection (this program runs offscreen) the layout comes from xkbcommon's names.
TEST(Keystroke, SessionKeymapWithoutXComesFromTheDefaultNames) {
    const std::string text = session_keymap_text();
    EXPECT_TRUE(text.starts_with("xkb_keymap")) << text.substr(0, 80);
    EXPECT_NE(text.find("xkb_symbols"), std::string::npos);
}

TEST(Keystroke, ModifierBits) {
    const struct {
        Qt::KeyboardModifiers modifiers;
        std::uint32_t bits;
    } cases[] = {
        {Qt::NoModifier, 0},
        {Qt::ShiftModifier, 1},
        {Qt::ControlModifier, 2},
        {Qt::AltModifier, 4},
        {Qt::MetaModifier, 8},
        {Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier, 15},
        // Keypad and group switch are no modifiers of the terminal's.
        {Qt::KeypadModifier | Qt::GroupSwitchModifier, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modifiers.toInt());
        EXPECT_EQ(modifier_bits(QKeyEvent(QEvent::KeyPress, Qt::Key_A, c.modifiers)), c.bits);
    }
}

}  // namespace
}  // namespace ui
