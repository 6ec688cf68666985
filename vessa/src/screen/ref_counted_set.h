#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "os/errors.h"
#include "screen/page_capacity.h"

namespace vessa {

// An item of a refcounted set as it sits in page memory.
template <typename Value, typename Count>
struct SetItem {
    Value value{};
    std::uint16_t bucket = kNoBucket;
    std::uint16_t probeLength = 0;
    Count count = 0;

    static constexpr std::uint16_t kNoBucket = 0xFFFF;
};

// A set of values with reference counts, living in a page block: a table of ids probed with
// Robin Hood hashing and an array of items indexed by id. It holds no pointers; every call gets
// the block's base address. The context supplies hash(value), eql(candidate, stored) and
// deleted(stored value) (the hyperlink set frees an entry's strings there).
template <typename Value, typename Count>
class RefCountedSet {
public:
    using Item = SetItem<Value, Count>;
    using Id = std::uint16_t;
    static constexpr std::size_t kHistogram = 32;

    RefCountedSet() = default;
    RefCountedSet(std::uint32_t offset, const SetLayout& layout)
        : tableOffset_(offset), itemsOffset_(offset + layout.itemsOffset), tableSize_(layout.tableSize),
          itemsCapacity_(layout.itemsCapacity) {}

    // Writes the empty table and items of a fresh block.
    void init(std::byte* base) {
        for (std::uint32_t i = 0; i < tableSize_; ++i) table(base)[i] = 0;
        for (std::uint32_t i = 0; i < itemsCapacity_; ++i) items(base)[i] = Item{};
    }

    std::uint32_t living() const { return living_; }
    Id nextId() const { return nextId_; }
    std::uint32_t itemsCapacity() const { return itemsCapacity_; }
    std::uint32_t tableSize() const { return tableSize_; }

    const Value& get(const std::byte* base, Id id) const { return items(base)[id].value; }
    Count refCount(const std::byte* base, Id id) const { return items(base)[id].count; }

    void use(std::byte* base, Id id) { ++items(base)[id].count; }

    void release(std::byte* base, Id id) {
        Item& item = items(base)[id];
        if (item.count == 0) return;
        if (--item.count == 0) --living_;
    }

    // Bulk forms for writers that move many references of one id at once.
    void use(std::byte* base, Id id, Count count) { items(base)[id].count += count; }
    void release(std::byte* base, Id id, Count count) {
        Item& item = items(base)[id];
        if (item.count == 0 || count == 0) return;
        item.count = count >= item.count ? 0 : static_cast<Count>(item.count - count);
        if (item.count == 0) --living_;
    }

    template <typename Context>
    std::optional<Id> lookup(const std::byte* base, const Value& value, const Context& context) const {
        if (tableSize_ == 0) return std::nullopt;
        const std::uint64_t hash = context.hash(value);
        const std::uint32_t mask = tableSize_ - 1;
        for (std::uint32_t i = 0; i <= maxProbeLength_; ++i) {
            const Id id = table(base)[(hash + i) & mask];
            if (id == 0) return std::nullopt;
            const Item& item = items(base)[id];
            if (item.probeLength < i) return std::nullopt;
            if (item.probeLength == i && item.count != 0 && context.eql(value, item.value)) return id;
        }
        return std::nullopt;
    }

    // Adds a reference to an equal live item, or stores the value under a fresh id.
    template <typename Context>
    std::expected<Id, Error> add(std::byte* base, const Value& value, Context& context) {
        while (nextId_ > 1 && items(base)[nextId_ - 1].count == 0) {
            --nextId_;
            deleteItem(base, nextId_, context);
        }
        if (auto id = lookup(base, value, context)) {
            ++items(base)[*id].count;
            return *id;
        }
        if (histogram_[kHistogram - 1] != 0) return std::unexpected(Error::OutOfMemory);
        if (nextId_ < itemsCapacity_) {
            const Id chosen = upsert(base, value, nextId_, context);
            items(base)[chosen].count = 1;
            ++living_;
            if (chosen == nextId_) ++nextId_;
            return chosen;
        }
        // Ids are used up: a rebuild of the page reclaims the dead ones if enough are dead.
        if (living_ < itemsCapacity_ * 9 / 10) return std::unexpected(Error::NeedsRehash);
        return std::unexpected(Error::OutOfMemory);
    }

    // Like add, but prefers the given id so that copied cells keep their ids. Returns none when
    // the value now lives under that id, else the id it got.
    template <typename Context>
    std::expected<std::optional<Id>, Error> addWithId(std::byte* base, const Value& value, Id id,
                                                      Context& context) {
        if (id != 0 && id < nextId_ && items(base)[id].count == 0) {
            if (histogram_[kHistogram - 1] != 0) return std::unexpected(Error::OutOfMemory);
            deleteItem(base, id, context);
            Id result;
            if (auto existing = lookup(base, value, context)) {
                result = *existing;
            } else {
                result = upsert(base, value, id, context);
            }
            if (items(base)[result].count++ == 0) ++living_;
            if (result == id) return std::optional<Id>{};
            return std::optional<Id>{result};
        }
        if (id != 0 && id < nextId_ && context.eql(value, items(base)[id].value)) {
            ++items(base)[id].count;
            return std::optional<Id>{};
        }
        auto added = add(base, value, context);
        if (!added) return std::unexpected(added.error());
        if (*added == id) return std::optional<Id>{};
        return std::optional<Id>{*added};
    }

