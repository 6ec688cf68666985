/*
 * Stores key bindings as a tree. Each trigger maps to a leaf (one action with flags), a chain
 * (several actions under one trigger), or a leader whose nested BindingSet holds the next step of
 * a multi-key sequence. parseAndPut strips flag prefixes, splits the trigger sequence from the
 * action at '=', validates every step with BindingParser, then replays the steps through
 * putParsed, which descends into or creates leaders and finally stores, unbinds or extends a
 * chain. Each set also keeps a reverse map from action to one trigger for non-performable leaves,
 * per-hash leaf counts used to repair that map, and owned copies of every text parameter.
 * chainParent_ holds the index path to the last stored binding, so a following "chain=" line
 * appends to it.
 */
#include "input/binding_set.h"

#include <cstring>
#include <new>

#include <fmt/format.h>

#include "input/key_encoder.h"
#include "unicode/utf8.h"

namespace vessa {

namespace {

bool isUnbind(const BindingAction& action) {
    return action.tag == BindingAction::Tag::unbind;
}

// The same trigger as stored, without case folding: what the reverse map recorded.
bool sameTrigger(const BindingTrigger& a, const BindingTrigger& b) {
    if (a.kind != b.kind || a.mods != b.mods) return false;
    // catch_all triggers ignore value, so any two with the same kind and mods match.
    return a.kind == BindingTrigger::Kind::catch_all || a.value == b.value;
}

}  // namespace

// Returns the next '>'-separated step, or an empty optional once the text is used up. position
// moves past the '>' on each call, so after the last step it is size()+1 and the next call reports
// the end. For example, "a>b" yields a leader for a, then a leaf for b carrying the action and
// flags, then nothing.
std::expected<std::optional<BindingElement>, Error> BindingParser::next() {
    if (position > triggerText.size()) return std::optional<BindingElement>{};
    // When no '>' remains, find returns npos and min turns it into size(), so the last step runs
    // to the end of the text.
    const std::size_t end = std::min(triggerText.find('>', position), triggerText.size());
    const std::string_view step = triggerText.substr(position, end - position);
    const bool last = end == triggerText.size();
    position = end + 1;
    // An empty step is rejected; this covers "a>>b", a leading '>' and empty trigger text.
    if (step.empty()) return std::unexpected(Error::InvalidFormat);
    auto trigger = BindingTrigger::parse(step);
    if (!trigger) return std::unexpected(trigger.error());
    if (last) {
        // Only the final step carries the action and flags; in chain mode that step appends to the
        // last binding instead of making a new one.
        if (chain) return BindingElement{BindingElement::Kind::chain, *trigger, action, flags};
        return BindingElement{BindingElement::Kind::leaf, *trigger, action, flags};
    }
    // all and global apply only to single-step triggers, so a sequence with either flag fails.
    if (flags.all() || flags.global()) return std::unexpected(Error::InvalidFormat);
    return BindingElement{BindingElement::Kind::leader, *trigger, {}, {}};
}

BindingSet::BindingSet() = default;
BindingSet::~BindingSet() = default;
BindingSet::BindingSet(BindingSet&&) noexcept = default;
BindingSet& BindingSet::operator=(BindingSet&&) noexcept = default;

// Deep copy. Nested leader sets are copied recursively, and every action's texts are kept again in
// this set's own storage, so nothing views other's texts_. Chain actions are not counted, matching
// appendChain, which counts only leaves.
BindingSet::BindingSet(const BindingSet& other) {
    for (const Entry& entry : other.bindings_.entries()) {
        auto [index, existed] = bindings_.getOrPut(entry.key);
        BindingValue& value = bindings_.entries()[index].value;
        if (const auto* leader = std::get_if<BindingLeader>(&entry.value)) {
            value = BindingLeader{std::make_unique<BindingSet>(*leader->set)};
        } else if (const auto* leaf = std::get_if<BindingLeaf>(&entry.value)) {
            value = BindingLeaf{keepTexts(leaf->action), leaf->flags};
            countLeaf(leaf->action, 1);
        } else {
            const auto& chain = std::get<BindingChain>(entry.value);
            BindingChain copy{{}, chain.flags};
            copy.actions.reserve(chain.actions.capacity());
            for (const BindingAction& action : chain.actions) copy.actions.push_back(keepTexts(action));
            value = std::move(copy);
        }
    }
    for (const auto& entry : other.reverse_.entries()) {
        // Reverse keys are actions and are kept again for their texts; the trigger values are
        // copied as they are.
        auto [index, existed] = reverse_.getOrPut(keepTexts(entry.key));
        reverse_.entries()[index].value = entry.value;
    }
}

BindingSet& BindingSet::operator=(const BindingSet& other) {
    // A full copy is built first and then move-assigned, so a copy that throws leaves this set
    // unchanged.
    if (this != &other) *this = BindingSet(other);
    return *this;
}

// Empty text returns an empty view without allocating. Otherwise the bytes go into a new heap
// block held by texts_; the block does not move when texts_ grows, so the view stays valid while
// that block is held.
std::string_view BindingSet::keep(std::string_view text) {
    if (text.empty()) return {};
    auto copy = std::make_unique<char[]>(text.size());
    std::memcpy(copy.get(), text.data(), text.size());
    texts_.push_back(std::move(copy));
    return {texts_.back().get(), text.size()};
}

BindingAction BindingSet::keepTexts(const BindingAction& action) {
    // clone calls keep for each text parameter, so the returned action views this set's storage.
    return action.clone([this](std::string_view text) { return keep(text); });
}

const BindingSet::Entry* BindingSet::find(const BindingTrigger& trigger) const {
    auto index = bindings_.find(trigger);
    return index ? &bindings_.entries()[*index] : nullptr;
}

// Returns the trigger that the reverse map records for action, which is only ever a
// non-performable leaf, or null.
const BindingTrigger* BindingSet::reverseLookup(const BindingAction& action) const {
    auto index = reverse_.find(action);
    return index ? &reverse_.entries()[*index].value : nullptr;
}

// Reads flag prefixes up to the first colon that does not end a known prefix. In "a=text:x", the
// text before the colon is "a=text", which is not a prefix, so the loop stops there and the colon
// stays part of the action.
Error BindingSet::parseAndPut(std::string_view text) {
    BindingFlags flags;
    bool anyPrefix = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) break;
        const std::string_view prefix = text.substr(start, colon - start);
        std::uint8_t bit = 0;
        if (prefix == "all") bit = BindingFlags::kAll;
        else if (prefix == "global") bit = BindingFlags::kGlobal;
        else if (prefix == "performable") bit = BindingFlags::kPerformable;
        else if (prefix == "unconsumed") bit = BindingFlags::kConsumed;
        else break;
        // unconsumed clears a bit that starts set; the others set one that starts clear.
        const bool applied = bit == BindingFlags::kConsumed ? !flags.consumed() : (flags.bits & bit) != 0;
        // A repeated prefix such as "all:all:" is rejected because its bit is already in its
        // applied state.
        if (applied) return Error::InvalidFormat;
        // XOR sets a new bit, or clears kConsumed for unconsumed.
        flags.bits ^= bit;
        anyPrefix = true;
        start = colon + 1;
    }
    const std::string_view rest = text.substr(start);
    std::size_t separator = std::string_view::npos;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // The separator is the first '=' not followed by '=' or '+', so a trigger can be '='
        // itself. For "==text:x", index 0 is skipped because the next character is '=', and index
        // 1 splits the line into trigger "=" and action "text:x".
        if (rest[i] == '=' && (i + 1 == rest.size() || (rest[i + 1] != '=' && rest[i + 1] != '+'))) {
            separator = i;
            break;
        }
    }
    if (separator == std::string_view::npos) return Error::InvalidFormat;

    BindingParser parser;
    parser.triggerText = rest.substr(0, separator);
    parser.flags = flags;
    // A trigger of exactly "chain" appends to the last binding and takes no prefixes. "a" only
    // gives next() one valid step of kind chain; appendChain never reads its trigger.
    if (parser.triggerText == "chain") {
        if (anyPrefix) return Error::InvalidFormat;
        parser.triggerText = "a";
        parser.chain = true;
    }
    auto action = BindingAction::parse(rest.substr(separator + 1));
    if (!action) return action.error();
    parser.action = *action;

    // Every step is checked before putParsed changes anything, so a bad step late in the line
    // fails with the set untouched.
    for (;;) {
        auto element = parser.next();
        if (!element) return element.error();
        if (!*element) break;
    }
    parser.reset();

    try {
        auto received = putParsed(parser);
        if (!received) {
            // A successful unbind leaves no chain target. Errors that only putParsed produces
            // reach the caller as InvalidFormat.
            switch (received.error()) {
                case Error::SequenceUnbind:
                    chainParent_.clear();
                    return Error::None;
                case Error::NoChainParent:
                case Error::UnexpectedEndOfInput:
                case Error::InvalidChainAction:
                    return Error::InvalidFormat;
                default:
                    return received.error();
            }
        }
        // The returned path becomes the target of a later "chain=" line.
        chainParent_ = std::move(*received);
        return Error::None;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

// Consumes one step. A leader step recurses through putThroughLeader into the nested set, so each
// level handles exactly one step. On success it returns the index path to the stored binding,
// relative to this set.
std::expected<BindingSet::ChainParent, Error> BindingSet::putParsed(BindingParser& parser) {
    auto next = parser.next();
    if (!next) return std::unexpected(next.error());
    if (!*next) return std::unexpected(Error::UnexpectedEndOfInput);
    const BindingElement& element = **next;
    switch (element.kind) {
        case BindingElement::Kind::chain:
            if (isUnbind(element.action)) return std::unexpected(Error::InvalidChainAction);
            if (Error error = appendChain(element.action); error != Error::None) return std::unexpected(error);
            // appendChain leaves chainParent_ unchanged, so further chain lines keep extending the
            // same binding.
            return chainParent_;
        case BindingElement::Kind::leaf:
            if (isUnbind(element.action)) {
                // Removes the trigger and reports SequenceUnbind, so the levels above can drop
                // leaders this leaves empty.
                remove(element.trigger);
                return std::unexpected(Error::SequenceUnbind);
            }
            if (Error error = putFlagged(element.trigger, element.action, element.flags); error != Error::None) {
                return std::unexpected(error);
            }
            // putFlagged set chainParent_ to this level's index, and each leader above prepends
            // its own.
            return chainParent_;
        case BindingElement::Kind::leader:
            return putThroughLeader(parser, element.trigger);
    }
    return std::unexpected(Error::InvalidFormat);
}

std::expected<BindingSet::ChainParent, Error> BindingSet::putThroughLeader(BindingParser& parser,
                                                                           const BindingTrigger& trigger) {
    // Builds the path from the outermost index inward; a leaf at entry 2 under a leader at entry 0
    // gives {0, 2}.
    const auto prepend = [](std::size_t index, ChainParent path) {
        path.insert(path.begin(), static_cast<std::uint32_t>(index));
        return path;
    };
    if (auto index = bindings_.find(trigger)) {
        if (auto* leader = std::get_if<BindingLeader>(&bindings_.entries()[*index].value)) {
            BindingSet& nested = *leader->set;
            auto received = nested.putParsed(parser);
            // An empty path from below is passed up empty, not given a prefix that would point at
            // nothing.
            if (received) return received->empty() ? ChainParent{} : prepend(*index, std::move(*received));
            if (received.error() != Error::SequenceUnbind) return received;
            // If the nested set still holds bindings after the unbind, the leader stays and the
            // unbind ends here. Otherwise the empty leader is removed and SequenceUnbind goes up
            // so the level above can check its own leader.
            if (!nested.empty()) return ChainParent{};
            remove(trigger);
            return received;
        }
    }
    // A single-key binding on the way is displaced; an unbind further down puts it back.
    std::optional<BindingValue> displaced;
    if (auto index = bindings_.find(trigger)) {
        displaced = std::move(bindings_.entries()[*index].value);
        remove(trigger);
    }
    // Puts a fresh, empty leader under the trigger and sends the rest of the sequence into it.
    auto [index, existed] = bindings_.getOrPut(trigger);
    bindings_.entries()[index].value = BindingLeader{std::make_unique<BindingSet>()};
    BindingSet& nested = *std::get<BindingLeader>(bindings_.entries()[index].value).set;
    auto received = nested.putParsed(parser);
    if (received) return received->empty() ? ChainParent{} : prepend(index, std::move(*received));
    // On any failure the new leader is removed, along with anything partly stored under it.
    remove(trigger);
    if (received.error() != Error::SequenceUnbind) return received;
    // Nothing was displaced: the unbind found nothing here either, so the level above drops its
    // own new leader too, rather than keep it with this now empty set.
    if (!displaced) return received;
    // Restores the displaced leaf or chain: a chain's first action is stored again and the rest
    // are appended. A displaced leader cannot occur here, because an existing leader took the
    // branch above.
    if (auto* leaf = std::get_if<BindingLeaf>(&*displaced)) {
        if (Error error = putFlagged(trigger, leaf->action, leaf->flags); error != Error::None) {
            return std::unexpected(error);
        }
    } else if (auto* chain = std::get_if<BindingChain>(&*displaced)) {
        if (Error error = putFlagged(trigger, chain->actions.front(), chain->flags); error != Error::None) {
            return std::unexpected(error);
        }
        for (std::size_t i = 1; i < chain->actions.size(); ++i) {
            if (Error error = appendChain(chain->actions[i]); error != Error::None) return std::unexpected(error);
        }
    }
    // The displaced binding is back, and the empty path tells the level above to keep its leader.
    return ChainParent{};
}

// Stores action as a leaf under trigger, replacing whatever was there, and sets chainParent_ to
// its index. The action's texts are kept in this set first. Unless the leaf is performable, the
// reverse map is updated to point the action at this trigger.
Error BindingSet::putFlagged(const BindingTrigger& trigger, const BindingAction& action, BindingFlags flags) {
    // Cleared first, so any failure leaves no chain target.
    chainParent_.clear();
    try {
        auto [index, existed] = bindings_.getOrPut(trigger);
        chainParent_ = {static_cast<std::uint32_t>(index)};
        BindingValue& value = bindings_.entries()[index].value;
        if (const auto* old = std::get_if<BindingLeaf>(&value); existed && old != nullptr) countLeaf(old->action, -1);
        // When a non-performable leaf is replaced, the first reverse entry whose trigger hash
        // equals this trigger's hash is removed.
        if (existed && std::holds_alternative<BindingLeaf>(value) && !flags.performable()) {
            const std::uint64_t hash = BindingTrigger::hash(trigger);
            auto& reverse = reverse_.entries();
            for (std::size_t i = 0; i < reverse.size(); ++i) {
                if (BindingTrigger::hash(reverse[i].value) == hash) {
                    reverse_.removeAt(i);
                    break;
                }
            }
        }
        const BindingAction kept = keepTexts(action);
        value = BindingLeaf{kept, flags};
        countLeaf(kept, 1);
        // Performable leaves stay out of the reverse map.
        if (flags.performable()) return Error::None;
        try {
            // For an action already in the map, getOrPut reuses its entry and the trigger is
            // overwritten, so the map names the latest trigger bound to that action.
            auto [reverseIndex, reverseExisted] = reverse_.getOrPut(kept);
            reverse_.entries()[reverseIndex].value = bindings_.entries()[index].key;
        } catch (const std::bad_alloc&) {
            // If the reverse insert fails, the leaf just stored is removed again along with its
            // count.
            countLeaf(kept, -1);
            if (auto stored = bindings_.find(trigger)) bindings_.removeAt(*stored);
            chainParent_.clear();
            return Error::OutOfMemory;
        }
        return Error::None;
    } catch (const std::bad_alloc&) {
        chainParent_.clear();
        return Error::OutOfMemory;
    }
}

// Follows chainParent_ through leaders down to the set that holds the target entry, checking every
// index, then appends there. For example, path {1, 0} means the leader at entry 1 here, then entry
// 0 of its nested set. A leaf target becomes a two-action chain and leaves the counts and reverse
// map; a chain target just grows.
Error BindingSet::appendChain(const BindingAction& action) {
    if (chainParent_.empty()) return Error::NoChainParent;
    BindingSet* holder = this;
    // Every step but the last must be a leader.
    for (std::size_t step = 0; step + 1 < chainParent_.size(); ++step) {
        const std::uint32_t index = chainParent_[step];
        if (index >= holder->bindings_.size()) return Error::NoChainParent;
        auto* leader = std::get_if<BindingLeader>(&holder->bindings_.entries()[index].value);
        if (leader == nullptr) return Error::NoChainParent;
        holder = leader->set.get();
    }
    const std::uint32_t index = chainParent_.back();
    if (index >= holder->bindings_.size()) return Error::NoChainParent;
    try {
        Entry& entry = holder->bindings_.entries()[index];
        // Texts are kept in holder, the set that will own the action, not in this set.
        const BindingAction kept = holder->keepTexts(action);
        if (auto* chain = std::get_if<BindingChain>(&entry.value)) {
            chain->actions.push_back(kept);
            return Error::None;
        }
        auto* leaf = std::get_if<BindingLeaf>(&entry.value);
        if (leaf == nullptr) return Error::NoChainParent;
        // The leaf is copied before entry.value is overwritten, because leaf points into it.
        const BindingLeaf old = *leaf;
        BindingChain chain{{}, old.flags};
        chain.actions.reserve(6);
        chain.actions.push_back(old.action);
        chain.actions.push_back(kept);
        entry.value = std::move(chain);
        // Chained actions are not in the reverse map.
        holder->countLeaf(old.action, -1);
        // If the reverse map named this trigger for the old action, it is pointed at another leaf
        // with the same action or dropped.
        holder->repairReverse(old.action, entry.key);
        return Error::None;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

// Removes trigger's entry whatever it holds; a leader's nested set goes with it. Only a leaf also
// updates the counts and the reverse map. chainParent_ is cleared even when nothing is found.
void BindingSet::remove(const BindingTrigger& trigger) {
    chainParent_.clear();
    auto index = bindings_.find(trigger);
    if (!index) return;
    // The value and key are taken out before removeAt so the leaf can still be read once the entry
    // is gone.
    BindingValue value = std::move(bindings_.entries()[*index].value);
    const BindingTrigger stored = bindings_.entries()[*index].key;
    bindings_.removeAt(*index);
    if (const auto* leaf = std::get_if<BindingLeaf>(&value)) {
        countLeaf(leaf->action, -1);
        repairReverse(leaf->action, stored);
    }
}

// Counts leaves per action hash. Only the sign of delta matters: a positive delta adds one;
// otherwise one is subtracted and the entry is erased at zero, and a hash that is not present is
// ignored.
void BindingSet::countLeaf(const BindingAction& action, int delta) {
    const std::uint64_t hash = BindingAction::hash(action);
    if (delta > 0) {
        ++leafActions_[hash];
        return;
    }
    auto found = leafActions_.find(hash);
    if (found != leafActions_.end() && --found->second == 0) leafActions_.erase(found);
}

// Runs after a leaf with action stops being a leaf under trigger. It does nothing unless the
// reverse entry for action names that same trigger. If no leaf with that hash remains, the entry
// is dropped; otherwise it is pointed at the first such leaf in entry order.
void BindingSet::repairReverse(const BindingAction& action, const BindingTrigger& trigger) {
    auto index = reverse_.find(action);
    if (!index || !sameTrigger(reverse_.entries()[*index].value, trigger)) return;
    const std::uint64_t hash = BindingAction::hash(action);
    if (!leafActions_.contains(hash)) {
        reverse_.removeAt(*index);
        return;
    }
    for (const Entry& entry : bindings_.entries()) {
        const auto* leaf = std::get_if<BindingLeaf>(&entry.value);
        if (leaf != nullptr && BindingAction::hash(leaf->action) == hash) {
            reverse_.entries()[*index].value = entry.key;
            return;
        }
    }
    // The count had a match but no leaf with that hash is found here, so the entry is dropped.
    reverse_.removeAt(*index);
}

// Tries triggers from most to least specific and returns the first bound entry. The order is:
// physical place, typed text as one code point, unshifted code point, US letter, catch-all with
// the event's mods, and finally catch-all with no mods.
const BindingSet::Entry* BindingSet::lookupKeyEvent(const KeyEvent& event) const {
    using Kind = BindingTrigger::Kind;
    const Mods mods = event.mods.binding();
    // A physical trigger names the key's place whatever the layout types there: alt+key_a is the key at A on
    // a French keyboard too, where that key types q and `key` is the Q key.
    const PhysicalKey place = event.place.value_or(event.key);
    // Without a separate place, the logical key stands in for it.
    if (const Entry* found = find({Kind::physical, static_cast<std::uint32_t>(place), mods})) return found;
    if (!event.text.empty()) {
        auto decoded = decodeUtf8(event.text);
        // Text counts only when it decodes to exactly one code point covering every byte, so "ab"
        // or malformed UTF-8 skips this step.
        if (decoded && decoded->length == event.text.size()) {
            if (const Entry* found = find({Kind::codepoint, decoded->codePoint, mods})) return found;
        }
    }
    // Zero means the event carries no unshifted code point.
    if (event.unshiftedCodepoint != 0) {
        if (const Entry* found = find({Kind::codepoint, event.unshiftedCodepoint, mods})) return found;
    }
    // The US letter a key stands for comes after the key's own triggers, as the window's shortcuts take it:
    // ctrl+shift+c reaches the key that types С on a Russian keyboard, so one line of the user's that
    // rebinds or unbinds ctrl+shift+c holds on every layout.
    if (event.standsForUsLetter) {
        // Only the 26 letter keys stand for a letter.
        if (const auto letter = keyToAscii(event.key); letter && *letter >= 'a' && *letter <= 'z') {
            if (const Entry* found = find({Kind::codepoint, *letter, mods})) return found;
        }
    }
    if (const Entry* found = find({Kind::catch_all, 0, mods})) return found;
    // The catch-all without mods is tried as a last resort only when the event has mods; with no
    // mods, the find above already looked it up.
    if (mods.bits != 0) return find({Kind::catch_all, 0, Mods{}});
    return nullptr;
}

// Returns an empty string when every check passes. Otherwise it returns one line per problem, each
// prefixed with a path of leader indices such as "root>2>0".
std::string BindingSet::checkInvariants() const {
    std::string problems;
    checkInto(problems, "root");
    return problems;
}

// Checks that both maps' indexes agree with their entries, that leafActions_ equals a fresh
// per-hash count of leaves, and that chainParent_ leads through leaders to a non-leader entry. It
// also checks that no leader is empty and that every chain has at least two actions; nested sets
// are checked recursively.
void BindingSet::checkInto(std::string& problems, const std::string& where) const {
    if (!bindings_.indexAgrees()) problems += fmt::format("{}: bindings index disagrees with its entries\n", where);
    if (!reverse_.indexAgrees()) problems += fmt::format("{}: reverse index disagrees with its entries\n", where);
    std::unordered_map<std::uint64_t, std::uint32_t> leaves;
    for (const Entry& entry : bindings_.entries()) {
        if (const auto* leaf = std::get_if<BindingLeaf>(&entry.value)) ++leaves[BindingAction::hash(leaf->action)];
    }
    if (leaves != leafActions_) problems += fmt::format("{}: leaf counts disagree with the bindings\n", where);
    if (!chainParent_.empty()) {
        const BindingSet* holder = this;
        bool live = true;
        for (std::size_t step = 0; live && step < chainParent_.size(); ++step) {
            const std::uint32_t index = chainParent_[step];
            if (index >= holder->bindings_.size()) {
                live = false;
                break;
            }
            const BindingValue& value = holder->bindings_.entries()[index].value;
            if (step + 1 < chainParent_.size()) {
                const auto* leader = std::get_if<BindingLeader>(&value);
                live = leader != nullptr;
                if (live) holder = leader->set.get();
            } else {
                // The last step must be a leaf or a chain, the binding a chain line would extend.
                live = !std::holds_alternative<BindingLeader>(value);
            }
        }
        if (!live) problems += fmt::format("{}: chain parent names no live leaf\n", where);
    }
    for (std::size_t i = 0; i < bindings_.size(); ++i) {
        const Entry& entry = bindings_.entries()[i];
        if (const auto* leader = std::get_if<BindingLeader>(&entry.value)) {
            if (leader->set == nullptr || leader->set->empty()) {
                problems += fmt::format("{}: empty leader at entry {}\n", where, i);
            } else {
                leader->set->checkInto(problems, fmt::format("{}>{}", where, i));
            }
        } else if (const auto* chain = std::get_if<BindingChain>(&entry.value)) {
            // appendChain creates chains with two actions and only ever grows them, so a shorter
            // chain is reported.
            if (chain->actions.size() < 2) problems += fmt::format("{}: chain of {} at entry {}\n", where, chain->actions.size(), i);
        }
    }
}

}  // namespace vessa
