#include "ui/keystroke.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace ui {
namespace {

// Keys the shortcut table and the terminal name by word.
std::optional<std::string_view> named_key(int qt_key) {
    switch (qt_key) {
        case Qt::Key_Return:
        case Qt::Key_Enter: return "enter";
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return "tab";
        case Qt::Key_Escape: return "escape";
        case Qt::Key_Backspace: return "backspace";
        case Qt::Key_Delete: return "delete";
        case Qt::Key_Insert: return "insert";
        case Qt::Key_Space: return "space";
        case Qt::Key_Up: return "up";
        case Qt::Key_Down: return "down";
        case Qt::Key_Left: return "left";
        case Qt::Key_Right: return "right";
        case Qt::Key_Home: return "home";
        case Qt::Key_End: return "end";
        case Qt::Key_PageUp: return "pageup";
        case Qt::Key_PageDown: return "pagedown";
        case Qt::Key_F1: return "f1";
        case Qt::Key_F2: return "f2";
        case Qt::Key_F3: return "f3";
        case Qt::Key_F4: return "f4";
        case Qt::Key_F5: return "f5";
        case Qt::Key_F6: return "f6";
        case Qt::Key_F7: return "f7";
        case Qt::Key_F8: return "f8";
        case Qt::Key_F9: return "f9";
        case Qt::Key_F10: return "f10";
        case Qt::Key_F11: return "f11";
        case Qt::Key_F12: return "f12";
        // The keypad's 5 with Num Lock off: X11's KP_Begin.
        case Qt::Key_Clear: return "begin";
        default: return std::nullopt;
    }
}

// The US layout's shifted symbols, read back as the key that carries them.
char unshifted_us(char c) {
    static constexpr std::string_view shifted = "!@#$%^&*()_+{}|:\"<>?~";
    static constexpr std::string_view base = "1234567890-=[]\\;',./`";
    const auto at = shifted.find(c);
    return at == std::string_view::npos ? c : base[at];
}

// The keyboard group of an X11 key event (the layout a switcher chose within the keymap) is in bits 13 and
// 14 of its state, which Qt passes on as the native modifiers.
std::uint32_t x11_group(std::uint32_t state) {
    return (state >> 13) & 3;
}

bool is_modifier(int qt_key) {
    switch (qt_key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock: return true;
        default: return false;
    }
}

}  // namespace

std::optional<std::string> key_name(int qt_key) {
    if (const auto named = named_key(qt_key)) return std::string(*named);
    if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return std::string(1, static_cast<char>('a' + (qt_key - Qt::Key_A)));
    if (qt_key > 0x20 && qt_key < 0x7f) return std::string(1, unshifted_us(static_cast<char>(qt_key)));
    return std::nullopt;
}

