/*
 * Tests the key path from the host's record to the surface: keyEventFromHost's conversion, the key
 * code table, modifier remapping, and keyCallback on a ThreadlessSurface. The surface's I/O
 * messages and recording host show what was written and what the host was told. Each case builds a
 * Key, turns it into a host record with hostKey and then into an event. writtenBytes and effects
 * reduce the outcome to strings for comparison. Later tests cover selection clearing, closing
 * after the child exits, long texts, pointer hiding and shapes, allocation-free inline keys and a
 * leader whose queuing fails.
 */
#include "surface/key_input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "input/keybinds.h"
#include "surface/key_codes.h"
#include "support/allocation_counter.h"
#include "surface/surface_test_support.h"
#include "terminal/modes.h"

namespace vessa {
namespace {

using test_support::ThreadlessSurface;

// macOS key codes used below.
constexpr std::uint32_t kMacA = 0;
constexpr std::uint32_t kMacB = 11;
constexpr std::uint32_t kMacC = 8;
constexpr std::uint32_t kMacX = 7;
constexpr std::uint32_t kMacI = 34;
constexpr std::uint32_t kMacJ = 38;
constexpr std::uint32_t kMacEscape = 53;
constexpr std::uint32_t kMacShiftLeft = 56;
constexpr std::uint32_t kMacShiftRight = 60;

// A key as a test writes it; fields left unset give a press with no text, modifiers or place.
struct Key {
    std::uint32_t code = 0;
    std::uint32_t mods = 0;
    const char* text = nullptr;
    std::uint32_t action = VESSA_ACTION_PRESS;
    std::uint32_t unshifted = 0;
    bool standsForUsLetter = false;
    std::optional<std::uint32_t> place = std::nullopt;  // the macOS code of the key's place
};

// Fields not set here, such as consumed_mods and composing, stay zeroed by value initialisation.
vessa_input_key_s hostKey(const Key& key) {
    vessa_input_key_s record{};
    record.action = key.action;
    record.mods = key.mods;
    record.keycode = key.code;
    record.text = key.text;
    record.unshifted_codepoint = key.unshifted;
    record.stands_for_us_letter = key.standsForUsLetter;
    record.has_place = key.place.has_value();
    record.place_keycode = key.place.value_or(0);
    return record;
}

// The bytes of every write queued for the I/O thread, in order.
std::string writtenBytes(ThreadlessSurface& f) {
    std::string bytes;
    // Small, stable and allocated writes are read; any other message kind adds nothing.
    for (const IoMessage& message : f.ioMessages()) {
        std::span<const std::byte> data;
        if (const auto* small = std::get_if<io_message::WriteSmall>(&message)) data = small->bytes();
        if (const auto* stable = std::get_if<io_message::WriteStable>(&message)) data = stable->data;
        if (const auto* owned = std::get_if<io_message::WriteAlloc>(&message)) data = owned->data.bytes();
        for (std::byte b : data) bytes += static_cast<char>(b);
    }
    return bytes;
}

// One letter per result, in call order: the enum's value indexes "ICX", and an error shows as E.
std::string effects(const std::vector<std::expected<InputEffect, Error>>& results) {
    std::string out;
    for (const auto& result : results) {
        if (!result) {
            out += 'E';
            continue;
        }
        out += "ICX"[static_cast<int>(*result)];
    }
    return out;
}

// Example of the code point limit: A with unshifted 0x1FFFFF keeps it, while 0x200000 and
// 0xFFFFFFFF both become 0. Codes with no named key come out unidentified but keep their text.
TEST(KeyEventFromHost, CodesTextsAndCodePoints) {
    struct Case {
        Key key;
        PhysicalKey physical;
        std::string_view text;
        std::uint32_t unshifted;
    };
    const Case cases[] = {
        {{kMacA, 0, "a", 1, 'a'}, PhysicalKey::key_a, "a", 'a'},
        {{126, 0, nullptr}, PhysicalKey::arrow_up, "", 0},
        {{117, 0, ""}, PhysicalKey::delete_, "", 0},
        // Codes without a key of their own still carry their text.
        {{52, 0, "x"}, PhysicalKey::unidentified, "x", 0},
        {{200, 0, "y"}, PhysicalKey::unidentified, "y", 0},
        {{0xFFFF, 0, "z"}, PhysicalKey::unidentified, "z", 0},
        {{10, 0, "<"}, PhysicalKey::unidentified, "<", 0},
        {{104, 0, nullptr}, PhysicalKey::unidentified, "", 0},
        // The keypad's Begin key, which macOS lacks, has a code past macOS's.
        {{VESSA_KEYCODE_NUMPAD_BEGIN, 0, nullptr}, PhysicalKey::numpad_begin, "", 0},
        {{kMacA, 0, "a", 1, 0x1FFFFF}, PhysicalKey::key_a, "a", 0x1FFFFF},
        {{kMacA, 0, "a", 1, 0x200000}, PhysicalKey::key_a, "a", 0},
        {{kMacA, 0, "a", 1, 0xFFFFFFFF}, PhysicalKey::key_a, "a", 0},
    };
    for (const Case& c : cases) {
        const KeyEvent event = keyEventFromHost(hostKey(c.key));
        EXPECT_EQ(event.key, c.physical) << c.key.code;
        EXPECT_EQ(event.text, c.text) << c.key.code;
        EXPECT_EQ(event.unshiftedCodepoint, c.unshifted) << c.key.code;
    }
    // The upper sixteen bits of both mods and consumed_mods are set here and must be dropped,
    // leaving ctrl and shift.
    vessa_input_key_s record = hostKey({kMacA, 0xFFFF0000u | VESSA_MODS_CTRL});
    record.consumed_mods = 0x10000u | VESSA_MODS_SHIFT;
    record.composing = true;
    // composing is set while stands_for_us_letter is still clear, so the two flags are shown to be
    // read apart.
    EXPECT_FALSE(keyEventFromHost(record).standsForUsLetter);
    record.stands_for_us_letter = true;
    const KeyEvent event = keyEventFromHost(record);
    EXPECT_EQ(event.mods.bits, Mods::kCtrl);
    EXPECT_EQ(event.consumedMods.bits, Mods::kShift);
    EXPECT_TRUE(event.composing);
    EXPECT_TRUE(event.standsForUsLetter);
}

// The key's place is read as its key code is, and only when the host says it gives one: a record that leaves
// it zeroed is not a key at A.
TEST(KeyEventFromHost, ThePlaceOnlyWhenGiven) {
    const struct {
        bool hasPlace;
        std::uint32_t placeCode;
        std::optional<PhysicalKey> place;
    } cases[] = {
        {false, 0, std::nullopt},
        {false, kMacC, std::nullopt},
        {true, kMacA, PhysicalKey::key_a},
        {true, kMacC, PhysicalKey::key_c},
        {true, 126, PhysicalKey::arrow_up},
        {true, VESSA_KEYCODE_NUMPAD_BEGIN, PhysicalKey::numpad_begin},
        {true, 52, PhysicalKey::unidentified},
        {true, 0xFFFFFFFF, PhysicalKey::unidentified},
    };
    for (const auto& c : cases) {
        // The key is X throughout, so the place never leaks into the key.
        vessa_input_key_s record = hostKey({kMacX, VESSA_MODS_ALT, "x", 1, 'x'});
        record.has_place = c.hasPlace;
        record.place_keycode = c.placeCode;
        const KeyEvent event = keyEventFromHost(record);
        EXPECT_EQ(event.place, c.place) << c.hasPlace << " " << c.placeCode;
        EXPECT_EQ(event.key, PhysicalKey::key_x) << c.placeCode;
    }
}

// The first row stands for unidentified with no macOS code. Every other macOS code appears once,
// so the first match in physicalKeyFromMacCode is the only match.
TEST(KeyCodeTable, MacCodesAreUniqueAndTheFirstRowIsTheUnidentifiedKey) {
    EXPECT_EQ(kKeyCodeTable.front().key, PhysicalKey::unidentified);
    EXPECT_EQ(kKeyCodeTable.front().mac, kNoMacKeyCode);
    std::vector<std::uint32_t> seen;
    for (const KeyCodeRow& row : kKeyCodeTable) {
        if (row.mac == kNoMacKeyCode) continue;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), row.mac), 0) << row.mac;
        seen.push_back(row.mac);
    }
    // The rows macOS reaches whose keys the library leaves unnamed.
    for (std::uint32_t code : {10u, 72u, 73u, 74u, 93u, 94u, 95u, 102u, 104u}) {
        EXPECT_EQ(physicalKeyFromMacCode(code), PhysicalKey::unidentified) << code;
        EXPECT_NE(std::count(seen.begin(), seen.end(), code), 0) << code;
    }
}

