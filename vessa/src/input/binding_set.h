#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "input/binding_action.h"
#include "input/binding_trigger.h"
#include "input/key.h"
#include "os/errors.h"

namespace vessa {

struct BindingFlags {
    static constexpr std::uint8_t kConsumed = 0x1;
    static constexpr std::uint8_t kAll = 0x2;
    static constexpr std::uint8_t kGlobal = 0x4;
    static constexpr std::uint8_t kPerformable = 0x8;

    std::uint8_t bits = kConsumed;

    constexpr bool consumed() const { return (bits & kConsumed) != 0; }
    constexpr bool all() const { return (bits & kAll) != 0; }
    constexpr bool global() const { return (bits & kGlobal) != 0; }
    constexpr bool performable() const { return (bits & kPerformable) != 0; }
    friend constexpr bool operator==(BindingFlags, BindingFlags) = default;
};

class BindingSet;

// A trigger that starts a key sequence: the rest of the sequence lives in the nested set.
struct BindingLeader {
    std::unique_ptr<BindingSet> set;
};
struct BindingLeaf {
    BindingAction action;
    BindingFlags flags;
};
// Two or more actions run in order by one trigger.
struct BindingChain {
    std::vector<BindingAction> actions;
    BindingFlags flags;
};
using BindingValue = std::variant<BindingLeader, BindingLeaf, BindingChain>;

// A hash map whose entries sit in insertion order in one array; removing an entry moves the last
// one into its place. Linear probing over entry numbers, deletion by backward shift.
template <typename Key, typename Value, typename Traits>
class OrderedHashMap {
  public:
    struct Entry {
        Key key;
        Value value;
        std::uint64_t hash = 0;
    };

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::vector<Entry>& entries() { return entries_; }
    const std::vector<Entry>& entries() const { return entries_; }

    std::optional<std::size_t> find(const Key& key) const {
        if (slots_.empty()) return std::nullopt;
        const std::uint64_t hash = Traits::hash(key);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t entry = slots_[slot];
            if (entry == 0) return std::nullopt;
            const Entry& candidate = entries_[entry - 1];
            if (candidate.hash == hash && Traits::eql(candidate.key, key)) return entry - 1;
        }
    }

    // The entry's index and whether it was already there; a new entry holds a default value.
    std::pair<std::size_t, bool> getOrPut(const Key& key) {
        if (auto found = find(key)) return {*found, true};
        if ((entries_.size() + 1) * 2 > slots_.size()) rebuild(std::max<std::size_t>(8, slots_.size() * 2));
        const std::uint64_t hash = Traits::hash(key);
        entries_.push_back(Entry{key, Value{}, hash});
        place(entries_.size() - 1);
        return {entries_.size() - 1, false};
    }

    void removeAt(std::size_t index) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t hole = slotOf(index);
        for (std::size_t next = (hole + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
            const std::size_t home = entries_[slots_[next] - 1].hash & mask;
            // An entry may move back into the hole only if its home is not between the hole and it.
            const bool homeBetween = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
            if (homeBetween) continue;
            slots_[hole] = slots_[next];
            hole = next;
        }
        slots_[hole] = 0;
        const std::size_t last = entries_.size() - 1;
        if (index != last) {
            slots_[slotOf(last)] = static_cast<std::uint32_t>(index + 1);
            entries_[index] = std::move(entries_[last]);
        }
        entries_.pop_back();
    }

    void clear() {
        entries_.clear();
        slots_.clear();
    }

    // Every entry reachable from its home slot, every used slot naming a distinct entry.
    bool indexAgrees() const {
        std::size_t used = 0;
        for (std::uint32_t slot : slots_) used += slot != 0 ? 1 : 0;
        if (used != entries_.size()) return false;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].hash != Traits::hash(entries_[i].key)) return false;
            auto found = find(entries_[i].key);
            if (!found || *found != i) return false;
        }
        return true;
    }

  private:
    std::size_t slotOf(std::size_t index) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = entries_[index].hash & mask;
        while (slots_[slot] != index + 1) slot = (slot + 1) & mask;
        return slot;
    }
    void place(std::size_t index) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = entries_[index].hash & mask;
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        slots_[slot] = static_cast<std::uint32_t>(index + 1);
    }
    void rebuild(std::size_t slotCount) {
        slots_.assign(slotCount, 0);
        for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
    }

    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_;  // entry number + 1; 0 is a free slot
};