X11Keymap::X11Keymap(xcb_connection_t* connection) {
    if (connection == nullptr) return;
    // The XKB extension must be set up on a connection before its keymap can be asked for.
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        return;
    }
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context_ == nullptr) return;
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0) return;
    keymap_ = xkb_x11_keymap_new_from_device(context_, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

X11Keymap::~X11Keymap() {
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

namespace {

using KeyboardState = std::unique_ptr<xkb_state, decltype(&xkb_state_unref)>;

// A state of `keymap` with the real modifiers `modifiers` (an X key event's bits: 1 Shift, 2 Lock, 4 Control,
// 8 to 128 Mod1 to Mod5, as xkbcommon numbers them too) held and group `group` locked. A group past the
// keymap's or a key's layouts wraps as the keymap says; a state knows how.
KeyboardState state_with(xkb_keymap* keymap, std::uint32_t modifiers, std::uint32_t group) {
    KeyboardState state(xkb_state_new(keymap), &xkb_state_unref);
    if (state) xkb_state_update_mask(state.get(), modifiers, 0, 0, 0, 0, group);
    return state;
}

constexpr std::uint32_t kShiftMask = 1, kControlMask = 4;

// The character a key symbol types, as UTF-8; none for a symbol that types nothing printable (a dead key,
// a named key, a control character, the space).
std::optional<std::string> printable_character(xkb_keysym_t symbol) {
    const char32_t codepoint = xkb_keysym_to_utf32(symbol);
    if (codepoint <= 0x20 || codepoint == 0x7f) return std::nullopt;
    return QString::fromUcs4(&codepoint, 1).toStdString();
}

}  // namespace

std::optional<std::uint32_t> X11Keymap::base_level_symbol(std::uint32_t key_code, std::uint32_t group) const {
    if (keymap_ == nullptr || !xkb_keycode_is_legal_x11(key_code)) return std::nullopt;
    const KeyboardState state = state_with(keymap_, 0, group);
    if (!state) return std::nullopt;
    const xkb_layout_index_t layout = xkb_state_key_get_layout(state.get(), key_code);
    const xkb_keysym_t* symbols = nullptr;
    if (layout == XKB_LAYOUT_INVALID ||
        xkb_keymap_key_get_syms_by_level(keymap_, key_code, layout, 0, &symbols) < 1) {
        return std::nullopt;
    }
    return symbols[0];
}

std::optional<std::string> X11Keymap::shift_level_character(std::uint32_t key_code,
                                                            std::uint32_t group) const {
    const std::optional<std::string> base = base_level_character(key_code, group);
    if (!base) return std::nullopt;
    const KeyboardState state = state_with(keymap_, kShiftMask, group);
    if (!state) return std::nullopt;
    std::optional<std::string> shifted =
        printable_character(xkb_state_key_get_one_sym(state.get(), key_code));
    return shifted != base ? shifted : std::nullopt;
}

std::optional<std::string> X11Keymap::level_text(std::uint32_t key_code, std::uint32_t x_state) const {
    if (keymap_ == nullptr || !xkb_keycode_is_legal_x11(key_code)) return std::nullopt;
    // Without Control the state makes no control character, and looks in no other group for a Latin one.
    const KeyboardState state = state_with(keymap_, x_state & 0xff & ~kControlMask, x11_group(x_state));
    if (!state) return std::nullopt;
    char text[64];
    const int length = xkb_state_key_get_utf8(state.get(), key_code, text, sizeof text);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) return std::nullopt;
    const std::string_view typed(text, static_cast<std::size_t>(length));
    if (std::ranges::any_of(typed,
                            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        return std::nullopt;
    }
    return std::string(typed);
}

std::optional<std::string> X11Keymap::base_level_character(std::uint32_t key_code,
                                                           std::uint32_t group) const {
    const std::optional<std::uint32_t> symbol = base_level_symbol(key_code, group);
    return symbol ? printable_character(xkb_keysym_to_lower(*symbol)) : std::nullopt;
}

bool X11Keymap::base_level_dead(std::uint32_t key_code, std::uint32_t group) const {
    const std::optional<std::uint32_t> symbol = base_level_symbol(key_code, group);
    return symbol && *symbol >= XKB_KEY_dead_grave && *symbol <= XKB_KEY_dead_longsolidusoverlay;
}

std::optional<char> X11Keymap::us_key(std::uint32_t key_code) const {
    if (keymap_ == nullptr || !xkb_keycode_is_legal_x11(key_code)) return std::nullopt;
    // XKB names a key by its place (AB03: the third key of the bottom letter row), whatever the key codes.
    static constexpr struct {
        std::string_view row;
        std::string_view keys;
    } kRows[] = {{"AE", "1234567890-="}, {"AD", "qwertyuiop[]"}, {"AC", "asdfghjkl;'"}, {"AB", "zxcvbnm,./"}};
    const char* name = xkb_keymap_key_get_name(keymap_, key_code);
    const std::string_view place = name != nullptr ? name : "";
    if (place == "TLDE") return '`';
    if (place == "BKSL") return '\\';
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (place.size() != 4 || !digit(place[2]) || !digit(place[3])) return std::nullopt;
    const int column = (place[2] - '0') * 10 + (place[3] - '0');
    for (const auto& row : kRows) {
        if (place.starts_with(row.row) && column >= 1 && column <= static_cast<int>(row.keys.size())) {
            return row.keys[static_cast<std::size_t>(column - 1)];
        }
    }
    return std::nullopt;
}

std::optional<char> X11Keymap::us_letter(std::uint32_t key_code) const {
    const std::optional<char> key = us_key(key_code);
    return key && *key >= 'a' && *key <= 'z' ? key : std::nullopt;
}

std::string X11Keymap::text() const {
    if (keymap_ == nullptr) return {};
    char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (text == nullptr) return {};
    std::string copy(text);
    std::free(text);
    return copy;
}

namespace {

xcb_connection_t* application_x_connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

}  // namespace

std::string session_keymap_text() {
    if (xcb_connection_t* connection = application_x_connection(); connection != nullptr) {
        if (std::string text = X11Keymap(connection).text(); !text.empty()) return text;
    }
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context == nullptr) return {};
    // Without names, xkbcommon reads XKB_DEFAULT_RULES, _MODEL, _LAYOUT, _VARIANT and _OPTIONS.
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::string copy;
    if (keymap != nullptr) {
        if (char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1); text != nullptr) {
            copy = text;
            std::free(text);
        }
    }
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return copy;
}

std::uint32_t modifier_bits(const Keystroke& keystroke) {
    return (keystroke.shift ? 1u : 0u) | (keystroke.ctrl ? 2u : 0u) | (keystroke.alt ? 4u : 0u) |
           (keystroke.cmd ? 8u : 0u);
}

std::uint32_t modifier_bits(const QInputEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    Keystroke held;
    held.ctrl = modifiers.testFlag(Qt::ControlModifier);
    held.alt = modifiers.testFlag(Qt::AltModifier);
    held.shift = modifiers.testFlag(Qt::ShiftModifier);
    held.cmd = modifiers.testFlag(Qt::MetaModifier);
    return modifier_bits(held);
}

