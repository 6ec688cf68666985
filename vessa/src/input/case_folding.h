#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vessa {

// The full case folding of one code point: one to three code points (the C and F mappings of the Unicode
// case-folding data); a code point without a mapping folds to itself.
struct CaseFolded {
    std::array<std::uint32_t, 3> codePoints{};
    std::uint8_t length = 0;

    std::span<const std::uint32_t> view() const { return std::span(codePoints.data(), length); }
    friend bool operator==(const CaseFolded& a, const CaseFolded& b) {
        return a.length == b.length && a.codePoints == b.codePoints;
    }
};

CaseFolded fullCaseFold(std::uint32_t codePoint);

namespace detail {
struct CaseFoldingRow {
    std::uint32_t codePoint;
    std::array<std::uint32_t, 3> folded;
    std::uint8_t length;
};
// Sorted by code point.
extern const std::span<const CaseFoldingRow> kCaseFoldingRows;
}  // namespace detail

}  // namespace vessa
