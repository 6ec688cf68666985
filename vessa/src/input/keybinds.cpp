/*
 * Holds the default key bindings and implements the `keybind` value. Each configuration line goes
 * through parseValue, which sends it to one of three places: the root set, a named key table, or,
 * for a chain= continuation, the table that took the last table binding. lastTable is the only
 * state shared between calls, and it decides where a following chain= line lands, so lines must be
 * applied in configuration order. Comparison walks the root and every table in order, recursing
 * through leaders and comparing leaves and chains action by action. initDefault rebuilds the root
 * from the fixed default table.
 */
#include "input/keybinds.h"

#include <array>
#include <new>

#include <fmt/format.h>

#include "os/log.h"

namespace vessa {

namespace {

// Scope named config, so the clear message below is reported under it; a test reads that scope
// back.
constexpr LogScope kKeybindsLog{"config"};

// Texts of text and esc actions stay as written (escapes undecoded), as a parsed binding keeps them.
constexpr std::array kDefaultBindings{
    DefaultBinding{"super+shift+,", "reload_config"},
    DefaultBinding{"super+,", "open_config:os_open"},
    DefaultBinding{"copy", "copy_to_clipboard:mixed"},
    DefaultBinding{"paste", "paste_from_clipboard"},
    DefaultBinding{"super+c", "copy_to_clipboard:mixed", true},
    DefaultBinding{"super+v", "paste_from_clipboard", true},
    DefaultBinding{"super+=", "increase_font_size:1"},
    DefaultBinding{"super++", "increase_font_size:1"},
    DefaultBinding{"super+-", "decrease_font_size:1"},
    DefaultBinding{"super+0", "reset_font_size"},
    DefaultBinding{"super+ctrl+shift+j", "write_screen_file:copy,plain"},
    DefaultBinding{"super+shift+j", "write_screen_file:paste,plain"},
    DefaultBinding{"super+alt+shift+j", "write_screen_file:open,plain"},
    DefaultBinding{"shift+arrow_left", "adjust_selection:left", true},
    DefaultBinding{"shift+arrow_right", "adjust_selection:right", true},
    DefaultBinding{"shift+arrow_up", "adjust_selection:up", true},
    DefaultBinding{"shift+arrow_down", "adjust_selection:down", true},
    DefaultBinding{"shift+page_up", "adjust_selection:page_up", true},
    DefaultBinding{"shift+page_down", "adjust_selection:page_down", true},
    DefaultBinding{"shift+home", "adjust_selection:home", true},
    DefaultBinding{"shift+end", "adjust_selection:end", true},
    DefaultBinding{"ctrl+shift+tab", "previous_tab"},
    DefaultBinding{"ctrl+tab", "next_tab"},
    DefaultBinding{"super+digit_1", "goto_tab:1"},
    DefaultBinding{"super+1", "goto_tab:1"},
    DefaultBinding{"super+digit_2", "goto_tab:2"},
    DefaultBinding{"super+2", "goto_tab:2"},
    DefaultBinding{"super+digit_3", "goto_tab:3"},
    DefaultBinding{"super+3", "goto_tab:3"},
    DefaultBinding{"super+digit_4", "goto_tab:4"},
    DefaultBinding{"super+4", "goto_tab:4"},
    DefaultBinding{"super+digit_5", "goto_tab:5"},
    DefaultBinding{"super+5", "goto_tab:5"},
    DefaultBinding{"super+digit_6", "goto_tab:6"},
    DefaultBinding{"super+6", "goto_tab:6"},
    DefaultBinding{"super+digit_7", "goto_tab:7"},
    DefaultBinding{"super+7", "goto_tab:7"},
    DefaultBinding{"super+digit_8", "goto_tab:8"},
    DefaultBinding{"super+8", "goto_tab:8"},
    DefaultBinding{"super+9", "last_tab"},
    DefaultBinding{"super+enter", "toggle_fullscreen"},
    DefaultBinding{"super+shift+enter", "toggle_split_zoom"},
    DefaultBinding{"super+shift+p", "toggle_command_palette"},
    DefaultBinding{"super+q", "quit"},
    DefaultBinding{"super+k", "clear_screen", true},
    DefaultBinding{"super+a", "select_all"},
    DefaultBinding{"super+shift+t", "undo", true},
    DefaultBinding{"super+z", "undo", true},
    DefaultBinding{"super+shift+z", "redo", true},
    DefaultBinding{"super+home", "scroll_to_top"},
    DefaultBinding{"super+end", "scroll_to_bottom"},
    DefaultBinding{"super+page_up", "scroll_page_up"},
    DefaultBinding{"super+page_down", "scroll_page_down"},
    DefaultBinding{"super+j", "scroll_to_selection", true},
    DefaultBinding{"super+shift+arrow_up", "jump_to_prompt:-1"},
    DefaultBinding{"super+shift+arrow_down", "jump_to_prompt:1"},
    DefaultBinding{"super+n", "new_window"},
    DefaultBinding{"super+w", "close_surface"},
    DefaultBinding{"super+alt+w", "close_tab:this"},
    DefaultBinding{"super+shift+w", "close_window"},
    DefaultBinding{"super+alt+shift+w", "close_all_windows"},
    DefaultBinding{"super+t", "new_tab"},
    DefaultBinding{"super+shift+[", "previous_tab"},
    DefaultBinding{"super+shift+]", "next_tab"},
    DefaultBinding{"super+d", "new_split:right"},
    DefaultBinding{"super+shift+d", "new_split:down"},
    DefaultBinding{"super+[", "goto_split:previous"},
    DefaultBinding{"super+]", "goto_split:next"},
    DefaultBinding{"super+alt+arrow_up", "goto_split:up"},
    DefaultBinding{"super+alt+arrow_down", "goto_split:down"},
    DefaultBinding{"super+alt+arrow_left", "goto_split:left"},
    DefaultBinding{"super+alt+arrow_right", "goto_split:right"},
    DefaultBinding{"super+ctrl+arrow_up", "resize_split:up,10"},
    DefaultBinding{"super+ctrl+arrow_down", "resize_split:down,10"},
    DefaultBinding{"super+ctrl+arrow_left", "resize_split:left,10"},
    DefaultBinding{"super+ctrl+arrow_right", "resize_split:right,10"},
    DefaultBinding{"super+ctrl+=", "equalize_splits"},
    DefaultBinding{"super+arrow_up", "jump_to_prompt:-1"},
    DefaultBinding{"super+arrow_down", "jump_to_prompt:1"},
    DefaultBinding{"super+f", "start_search", true},
    DefaultBinding{"super+e", "search_selection", true},
    DefaultBinding{"super+shift+f", "end_search", true},
    DefaultBinding{"escape", "end_search", true},
    DefaultBinding{"super+g", "navigate_search:next", true},
    DefaultBinding{"super+shift+g", "navigate_search:previous", true},
    DefaultBinding{"super+alt+i", "inspector:toggle"},
    DefaultBinding{"super+ctrl+f", "toggle_fullscreen"},
    DefaultBinding{"super+shift+v", "paste_from_selection"},
    DefaultBinding{"super+arrow_right", "text:\\x05"},
    DefaultBinding{"super+arrow_left", "text:\\x01"},
    DefaultBinding{"super+backspace", "text:\\x15"},
    DefaultBinding{"alt+arrow_left", "esc:b"},
    DefaultBinding{"alt+arrow_right", "esc:f"},
};
// initDefault puts these entries in this order and the tests compare the root with them position
// by position, so adding a default changes this count.
static_assert(kDefaultBindings.size() == 93);

// Declared ahead because sameValue and sameSet call each other: a leader holds a nested set.
bool sameSet(const BindingSet& a, const BindingSet& b);

// Two values match only if they hold the same alternative; the std::get calls on b below depend on
// this index check having passed.
bool sameValue(const BindingValue& a, const BindingValue& b) {
    if (a.index() != b.index()) return false;
    // A leader is compared by the nested set it opens, recursing through every level of the key
    // sequence.
    if (const auto* leader = std::get_if<BindingLeader>(&a)) {
        return sameSet(*leader->set, *std::get<BindingLeader>(b).set);
    }
    if (const auto* leaf = std::get_if<BindingLeaf>(&a)) {
        const auto& other = std::get<BindingLeaf>(b);
        // Leaves need equal flags as well as equal actions, so the same action with performable
        // set on one side only is a difference.
        return leaf->flags == other.flags && BindingAction::eql(leaf->action, other.action);
    }
    const auto& chain = std::get<BindingChain>(a);
    const auto& other = std::get<BindingChain>(b);
    // Chains compare flags, then length, then each action by position, so a chain with its actions
    // reordered is not equal.
    if (chain.flags != other.flags || chain.actions.size() != other.actions.size()) return false;
    for (std::size_t i = 0; i < chain.actions.size(); ++i) {
        if (!BindingAction::eql(chain.actions[i], other.actions[i])) return false;
    }
    return true;
}

// Same bindings in the same order; what a configuration comparison needs.
bool sameSet(const BindingSet& a, const BindingSet& b) {
    const auto& left = a.bindings().entries();
    const auto& right = b.bindings().entries();
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Entries are matched by position, so the same bindings put in a different order compare
        // unequal.
        if (!BindingTrigger::eql(left[i].key, right[i].key) || !sameValue(left[i].value, right[i].value)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Exposed so tests can check initDefault against the very table it reads.
std::span<const DefaultBinding> defaultBindings() {
    return kDefaultBindings;
}

// Only root and tables are copied; lastTable starts empty, so a chain= line after a copy goes to
// the root rather than to a table.
Keybinds::Keybinds(const Keybinds& other) : root(other.root), tables(other.tables) {}

Keybinds& Keybinds::operator=(const Keybinds& other) {
    // Copies into a temporary and move-assigns it, so assignment also drops lastTable. The self
    // check keeps a = a from losing lastTable.
    if (this != &other) *this = Keybinds(other);
    return *this;
}

bool operator==(const Keybinds& a, const Keybinds& b) {
    // lastTable plays no part in equality. Tables must match by name and content in the same
    // order.
    if (!sameSet(a.root, b.root) || a.tables.size() != b.tables.size()) return false;
    for (std::size_t i = 0; i < a.tables.size(); ++i) {
        if (a.tables[i].name != b.tables[i].name || !sameSet(a.tables[i].set, b.tables[i].set)) return false;
    }
    return true;
}

// Linear search by exact name. The returned pointer points into tables and is invalidated by the
// next push_back onto it.
BindingSet* Keybinds::findTable(std::string_view name) {
    for (KeyTable& table : tables) {
        if (table.name == name) return &table.set;
    }
    return nullptr;
}

const BindingSet* Keybinds::table(std::string_view name) const {
    // Reuses the non-const search; the result goes back as const, so callers cannot change the
    // table through it.
    return const_cast<Keybinds*>(this)->findTable(name);
}

Error Keybinds::parseValue(std::optional<std::string_view> value) {
    if (!value) return Error::ValueRequired;
    const std::string_view text = *value;
    try {
        // Exactly "clear" empties everything, the root defaults included; it is not a return to
        // the defaults.
        if (text == "clear") {
            kKeybindsLog.info("config has 'keybind = clear', all keybinds cleared");
            *this = Keybinds{};
            return Error::None;
        }
        constexpr std::string_view kChain = "chain=";
        // Only the trigger part, up to the first '=', is searched for a table slash, so a slash in
        // the action text never names a table. For "vim/j=quit", head is "vim/j".
        const std::string_view head = text.substr(0, text.find('='));
        // The search starts at index 1 so a trigger that begins with the slash key, as in
        // "/=quit", is not read as a table.
        const std::size_t slash = head.find('/', 1);
        // A '+' or '>' before the slash means the slash is a key of a root trigger, so
        // "ctrl+/=ignore" and "a>/=new_tab" stay in the root. Anything else before it is the table
        // name, flags included: "performable:vim/ctrl+a=ignore" makes a table named
        // "performable:vim".
        if (slash != std::string_view::npos && head.substr(0, slash).find_first_of("+>") == std::string_view::npos) {
            const std::string_view name = text.substr(0, slash);
            const std::string_view binding = text.substr(slash + 1);
            BindingSet* set = findTable(name);
            // The table is created before the binding is parsed, so a binding that then fails
            // still leaves the new, empty table behind.
            if (set == nullptr) {
                tables.push_back(KeyTable{std::string(name), BindingSet{}});
                set = &tables.back().set;
            }
            // "vim/" with nothing after it empties the table, creating it if needed, and stops
            // chain= lines from following it.
            if (binding.empty()) {
                *set = BindingSet{};
                lastTable.reset();
                return Error::None;
            }
            // A table line cannot itself be a chain; continuations come only as bare chain= lines
            // after a table binding.
            if (binding.starts_with(kChain)) return Error::InvalidFormat;
            Error error = set->parseAndPut(binding);
            // Only a successful table binding becomes the target of later chain= lines; a failed
            // one leaves lastTable as it was.
            if (error == Error::None) lastTable = std::string(name);
            return error;
        }
        // lastTable is not cleared here, so several chain= lines in a row all extend the same
        // table binding.
        if (text.starts_with(kChain) && lastTable) {
            BindingSet* set = findTable(*lastTable);
            // If the recorded table is no longer present, the record is dropped and the line
            // refused.
            if (set == nullptr) {
                lastTable.reset();
                return Error::InvalidFormat;
            }
            return set->parseAndPut(text);
        }
        // Everything else goes to the root set, including a chain= line when no table is being
        // followed; the root set gets the chain= text unchanged.
        Error error = root.parseAndPut(text);
        // After a successful root binding a following chain= must extend it, so the table's claim
        // ends. A failed line leaves lastTable as it was.
        if (error == Error::None && !text.starts_with(kChain)) lastTable.reset();
        return error;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

Error Keybinds::initDefault() {
    *this = Keybinds{};
    for (const DefaultBinding& binding : kDefaultBindings) {
        auto trigger = BindingTrigger::parse(binding.trigger);
        auto action = BindingAction::parse(binding.action);
        if (!trigger || !action) return Error::InvalidFormat;  // the table above is fixed; a test reads it all
        // Every default gets plain flags, which the tests find consumed and neither all nor
        // global; only performable comes from the table.
        BindingFlags flags;
        if (binding.performable) flags.bits |= BindingFlags::kPerformable;
        // Stops at the first failure, leaving the defaults put so far in place.
        if (Error error = root.putFlagged(*trigger, *action, flags); error != Error::None) return error;
    }
    return Error::None;
}

std::string Keybinds::checkInvariants() const {
    // Problems from all sets are joined, each table's prefixed with its name, so an empty result
    // means every set passed.
    std::string problems = root.checkInvariants();
    for (const KeyTable& table : tables) {
        const std::string found = table.set.checkInvariants();
        if (!found.empty()) problems += fmt::format("table {}: {}", table.name, found);
    }
    // A lastTable naming no table would make the next chain= line fail, so it counts as broken.
    if (lastTable && table(*lastTable) == nullptr) problems += "last table names no table\n";
    return problems;
}

}  // namespace vessa