namespace {

// The keymap of the application's display, read again at the first key after the server's changed: a new
// layout (setxkbmap, the desktop's settings) or a key code mapped for a moment by an auto-type tool.
class ApplicationKeymap final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit ApplicationKeymap(xcb_connection_t* connection)
        : QObject(QCoreApplication::instance()), connection_(connection) {
        // Qt's connection already uses XKB, so its notifications reach this filter too.
        static constexpr std::string_view kXkb = "XKEYBOARD";
        xcb_query_extension_reply_t* xkb = xcb_query_extension_reply(
            connection, xcb_query_extension(connection, kXkb.size(), kXkb.data()), nullptr);
        if (xkb != nullptr && xkb->present) xkb_event_ = xkb->first_event;
        std::free(xkb);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    const X11Keymap& current() {
        if (!keymap_ || stale_) {
            keymap_ = std::make_unique<X11Keymap>(connection_);
            stale_ = false;
        }
        return *keymap_;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const std::uint8_t kind = event->response_type & 0x7f;
        // Every XKB event has the extension's one event number; the byte after it says which it is.
        const bool xkb_change =
            xkb_event_ != 0 && kind == xkb_event_ && (event->pad0 == kNewKeyboardNotify || event->pad0 == kMapNotify);
        if (xkb_change || kind == XCB_MAPPING_NOTIFY) stale_ = true;
        return false;
    }

private:
    // The XKB protocol's numbers of the two events that change the keymap.
    static constexpr std::uint8_t kNewKeyboardNotify = 0, kMapNotify = 1;

    xcb_connection_t* connection_;
    std::uint8_t xkb_event_ = 0;
    std::unique_ptr<X11Keymap> keymap_;
    bool stale_ = false;
};

// One per application, on the UI thread, over the connection Qt already has; it goes with the application.
// None when the platform is not X11.
const X11Keymap* application_keymap() {
    static QPointer<ApplicationKeymap> keymap;
    if (keymap.isNull()) {
        xcb_connection_t* connection = application_x_connection();
        if (connection == nullptr) return nullptr;
        keymap = new ApplicationKeymap(connection);
    }
    return &keymap->current();
}

}  // namespace

std::optional<std::string> base_level_character(std::uint32_t native_scan_code, std::uint32_t group) {
    const X11Keymap* keymap = application_keymap();
    return keymap != nullptr ? keymap->base_level_character(native_scan_code, group) : std::nullopt;
}

std::optional<std::string> level_text(const QKeyEvent& event) {
    const X11Keymap* keymap = application_keymap();
    return keymap != nullptr ? keymap->level_text(event.nativeScanCode(), event.nativeModifiers())
                             : std::nullopt;
}

bool stands_for_its_us_letter(std::string_view key) {
    const QList<uint> characters = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())).toUcs4();
    return characters.size() == 1 && QChar::isLetter(characters[0]) &&
           QChar::script(characters[0]) != QChar::Script_Latin;
}

std::optional<Keystroke> as_us_letter(const Keystroke& keystroke) {
    if (!keystroke.us_letter) return std::nullopt;
    Keystroke named = keystroke;
    named.key = std::string(1, *keystroke.us_letter);
    named.us_letter.reset();
    return named;
}

std::optional<Keystroke> keystroke_of(const QKeyEvent& event) {
    return keystroke_of(event, application_keymap());
}

std::optional<Keystroke> keystroke_of(const QKeyEvent& event, const X11Keymap* keymap) {
    if (is_modifier(event.key())) return std::nullopt;
    Keystroke keystroke;
    const std::uint32_t code = event.nativeScanCode();
    const std::uint32_t group = x11_group(event.nativeModifiers());
    // Named keys keep their word whatever the layout; a character key is read from the layout's base
    // level when there is an X keymap, else from Qt's key with the US shifted symbols folded back.
    if (const auto named = named_key(event.key())) {
        keystroke.key = std::string(*named);
    } else if (auto base = keymap != nullptr ? keymap->base_level_character(code, group) : std::nullopt) {
        keystroke.key = std::move(*base);
        keystroke.place = keymap->us_key(code);
        if (stands_for_its_us_letter(keystroke.key)) keystroke.us_letter = keymap->us_letter(code);
        keystroke.shift_character = keymap->shift_level_character(code, group);
    } else if (keymap != nullptr && keymap->base_level_dead(code, group)) {
        // A dead key names no character: what Shift types on it (! on the Swiss German ¨ key) is no US key.
        return std::nullopt;
    } else if (auto name = key_name(event.key())) {
        keystroke.key = std::move(*name);
    } else {
        return std::nullopt;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    keystroke.ctrl = modifiers.testFlag(Qt::ControlModifier);
    keystroke.alt = modifiers.testFlag(Qt::AltModifier);
    keystroke.shift = modifiers.testFlag(Qt::ShiftModifier);
    keystroke.cmd = modifiers.testFlag(Qt::MetaModifier);
    keystroke.repeat = event.isAutoRepeat();
    return keystroke;
}

}  // namespace ui
