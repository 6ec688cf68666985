#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace vessa {

// A constant table of named entries searched by name length: the entries ordered by the length
// of their `name` (keeping the table's order within a length) and the index of the first entry
// of each length, so that a lookup compares only the names that could match.
template <typename Entry, std::size_t N, std::size_t Longest>
struct ByLengthIndex {
    std::array<Entry, N> entries{};
    std::array<std::size_t, Longest + 2> first{};

    static constexpr ByLengthIndex build(const std::array<Entry, N>& table) {
        ByLengthIndex index;
        std::size_t next = 0;
        for (std::size_t length = 0; length <= Longest + 1; ++length) {
            index.first[length] = next;
            for (const Entry& entry : table) {
                if (entry.name.size() == length) index.entries[next++] = entry;
            }
        }
        return index;
    }

    // True when every name of the table is at most `Longest` bytes long.
    constexpr bool complete() const { return first[Longest + 1] == N; }

    // The entries whose name is `length` bytes long.
    constexpr std::span<const Entry> ofLength(std::size_t length) const {
        if (length > Longest) return {};
        return {entries.data() + first[length], first[length + 1] - first[length]};
    }
};

}  // namespace vessa
