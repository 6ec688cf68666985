/*
 * Tests the keybind value through parseValue and initDefault. The checks cover the default table
 * being put in order with the expected triggers and flags, and line sequences ending in the
 * expected root and table contents. They also cover chain= lines following the right set, clear
 * being logged, and copies and moves keeping their bindings. The bound helper turns a set's entry
 * for one trigger into a string, so each case can state what a key runs. Every scenario starts
 * from the defaults and checks invariants after each line.
 */
#include "input/keybinds.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/binding_test_support.h"
#include "os/log_capture.h"

namespace vessa {
namespace {

using test_support::actionText;

// The action a one-key trigger text runs in a set, "" for none, "leader" or "chain" for those.
std::string bound(const BindingSet& set, std::string_view trigger) {
    // The trigger is parsed as a binding line's trigger is, so "super+q" finds the entry put by
    // "super+q=quit".
    auto parsed = BindingTrigger::parse(trigger);
    if (!parsed) return "bad trigger";
    const auto* entry = set.find(*parsed);
    // An empty string stands for an unbound key; that is how scenarios check an unbind or a
    // cleared root.
    if (entry == nullptr) return "";
    if (std::holds_alternative<BindingLeader>(entry->value)) return "leader";
    if (const auto* chain = std::get_if<BindingChain>(&entry->value)) {
        std::string out;
        // Chain actions are joined with '+': j bound to scroll_page_down and then chained to quit
        // reads "scroll_page_down+quit".
        for (const auto& action : chain->actions) out += (out.empty() ? "" : "+") + actionText(action);
        return out;
    }
    return actionText(std::get<BindingLeaf>(entry->value).action);
}

TEST(Keybinds, DefaultBindings) {
    Keybinds keybinds;
    ASSERT_EQ(keybinds.initDefault(), Error::None);
    EXPECT_TRUE(keybinds.tables.empty());
    const auto& entries = keybinds.root.bindings().entries();
    const auto defaults = defaultBindings();
    ASSERT_EQ(defaults.size(), 93u);
    // Both counts are checked because a repeated trigger in the table would replace an earlier
    // entry, not add one, and would show up as a shorter root.
    ASSERT_EQ(entries.size(), 93u);
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        const DefaultBinding& expected = defaults[i];
        SCOPED_TRACE(expected.trigger);
        EXPECT_TRUE(BindingTrigger::eql(entries[i].key, *BindingTrigger::parse(expected.trigger)));
        const auto& leaf = std::get<BindingLeaf>(entries[i].value);
        EXPECT_EQ(actionText(leaf.action), expected.action);
        // Defaults carry no flag beyond performable; consumed is what plain flags report.
        EXPECT_TRUE(leaf.flags.consumed());
        EXPECT_EQ(leaf.flags.performable(), expected.performable);
        EXPECT_FALSE(leaf.flags.all() || leaf.flags.global());
    }
    EXPECT_EQ(keybinds.checkInvariants(), "");

