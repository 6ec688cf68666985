#include "input/key_encoder.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "input/function_keys.h"
#include "unicode/utf8.h"

namespace vessa {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint16_t kShiftCtrlSuper = Mods::kShift | Mods::kCtrl | Mods::kSuper;

// The byte ctrl+c sends for each c from 0x20 to 0x7E; -1 for the characters without one (i, m, [, the
// capitals and the rest), which go on to the CSI u form.
constexpr std::array<std::int16_t, 0x80> controlCharacterTable() {
    std::array<std::int16_t, 0x80> table{};
    table.fill(-1);
    for (char c : {' ', '@', '2'}) table[c] = 0x00;
    for (char c = 'a'; c <= 'h'; ++c) table[c] = c - 'a' + 1;
    table['3'] = 0x1B;
    table['j'] = 0x0A, table['k'] = 0x0B, table['l'] = 0x0C;
    for (char c : {'4', '\\'}) table[c] = 0x1C;
    for (char c = 'n'; c <= 'z'; ++c) table[c] = c - 'a' + 1;
    for (char c : {'5', ']'}) table[c] = 0x1D;
    for (char c : {'8', '?'}) table[c] = 0x7F;
    for (char c : {'6', '^', '~'}) table[c] = 0x1E;
    for (char c : {'0', '1', '9'}) table[c] = c;
    for (char c : {'7', '/', '_'}) table[c] = 0x1F;
    return table;
}
constexpr auto kControlCharacters = controlCharacterTable();

std::optional<std::uint8_t> controlCharacter(std::uint32_t c) {
    if (c < 0x20 || c > 0x7E || kControlCharacters[c] < 0) return std::nullopt;
    return static_cast<std::uint8_t>(kControlCharacters[c]);
}

std::optional<std::uint8_t> keyedControlCharacter(std::uint32_t c) {
    switch (c) {
        case 'i': return 0x09;
        case 'm': return 0x0D;
        case '[': return 0x1B;
        default: return std::nullopt;
    }
}

// The symbol shift gives a symbol key on the US layout, the layout `keyToAscii` reads keys in.
std::optional<std::uint32_t> usShiftedSymbol(std::uint32_t c) {
    static constexpr std::string_view base = "1234567890-=[]\\;',./`";
    static constexpr std::string_view shifted = "!@#$%^&*()_+{}|:\"<>?~";
    static_assert(base.size() == shifted.size());
    const std::size_t at = c < 0x80 ? base.find(static_cast<char>(c)) : std::string_view::npos;
    if (at == std::string_view::npos) return std::nullopt;
    return static_cast<std::uint8_t>(shifted[at]);
}

// The xterm modifier parameter: 1 + shift 1 + alt 2 + ctrl 4 + super 8.
std::uint32_t modifierParameter(Mods mods) {
    return 1 + (mods.shift() ? 1 : 0) + (mods.alt() ? 2 : 0) + (mods.ctrl() ? 4 : 0) + (mods.super() ? 8 : 0);
}

bool isSingleControlByte(std::string_view text) {
    if (text.size() != 1) return false;
    const auto byte = static_cast<std::uint8_t>(text[0]);
    return byte < 0x20 || byte == 0x7F;
}

bool rowMatches(const FunctionKeyEntry& row, Mods eventMods, const KeyEncoder::Options& options) {
    using Entry = FunctionKeyEntry;
    if (row.cursor == Entry::Cursor::Normal && options.cursorKeyApplication) return false;
    if (row.cursor == Entry::Cursor::Application && !options.cursorKeyApplication) return false;
    const bool applicationKeypad = options.keypadKeyApplication && !options.ignoreKeypadWithNumlock;
    if (row.keypad == Entry::Keypad::Numeric && applicationKeypad) return false;
    if (row.keypad == Entry::Keypad::Application && !applicationKeypad) return false;
    if (row.modifyOtherKeys == Entry::ModifyOtherKeys::Off && options.modifyOtherKeysState2) return false;
    if (row.modifyOtherKeys == Entry::ModifyOtherKeys::On && !options.modifyOtherKeysState2) return false;
    const std::uint16_t held = eventMods.binding().bits;
    if (row.requiredMods != 0) return held == row.requiredMods;
    return held == 0 || row.anyMods;
}

const FunctionKeyEntry* findFunctionKeyRow(const KeyEvent& event, const KeyEncoder::Options& options) {
    for (const FunctionKeyEntry& row : functionKeyEntries(event.key)) {
        if (rowMatches(row, event.mods, options)) return &row;
    }
    return nullptr;
}

enum class Step { Done, Continue };

// Step 2: the function-key table.
Step encodeFunctionKey(KeyWriter& writer, const KeyEvent& event, const KeyEncoder::Options& options) {
    const FunctionKeyEntry* row = findFunctionKeyRow(event, options);
    if (!row) return Step::Continue;
    const std::string_view sequence =
        options.backarrowKeyMode && !row->alternate.empty() ? row->alternate : row->sequence;
    if (event.text.empty()) {
        writer.write(sequence);
        return Step::Done;
    }
    switch (event.key) {
        case PhysicalKey::escape:
        case PhysicalKey::enter:
            // A composed word on enter is sent as text further on.
            if (!isSingleControlByte(event.text)) return Step::Continue;
            writer.write(sequence);
            return Step::Done;
        case PhysicalKey::backspace:
            // Backspace that produced a printable character (an input method's) sends nothing.
            if (isSingleControlByte(event.text)) writer.write(sequence);
            return Step::Done;
        default:
            writer.write(sequence);
            return Step::Done;
    }
}

// Ctrl+Shift on a symbol key without a text (a ctrl chord's own text is a control character, which is not
// passed on) means the shifted symbol, as ctrl+_ and ctrl+^ do on every terminal.
std::optional<std::uint32_t> textlessShiftedSymbol(const KeyEvent& event) {
    if (!event.text.empty() || (event.mods.bits & kShiftCtrlSuper) != (Mods::kCtrl | Mods::kShift)) {
        return std::nullopt;
    }
    const auto ascii = keyToAscii(event.key);
    return ascii ? usShiftedSymbol(*ascii) : std::nullopt;
}

// Step 3: C0 control characters for ctrl.
Step encodeControlCharacter(KeyWriter& writer, const KeyEvent& event, Mods unconsumed) {
    if (!event.mods.ctrl()) return Step::Continue;
    std::uint32_t c;
    const bool fromKey = event.text.size() != 1;
    const std::optional<std::uint32_t> shiftedSymbol = textlessShiftedSymbol(event);
    if (!fromKey) {
        c = static_cast<std::uint8_t>(event.text[0]);
    } else if (shiftedSymbol) {
        c = *shiftedSymbol;
    } else {
        const auto ascii = keyToAscii(event.key);
        if (!ascii || *ascii >= 0x100 || (event.mods.bits & kShiftCtrlSuper) != Mods::kCtrl) return Step::Continue;
        c = *ascii;
    }
    std::uint16_t relevant = event.mods.bits & kShiftCtrlSuper;
    // Shift that made a symbol is spent, even on @ (ctrl+@ is ctrl+shift+2 on most layouts); the shift that
    // made a capital stays the chord's.
    const bool capital = c >= 'A' && c <= 'Z';
    const bool shiftMadeSymbol = shiftedSymbol || (!fromKey && !capital && event.consumedMods.shift());
    if (shiftMadeSymbol || c < 0x40 || c > 0x5A) relevant &= ~Mods::kShift;
    if (relevant != Mods::kCtrl) return Step::Continue;
    // Caps lock gives a capital without shift: ctrl still means the letter's control character.
    if (capital && event.unshiftedCodepoint != 0 && event.unshiftedCodepoint <= 0xFF) {
        c = event.unshiftedCodepoint;
    }
    auto control = controlCharacter(c);
    // Tab, Return and Escape are what ctrl+i, ctrl+m and ctrl+[ have always typed; only a key that came with
    // its letter as text is told apart from them.
    if (!control && fromKey) control = keyedControlCharacter(c);
    if (!control) return Step::Continue;
    if (unconsumed.alt()) writer.writeByte(kEsc);
    writer.writeByte(*control);
    return Step::Done;
}

// Step 5: xterm's modify-other-keys level 2.
Step encodeModifyOtherKeys(KeyWriter& writer, const KeyEvent& event, const KeyEncoder::Options& options) {
    if (!options.modifyOtherKeysState2) return Step::Continue;
    const auto codePoint = singleCodepoint(event.text);
    if (!codePoint) return Step::Continue;
    Mods remaining = event.mods.binding();
    if (!altActsAsAlt(options.optionAsAlt, event.mods)) remaining = remaining.without(Mods{Mods::kAlt});
    const bool reported = (*codePoint >= 0x40 && *codePoint <= 0x7F) || *codePoint == ' ' ||
                          (remaining.bits & ~Mods::kShift) != 0;
    if (!reported || remaining.bits == 0) return Step::Continue;
    writeModifyOtherKeys(writer, modifierParameter(remaining), *codePoint);
    return Step::Done;
}

// Step 6: ctrl with a character that has no control byte, as CSI u.
Step encodeCtrlFallback(KeyWriter& writer, const KeyEvent& event) {
    if (!event.mods.ctrl()) return Step::Continue;
    auto codePoint = singleCodepoint(event.text);
    if (!codePoint) return Step::Continue;
    std::uint32_t cp = *codePoint;
    if (cp >= 'A' && cp <= 'Z' && event.mods.shift()) cp += 'a' - 'A';
    std::uint32_t bits = (event.mods.shift() ? 1 : 0) | (event.mods.alt() ? 2 : 0) | 4;
    if (cp != event.unshiftedCodepoint) bits &= ~1u;
    writeCsiU(writer, cp, bits + 1);
    return Step::Done;
}

// Step 7: alt as an ESC prefix. The key's character goes after the ESC: the text's byte, or else the key's
// own character, which is the whole text's UTF-8 for a key outside ASCII (ü, é, ж): its code point as one
// byte (0xFC for ü) would reach the program as a broken character. A text Shift chose (° on the French )
// key, § on the German 3) is the character typed too: the unshifted key's would be one never typed.
Step encodeAltPrefix(KeyWriter& writer, const KeyEvent& event, Mods unconsumed, const KeyEncoder::Options& options) {
    const bool prefixed = unconsumed.alt() && options.altEscPrefix && altActsAsAlt(options.optionAsAlt, event.mods);
    const bool typed = event.unshiftedCodepoint >= 0x80 || event.consumedMods.shift();
    if (prefixed && event.text.size() > 1 && typed && isValidUtf8(event.text)) {
        writer.writeByte(kEsc);
        writer.write(event.text);
        return Step::Done;
    }
    const auto byte = altPrefixByte(event, unconsumed, event.mods, options.optionAsAlt, options.altEscPrefix);
    if (!byte) return Step::Continue;
    writeEscPrefixed(writer, *byte);
    return Step::Done;
}

// The extended keyboard protocol.

struct ExtendedKeyEntry {
    PhysicalKey key;
    std::uint32_t code;
    char final;
    bool modifierKey;
};

using enum PhysicalKey;
// The keys with a code of their own; every other key is reported by its unshifted code point.
constexpr ExtendedKeyEntry kExtendedKeys[] = {
    {escape, 27, 'u', false}, {enter, 13, 'u', false}, {tab, 9, 'u', false}, {backspace, 127, 'u', false},
    {insert, 2, '~', false}, {delete_, 3, '~', false}, {page_up, 5, '~', false}, {page_down, 6, '~', false},
    {arrow_up, 1, 'A', false}, {arrow_down, 1, 'B', false}, {arrow_right, 1, 'C', false},
    {arrow_left, 1, 'D', false}, {home, 1, 'H', false}, {end, 1, 'F', false},
    {f1, 1, 'P', false}, {f2, 1, 'Q', false}, {f4, 1, 'S', false},
    {f3, 13, '~', false}, {f5, 15, '~', false}, {f6, 17, '~', false}, {f7, 18, '~', false}, {f8, 19, '~', false},
    {f9, 20, '~', false}, {f10, 21, '~', false}, {f11, 23, '~', false}, {f12, 24, '~', false},
    {f13, 57376, 'u', false}, {f14, 57377, 'u', false}, {f15, 57378, 'u', false}, {f16, 57379, 'u', false},
    {f17, 57380, 'u', false}, {f18, 57381, 'u', false}, {f19, 57382, 'u', false}, {f20, 57383, 'u', false},
    {f21, 57384, 'u', false}, {f22, 57385, 'u', false}, {f23, 57386, 'u', false}, {f24, 57387, 'u', false},
    {f25, 57388, 'u', false},
    {caps_lock, 57358, 'u', true}, {scroll_lock, 57359, 'u', false}, {num_lock, 57360, 'u', true},
    {print_screen, 57361, 'u', false}, {pause, 57362, 'u', false},
    {numpad_0, 57399, 'u', false}, {numpad_1, 57400, 'u', false}, {numpad_2, 57401, 'u', false},
    {numpad_3, 57402, 'u', false}, {numpad_4, 57403, 'u', false}, {numpad_5, 57404, 'u', false},
    {numpad_6, 57405, 'u', false}, {numpad_7, 57406, 'u', false}, {numpad_8, 57407, 'u', false},
    {numpad_9, 57408, 'u', false},
    {numpad_decimal, 57409, 'u', false}, {numpad_divide, 57410, 'u', false}, {numpad_multiply, 57411, 'u', false},
    {numpad_subtract, 57412, 'u', false}, {numpad_add, 57413, 'u', false}, {numpad_enter, 57414, 'u', false},
    {numpad_equal, 57415, 'u', false}, {numpad_separator, 57416, 'u', false},
    {numpad_left, 57417, 'u', false}, {numpad_right, 57418, 'u', false}, {numpad_up, 57419, 'u', false},
    {numpad_down, 57420, 'u', false}, {numpad_page_up, 57421, 'u', false}, {numpad_page_down, 57422, 'u', false},
    {numpad_home, 57423, 'u', false}, {numpad_end, 57424, 'u', false}, {numpad_insert, 57425, 'u', false},
    {numpad_delete, 57426, 'u', false}, {numpad_begin, 57427, 'u', false},
    {shift_left, 57441, 'u', true}, {control_left, 57442, 'u', true}, {alt_left, 57443, 'u', true},
    {meta_left, 57444, 'u', true},
    {shift_right, 57447, 'u', true}, {control_right, 57448, 'u', true}, {alt_right, 57449, 'u', true},
    {meta_right, 57450, 'u', true},
};
static_assert(std::size(kExtendedKeys) == 81);

constexpr std::array<std::int8_t, kPhysicalKeyCount> extendedIndexByKey() {
    std::array<std::int8_t, kPhysicalKeyCount> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < std::size(kExtendedKeys); ++i) {
        table[static_cast<std::size_t>(kExtendedKeys[i].key)] = static_cast<std::int8_t>(i);
    }
    return table;
}
constexpr auto kExtendedIndex = extendedIndexByKey();

