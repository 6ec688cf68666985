/*
 * Parses binding text such as "ctrl+shift+a" into a BindingTrigger, and gives triggers an equality
 * and a matching hash. Parsing splits the text at each +. A piece that is one of the modifier
 * names is read as a modifier; any other piece is resolved to one key. Equality and hashing both
 * see a code point through fullCaseFold, so triggers that differ only in the letter case of their
 * key compare equal and hash alike.
 */
#include "input/binding_trigger.h"

#include <array>
#include <cstring>
#include <utility>

#include "input/case_folding.h"
#include "unicode/utf8.h"
#include "os/wyhash.h"

namespace vessa {
namespace {

using Kind = BindingTrigger::Kind;

// Aliases share one bit, so "ctrl+control+a" fails because it names a bit twice.
struct ModifierName {
    std::string_view name;
    std::uint16_t bit;
};
constexpr ModifierName kModifierNames[] = {
    {"shift", Mods::kShift},     {"ctrl", Mods::kCtrl},       {"control", Mods::kCtrl},
    {"alt", Mods::kAlt},         {"opt", Mods::kAlt},         {"option", Mods::kAlt},
    {"super", Mods::kSuper},     {"cmd", Mods::kSuper},       {"command", Mods::kSuper},
    {"caps_lock", Mods::kCapsLock}, {"num_lock", Mods::kNumLock},
};

std::optional<std::uint16_t> modifierBit(std::string_view piece) {
    for (const ModifierName& modifier : kModifierNames) {
        if (modifier.name == piece) return modifier.bit;
    }
    return std::nullopt;
}

struct LegacyName {
    std::string_view name;
    Kind kind;
    std::uint32_t value;
    // The key that the "physical:" form of a code-point row names.
    PhysicalKey physical;
};

constexpr std::uint32_t key(PhysicalKey k) { return static_cast<std::uint32_t>(k); }
constexpr LegacyName physicalRow(std::string_view name, PhysicalKey k) { return {name, Kind::physical, key(k), k}; }
constexpr LegacyName codepointRow(std::string_view name, char c, PhysicalKey k) {
    return {name, Kind::codepoint, static_cast<std::uint32_t>(c), k};
}

using enum PhysicalKey;
constexpr LegacyName kLegacyNames[] = {
    physicalRow("up", arrow_up), physicalRow("down", arrow_down), physicalRow("left", arrow_left),
    physicalRow("right", arrow_right),
    codepointRow("zero", '0', digit_0), codepointRow("one", '1', digit_1), codepointRow("two", '2', digit_2),
    codepointRow("three", '3', digit_3), codepointRow("four", '4', digit_4), codepointRow("five", '5', digit_5),
    codepointRow("six", '6', digit_6), codepointRow("seven", '7', digit_7), codepointRow("eight", '8', digit_8),
    codepointRow("nine", '9', digit_9),
    // "plus" has no physical form: no key types + on every layout.
    codepointRow("plus", '+', unidentified), codepointRow("apostrophe", '\'', quote),
    physicalRow("grave_accent", backquote), physicalRow("left_bracket", bracket_left),
    physicalRow("right_bracket", bracket_right),
    physicalRow("kp_0", numpad_0), physicalRow("kp_1", numpad_1), physicalRow("kp_2", numpad_2),
    physicalRow("kp_3", numpad_3), physicalRow("kp_4", numpad_4), physicalRow("kp_5", numpad_5),
    physicalRow("kp_6", numpad_6), physicalRow("kp_7", numpad_7), physicalRow("kp_8", numpad_8),
    physicalRow("kp_9", numpad_9), physicalRow("kp_add", numpad_add), physicalRow("kp_begin", numpad_begin),
    physicalRow("kp_decimal", numpad_decimal), physicalRow("kp_delete", numpad_delete),
    physicalRow("kp_divide", numpad_divide), physicalRow("kp_down", numpad_down), physicalRow("kp_end", numpad_end),
    physicalRow("kp_enter", numpad_enter), physicalRow("kp_equal", numpad_equal),
    physicalRow("kp_home", numpad_home), physicalRow("kp_insert", numpad_insert),
    physicalRow("kp_left", numpad_left), physicalRow("kp_multiply", numpad_multiply),
    physicalRow("kp_page_down", numpad_page_down), physicalRow("kp_page_up", numpad_page_up),
    physicalRow("kp_right", numpad_right), physicalRow("kp_separator", numpad_separator),
    physicalRow("kp_subtract", numpad_subtract), physicalRow("kp_up", numpad_up),
    physicalRow("left_alt", alt_left), physicalRow("right_alt", alt_right),
    physicalRow("left_control", control_left), physicalRow("right_control", control_right),
    physicalRow("left_shift", shift_left), physicalRow("right_shift", shift_right),
    physicalRow("left_super", meta_left), physicalRow("right_super", meta_right),
};
// Matches the legacy-name test, which lists all 56 names and expects 55 physical forms, one for
// every row except "plus".
static_assert(std::size(kLegacyNames) == 56);

constexpr std::string_view kPhysicalPrefix = "physical:";

// The order settles which reading wins. A single code point is tried before the looser keyFromName
// forms ("KeyA", "F1"), so "a" is the character, and legacy names ("up", "two") are tried last.
std::optional<LegacyKey> resolveKey(std::string_view piece) {
    if (auto physical = physicalKeyFromExactName(piece)) return LegacyKey{Kind::physical, key(*physical)};
    if (auto codePoint = singleCodepoint(piece)) return LegacyKey{Kind::codepoint, *codePoint};
    if (auto physical = keyFromName(piece)) return LegacyKey{Kind::physical, key(*physical)};
    if (piece == "catch_all") return LegacyKey{Kind::catch_all, 0};
    return legacyKeyFromName(piece);
}

// Appends the raw bytes of a value to a fixed hash input.
template <typename T>
void put(std::array<std::byte, 32>& bytes, std::size_t& length, T value) {
    // There is no bounds check here. hash writes at most 4 + 3×4 + 2 = 18 bytes (the kind, a
    // three-code-point folding and the mods), which fits inside the 32-byte array.
    std::memcpy(bytes.data() + length, &value, sizeof value);
    length += sizeof value;
}

}  // namespace

// Strips only one "physical:" prefix. Without the prefix, a row gives its own kind and value
// ("two" is the code point '2'). With it, the row gives its physical key (digit_2), or none when
// that key is unidentified ("plus"). "physical:" on its own leaves an empty name, which matches no
// row.
std::optional<LegacyKey> legacyKeyFromName(std::string_view name) {
    const bool physicalForm = name.starts_with(kPhysicalPrefix);
    if (physicalForm) name.remove_prefix(kPhysicalPrefix.size());
    for (const LegacyName& row : kLegacyNames) {
        if (row.name != name) continue;
        if (!physicalForm) return LegacyKey{row.kind, row.value};
        if (row.physical == unidentified) return std::nullopt;
        return LegacyKey{Kind::physical, key(row.physical)};
    }
    return std::nullopt;
}

// Modifiers may come before or after the key ("a+shift"), each bit only once, and at most one key
// may be set.
std::expected<BindingTrigger, Error> BindingTrigger::parse(std::string_view text) {
    // An empty text would otherwise read as the + key.
    if (text.empty()) return std::unexpected(Error::InvalidFormat);

    BindingTrigger trigger;
    // A trigger still at physical 0 counts as having no key, so a second key ("a+b", "+a") makes
    // this refuse.
    const auto setKey = [&trigger](Kind kind, std::uint32_t value) {
        if (trigger.kind != Kind::physical || trigger.value != 0) return false;
        trigger.kind = kind;
        trigger.value = value;
        return true;
    };
    // The piece from `start` to the next + (or the end of the text).
    const auto pieceAt = [text](std::size_t start) {
        const std::size_t end = text.find('+', start);
        return std::pair{text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), end};
    };