struct TriggerTraits {
    static std::uint64_t hash(const BindingTrigger& trigger) { return BindingTrigger::hash(trigger); }
    static bool eql(const BindingTrigger& a, const BindingTrigger& b) { return BindingTrigger::eql(a, b); }
};
struct ActionTraits {
    static std::uint64_t hash(const BindingAction& action) { return BindingAction::hash(action); }
    static bool eql(const BindingAction& a, const BindingAction& b) { return BindingAction::eql(a, b); }
};

// One step of reading a binding: a sequence step, the final trigger with its action, or a chained action.
struct BindingElement {
    enum class Kind : std::uint8_t { leader, leaf, chain };
    Kind kind = Kind::leaf;
    BindingTrigger trigger;
    BindingAction action;
    BindingFlags flags;
};

// Walks the trigger text of one binding ("ctrl+a>b") step by step.
struct BindingParser {
    std::string_view triggerText;
    std::size_t position = 0;
    BindingAction action;
    BindingFlags flags;
    bool chain = false;

    std::expected<std::optional<BindingElement>, Error> next();
    void reset() { position = 0; }
};

// Triggers mapped to actions, chains of actions, or nested sets for key sequences. A set owns the
// texts of its actions, so a copy (a deep clone, without a chain parent) outlives its source.
class BindingSet {
  public:
    using Bindings = OrderedHashMap<BindingTrigger, BindingValue, TriggerTraits>;
    using ReverseMap = OrderedHashMap<BindingAction, BindingTrigger, ActionTraits>;
    using Entry = Bindings::Entry;
    // The most recently put leaf: entry numbers from this set down through leaders to the leaf.
    // Numbers rather than pointers, so the record holding the set may move.
    using ChainParent = std::vector<std::uint32_t>;

    BindingSet();
    ~BindingSet();
    BindingSet(const BindingSet& other);
    BindingSet& operator=(const BindingSet& other);
    BindingSet(BindingSet&&) noexcept;
    BindingSet& operator=(BindingSet&&) noexcept;

    // One binding text ("performable:super+c=copy_to_clipboard", "a>b=new_tab", "chain=new_tab");
    // a text that fails to read leaves the set untouched.
    Error parseAndPut(std::string_view text);
    // Applies the parser's elements to this set; the receiving leaf's path, or empty for none.
    std::expected<ChainParent, Error> putParsed(BindingParser& parser);
    Error putFlagged(const BindingTrigger& trigger, const BindingAction& action, BindingFlags flags);
    Error appendChain(const BindingAction& action);
    void remove(const BindingTrigger& trigger);

    // At most six probes, no allocation. The caller follows leaders and key tables.
    const Entry* lookupKeyEvent(const KeyEvent& event) const;
    const Entry* find(const BindingTrigger& trigger) const;
    // The trigger of the most recent non-performable leaf of an equal action.
    const BindingTrigger* reverseLookup(const BindingAction& action) const;

    const Bindings& bindings() const { return bindings_; }
    const ReverseMap& reverseMap() const { return reverse_; }
    const ChainParent& chainParent() const { return chainParent_; }
    std::size_t size() const { return bindings_.size(); }
    bool empty() const { return bindings_.empty(); }

    // Empty when the set and its nested sets are sound; else what is wrong. For tests and fuzzing.
    std::string checkInvariants() const;

  private:
    std::string_view keep(std::string_view text);
    BindingAction keepTexts(const BindingAction& action);
    void repairReverse(const BindingAction& action, const BindingTrigger& trigger);
    void countLeaf(const BindingAction& action, int delta);
    std::expected<ChainParent, Error> putThroughLeader(BindingParser& parser, const BindingTrigger& trigger);
    void checkInto(std::string& problems, const std::string& where) const;

    Bindings bindings_;
    ReverseMap reverse_;
    ChainParent chainParent_;
    std::vector<std::unique_ptr<char[]>> texts_;
    // Leaves per action hash: the reverse-map repair scans the bindings only when another leaf of
    // the action exists, which keeps a file of many chained bindings linear.
    std::unordered_map<std::uint64_t, std::uint32_t> leafActions_;
};

}  // namespace vessa
