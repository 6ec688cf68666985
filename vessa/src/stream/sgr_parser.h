#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "screen/sgr_attribute.h"

namespace vessa {

// Walks the parameters of one CSI ... m and yields its attributes in order. ':' joins
// sub-parameters to the number before them (38:2::r:g:b); malformed and unsupported forms
// become Unknown attributes and parsing goes on after them.
struct SgrParser {
    std::span<const std::uint16_t> params;
    std::uint32_t params_sep = 0;  // bit i: parameter i was followed by ':'
    std::size_t index = 0;

    std::optional<SgrAttribute> next();

    // Folds all the attributes into `style` in one pass when every parameter has one of the common
    // forms (no ':', a known number, colours with all their parameters) and returns how many
    // attributes that was, as next() would yield them. Otherwise returns nothing and leaves `style`
    // as it was: the parameters then take next().
    std::optional<std::size_t> foldCommon(Style& style) const;

  private:
    bool colon(std::size_t i) const { return i < params.size() && ((params_sep >> i) & 1u) != 0; }
    // The index just past the colon group that starts at i.
    std::size_t groupEnd(std::size_t i) const;
    SgrAttribute unknown(std::size_t first, std::size_t end) const;
    std::optional<SgrAttribute> color(std::size_t i, std::uint16_t p);
    std::optional<SgrAttribute> directColor(std::size_t i, std::uint16_t p);
};

}  // namespace vessa