    bool previousNamed = false;  // the piece before this one was a modifier or a key
    std::size_t start = 0;
    while (true) {
        const auto [piece, end] = pieceAt(start);
        const bool last = end == std::string_view::npos;
        // For "ctrl++", the piece after the first + is empty and not last, so it is the + key. The
        // second + splits off one more empty piece, which is last and is swallowed. For "++", a
        // third empty piece remains, and its setKey fails.
        if (piece.empty()) {
            // A trailing + after a named piece ("ctrl+") ends the text.
            if (last && previousNamed) break;
            // Any other empty piece is the + key. Its own character splits off a second empty piece ("+",
            // "ctrl++"), which belongs to it.
            if (!setKey(Kind::codepoint, '+')) return std::unexpected(Error::InvalidFormat);
            if (last) break;
            start = end + 1;
            // Only an empty next piece is swallowed here. A non-empty one ("+a") is read by the
            // next pass of the loop from the same start.
            const auto [next, nextEnd] = pieceAt(start);
            if (next.empty()) {
                if (nextEnd == std::string_view::npos) break;
                start = nextEnd + 1;
            }
            // Cleared so that a further empty piece is read as another + key, which setKey
            // refuses, rather than as the end of the text.
            previousNamed = false;
            continue;
        }
        if (auto bit = modifierBit(piece)) {
            if (trigger.mods.bits & *bit) return std::unexpected(Error::InvalidFormat);
            trigger.mods.bits |= *bit;
        } else {
            const auto resolved = resolveKey(piece);
            if (!resolved || !setKey(resolved->kind, resolved->value)) return std::unexpected(Error::InvalidFormat);
        }
        previousNamed = true;
        if (last) break;
        start = end + 1;
    }
    return trigger;
}

// Catch-all triggers with the same mods always match. The exact-value test only saves the folding
// lookups: 'A' and 'a' differ as values, but both fold to 0x61.
bool BindingTrigger::eql(const BindingTrigger& a, const BindingTrigger& b) {
    if (a.mods != b.mods || a.kind != b.kind) return false;
    switch (a.kind) {
        case Kind::catch_all:
            return true;
        case Kind::codepoint:
            return a.value == b.value || fullCaseFold(a.value) == fullCaseFold(b.value);
        case Kind::physical:
            return a.value == b.value;
    }
    return false;
}

// A code point is hashed as its folding, the same form eql compares, so ß and ẞ both put in s, s.
// Only the binding bits of mods go in, so triggers that differ in caps lock or num lock alone are
// unequal yet hash alike.
std::uint32_t BindingTrigger::hash(const BindingTrigger& trigger) {
    std::array<std::byte, 32> bytes;
    std::size_t length = 0;
    put(bytes, length, static_cast<std::uint32_t>(trigger.kind));
    switch (trigger.kind) {
        case Kind::physical:
            put(bytes, length, trigger.value);
            break;
        case Kind::codepoint: {
            const CaseFolded folded = fullCaseFold(trigger.value);
            for (std::uint32_t codePoint : folded.view()) put(bytes, length, codePoint);
            break;
        }
        case Kind::catch_all:
            break;
    }
    put(bytes, length, trigger.mods.binding().bits);
    // Only the `length` bytes written go into the hash; the rest of the array is never read.
    return static_cast<std::uint32_t>(wyhash(std::span(bytes.data(), length)));
}

}  // namespace vessa