const ExtendedKeyEntry* extendedKey(PhysicalKey key) {
    const auto value = static_cast<std::size_t>(key);
    if (value >= kPhysicalKeyCount || kExtendedIndex[value] < 0) return nullptr;
    return &kExtendedKeys[kExtendedIndex[value]];
}

bool isPrintable(std::uint32_t codePoint) { return codePoint >= 0x20 && codePoint != 0x7F; }

// Calls `each` with every code point of valid UTF-8; false when the text is not valid UTF-8.
template <typename Each>
bool forEachCodepoint(std::string_view text, Each each) {
    while (!text.empty()) {
        const auto decoded = decodeUtf8(text);
        if (!decoded) return false;
        each(decoded->codePoint);
        text.remove_prefix(decoded->length);
    }
    return true;
}

bool isValidPrintableText(std::string_view text) {
    bool printable = true;
    return forEachCodepoint(text, [&](std::uint32_t cp) { printable = printable && isPrintable(cp); }) && printable;
}

// The protocol's modifier value, from all of the event's modifiers.
std::uint32_t modifierValue(Mods mods) {
    return 1 + (mods.shift() ? 1 : 0) + (mods.alt() ? 2 : 0) + (mods.ctrl() ? 4 : 0) + (mods.super() ? 8 : 0) +
           (mods.capsLock() ? 64 : 0) + (mods.numLock() ? 128 : 0);
}

