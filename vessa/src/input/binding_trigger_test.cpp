/*
 * Checks BindingTrigger parsing against a table of texts and checks the legacy key names with and
 * without their "physical:" prefix. It also checks equality and hash agreement on hand-picked
 * pairs. Over 20000 random pairs drawn from a small seeded set, it checks that every pair eql
 * calls equal hashes equally. Expected failures are always InvalidFormat, the only error parse
 * returns.
 */
#include "input/binding_trigger.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace vessa {
namespace {

using Kind = BindingTrigger::Kind;

// Gives a key's enum value, which is what BindingTrigger::value holds for a physical trigger.
constexpr std::uint32_t physical(PhysicalKey key) { return static_cast<std::uint32_t>(key); }

TEST(BindingTrigger, Parse) {
    struct Case {
        std::string_view text;
        std::optional<BindingTrigger> trigger;  // none: InvalidFormat
    };
    // Builds an expected trigger from a kind, a value and raw modifier bits.
    const auto t = [](Kind kind, std::uint32_t value, std::uint16_t mods) {
        return std::optional<BindingTrigger>(BindingTrigger{kind, value, Mods{mods}});
    };
    // These cases cover the edges of the + splitting. "+" and "ctrl++" are the + key, "++" and
    // "+a" are two keys, and "ctrl+" is modifiers alone with physical value 0. "caps_lock" and
    // "num_lock" are matched as modifiers first, while "CapsLock" reaches keyFromName and is the
    // key.
    const Case cases[] = {
        {"a", t(Kind::codepoint, 'a', 0)},
        {"ctrl+a", t(Kind::codepoint, 'a', Mods::kCtrl)},
        {"control+a", t(Kind::codepoint, 'a', Mods::kCtrl)},
        {"ctrl+A", t(Kind::codepoint, 'A', Mods::kCtrl)},  // letter case kept; equality folds it
        {"ctrl+key_a", t(Kind::physical, physical(PhysicalKey::key_a), Mods::kCtrl)},
        {"shift+ctrl+alt+super+a", t(Kind::codepoint, 'a', Mods::kBinding)},
        {"opt+cmd+option", std::nullopt},
        {"option+command+x", t(Kind::codepoint, 'x', Mods::kAlt | Mods::kSuper)},
        {"a+shift", t(Kind::codepoint, 'a', Mods::kShift)},
        {"shift+ctrl+shift+a", std::nullopt},
        {"ctrl+control+a", std::nullopt},
        {"a+b", std::nullopt},
        {"Shift+a", std::nullopt},  // modifier names are case-sensitive; Shift is then a second key
        {"+", t(Kind::codepoint, '+', 0)},
        {"ctrl++", t(Kind::codepoint, '+', Mods::kCtrl)},
        {"++", std::nullopt},
        {"+a", std::nullopt},
        {"ctrl+", t(Kind::physical, 0, Mods::kCtrl)},
        {"", std::nullopt},
        {"KeyA", t(Kind::physical, physical(PhysicalKey::key_a), 0)},
        {"KEY_A", t(Kind::physical, physical(PhysicalKey::key_a), 0)},
        {"keya", std::nullopt},
        {"Key-A", std::nullopt},
        {"f1", t(Kind::physical, physical(PhysicalKey::f1), 0)},
        {"F1", t(Kind::physical, physical(PhysicalKey::f1), 0)},
        {"up", t(Kind::physical, physical(PhysicalKey::arrow_up), 0)},
        {"two", t(Kind::codepoint, '2', 0)},
        {"physical:two", t(Kind::physical, physical(PhysicalKey::digit_2), 0)},
        {"physical:apostrophe", t(Kind::physical, physical(PhysicalKey::quote), 0)},
        {"physical:kp_2", t(Kind::physical, physical(PhysicalKey::numpad_2), 0)},
        {"plus", t(Kind::codepoint, '+', 0)},
        {"physical:plus", std::nullopt},
        {"physical:", std::nullopt},
        {"kp_separator", t(Kind::physical, physical(PhysicalKey::numpad_separator), 0)},
        {"right_super", t(Kind::physical, physical(PhysicalKey::meta_right), 0)},
        {"caps_lock+a", t(Kind::codepoint, 'a', Mods::kCapsLock)},
        {"num_lock", t(Kind::physical, 0, Mods::kNumLock)},  // always a modifier, never the key
        {"CapsLock", t(Kind::physical, physical(PhysicalKey::caps_lock), 0)},
        {"NUM_LOCK", t(Kind::physical, physical(PhysicalKey::num_lock), 0)},
        {"catch_all", t(Kind::catch_all, 0, 0)},
        {"ctrl+catch_all", t(Kind::catch_all, 0, Mods::kCtrl)},
        {"catch_all+a", std::nullopt},
        {"ß", t(Kind::codepoint, 0xDF, 0)},
        {"super+\xF0\x9F\x98\x80", t(Kind::codepoint, 0x1F600, Mods::kSuper)},
        {"\xC3", std::nullopt},            // a cut-off sequence is no code point and no name
        {"\xED\xA0\x80", std::nullopt},    // a surrogate
        {"ab", std::nullopt},
    };
    // Fields are compared one by one. A text that unexpectedly fails to parse stops the whole test
    // at the ASSERT, which names that text.
    for (const Case& c : cases) {
        const auto parsed = BindingTrigger::parse(c.text);
        if (!c.trigger) {
            EXPECT_EQ(parsed, std::unexpected(Error::InvalidFormat)) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->kind, c.trigger->kind) << c.text;
        EXPECT_EQ(parsed->value, c.trigger->value) << c.text;
        EXPECT_EQ(parsed->mods, c.trigger->mods) << c.text;
    }
}

// Exactly the 56 rows of the legacy table, in the table's order.
TEST(BindingTrigger, LegacyNamesCoverEveryRowAndItsPhysicalForm) {
    const std::string_view plain[] = {
        "up", "down", "left", "right", "zero", "one", "two", "three", "four", "five", "six", "seven", "eight",
        "nine", "plus", "apostrophe", "grave_accent", "left_bracket", "right_bracket", "kp_0", "kp_1", "kp_2",
        "kp_3", "kp_4", "kp_5", "kp_6", "kp_7", "kp_8", "kp_9", "kp_add", "kp_begin", "kp_decimal", "kp_delete",
        "kp_divide", "kp_down", "kp_end", "kp_enter", "kp_equal", "kp_home", "kp_insert", "kp_left",
        "kp_multiply", "kp_page_down", "kp_page_up", "kp_right", "kp_separator", "kp_subtract", "kp_up",
        "left_alt", "right_alt", "left_control", "right_control", "left_shift", "right_shift", "left_super",
        "right_super"};
    int physicalForms = 0;
    for (std::string_view name : plain) {
        const auto key = legacyKeyFromName(name);
        ASSERT_TRUE(key) << name;
        // The physical form of every row except "plus" resolves; "plus" alone returns none and is
        // skipped.
        const auto physicalForm = legacyKeyFromName(std::string("physical:") + std::string(name));
        if (!physicalForm) continue;
        ++physicalForms;
        EXPECT_EQ(physicalForm->kind, Kind::physical) << name;
        // Only a physical row keeps its value in its physical form. A code-point row such as "two"
        // turns from '2' into digit_2, so for it only a non-zero value (not unidentified) is
        // checked.
        if (key->kind == Kind::physical) {
            EXPECT_EQ(physicalForm->value, key->value) << name;
        }
        EXPECT_NE(physicalForm->value, 0u) << name;
    }
    // 55 is the 56 rows less "plus".
    EXPECT_EQ(physicalForms, 55);
    // Lookups are case-sensitive and strip the prefix only once.
    EXPECT_FALSE(legacyKeyFromName("UP"));
    EXPECT_FALSE(legacyKeyFromName("physical:physical:up"));
}

// Each pair is checked both ways round, since eql must be symmetric. Hashes are compared only for
// equal pairs, because unequal triggers may collide.
TEST(BindingTrigger, EqualityFoldsCaseOfCodepointsOnly) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"ctrl+a", "control+a", true},
        {"ctrl+a", "ctrl+A", true},
        {"ctrl+a", "ctrl+key_a", false},
        {"super+ß", "super+ẞ", true},       // ẞ folds to ss through its full mapping, ß to ss too
        {"Σ", "σ", true},
        {"ς", "σ", true},                    // final sigma folds to sigma
        {"K", "\xE2\x84\xAA", true},        // Kelvin sign folds to k
        {"a", "b", false},
        {"a", "shift+a", false},
        {"caps_lock+a", "a", false},         // all sixteen bits count for equality
        {"catch_all", "catch_all", true},
        {"ctrl+catch_all", "catch_all", false},
        {"key_a", "KeyA", true},
        {"two", "physical:two", false},
        {"two", "2", true},
    };
    for (const Case& c : cases) {
        const auto a = BindingTrigger::parse(c.a);
        const auto b = BindingTrigger::parse(c.b);
        // A case whose text fails to parse can only be expected to be unequal.
        if (!a || !b) {
            EXPECT_FALSE(c.equal) << c.a << " / " << c.b;
            continue;
        }
        EXPECT_EQ(BindingTrigger::eql(*a, *b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(BindingTrigger::eql(*b, *a), c.equal) << c.b << " / " << c.a;
        if (c.equal) {
            EXPECT_EQ(BindingTrigger::hash(*a), BindingTrigger::hash(*b)) << c.a << " / " << c.b;
        }
    }
}

TEST(BindingTrigger, EqualTriggersHashEquallyOverRandomTriggers) {
    // Draws from a small universe so that equal pairs are frequent: code points with case partners, a few
    // physical keys, catch-all, and modifier sets that differ above the binding bits.
    const std::uint32_t codePoints[] = {'a', 'A', 'z', 'Z', 0xDF, 0x1E9E, 0x3A3, 0x3C3, 0x3C2, 0x212A, 'k', 'K',
                                        0x130, 'i', 0xFB00, 0x1F600, '+', '0'};
    std::mt19937 random(42);
    const auto draw = [&] {
        BindingTrigger t;
        // random() % 3 covers all three kinds. A physical value of 0 to 3 picks among the first
        // four keys, and a catch-all keeps value 0.
        t.kind = static_cast<Kind>(random() % 3);
        if (t.kind == Kind::codepoint) t.value = codePoints[random() % std::size(codePoints)];
        if (t.kind == Kind::physical) t.value = random() % 4;
        // Modifiers are drawn from shift and ctrl plus caps lock (0x10). Caps lock changes what
        // eql sees but not the hash, which sees only the binding bits.
        t.mods.bits = static_cast<std::uint16_t>(random() % 4 | ((random() % 2) << 4));
        return t;
    };
    int equalPairs = 0;
    // With a fixed seed, the draws and the count are the same on every run. Pairs where both
    // triggers are catch-all with equal mods alone come up about 20000 × 1/9 × 1/8 ≈ 278 times.
    for (int i = 0; i < 20000; ++i) {
        const BindingTrigger a = draw();
        const BindingTrigger b = draw();
        if (!BindingTrigger::eql(a, b)) continue;
        ++equalPairs;
        ASSERT_EQ(BindingTrigger::hash(a), BindingTrigger::hash(b))
            << static_cast<int>(a.kind) << " " << a.value << " / " << b.value;
    }
    // Ensures the hash check actually ran on enough equal pairs to mean something.
    EXPECT_GT(equalPairs, 100);
}

}  // namespace
}  // namespace vessa