    std::uint16_t maxProbeLength() const { return maxProbeLength_; }

    const Item* itemsIn(const std::byte* base) const { return items(base); }
    const Id* tableIn(const std::byte* base) const { return table(base); }

private:
    Id* table(std::byte* base) const { return reinterpret_cast<Id*>(base + tableOffset_); }
    const Id* table(const std::byte* base) const { return reinterpret_cast<const Id*>(base + tableOffset_); }
    Item* items(std::byte* base) const { return reinterpret_cast<Item*>(base + itemsOffset_); }
    const Item* items(const std::byte* base) const { return reinterpret_cast<const Item*>(base + itemsOffset_); }

    void histogramAdd(std::uint16_t probeLength) {
        ++histogram_[std::min<std::size_t>(probeLength, kHistogram - 1)];
        maxProbeLength_ = std::max(maxProbeLength_, probeLength);
    }
    void histogramRemove(std::uint16_t probeLength) { --histogram_[std::min<std::size_t>(probeLength, kHistogram - 1)]; }

    // Robin Hood insertion of a value known not to be present as a live item. Returns the id the
    // value was stored under: the new id, or a smaller dead id whose bucket it took.
    template <typename Context>
    Id upsert(std::byte* base, const Value& value, Id newId, Context& context) {
        Item fresh{value, Item::kNoBucket, 0, 0};
        Id chosen = newId;
        Id heldId = newId;
        Item* held = &fresh;
        const std::uint64_t hash = context.hash(value);
        const std::uint32_t mask = tableSize_ - 1;
        auto place = [&](std::uint32_t bucket) {
            table(base)[bucket] = heldId;
            held->bucket = static_cast<std::uint16_t>(bucket);
            histogramAdd(held->probeLength);
        };
        for (std::uint32_t step = 0; step + 1 < tableSize_; ++step) {
            const std::uint32_t bucket = (hash + step) & mask;
            const Id id = table(base)[bucket];
            if (id == 0) {
                place(bucket);
                break;
            }
            Item& occupant = items(base)[id];
            // A dead item's bucket is taken over only when that keeps the probe order: a dead
            // item further from its home than the held one still lies on other items' probe
            // paths, and putting a closer item there would cut those lookups short.
            if (occupant.count == 0 && occupant.probeLength <= held->probeLength) {
                histogramRemove(occupant.probeLength);
                context.deleted(occupant.value);
                occupant = Item{};
                if (id < newId) chosen = id;
                place(bucket);
                break;
            }
            if (occupant.probeLength < held->probeLength ||
                (occupant.probeLength == held->probeLength && occupant.count < held->count)) {
                histogramRemove(occupant.probeLength);
                place(bucket);
                heldId = id;
                held = &occupant;
            }
            ++held->probeLength;
        }
        table(base)[fresh.bucket] = chosen;
        items(base)[chosen] = fresh;
        return chosen;
    }

    template <typename Context>
    void deleteItem(std::byte* base, Id id, Context& context) {
        Item& item = items(base)[id];
        if (item.bucket >= tableSize_) return;
        histogramRemove(item.probeLength);
        std::uint32_t bucket = item.bucket;
        table(base)[bucket] = 0;
        context.deleted(item.value);
        item = Item{};
        const std::uint32_t mask = tableSize_ - 1;
        for (std::uint32_t n = 0; n + 1 < tableSize_; ++n) {
            const std::uint32_t next = (bucket + 1) & mask;
            const Id movedId = table(base)[next];
            if (movedId == 0) break;
            Item& moved = items(base)[movedId];
            if (moved.probeLength == 0) break;
            table(base)[bucket] = movedId;
            moved.bucket = static_cast<std::uint16_t>(bucket);
            histogramRemove(moved.probeLength);
            --moved.probeLength;
            histogramAdd(moved.probeLength);
            table(base)[next] = 0;
            bucket = next;
        }
        while (maxProbeLength_ > 0 && histogram_[std::min<std::size_t>(maxProbeLength_, kHistogram - 1)] == 0) {
            --maxProbeLength_;
        }
    }

    std::uint32_t tableOffset_ = 0;
    std::uint32_t itemsOffset_ = 0;
    std::uint32_t tableSize_ = 0;
    std::uint32_t itemsCapacity_ = 0;
    std::uint32_t living_ = 0;
    Id nextId_ = 1;
    std::uint16_t maxProbeLength_ = 0;
    std::uint16_t histogram_[kHistogram]{};
};

}  // namespace vessa