std::uint32_t eventType(const KeyEvent& event, std::uint8_t flags) {
    if ((flags & KeyEncoder::kReportEventTypes) == 0) return 0;
    switch (event.action) {
        case KeyAction::press: return 1;
        case KeyAction::repeat: return 2;
        case KeyAction::release: return 3;
    }
    return 1;
}

struct Alternates {
    std::optional<std::uint32_t> shifted;
    std::optional<std::uint32_t> base;
};

// Step 8: the shifted key and the key of the base (US) layout.
Alternates alternateKeys(const KeyEvent& event, std::uint32_t code) {
    Alternates alternates;
    if (code < 0x20 || code == 0x7F) return alternates;
    std::uint32_t first = 0;
    std::size_t count = 0;
    const bool valid = forEachCodepoint(event.text, [&](std::uint32_t cp) {
        if (count++ == 0) first = cp;
    });
    if (!valid) return alternates;
    const auto ascii = keyToAscii(event.key);
    if (event.text.empty()) {
        if (ascii && *ascii != code) alternates.base = *ascii;
        return alternates;
    }
    if (event.mods.shift() && first != code) alternates.shifted = first;
    if (ascii && *ascii != code && *ascii != first && count == 1) alternates.base = *ascii;
    return alternates;
}

}  // namespace

