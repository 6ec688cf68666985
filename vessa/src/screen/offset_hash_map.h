#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "os/wyhash.h"
#include "screen/page_capacity.h"

namespace vessa {

// A hash map from a cell's byte offset in its page block to a value, living in the block:
// a 16-byte header, one metadata byte per slot (0 empty, else 0x80 | 7-bit fingerprint), then
// keys and values. Linear probing without tombstones; removal shifts entries back. Like every
// page-local structure it stores no pointers and gets the block base on every call.
template <typename Value>
class OffsetHashMap {
public:
    struct Header {
        std::uint32_t valuesOffset;  // from the first metadata byte
        std::uint32_t keysOffset;    // from the first metadata byte
        std::uint32_t capacity;
        std::uint32_t size;
    };

    OffsetHashMap() = default;
    // metadataOffset: the first metadata byte, just after the header.
    OffsetHashMap(std::uint32_t metadataOffset, std::uint32_t maxLoadPercent)
        : metadataOffset_(metadataOffset), maxLoadPercent_(maxLoadPercent) {}

    static void init(std::byte* base, std::uint32_t headerOffset, const MapLayout& layout) {
        Header header{layout.valuesOffset, layout.keysOffset, layout.capacity, 0};
        std::memcpy(base + headerOffset, &header, sizeof header);
        std::memset(base + headerOffset + sizeof header, 0, layout.capacity);
    }

    std::uint32_t metadataOffset() const { return metadataOffset_; }
    std::uint32_t capacity(const std::byte* base) const { return header(base).capacity; }
    std::uint32_t size(const std::byte* base) const { return header(base).size; }
    std::uint32_t loadLimit(const std::byte* base) const { return loadLimit(capacity(base)); }

    std::optional<std::uint32_t> find(const std::byte* base, std::uint32_t key) const {
        const Header h = header(base);
        if (h.capacity == 0) return std::nullopt;
        const Probe found = probe(base, h, key, hashKey(key));
        if (found.outcome != Probe::Outcome::Match) return std::nullopt;
        return found.slot;
    }

    std::optional<Value> get(const std::byte* base, std::uint32_t key) const {
        auto slot = find(base, key);
        if (!slot) return std::nullopt;
        return valueAt(base, *slot);
    }

    struct Entry {
        std::uint32_t slot;
        bool existed;
    };
    // The slot of the key's entry, inserted empty when new; none when the map is at its load
    // limit and has no entry for the key.
    std::optional<Entry> getOrInsert(std::byte* base, std::uint32_t key) {
        // The header is read once and only its size written back: the entry's bytes never
        // overlap it, but the compiler cannot know that.
        Header h = header(base);
        if (h.capacity == 0) return std::nullopt;
        if (h.size >= loadLimit(h.capacity)) {
            if (auto slot = find(base, key)) return Entry{*slot, true};
            return std::nullopt;
        }
        const std::uint64_t hash = hashKey(key);
        const Probe found = probe(base, h, key, hash);
        if (found.outcome == Probe::Outcome::Match) return Entry{found.slot, true};
        if (found.outcome == Probe::Outcome::None) return std::nullopt;
        const std::uint32_t slot = found.slot;
        metadata(base)[slot] = tagOf(hash);
        std::memcpy(base + metadataOffset_ + h.keysOffset + std::size_t{slot} * 4, &key, 4);
        const Value empty{};
        std::memcpy(base + metadataOffset_ + h.valuesOffset + std::size_t{slot} * sizeof(Value), &empty, sizeof empty);
        ++h.size;
        writeHeader(base, h);
        return Entry{slot, false};
    }