    // Single characters are code points, names are physical keys; super is the Super modifier.
    using Kind = BindingTrigger::Kind;
    struct Key {
        std::size_t item;  // 1-based position in the list
        Kind kind;
        std::uint32_t value;
        std::uint16_t mods;
    };
    const auto physical = [](PhysicalKey key) { return static_cast<std::uint32_t>(key); };
    // Items 24 and 25 show that "super+digit_1" and "super+1" are different triggers: the physical
    // key digit_1 and the code point '1'. Both can therefore be bound at once.
    const Key keys[] = {
        {1, Kind::codepoint, ',', Mods::kSuper | Mods::kShift},
        {2, Kind::codepoint, ',', Mods::kSuper},
        {3, Kind::physical, physical(PhysicalKey::copy), 0},
        {4, Kind::physical, physical(PhysicalKey::paste), 0},
        {7, Kind::codepoint, '=', Mods::kSuper},
        {8, Kind::codepoint, '+', Mods::kSuper},
        {9, Kind::codepoint, '-', Mods::kSuper},
        {10, Kind::codepoint, '0', Mods::kSuper},
        {22, Kind::physical, physical(PhysicalKey::tab), Mods::kCtrl | Mods::kShift},
        {24, Kind::physical, physical(PhysicalKey::digit_1), Mods::kSuper},
        {25, Kind::codepoint, '1', Mods::kSuper},
        {40, Kind::codepoint, '9', Mods::kSuper},
        {41, Kind::physical, physical(PhysicalKey::enter), Mods::kSuper},
        {63, Kind::codepoint, '[', Mods::kSuper | Mods::kShift},
        {64, Kind::codepoint, ']', Mods::kSuper | Mods::kShift},
        {67, Kind::codepoint, '[', Mods::kSuper},
        {68, Kind::codepoint, ']', Mods::kSuper},
        {77, Kind::codepoint, '=', Mods::kSuper | Mods::kCtrl},
        {83, Kind::physical, physical(PhysicalKey::escape), 0},
        {89, Kind::physical, physical(PhysicalKey::arrow_right), Mods::kSuper},
        {91, Kind::physical, physical(PhysicalKey::backspace), Mods::kSuper},
        {92, Kind::physical, physical(PhysicalKey::arrow_left), Mods::kAlt},
    };
    for (const Key& key : keys) {
        // item counts from 1, hence the minus one.
        const BindingTrigger& trigger = entries[key.item - 1].key;
        EXPECT_EQ(trigger.kind, key.kind) << key.item;
        EXPECT_EQ(trigger.value, key.value) << key.item;
        EXPECT_EQ(trigger.mods.bits, key.mods) << key.item;
    }
    // The text of a text action is kept undecoded, four bytes.
    const auto& text = std::get<BindingLeaf>(entries[88].value).action;
    // entries[88] is item 89, super+arrow_right.
    EXPECT_EQ(std::get<std::string_view>(text.parameter), "\\x05");
}

// One configuration line and the error parseValue must return for it.
struct Line {
    std::string_view value;  // "<none>" for a key without a value
    Error error = Error::None;
};

// A line sequence and its expected result: root size, what chosen root triggers run, and each
// table's name and size in order.
struct KeybindScenario {
    std::string_view name;
    std::vector<Line> lines;
    std::size_t rootSize;
    std::vector<std::pair<std::string_view, std::string_view>> root;  // trigger -> what it runs
    std::vector<std::pair<std::string_view, std::size_t>> tables;     // name -> size, in order
};

TEST(Keybinds, ParseValue) {
    const Error F = Error::InvalidFormat;
    // In "a root binding sends chain back to the root", k=quit clears lastTable, so chain=new_tab
    // extends k. After "vim/" the table is empty and lastTable is cleared, so the next chain= goes
    // to the root, which is empty after clear, and is refused. In "a table chain fails" the table
    // is still created before the refusal.
    const KeybindScenario scenarios[] = {
        {"no lines keeps the defaults", {}, 93, {{"super+q", "quit"}}, {}},
        {"clear then one binding", {{"clear"}, {"super+q=quit"}}, 1, {{"super+q", "quit"}}, {}},
        {"a later line replaces a default", {{"super+q=new_tab"}}, 93, {{"super+q", "new_tab"}}, {}},
        {"unbinding a default", {{"super+q=unbind"}}, 92, {{"super+q", ""}}, {}},
        {"no value", {{"<none>", Error::ValueRequired}}, 93, {}, {}},
        {"an empty value restores the defaults and drops tables",
         {{"clear"}, {"vim/j=scroll_page_down"}, {"x=quit"}, {""}},
         93,
         {{"x", ""}},
         {}},
        {"a table binding and its chain",
         {{"clear"}, {"vim/j=scroll_page_down"}, {"chain=scroll_to_bottom"}},
         0,
         {},
         {{"vim", 1}}},
        {"a root binding sends chain back to the root",
         {{"clear"}, {"vim/j=scroll_page_down"}, {"k=quit"}, {"chain=new_tab"}},
         1,
         {{"k", "quit+new_tab"}},
         {{"vim", 1}}},
        {"a root chain keeps following the table",
         {{"clear"}, {"vim/j=scroll_page_down"}, {"chain=new_tab"}, {"chain=quit"}},
         0,
         {},
         {{"vim", 1}}},
        {"an empty table binding empties the table",
         {{"clear"}, {"vim/j=quit"}, {"vim/k=quit"}, {"vim/"}, {"chain=new_tab", F}},
         0,
         {},
         {{"vim", 0}}},
        {"an empty table binding creates the table", {{"clear"}, {"emacs/"}}, 0, {}, {{"emacs", 0}}},
        {"a table chain fails", {{"clear"}, {"vim/chain=new_tab", F}}, 0, {}, {{"vim", 0}}},
        {"a failed table binding keeps the table it created", {{"clear"}, {"vim/j=nothing", Error::InvalidAction}},
         0, {}, {{"vim", 0}}},
        {"slash as a key",
         {{"clear"}, {"ctrl+/=ignore"}, {"/=quit"}, {"a>/=new_tab"}},
         3,
         {{"ctrl+/", "ignore"}, {"/", "quit"}, {"a", "leader"}},
         {}},
        {"flags go after the table name",
         {{"clear"}, {"vim/performable:ctrl+a=ignore"}, {"performable:vim/ctrl+a=ignore"}},
         0,
         {},
         {{"vim", 1}, {"performable:vim", 1}}},
        {"tables keep their order", {{"clear"}, {"b/x=quit"}, {"a/x=quit"}, {"b/y=quit"}}, 0, {}, {{"b", 2}, {"a", 1}}},
        {"a bad binding is refused", {{"clear"}, {"q=quit"}, {"q>=new_tab", F}, {"chain=reset:", F}}, 1,
         {{"q", "quit"}}, {}},
    };
    for (const KeybindScenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        Keybinds keybinds;
        ASSERT_EQ(keybinds.initDefault(), Error::None);
        for (const Line& line : scenario.lines) {
            std::optional<std::string_view> value;
            if (line.value != "<none>") value = line.value;
            // An empty line is handled here by calling initDefault, not by parseValue, which would
            // hand an empty text to the root set.
            const Error error = line.value.empty() ? keybinds.initDefault() : keybinds.parseValue(value);
            EXPECT_EQ(error, line.error) << line.value;
            // Invariants are checked after every line, refused ones included, so no line may leave
            // a half-made binding or a dangling lastTable.
            EXPECT_EQ(keybinds.checkInvariants(), "") << "after " << line.value;
        }
        EXPECT_EQ(keybinds.root.size(), scenario.rootSize);
        for (const auto& [trigger, runs] : scenario.root) EXPECT_EQ(bound(keybinds.root, trigger), runs) << trigger;
        ASSERT_EQ(keybinds.tables.size(), scenario.tables.size());
        for (std::size_t i = 0; i < scenario.tables.size(); ++i) {
            EXPECT_EQ(keybinds.tables[i].name, scenario.tables[i].first);
            EXPECT_EQ(keybinds.tables[i].set.size(), scenario.tables[i].second) << scenario.tables[i].first;
        }
    }
}

TEST(Keybinds, TableChainsExtendTheTableBinding) {
    Keybinds keybinds;
    // Starting from an empty value, the table binding sets lastTable and each chain= appends to j
    // in vim, leaving the root empty.
    for (std::string_view line : {"vim/j=scroll_page_down", "chain=scroll_to_bottom", "chain=quit"}) {
        ASSERT_EQ(keybinds.parseValue(line), Error::None) << line;
    }
    EXPECT_EQ(bound(*keybinds.table("vim"), "j"), "scroll_page_down+scroll_to_bottom+quit");
    EXPECT_EQ(keybinds.root.size(), 0u);
}

TEST(Keybinds, ClearIsLogged) {
    LogCapture capture;
    Keybinds keybinds;
    ASSERT_EQ(keybinds.parseValue("clear"), Error::None);
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::Info);
    EXPECT_EQ(entries[0].scope, "config");
    EXPECT_EQ(entries[0].message, "config has 'keybind = clear', all keybinds cleared");
}

