/*
 * Unit tests for BindingSet that build sets from binding text lines through parseAndPut, then
 * render them back to text with describe and describeReverse, or query them with lookupKeyEvent,
 * and compare the result with expected strings. The ParseAndPut test runs table-driven scenarios
 * and checks checkInvariants after every line, so each intermediate state of the ordered maps and
 * nested sets is tested, not only the final one. The two layout tests cross a list of binding sets
 * with a list of key events and give one expected action per set, so one row shows how adding or
 * removing a binding changes what the same event finds. The last test checks that a copy keeps its
 * action texts after its source is gone, and that a move keeps the chain parent.
 */
#include "input/binding_set.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "input/binding_test_support.h"

namespace vessa {
namespace {

using test_support::actionText;

// Renders modifiers in the fixed order shift, ctrl, alt, super, then the key, so expected strings
// read like binding lines. A code point below 0x80 prints as its character; any other prints as U+
// and at least four hex digits, so 0x441 gives "U+0441".
std::string describeTrigger(const BindingTrigger& trigger) {
    std::string out;
    if (trigger.mods.shift()) out += "shift+";
    if (trigger.mods.ctrl()) out += "ctrl+";
    if (trigger.mods.alt()) out += "alt+";
    if (trigger.mods.super()) out += "super+";
    switch (trigger.kind) {
        case BindingTrigger::Kind::physical:
            out += physicalKeyName(static_cast<PhysicalKey>(trigger.value));
            break;
        case BindingTrigger::Kind::codepoint:
            out += trigger.value < 0x80 ? std::string(1, static_cast<char>(trigger.value))
                                        : fmt::format("U+{:04X}", trigger.value);
            break;
        case BindingTrigger::Kind::catch_all: out += "catch_all"; break;
    }
    return out;
}

// Prints a prefix only where a flag differs from the default of consumed alone, so a default leaf
// gets no prefix and a cleared consumed bit shows as "unconsumed:". The order is fixed whatever
// order the line used, which is why "global:all:b=ignore" comes back as "all:global:b=ignore".
std::string describeFlags(BindingFlags flags) {
    std::string out;
    if (!flags.consumed()) out += "unconsumed:";
    if (flags.all()) out += "all:";
    if (flags.global()) out += "global:";
    if (flags.performable()) out += "performable:";
    return out;
}

// "flags trigger=action" per binding in map order; a leader as "trigger>{...}"; a chain as a+b.
std::string describe(const BindingSet& set) {
    std::string out;
    for (const auto& entry : set.bindings().entries()) {
        if (!out.empty()) out += ' ';
        // Recurses into the nested set, so "a>b>c=x" prints as "a>{b>{c=x}}".
        if (const auto* leader = std::get_if<BindingLeader>(&entry.value)) {
            out += describeTrigger(entry.key) + ">{" + describe(*leader->set) + "}";
        } else if (const auto* leaf = std::get_if<BindingLeaf>(&entry.value)) {
            out += describeFlags(leaf->flags) + describeTrigger(entry.key) + "=" + actionText(leaf->action);
        } else {
            // A chain prints its flags once, then its actions joined by "+", so "a=quit" followed
            // by "chain=new_tab" prints as "a=quit+new_tab".
            const auto& chain = std::get<BindingChain>(entry.value);
            out += describeFlags(chain.flags) + describeTrigger(entry.key) + "=";
            for (std::size_t i = 0; i < chain.actions.size(); ++i) {
                out += (i == 0 ? "" : "+") + actionText(chain.actions[i]);
            }
        }
    }
    return out;
}

// Walks the reverse map in its own entry order as "action->trigger". An empty map gives "", which
// scenarios use to check that chained or unbound leaves have left it.
std::string describeReverse(const BindingSet& set) {
    std::string out;
    for (const auto& entry : set.reverseMap().entries()) {
        if (!out.empty()) out += ' ';
        out += actionText(entry.key) + "->" + describeTrigger(entry.value);
    }
    return out;
}

// The set of these binding lines, which all read.
BindingSet setOf(const std::vector<std::string_view>& lines) {
    BindingSet set;
    // EXPECT rather than ASSERT: a line that fails is reported, but the remaining lines are still
    // put and the set is still returned.
    for (std::string_view line : lines) EXPECT_EQ(set.parseAndPut(line), Error::None) << line;
    return set;
}

// Sets only key, text, unshifted code point and mods. place and standsForUsLetter keep KeyEvent's
// defaults unless a test assigns them afterwards.
KeyEvent keyEvent(PhysicalKey key, std::string_view text, std::uint32_t unshifted, std::uint16_t mods) {
    KeyEvent event;
    event.key = key;
    event.text = text;
    event.unshiftedCodepoint = unshifted;
    event.mods = Mods{mods};
    return event;
}

// The action of the leaf that a key event finds; empty when it finds none.
std::string actionFound(const BindingSet& set, const KeyEvent& event) {
    const auto* entry = set.lookupKeyEvent(event);
    // std::get requires the entry to be a leaf. A leader or chain found here throws
    // std::bad_variant_access, which fails the test.
    return entry ? actionText(std::get<BindingLeaf>(entry->value).action) : "";
}

// One binding line and the error parseAndPut must return for it.
struct Step {
    std::string_view line;
    Error error = Error::None;
};

// A sequence of lines put into a fresh set, with the expected describe output and, unless it is
// "*", the expected describeReverse output.
struct Scenario {
    std::string_view name;
    std::vector<Step> steps;
    std::string_view bindings;
    std::string_view reverse = "*";  // "*": not checked
};

TEST(BindingSet, ParseAndPut) {
    // F names the format error that most malformed lines in the table expect.
    const Error F = Error::InvalidFormat;
    const Scenario scenarios[] = {
        {"one leader holds two leaves", {{"a>b=new_window"}, {"a>c=new_tab"}}, "a>{b=new_window c=new_tab}"},
        {"a sequence replaces a leaf, its unbind removes the empty leader",
         {{"a=new_window"}, {"a>b=new_tab"}},
         "a>{b=new_tab}",
         ""},
        {"unbinding the last step drops the leader",
         {{"a=new_window"}, {"a>b=new_tab"}, {"a>b=unbind"}},
         "",
         ""},
        {"unbinding a missing sequence restores the leaf it displaced",
         {{"x=quit"}, {"a=new_window"}, {"a>b=unbind"}},
         "x=quit a=new_window",
         "quit->x new_window->a"},
        {"a displaced chain comes back whole",
         {{"a=new_window"}, {"chain=new_tab"}, {"a>b=unbind"}},
         "a=new_window+new_tab",
         ""},
        {"unbinding a missing long sequence leaves no empty leaders", {{"a>b>c=unbind"}}, ""},
        {"unbinding a missing sequence below a leader keeps the leader as it was",
         {{"x>y=quit"}, {"x>a>b=unbind"}, {"q=reset"}, {"q>a>b=unbind"}},
         "x>{y=quit} q=reset"},
        {"unbinding a leader removes the whole sequence",
         {{"a>b=new_window"}, {"a>c>d=new_tab"}, {"a=unbind"}},
         ""},
        {"unbinding one step of two keeps the leader",
         {{"a>b=new_window"}, {"a>c=new_tab"}, {"a>b=unbind"}},
         "a>{c=new_tab}"},
        {"chains grow", {{"ctrl+a=text:x"}, {"chain=new_tab"}, {"chain=new_window"}},
         "ctrl+a=text:x+new_tab+new_window",
         ""},
        {"a chain needs a binding before it", {{"chain=new_tab", F}}, ""},
        {"chain after an unbind has nothing to extend", {{"a=quit"}, {"b=unbind"}, {"chain=new_tab", F}}, "a=quit"},
        {"chain continues a sequence binding",
         {{"a>b=new_window"}, {"chain=new_tab"}},
         "a>{b=new_window+new_tab}"},
        {"chain continues a sequence put through an existing leader",
         {{"a>b=new_window"}, {"a>c=quit"}, {"chain=new_tab"}},
         "a>{b=new_window c=quit+new_tab}"},
        {"chain rules", {{"a=quit"}, {"chain=unbind", F}, {"all:chain=new_tab", F}, {"chain=reset:", F}}, "a=quit"},
        {"all and global refuse sequences",
         {{"all:a>b=new_window", F}, {"global:a>b=new_window", F}, {"performable:a>b=new_window"}},
         "a>{performable:b=new_window}"},
        {"flag prefixes",
         {{"all:all:a=ignore", F}, {"unconsumed:unconsumed:a=ignore", F}, {"unconsumed:performable:a=ignore"},
          {"global:all:b=ignore"}},
         "unconsumed:performable:a=ignore all:global:b=ignore"},
        {"the first unknown prefix starts the trigger", {{"ctrl+a=text:all:x"}, {"performable:b=csi:global:"}},
         "ctrl+a=text:all:x performable:b=csi:global:"},
        {"equals as a key", {{"ctrl+==ignore"}, {"=+alt=quit"}, {"==ignore"}},
         "ctrl+==ignore alt+==quit ==ignore"},
        {"malformed texts leave the set untouched",
         {{"a=quit"}, {"b", F}, {"b=", F}, {"=new_tab", F}, {"a>>b=new_tab", F}, {">a=new_tab", F},
          {"a>=new_tab", F}, {"a>b>=quit", F}, {"b=nonsense", Error::InvalidAction}, {"b=reset:", F},
          {"a>q+r=quit", F}},
         "a=quit",
         "quit->a"},
        {"putting a trigger twice keeps one entry and remaps the reverse map",
         {{"a=new_window"}, {"a=new_tab"}},
         "a=new_tab",
         "new_tab->a"},
        {"triggers compare folded", {{"super+A=new_window"}, {"super+a=new_tab"}}, "super+A=new_tab"},
        {"a removed trigger hands its action to the next leaf of that action",
         {{"a=quit"}, {"b=quit"}, {"b=unbind"}},
         "a=quit",
         "quit->a"},
        {"the reverse map holds the latest trigger of an action",
         {{"a=quit"}, {"b=quit"}, {"c=quit"}, {"c=unbind"}},
         "a=quit b=quit",
         "quit->a"},
        {"performable bindings stay out of the reverse map",
         {{"performable:a=quit"}, {"b=new_tab"}},
         "performable:a=quit b=new_tab",
         "new_tab->b"},
        {"a chained leaf leaves the reverse map",
         {{"a=quit"}, {"chain=new_tab"}},
         "a=quit+new_tab",
         ""},
        {"swap-remove keeps the rest reachable",
         {{"a=quit"}, {"b=new_tab"}, {"c=new_window"}, {"d=reset"}, {"a=unbind"}, {"c=unbind"}, {"e=ignore"}},
         "d=reset b=new_tab e=ignore",
         "reset->d new_tab->b ignore->e"},
    };
    // Each scenario starts from an empty set, so no scenario depends on another.
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        BindingSet set;
        for (const Step& step : scenario.steps) {
            EXPECT_EQ(set.parseAndPut(step.line), step.error) << step.line;
            // Checked after failing lines as well, so a failed line that left partial state shows
            // up here even where describe alone would not reveal it.
            EXPECT_EQ(set.checkInvariants(), "") << "after " << step.line;
        }
        EXPECT_EQ(describe(set), scenario.bindings);
        // Scenarios that leave reverse at "*" say nothing about the reverse map, and it is not
        // compared.
        if (scenario.reverse != "*") {
            EXPECT_EQ(describeReverse(set), scenario.reverse);
        }
    }
}

// Each bad text must return an error and leave the describe output exactly as it was before.
TEST(BindingSet, FailedTextsChangeNothing) {
    BindingSet set;
    ASSERT_EQ(set.parseAndPut("a>b=quit"), Error::None);
    ASSERT_EQ(set.parseAndPut("c=new_tab"), Error::None);
    const std::string before = describe(set);
    for (std::string_view bad : {"a>b>=quit", "all:c>d=quit", "c=unknown", "c>=x", "chain=unbind", "chain=", "d"}) {
        EXPECT_NE(set.parseAndPut(bad), Error::None) << bad;
        EXPECT_EQ(describe(set), before) << bad;
    }
    // The chain parent survives them too.
    EXPECT_EQ(set.parseAndPut("chain=quit"), Error::None);
    // c is extended, not b, because c=new_tab was the last line put successfully. None of the
    // failed texts replaced the chain parent.
    EXPECT_EQ(describe(set), "a>{b=quit} c=new_tab+quit");
}

// Six bindings cover a physical key, a code point, a catch-all, shift and a non-ASCII letter. The
// cases check which of them an event reaches first.
TEST(BindingSet, LookupKeyEvent) {
    using Kind = BindingTrigger::Kind;
    BindingSet set;
    for (std::string_view line : {"super+c=copy_to_clipboard", "super+key_c=paste_from_clipboard", "a=text:a",
                                  "catch_all=ignore", "shift+b=new_tab", "super+é=quit"}) {
        ASSERT_EQ(set.parseAndPut(line), Error::None) << line;
    }
    struct Case {
        std::string_view name;
        KeyEvent event;
        std::string_view found;  // the action found
    };
    const Case cases[] = {
        {"physical first", keyEvent(PhysicalKey::key_c, "c", 'c', Mods::kSuper), "paste_from_clipboard"},
        {"code point of the text",
         keyEvent(PhysicalKey::key_x, "c", 'x', Mods::kSuper), "copy_to_clipboard:mixed"},
        {"two-character text falls to the unshifted code point",
         keyEvent(PhysicalKey::key_q, "ab", 'a', 0), "text:a"},
        {"invalid UTF-8 falls to the unshifted code point",
         keyEvent(PhysicalKey::key_q, "\xff", 'a', 0), "text:a"},
        {"caps lock and side bits do not count",
         keyEvent(PhysicalKey::key_q, "B", 'b', Mods::kShift | Mods::kCapsLock | Mods::kRightShift),
         "new_tab"},
        {"case folds", keyEvent(PhysicalKey::key_q, "É", 0, Mods::kSuper), "quit"},
        {"ctrl without a binding finds the plain catch-all",
         keyEvent(PhysicalKey::key_z, "z", 'z', Mods::kCtrl), "ignore"},
        {"plain catch-all", keyEvent(PhysicalKey::key_z, "z", 'z', 0), "ignore"},
    };
    // ASSERT_NE stops the test at the first event that finds nothing, before the leaf cast would
    // throw.
    for (const Case& c : cases) {
        const auto* entry = set.lookupKeyEvent(c.event);
        ASSERT_NE(entry, nullptr) << c.name;
        EXPECT_EQ(actionText(std::get<BindingLeaf>(entry->value).action), c.found) << c.name;
    }
    BindingSet modified;
    // A catch-all with a modifier matches only events with that modifier. An unmodified event
    // finds nothing, because the set has no plain catch-all.
    ASSERT_EQ(modified.parseAndPut("ctrl+catch_all=quit"), Error::None);
    EXPECT_EQ(modified.lookupKeyEvent(keyEvent(PhysicalKey::key_z, "z", 'z', 0)), nullptr);
    EXPECT_NE(modified.lookupKeyEvent(keyEvent(PhysicalKey::key_z, "z", 'z', Mods::kCtrl)), nullptr);
    // find takes the trigger exactly. Although the set holds catch_all=ignore, a code point with
    // no binding gives null, so find does no catch-all fallback.
    EXPECT_EQ(set.find({Kind::codepoint, 'q', Mods{}}), nullptr);
}

// A key whose letter stands for the US letter of its key (С on the US C key of a Russian keyboard) finds
// that letter's code-point binding after its own triggers and before the catch-all; nothing else does.
TEST(BindingSet, AKeyStandingForItsUsLetterFindsThatLettersBindingAfterItsOwn) {
    // The found array of each case below is indexed by position in this list. The fourth set binds
    // and then unbinds, and the sixth adds a catch-all under the same chord.
    const std::vector<std::vector<std::string_view>> sets = {
        {"ctrl+shift+c=copy_to_clipboard"},
        {"ctrl+shift+key_c=paste_from_clipboard"},
        {"ctrl+shift+c=copy_to_clipboard", "ctrl+shift+key_c=paste_from_clipboard"},
        {"ctrl+shift+c=copy_to_clipboard", "ctrl+shift+c=unbind"},
        {"ctrl+shift+c=copy_to_clipboard", "ctrl+shift+\xd1\x81=text:own"},
        {"ctrl+shift+catch_all=ignore", "ctrl+shift+c=copy_to_clipboard"},
    };
    struct Case {
        std::string_view name;
        PhysicalKey key;
        std::string_view text;
        std::uint32_t unshifted;
        bool standsForUsLetter;
        // Indexed like sets; an empty string means lookupKeyEvent must return null.
        std::string_view found[6];  // per set above; empty for nothing
    };
    constexpr std::string_view kCopy = "copy_to_clipboard:mixed", kPaste = "paste_from_clipboard";
    const Case cases[] = {
        {"С on the US C key", PhysicalKey::key_c, "\xd0\xa1", 0x441, true,
         {kCopy, kPaste, kPaste, "", "text:own", kCopy}},
        {"С on the US C key, from a host that does not say", PhysicalKey::key_c, "\xd0\xa1", 0x441, false,
         {"", kPaste, kPaste, "", "text:own", "ignore"}},
        {"C on the US C key", PhysicalKey::key_c, "C", 'c', false, {kCopy, kPaste, kPaste, "", kCopy, kCopy}},
        // Dvorak: the US C key types j and is reported as the J key.
        {"J on the US C key", PhysicalKey::key_j, "J", 'j', false, {"", "", "", "", "", "ignore"}},
        // A key off the US letter keys stands for no letter, whatever it is said to.
        {"х on the US [ key", PhysicalKey::bracket_left, "\xd0\xa5", 0x445, true,
         {"", "", "", "", "", "ignore"}},
    };
    // Each set is built fresh from its lines, and every case runs against every set.
    for (std::size_t at = 0; at < sets.size(); ++at) {
        const BindingSet set = setOf(sets[at]);
        for (const Case& c : cases) {
            // Every case uses ctrl+shift, the chord all six sets bind.
            KeyEvent event = keyEvent(c.key, c.text, c.unshifted, Mods::kCtrl | Mods::kShift);
            event.standsForUsLetter = c.standsForUsLetter;
            EXPECT_EQ(actionFound(set, event), c.found[at]) << c.name << " in set " << describe(set);
            // Another chord on the key finds none of them.
            event.mods = Mods{Mods::kCtrl};
            EXPECT_EQ(set.lookupKeyEvent(event), nullptr) << c.name << " with ctrl, in set " << describe(set);
        }
    }
}

// A key's place and its character part on layouts other than the US one: a physical line matches the key in
// its place, a code-point line the character typed, wherever the key that types it sits.
TEST(BindingSet, APhysicalTriggerNamesTheKeysPlaceAndACodePointTheCharacterTyped) {
    // The three sets hold only physical triggers, only code-point triggers, and both. A case's
    // results show which kind wins when both could match.
    const std::vector<std::vector<std::string_view>> sets = {
        {"alt+key_a=text:PA", "ctrl+shift+key_c=text:PHYS"},
        {"alt+a=text:CA", "ctrl+shift+c=copy_to_clipboard"},
        {"alt+a=text:CA", "ctrl+shift+c=copy_to_clipboard", "alt+key_a=text:PA",
         "ctrl+shift+key_c=text:PHYS"},
    };
    struct Case {
        std::string_view name;
        // place is where the key sits, and may be absent when the host does not report it; key is
        // the key of the character typed.
        PhysicalKey key;  // the key of the character typed, as the embedder sends it to the encoder
        std::optional<PhysicalKey> place;
        std::string_view text;
        std::uint32_t unshifted;
        std::uint16_t mods;
        // Indexed like sets; an empty string means nothing is found.
        std::string_view found[3];  // per set above; empty for nothing
    };
    using enum PhysicalKey;
    constexpr std::uint16_t kAlt = Mods::kAlt, kCtrlShift = Mods::kCtrl | Mods::kShift;
    constexpr std::string_view kCopy = "copy_to_clipboard:mixed";
    // In the French rows, a physical trigger follows place while a code-point trigger follows
    // text. With both present, the row where place and character agree on a shows the physical
    // trigger winning.
    const Case cases[] = {
        {"French: q on the key at A", key_q, key_a, "q", 'q', kAlt, {"text:PA", "", "text:PA"}},
        {"French: a on the key at Q", key_a, key_q, "a", 'a', kAlt, {"", "text:CA", "text:CA"}},
        {"US: a on the key at A", key_a, key_a, "a", 'a', kAlt, {"text:PA", "text:CA", "text:PA"}},
        {"a host that does not tell the place", key_a, std::nullopt, "a", 'a', kAlt,
         {"text:PA", "text:CA", "text:PA"}},
        {"Dvorak: J on the key at C", key_j, key_c, "J", 'j', kCtrlShift, {"text:PHYS", "", "text:PHYS"}},
        {"Dvorak: C on the key at I", key_c, key_i, "C", 'c', kCtrlShift, {"", kCopy, kCopy}},
        {"Russian: С on the key at C", key_c, key_c, "\xd0\xa1", 0x441, kCtrlShift,
         {"text:PHYS", "", "text:PHYS"}},
    };
    // As in the previous test, every case runs against every freshly built set.
    for (std::size_t at = 0; at < sets.size(); ++at) {
        const BindingSet set = setOf(sets[at]);
        for (const Case& c : cases) {
            KeyEvent event = keyEvent(c.key, c.text, c.unshifted, c.mods);
            event.place = c.place;
            EXPECT_EQ(actionFound(set, event), c.found[at]) << c.name << " in set " << describe(set);
        }
    }
}

// The line buffer is reused for each line, then overwritten with '#' and destroyed, and source is
// destroyed before the copy is read. describe(copy) can only match if the set keeps its own copies
// of the action texts.
TEST(BindingSet, ACopyOwnsItsTextsAndDropsTheChainParent) {
    auto source = std::make_unique<BindingSet>();
    {
        std::string line = "ctrl+a=text:hello";
        ASSERT_EQ(source->parseAndPut(line), Error::None);
        line = "a>b>c=set_tab_title:deep";
        ASSERT_EQ(source->parseAndPut(line), Error::None);
        line = "chain=csi:1;2";
        ASSERT_EQ(source->parseAndPut(line), Error::None);
        // Overwrites the text of the last line so that any view still pointing into this buffer
        // would read '#'.
        line.assign(line.size(), '#');
    }
    // The copy is taken after the chain was put, so the empty chain parent below comes from the
    // copy, not from an empty source.
    BindingSet copy = *source;
    source.reset();
    EXPECT_EQ(describe(copy), "ctrl+a=text:hello a>{b>{c=set_tab_title:deep+csi:1;2}}");
    // Only ctrl+a appears: the deep leaf became a chain, and chained leaves leave the reverse map.
    EXPECT_EQ(describeReverse(copy), "text:hello->ctrl+a");
    EXPECT_TRUE(copy.chainParent().empty());
    EXPECT_EQ(copy.checkInvariants(), "");
    // With no chain parent, a chain line has nothing to extend and fails with the format error.
    EXPECT_EQ(copy.parseAndPut("chain=quit"), Error::InvalidFormat);
    // A moved set keeps its chain parent: nothing points at the set itself.
    ASSERT_EQ(copy.parseAndPut("x>y=quit"), Error::None);
    BindingSet moved = std::move(copy);
    // The moved-to set still extends y. The path holds entry numbers, not pointers, so moving the
    // set does not invalidate it.
    EXPECT_EQ(moved.parseAndPut("chain=new_tab"), Error::None);
    EXPECT_EQ(describe(moved), "ctrl+a=text:hello a>{b>{c=set_tab_title:deep+csi:1;2}} x>{y=quit+new_tab}");
}

}  // namespace
}  // namespace vessa
