#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "input/key.h"
#include "os/errors.h"

namespace vessa {

// "left_ctrl", "alt", "right_super" and their synonyms.
struct ModifierSpec {
    enum class Side : std::uint8_t { Left, Right };
    std::uint16_t modifier = 0;  // one of the four left-hand bits
    Side side = Side::Left;
    bool sideGiven = false;

    static std::expected<ModifierSpec, Error> parse(std::string_view text);
    // The modifier's bits for its side: the bit, plus its right-side flag for the right side.
    std::uint16_t bits() const;
};

// Remaps modifier keys: each entry maps one modifier set to another.
struct KeyRemapSet {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> map;  // source set -> target set
    // Bits 0-3: modifiers with an entry; 4-7: with a left-hand entry; 8-11: with a right-hand entry.
    std::uint16_t mask = 0;

    // "source=target"; an empty text empties the set.
    Error parse(std::optional<std::string_view> text);
    std::optional<std::uint16_t> find(std::uint16_t source) const;
    // A copy sharing nothing with this set, or OutOfMemory.
    std::expected<KeyRemapSet, Error> clone() const;
    friend bool operator==(const KeyRemapSet&, const KeyRemapSet&) = default;

  private:
    void put(std::uint16_t source, std::uint16_t target);
};

}  // namespace vessa