Error KeyWriter::write(std::string_view bytes) {
    if (error_ != Error::None) return error_;
    const std::size_t room = buffer_.size() - length_;
    const std::size_t count = bytes.size() < room ? bytes.size() : room;
    if (count > 0) std::memcpy(buffer_.data() + length_, bytes.data(), count);
    length_ += count;
    if (count < bytes.size()) error_ = Error::NoSpaceLeft;
    return error_;
}

Error KeyWriter::writeByte(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    return write(std::string_view(&c, 1));
}

Error KeyWriter::writeDecimal(std::uint32_t value) {
    char digits[10];
    std::size_t count = 0;
    do {
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return write(std::string_view(digits + sizeof digits - count, count));
}

std::optional<std::uint32_t> keyToAscii(PhysicalKey key) {
    const auto value = static_cast<std::uint32_t>(key);
    if (value >= static_cast<std::uint32_t>(key_a) && value <= static_cast<std::uint32_t>(key_z)) {
        return 'a' + (value - static_cast<std::uint32_t>(key_a));
    }
    if (value >= static_cast<std::uint32_t>(digit_0) && value <= static_cast<std::uint32_t>(digit_9)) {
        return '0' + (value - static_cast<std::uint32_t>(digit_0));
    }
    if (value >= static_cast<std::uint32_t>(numpad_0) && value <= static_cast<std::uint32_t>(numpad_9)) {
        return '0' + (value - static_cast<std::uint32_t>(numpad_0));
    }
    switch (key) {
        case backquote: return 0x60;
        case backslash: return 0x5C;
        case bracket_left: return 0x5B;
        case bracket_right: return 0x5D;
        case comma: return 0x2C;
        case equal: return 0x3D;
        case minus: return 0x2D;
        case period: return 0x2E;
        case quote: return 0x27;
        case semicolon: return 0x3B;
        case slash: return 0x2F;
        case space: return 0x20;
        case tab: return 0x09;
        case numpad_add: return 0x2B;
        case numpad_decimal: return 0x2E;
        case numpad_divide: return 0x2F;
        case numpad_equal: return 0x3D;
        case numpad_multiply: return 0x2A;
        case numpad_subtract: return 0x2D;
        default: return std::nullopt;
    }
}

bool altActsAsAlt(OptionAsAlt optionAsAlt, Mods mods) {
    switch (optionAsAlt) {
        case OptionAsAlt::false_: return false;
        case OptionAsAlt::true_: return true;
        case OptionAsAlt::left: return (mods.bits & Mods::kRightAlt) == 0;
        case OptionAsAlt::right: return (mods.bits & Mods::kRightAlt) != 0;
    }
    return false;
}

std::optional<std::uint8_t> altPrefixByte(const KeyEvent& event, Mods unconsumed, Mods mods, OptionAsAlt optionAsAlt,
                                          bool altEscPrefix) {
    if (!unconsumed.alt() || !altEscPrefix || !altActsAsAlt(optionAsAlt, mods)) return std::nullopt;
    if (event.text.size() == 1) return static_cast<std::uint8_t>(event.text[0]);
    if (event.unshiftedCodepoint >= 1 && event.unshiftedCodepoint <= 0xFF) {
        return static_cast<std::uint8_t>(event.unshiftedCodepoint);
    }
    return std::nullopt;
}

Error writeCsiU(KeyWriter& writer, std::uint32_t codePoint, std::uint32_t modifier) {
    writer.write("\x1b[");
    writer.writeDecimal(codePoint);
    writer.writeByte(';');
    writer.writeDecimal(modifier);
    return writer.writeByte('u');
}

Error writeModifyOtherKeys(KeyWriter& writer, std::uint32_t p, std::uint32_t codePoint) {
    writer.write("\x1b[27;");
    writer.writeDecimal(p);
    writer.writeByte(';');
    writer.writeDecimal(codePoint);
    return writer.writeByte('~');
}

Error writeEscPrefixed(KeyWriter& writer, std::uint8_t byte) {
    writer.writeByte(kEsc);
    return writer.writeByte(byte);
}

Error writeColonCodepoint(KeyWriter& writer, std::uint32_t codePoint) {
    writer.writeByte(':');
    return writer.writeDecimal(codePoint);
}

Error KeyEncoder::encode(KeyWriter& writer, const KeyEvent& event, const Options& options) {
    if (options.kittyFlags != 0) return encodeExtended(writer, event, options);
    return encodeLegacy(writer, event, options);
}

Error KeyEncoder::encodeLegacy(KeyWriter& writer, const KeyEvent& event, const Options& options) {
    // 1. Releases and input-method compositions send nothing.
    if (event.action == KeyAction::release || event.composing) return Error::None;
    const Mods unconsumed = event.text.empty() ? event.mods : event.mods.without(event.consumedMods);

    // 2-3. Function keys, then control characters.
    if (encodeFunctionKey(writer, event, options) == Step::Done) return writer.error();
    if (encodeControlCharacter(writer, event, unconsumed) == Step::Done) return writer.error();

    // A shifted symbol without a control byte goes on as the chord's text: ctrl+{ is neither ctrl+[ nor
    // nothing.
    KeyEvent chord = event;
    char symbol = 0;
    if (const auto shifted = textlessShiftedSymbol(event)) {
        symbol = static_cast<char>(*shifted);
        chord.text = std::string_view(&symbol, 1);
        chord.consumedMods = Mods{Mods::kShift};
    }
    const Mods chordUnconsumed = chord.text.empty() ? chord.mods : chord.mods.without(chord.consumedMods);

    // 4. Without text only an alt prefix can be sent.
    if (chord.text.empty()) {
        if (auto byte = altPrefixByte(chord, chordUnconsumed, chord.mods, options.optionAsAlt, options.altEscPrefix)) {
            writeEscPrefixed(writer, *byte);
        }
        return writer.error();
    }

    // 5-6. Modify-other-keys, then the CSI u form of ctrl.
    if (encodeModifyOtherKeys(writer, chord, options) == Step::Done) return writer.error();
    if (encodeCtrlFallback(writer, chord) == Step::Done) return writer.error();

    // 7. Alt as an ESC prefix.
    if (encodeAltPrefix(writer, chord, chordUnconsumed, options) == Step::Done) return writer.error();

    // 8. Super chords that no binding took type nothing.
    if (chord.mods.super()) return writer.error();
    writer.write(chord.text);
    return writer.error();
}

Error KeyEncoder::encodeExtended(KeyWriter& writer, const KeyEvent& event, const Options& options) {
    const std::uint8_t flags = options.kittyFlags;
    const bool reportAll = (flags & kReportAllKeys) != 0;
    const bool release = event.action == KeyAction::release;
    const bool textlessControlKey = event.key == PhysicalKey::enter || event.key == PhysicalKey::tab ||
                                    event.key == PhysicalKey::backspace;

    // 1. Releases only when asked for; enter, tab and backspace only with every key reported.
    if (release && (flags & kReportEventTypes) == 0) return Error::None;
    if (release && !reportAll && textlessControlKey) return Error::None;

    // 2. The key's code.
    const ExtendedKeyEntry* entry = extendedKey(event.key);
    std::optional<std::uint32_t> code;
    char final = 'u';
    if (entry) {
        code = entry->code;
        final = entry->final;
    } else if (event.unshiftedCodepoint != 0) {
        code = event.unshiftedCodepoint;
    }
    const bool modifierKey = entry && entry->modifierKey;

    // 3. While an input method composes, only modifier keys report, and only with every key reported.
    if (event.composing && !(modifierKey && reportAll)) return Error::None;

    // 4. Text that backspace or enter did not produce as a control byte.
    if (!event.composing && !event.text.empty()) {
        if (event.key == PhysicalKey::backspace && !isSingleControlByte(event.text)) return Error::None;
        if (event.key == PhysicalKey::enter && !isSingleControlByte(event.text)) {
            writer.write(event.text);
            return writer.error();
        }
    }

    // 5. Plain keys keep their legacy bytes unless every key is reported.
    const Mods unconsumed = (event.text.empty() ? event.mods : event.mods.without(event.consumedMods)).binding();
    if (!reportAll && unconsumed.bits == 0) {
        switch (event.key) {
            case PhysicalKey::backspace: writer.writeByte(0x7F); return writer.error();
            case PhysicalKey::tab: writer.writeByte(0x09); return writer.error();
            case PhysicalKey::enter: writer.writeByte(0x0D); return writer.error();
            default:
                if (!release && !event.text.empty() && isValidPrintableText(event.text)) {
                    writer.write(event.text);
                    return writer.error();
                }
        }
    }

    // 6. A key without a code sends its text.
    if (!code) {
        if (!release) writer.write(event.text);
        return writer.error();
    }

    // 7. Modifier keys alone report only when every key is reported.
    if (modifierKey && !reportAll) return Error::None;

    // 8. Alternate keys.
    Alternates alternates;
    if (flags & kReportAlternateKeys) alternates = alternateKeys(event, *code);

    const std::uint32_t m = modifierValue(event.mods);
    const std::uint32_t e = eventType(event, flags);

    // 9. Associated text.
    std::string_view text;
    if ((flags & kReportAssociatedText) && e != 3 && isValidUtf8(event.text)) {
        const bool altAsAlt = event.mods.alt() && altActsAsAlt(options.optionAsAlt, event.mods);
        if (!event.mods.ctrl() && !event.mods.super() && !altAsAlt) text = event.text;
    }

    // 10. The sequence.
    writer.write("\x1b[");
    if (final != 'u' && final != '~') {
        if (e == 0 && m == 1) {
            writer.writeByte(static_cast<std::uint8_t>(final));
            return writer.error();
        }
        writer.write("1;");
        writer.writeDecimal(m);
        if (e != 0) {
            writer.writeByte(':');
            writer.writeDecimal(e);
        }
        writer.writeByte(static_cast<std::uint8_t>(final));
        return writer.error();
    }
    writer.writeDecimal(*code);
    if (alternates.shifted) writeColonCodepoint(writer, *alternates.shifted);
    if (alternates.base) {
        if (!alternates.shifted) writer.writeByte(':');
        writeColonCodepoint(writer, *alternates.base);
    }
    bool modifierField = false;
    if (e == 2 || e == 3) {
        writer.writeByte(';');
        writer.writeDecimal(m);
        writer.writeByte(':');
        writer.writeDecimal(e);
        modifierField = true;
    } else if (m > 1) {
        writer.writeByte(';');
        writer.writeDecimal(m);
        modifierField = true;
    }
    bool firstText = true;
    forEachCodepoint(text, [&](std::uint32_t cp) {
        if (!isPrintable(cp)) return;
        if (firstText) {
            writer.write(modifierField ? ";" : ";;");
            firstText = false;
        } else {
            writer.writeByte(':');
        }
        writer.writeDecimal(cp);
    });
    writer.writeByte(static_cast<std::uint8_t>(final));
    return writer.error();
}

}  // namespace vessa