    bool remove(std::byte* base, std::uint32_t key) {
        auto found = find(base, key);
        if (!found) return false;
        Header h = header(base);
        const std::uint32_t mask = h.capacity - 1;
        std::uint32_t hole = *found;
        std::uint32_t j = hole;
        for (std::uint32_t n = 0; n + 1 < h.capacity; ++n) {
            j = (j + 1) & mask;
            const std::uint8_t meta = metadata(base)[j];
            if (meta == 0) break;
            const std::uint32_t home = static_cast<std::uint32_t>(hashKey(keyAt(base, j))) & mask;
            if (((hole - home) & mask) < ((j - home) & mask)) {
                metadata(base)[hole] = meta;
                setKey(base, hole, keyAt(base, j));
                setValue(base, hole, valueAt(base, j));
                hole = j;
            }
        }
        metadata(base)[hole] = 0;
        --h.size;
        writeHeader(base, h);
        return true;
    }

    std::uint8_t metadataAt(const std::byte* base, std::uint32_t slot) const { return metadata(base)[slot]; }
    std::uint32_t keyAt(const std::byte* base, std::uint32_t slot) const {
        std::uint32_t key;
        std::memcpy(&key, base + metadataOffset_ + header(base).keysOffset + slot * 4, 4);
        return key;
    }
    Value valueAt(const std::byte* base, std::uint32_t slot) const {
        Value value;
        std::memcpy(&value, base + metadataOffset_ + header(base).valuesOffset + slot * sizeof(Value), sizeof value);
        return value;
    }
    void setValue(std::byte* base, std::uint32_t slot, const Value& value) {
        std::memcpy(base + metadataOffset_ + header(base).valuesOffset + slot * sizeof(Value), &value, sizeof value);
    }

    static std::uint64_t hashKey(std::uint32_t key) { return wyhash4(key); }

private:
    // Where a linear probe for the key ends: at its entry, or at the first empty slot before it
    // (no entry lies past an empty slot: removal shifts entries back), or nowhere when every
    // slot is full of other keys.
    struct Probe {
        enum class Outcome : std::uint8_t { Match, Empty, None };
        std::uint32_t slot = 0;
        Outcome outcome = Outcome::None;
    };

    static std::uint8_t tagOf(std::uint64_t hash) { return static_cast<std::uint8_t>(0x80 | (hash >> 57)); }

    Probe probe(const std::byte* base, const Header& h, std::uint32_t key, std::uint64_t hash) const {
        const std::uint8_t tag = tagOf(hash);
        const std::uint32_t mask = h.capacity - 1;
        const std::uint8_t* meta = metadata(base);
        const std::byte* keys = base + metadataOffset_ + h.keysOffset;
        std::uint32_t i = 0;
        while (i < h.capacity) {
            const std::uint32_t slot = static_cast<std::uint32_t>(hash + i) & mask;
            if (meta[slot] == 0) return {slot, Probe::Outcome::Empty};
            if (meta[slot] == tag && loadKey(keys, slot) == key) return {slot, Probe::Outcome::Match};
            ++i;
        }
        return {};
    }

    std::uint32_t loadLimit(std::uint32_t capacity) const {
        return static_cast<std::uint32_t>(std::uint64_t{capacity} * maxLoadPercent_ / 100);
    }
    static std::uint32_t loadKey(const std::byte* keys, std::uint32_t slot) {
        std::uint32_t key;
        std::memcpy(&key, keys + std::size_t{slot} * 4, 4);
        return key;
    }
    Header header(const std::byte* base) const {
        Header h;
        std::memcpy(&h, base + metadataOffset_ - sizeof(Header), sizeof h);
        return h;
    }
    void writeHeader(std::byte* base, const Header& h) { std::memcpy(base + metadataOffset_ - sizeof(Header), &h, sizeof h); }
    std::uint8_t* metadata(std::byte* base) const { return reinterpret_cast<std::uint8_t*>(base + metadataOffset_); }
    const std::uint8_t* metadata(const std::byte* base) const {
        return reinterpret_cast<const std::uint8_t*>(base + metadataOffset_);
    }
    void setKey(std::byte* base, std::uint32_t slot, std::uint32_t key) {
        std::memcpy(base + metadataOffset_ + header(base).keysOffset + slot * 4, &key, 4);
    }

    std::uint32_t metadataOffset_ = 0;
    std::uint32_t maxLoadPercent_ = 100;
};

}  // namespace vessa