TEST(RemapMods, OnlyTheFirstConfiguredSourceHeldWithItsSideApplies) {
    KeyRemapSet remap;
    ASSERT_EQ(remap.parse("left_ctrl=super"), Error::None);
    ASSERT_EQ(remap.parse("left_alt=ctrl"), Error::None);
    ASSERT_EQ(remap.parse("right_shift=alt"), Error::None);
    struct Case {
        std::uint16_t mods;
        std::uint16_t expected;
    };
    // Plain shift is not remapped, because only right_shift has an entry; shift with its
    // right-hand flag becomes alt with both bits gone.
    const Case cases[] = {
        {Mods::kCtrl, Mods::kSuper},
        {Mods::kCtrl | Mods::kAlt, Mods::kSuper | Mods::kAlt},
        {Mods::kAlt | Mods::kCapsLock, Mods::kCtrl | Mods::kCapsLock},
        // The right-hand ctrl has no entry.
        {Mods::kCtrl | Mods::kRightCtrl, Mods::kCtrl | Mods::kRightCtrl},
        {Mods::kShift, Mods::kShift},
        {Mods::kShift | Mods::kRightShift, Mods::kAlt},
        {Mods::kSuper, Mods::kSuper},
        {0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(remapMods(remap, Mods{c.mods}).bits, c.expected) << c.mods;
}

// One scenario: bindings parsed into a fresh set, keys sent in order, and the expected effect
// letters and pty bytes. prepare runs after the surface is built and before any key.
struct KeyCase {
    std::string_view name;
    std::vector<std::string_view> bindings;
    std::vector<Key> keys;
    std::string_view effects;  // I ignored, C consumed, X closed, E error
    std::string_view written;
    std::function<void(ThreadlessSurface&)> prepare = {};
};

TEST(SurfaceKeyCallback, BindingsSequencesTablesAndEncoding) {
    const std::uint32_t ctrl = VESSA_MODS_CTRL;
    const std::uint32_t release = VESSA_ACTION_RELEASE;
    // Examples: in the out-of-range case, 0x200061 is cut to 0 so ctrl+a does not match, and code
    // 52 without text encodes nothing, giving I. In the modifier-between case, shift keeps the
    // sequence open, and c flushes the leader's queued bytes ahead of its own.
    const KeyCase cases[] = {
        {"plain text and unidentified codes", {}, {{kMacA, 0, "a"}, {52, 0, "x"}, {200, 0, "y"}, {0xFFFF, 0, "z"}, {10, 0, "<"}},
         "CCCCC", "axyz<"},
        {"a key that encodes to nothing", {}, {{kMacShiftLeft, VESSA_MODS_SHIFT}}, "I", ""},
        {"unshifted code point out of range matches no binding",
         {"ctrl+a=text:B"}, {{52, ctrl, nullptr, 1, 'a'}, {52, ctrl, nullptr, 1, 0x200061}}, "CI", "B"},
        {"consumed press and its releases",
         {"ctrl+a=text:B"},
         {{kMacA, ctrl, nullptr, 1, 'a'}, {kMacA, ctrl, nullptr, release, 'a'}, {kMacA, ctrl, nullptr, release, 'a'}, {kMacA, 0, nullptr, release, 'a'}},
         "CCCI", "B"},
        {"unconsumed runs and sends", {"unconsumed:ctrl+a=text:B"}, {{kMacA, ctrl, nullptr, 1, 'a'}}, "C", "B\x01"},
        {"performable without effect is unbound", {"performable:ctrl+a=scroll_to_selection"}, {{kMacA, ctrl, nullptr, 1, 'a'}},
         "C", "\x01"},
        {"ignore hands the key back", {"ctrl+a=ignore"}, {{kMacA, ctrl, nullptr, 1, 'a'}}, "I", ""},
        {"global close", {"global:ctrl+a=close_window"}, {{kMacA, ctrl, nullptr, 1, 'a'}}, "X", ""},
        {"sequence completes", {"ctrl+a>b=text:B"}, {{kMacA, ctrl, nullptr, 1, 'a'}, {kMacB, 0, "b"}}, "CC", "B"},
        {"modifier between keeps the sequence, another key flushes it",
         {"ctrl+a>b=text:B"},
         {{kMacA, ctrl, nullptr, 1, 'a'}, {kMacShiftLeft, VESSA_MODS_SHIFT}, {kMacC, 0, "c"}},
         "CIC", "\x01" "c"},
        {"catch_all ignore drops an unfinished sequence",
         {"ctrl+a>b=text:B", "catch_all=ignore"}, {{kMacA, ctrl, nullptr, 1, 'a'}, {kMacC, 0, "c"}}, "CI", ""},
        {"catch_all of another action ends the sequence without running",
         {"ctrl+a>b=text:B", "catch_all=text:Q"}, {{kMacA, ctrl, nullptr, 1, 'a'}, {kMacC, 0, "c"}}, "CC", "\x01" "c"},
        {"a once table below the top stays",
         {"one/x=text:1", "two/b=text:2"},
         {{kMacX, 0, "x"}, {kMacX, 0, "x"}}, "CC", "11",
         [](ThreadlessSurface& f) {
             // Table one, marked once, is pushed first, so two is on top. x matches only in one,
             // below the top, so the table stays for the second x.
             ASSERT_TRUE(f.surface.performBindingAction(*BindingAction::parse("activate_key_table_once:one")).value());
             ASSERT_TRUE(f.surface.performBindingAction(*BindingAction::parse("activate_key_table:two")).value());
         }},
        {"a once table on top goes after one use",
         {"one/x=text:1"},
         {{kMacX, 0, "x"}, {kMacX, 0, "x"}}, "CC", "1x",
         [](ThreadlessSurface& f) {
             // Here one is on top, so the first x pops it and the second x is encoded as plain
             // text.
             ASSERT_TRUE(f.surface.performBindingAction(*BindingAction::parse("activate_key_table_once:one")).value());
         }},
        {"read-only encodes but writes nothing", {}, {{kMacA, 0, "a"}}, "C", "",
         [](ThreadlessSurface& f) { f.surface.readOnly = true; }},
        {"keyboard action mode swallows keys, bindings still run",
         {"ctrl+a=text:B"}, {{kMacC, 0, "c"}, {kMacA, ctrl, nullptr, 1, 'a'}}, "CC", "B",
         [](ThreadlessSurface& f) {
             // Both the config permission and the terminal mode are set: c is swallowed, while the
             // ctrl+a binding still writes.
             f.surface.config.vt_kam_allowed = true;
             f.surface.terminal->modes.set(mode::keyboardAction, true);
         }},
        {"keyboard action mode is ignored unless allowed", {}, {{kMacC, 0, "c"}}, "C", "c",
         [](ThreadlessSurface& f) { f.surface.terminal->modes.set(mode::keyboardAction, true); }},
        // С on the US C key of a Russian keyboard, which the host says stands for c: the binding of c takes
        // it, release too; with c unbound it is the chord on С.
        {"a key standing for its US letter runs that letter's binding",
         {"ctrl+shift+c=text:B"},
         {{kMacC, ctrl | VESSA_MODS_SHIFT, "\xd0\xa1", 1, 0x441, true},
          {kMacC, ctrl | VESSA_MODS_SHIFT, "\xd0\xa1", release, 0x441, true}},
         "CC", "B"},
        {"a key standing for its US letter unbound",
         {"ctrl+shift+c=copy_to_clipboard", "ctrl+shift+c=unbind"},
         {{kMacC, ctrl | VESSA_MODS_SHIFT, "\xd0\xa1", 1, 0x441, true}}, "C", "\x1b[1057;5u"},
        {"the same key without the host's word", {"ctrl+shift+c=text:B"},
         {{kMacC, ctrl | VESSA_MODS_SHIFT, "\xd0\xa1", 1, 0x441}}, "C", "\x1b[1057;5u"},
        // Dvorak: the key at the US C place types j, and the key labelled C sits at I. A binding of the C key
        // takes the key in its place; the encoder reports every key by the character typed, as before.
        {"a binding of a key takes the key in its place",
         {"ctrl+shift+key_c=text:PHYS"},
         {{kMacJ, ctrl | VESSA_MODS_SHIFT, "J", 1, 'j', false, kMacC},
          {kMacJ, ctrl | VESSA_MODS_SHIFT, "J", release, 'j', false, kMacC}},
         "CC", "PHYS"},
        {"not the key of the character typed",
         {"ctrl+shift+key_c=text:PHYS"},
         {{kMacC, ctrl | VESSA_MODS_SHIFT, "C", 1, 'c', false, kMacI}}, "C", "\x1b[99;6u"},
        {"the key in its place unbound encodes as the character typed", {},
         {{kMacJ, ctrl | VESSA_MODS_SHIFT, "J", 1, 'j', false, kMacC}}, "C", "\x1b[106;6u"},
    };
    // Each case gets a new surface holding only its own bindings.
    for (const KeyCase& c : cases) {
        ThreadlessSurface f([&](Config& config) {
            config.keybind = Keybinds{};
            for (std::string_view binding : c.bindings) ASSERT_EQ(config.keybind.parseValue(binding), Error::None) << binding;
        });
        if (c.prepare) c.prepare(f);
        std::vector<std::expected<InputEffect, Error>> results;
        // Every key goes through the host conversion, as a host's record would.
        for (const Key& key : c.keys) results.push_back(f.surface.keyCallback(keyEventFromHost(hostKey(key))));
        EXPECT_EQ(effects(results), c.effects) << c.name;
        EXPECT_EQ(writtenBytes(f), c.written) << c.name;
    }
}

TEST(SurfaceKeyCallback, KeyRemapOrderDecidesWhichBindingMatches) {
    ThreadlessSurface f([](Config& config) {
        config.keybind = Keybinds{};
        ASSERT_EQ(config.keybind.parseValue("super+alt+a=text:S"), Error::None);
        ASSERT_EQ(config.keybind.parseValue("ctrl+a=text:C"), Error::None);
        ASSERT_EQ(config.key_remap.parse("left_ctrl=super"), Error::None);
        ASSERT_EQ(config.key_remap.parse("left_alt=ctrl"), Error::None);
    });
    // The first press becomes super+alt through the left_ctrl entry and writes S; the second
    // becomes ctrl through left_alt and writes C.
    ASSERT_TRUE(f.surface.keyCallback(keyEventFromHost(hostKey({kMacA, VESSA_MODS_CTRL | VESSA_MODS_ALT, nullptr, 1, 'a'}))));
    ASSERT_TRUE(f.surface.keyCallback(keyEventFromHost(hostKey({kMacA, VESSA_MODS_ALT, nullptr, 1, 'a'}))));
    EXPECT_EQ(writtenBytes(f), "SC");
}

TEST(SurfaceKeyCallback, SequencesTellTheHostWhenTheyStartAndEnd) {
    ThreadlessSurface f([](Config& config) {
        config.keybind = Keybinds{};
        ASSERT_EQ(config.keybind.parseValue("ctrl+a>b=text:B"), Error::None);
    });
    // The leader press sends exactly one message, the start of the sequence.
    ASSERT_TRUE(f.surface.keyCallback(keyEventFromHost(hostKey({kMacA, VESSA_MODS_CTRL, nullptr, 1, 'a'}))));
    ASSERT_EQ(f.host.sent.size(), 1u);
    const auto started = f.host.sent[0].action.as<action::KeySequence>();
    EXPECT_TRUE(started.present);
    // The trigger as configured (the code point 'a'), not the physical key that matched it.
    EXPECT_EQ(started.triggerKind, 1u);
    EXPECT_EQ(started.key, static_cast<std::uint32_t>('a'));
    EXPECT_EQ(started.mods, Mods::kCtrl);
    // b completes the sequence, and the second key_sequence message has present false.
    ASSERT_TRUE(f.surface.keyCallback(keyEventFromHost(hostKey({kMacB, 0, "b"}))));
    ASSERT_EQ(f.host.tags(), (std::vector<RuntimeActionTag>{RuntimeActionTag::key_sequence, RuntimeActionTag::key_sequence}));
    EXPECT_FALSE(f.host.sent[1].action.as<action::KeySequence>().present);
}

TEST(SurfaceKeyCallback, TypingClearsTheSelectionEscapeAlwaysModifiersNever) {
    struct Case {
        bool clearOnTyping;
        Key key;
        bool cleared;
    };
    const Case cases[] = {
        {true, {kMacA, 0, "a"}, true},
        {false, {kMacA, 0, "a"}, false},
        {false, {kMacEscape, 0, "\x1b"}, true},
        {true, {kMacShiftLeft, VESSA_MODS_SHIFT}, false},
        {true, {kMacShiftRight, VESSA_MODS_SHIFT | VESSA_MODS_SHIFT_RIGHT}, false},
    };
    for (const Case& c : cases) {
        ThreadlessSurface f([&](Config& config) { config.selection_clear_on_typing = c.clearOnTyping; });
        {
            // A one-cell selection is in place before each key.
            std::lock_guard lock(f.surface.terminalMutex);
            f.surface.terminal->screen().selection = f.surface.terminal->screen().selectAll();
            Screen& screen = f.surface.terminal->screen();
            Pin start = screen.pages().topLeft(PointTag::Active);
            screen.selection = Selection::untracked(start, start);
        }
        ASSERT_TRUE(f.surface.keyCallback(keyEventFromHost(hostKey(c.key))));
        std::lock_guard lock(f.surface.terminalMutex);
        // Escape clears even with clearing on typing off; shift keys, being modifiers, never
        // clear.
        EXPECT_EQ(!f.surface.terminal->screen().selection.has_value(), c.cleared) << c.key.code;
    }
}

TEST(SurfaceKeyCallback, AfterTheChildExitedKeysCloseTheSurfaceInsteadOfWriting) {
    ThreadlessSurface f;
    f.surface.childExited = true;
    // A lone shift encodes to nothing and returns ignored before the exited-child check, so
    // nothing closes.
    EXPECT_EQ(f.surface.keyCallback(keyEventFromHost(hostKey({kMacShiftLeft, VESSA_MODS_SHIFT}))).value(),
              InputEffect::ignored);
    EXPECT_TRUE(f.host.closes.empty());
    // A typed key closes the surface and is not written.
    EXPECT_EQ(f.surface.keyCallback(keyEventFromHost(hostKey({kMacA, 0, "a"}))).value(), InputEffect::closed);
    EXPECT_EQ(f.host.closes.size(), 1u);
    EXPECT_EQ(writtenBytes(f), "");
}

TEST(SurfaceKeyCallback, LongTextsAreWrittenWhole) {
    ThreadlessSurface f;
    const std::string text(300, 'q');
    // Code 52 has no named key, so only the text is encoded. If 300 bytes overflow the inline
    // buffer, encodeSurfaceKey retries in a 600-byte one, and the whole text must still arrive.
    ASSERT_TRUE(f.surface.keyCallback(keyEventFromHost(hostKey({52, 0, text.c_str()}))));
    EXPECT_EQ(writtenBytes(f), text);
}

TEST(SurfaceKeyCallback, HidesThePointerWhileTyping) {
    ThreadlessSurface f([](Config& config) { config.mouse_hide_while_typing = true; });
    ASSERT_TRUE(f.surface.keyCallback(keyEventFromHost(hostKey({kMacA, 0, "a"}))));
    // The second key finds the pointer already hidden, so only one mouse_visibility message is
    // sent.
    ASSERT_TRUE(f.surface.keyCallback(keyEventFromHost(hostKey({kMacB, 0, "b"}))));
    EXPECT_TRUE(f.surface.mouse.hidden);
    EXPECT_EQ(f.host.tags(), std::vector<RuntimeActionTag>{RuntimeActionTag::mouse_visibility});
    EXPECT_EQ(f.host.sent[0].action.as<std::uint32_t>(), 1u);
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {

TEST(SurfaceKeyCallback, KeysWhoseBytesFitTheInlineWriteAllocateNothing) {
    ThreadlessSurface f([](Config& config) { config.mouse_hide_while_typing = false; });
    // A mix of presses, a release, modified keys, keys without text, a multibyte text and a lone
    // shift.
    const std::vector<Key> keys = {
        {kMacA, 0, "a", VESSA_ACTION_PRESS, 'a'},      {kMacA, 0, "a", VESSA_ACTION_RELEASE, 'a'},
        {kMacA, VESSA_MODS_SHIFT, "A", 1, 'a'},        {kMacC, VESSA_MODS_CTRL, "\x03", 1, 'c'},
        {126, 0, nullptr},                              {123, VESSA_MODS_ALT | VESSA_MODS_SHIFT, nullptr},
        {122, 0, nullptr},                              {111, VESSA_MODS_CTRL, nullptr},
        {36, 0, "\r"},                                  {51, 0, "\x7f"},
        {52, 0, "\xe6\x97\xa5\xe6\x9c\xac"},            {kMacShiftLeft, VESSA_MODS_SHIFT},
    };
    // Warm: the first key may grow the runtime's own state (the I/O mailbox's wake-up and the like).
    for (const Key& key : keys) ASSERT_TRUE(f.surface.keyCallback(keyEventFromHost(hostKey(key))));
    // The warm-up's messages are read before counting starts.
    f.ioMessages();
    // The recording host keeps what the surface tells it (pointer shapes as modifiers change) in a list.
    f.host.sent.reserve(f.host.sent.size() + 4 * keys.size());

    // Every allocation between start and stop is counted, and the second round must make none.
    wendlow::test_support::start_counting_allocations();
    for (const Key& key : keys) (void)f.surface.keyCallback(keyEventFromHost(hostKey(key)));
    const long allocations = wendlow::test_support::stop_counting_allocations();
    EXPECT_EQ(allocations, 0);
    // Bytes were still written, so the zero count does not come from keys being skipped.
    EXPECT_FALSE(writtenBytes(f).empty());
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {

TEST(SurfaceKeyCallback, ModifierKeysShowWhatAClickWouldDo) {
    constexpr std::uint32_t kDefault = 0, kCrosshair = 7, kText = 8;
    struct Case {
        std::string_view name;
        bool reports;
        Key key;
        std::vector<RuntimeActionTag> tags;
        std::optional<std::uint32_t> lastShape;
    };
    using T = RuntimeActionTag;
    // Example: alt with reporting on first sends the application's shape and an empty link from
    // the modifier change, then the default shape from the hint.
    const Case cases[] = {
        {"shift selects text", false, {kMacShiftLeft, VESSA_MODS_SHIFT}, {T::mouse_shape}, kText},
        {"alt selects a rectangle", false, {58, VESSA_MODS_ALT}, {T::mouse_shape}, kCrosshair},
        {"control shows nothing", false, {59, VESSA_MODS_CTRL}, {}, std::nullopt},
        {"a letter with shift shows nothing", false, {kMacA, VESSA_MODS_SHIFT, "A"}, {}, std::nullopt},
        {"reports on: the application's shape, no link, then the default", true, {58, VESSA_MODS_ALT},
         {T::mouse_shape, T::mouse_over_link, T::mouse_shape}, kDefault},
        {"reports on, shift held: text selection", true, {kMacShiftLeft, VESSA_MODS_SHIFT}, {T::mouse_shape}, kText},
    };
    for (const Case& c : cases) {
        ThreadlessSurface f;
        // With mouse reporting on, a modifier change restores the application's shape and clears
        // link hover before the hint is sent.
        if (c.reports) f.surface.terminal->flags.setMouseEvent(static_cast<std::uint8_t>(MouseEvent::Normal));
        ASSERT_TRUE(f.surface.keyCallback(keyEventFromHost(hostKey(c.key))));
        EXPECT_EQ(f.host.tags(), c.tags) << c.name;
        std::optional<std::uint32_t> shape;
        for (const RecordingHost::Sent& sent : f.host.sent) {
            if (sent.action.tag == T::mouse_shape) shape = sent.action.as<std::uint32_t>();
        }
        EXPECT_EQ(shape, c.lastShape) << c.name;
        // The pointer's modifiers follow the key's, compared on the low four bits.
        EXPECT_EQ(f.surface.mouse.mods, c.key.mods & 0xF) << c.name;
    }
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {

TEST(SurfaceKeyCallback, ALeaderThatCannotBeQueuedFailsTheKey) {
    ThreadlessSurface f([](Config& config) {
        config.keybind = Keybinds{};
        ASSERT_EQ(config.keybind.parseValue("ctrl+a>b=text:B"), Error::None);
    });
    // Reserved so the host's list does not allocate during the counted call.
    f.host.sent.reserve(8);
    wendlow::test_support::start_counting_allocations();
    // The first allocation after counting starts fails.
    wendlow::test_support::fail_allocation_at(1);
    auto result = f.surface.keyCallback(keyEventFromHost(hostKey({kMacA, VESSA_MODS_CTRL, nullptr, 1, 'a'})));
    wendlow::test_support::stop_counting_allocations();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::OutOfMemory);
    // Nothing is queued, no sequence is set and the host is told nothing, so the failed leader
    // leaves the surface as it was.
    EXPECT_TRUE(f.surface.keyboard.queuedWrites.empty());
    EXPECT_EQ(f.surface.keyboard.sequenceSet, nullptr);
    EXPECT_TRUE(f.host.sent.empty());
}

}  // namespace
}  // namespace vessa