TEST(Keybinds, CopiesOwnTheirTextsAndMovesKeepTheChain) {
    auto source = std::make_unique<Keybinds>();
    ASSERT_EQ(source->initDefault(), Error::None);
    {
        // super+t replaces the default new_tab and super+shift+s is new, so the root grows from 93
        // to 94.
        std::vector<std::string> lines{"super+t=text:hi\\n", "vim/ctrl+x>y=set_window_title:far", "chain=esc:[5~",
                                       "super+shift+s=search:needle"};
        for (std::string& line : lines) {
            ASSERT_EQ(source->parseValue(line), Error::None) << line;
            // Each line is overwritten once parsed, so a binding that still pointed into its line
            // would read '#' characters below.
            line.assign(line.size(), '#');
        }
    }
    Keybinds copy = *source;
    Keybinds assigned;
    assigned = *source;
    // The source is destroyed before the checks, so copy and assigned must hold their own texts.
    source.reset();
    for (const Keybinds* keybinds : {&copy, &assigned}) {
        EXPECT_EQ(keybinds->checkInvariants(), "");
        EXPECT_EQ(keybinds->root.size(), 94u);
        EXPECT_EQ(bound(keybinds->root, "super+t"), "text:hi\\n");
        EXPECT_EQ(bound(keybinds->root, "super+shift+s"), "search:needle");
        const BindingSet* vim = keybinds->table("vim");
        ASSERT_NE(vim, nullptr);
        // Entry 0 of vim is the leader ctrl+x; its nested set holds y with the chained actions.
        const auto& nested = *std::get<BindingLeader>(vim->bindings().entries()[0].value).set;
        EXPECT_EQ(bound(nested, "y"), "set_window_title:far+esc:[5~");
        std::string all;
        for (const auto& entry : keybinds->root.bindings().entries()) {
            // Formats every root action, reading each kept text; the std::get holds because every
            // root entry here is a leaf.
            EXPECT_EQ(BindingAction::format(std::get<BindingLeaf>(entry.value).action, all), Error::None);
        }
        // A copy never carries lastTable, so a chain= line after copying would go to the root.
        EXPECT_FALSE(keybinds->lastTable.has_value());
    }
    // Moved between a binding and its chain= line, the record keeps where the chain goes.
    Keybinds first;
    ASSERT_EQ(first.parseValue("vim/a>b=quit"), Error::None);
    // A move keeps lastTable, unlike a copy, so the chain= below still reaches b inside vim.
    Keybinds second = std::move(first);
    ASSERT_EQ(second.parseValue("chain=new_tab"), Error::None);
    // c=reset is a root binding and clears lastTable, so the next chain= goes to the root and
    // extends c, even across another move.
    ASSERT_EQ(second.parseValue("c=reset"), Error::None);
    Keybinds third = std::move(second);
    ASSERT_EQ(third.parseValue("chain=new_window"), Error::None);
    const auto& nested = *std::get<BindingLeader>(third.table("vim")->bindings().entries()[0].value).set;
    EXPECT_EQ(bound(nested, "b"), "quit+new_tab");
    EXPECT_EQ(bound(third.root, "c"), "reset+new_window");
    EXPECT_EQ(third.checkInvariants(), "");
}

}  // namespace
}  // namespace vessa
