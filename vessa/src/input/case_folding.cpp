/*
 * Gives the full case folding of one code point. ASCII capitals are lowered inline ('K', 0x4B,
 * gives 0x6B), and other code points are looked up in the sorted table by binary search.
 */
#include "input/case_folding.h"

#include <algorithm>

namespace vessa {

CaseFolded fullCaseFold(std::uint32_t codePoint) {
    // ASCII is most of what triggers hold: skip the search.
    if (codePoint < 0x80) {
        const std::uint32_t folded = codePoint >= 'A' && codePoint <= 'Z' ? codePoint + ('a' - 'A') : codePoint;
        return CaseFolded{{folded, 0, 0}, 1};
    }
    const auto rows = detail::kCaseFoldingRows;
    const auto it = std::lower_bound(rows.begin(), rows.end(), codePoint,
                                     [](const detail::CaseFoldingRow& row, std::uint32_t cp) { return row.codePoint < cp; });
    // A code point absent from the table folds to itself.
    if (it != rows.end() && it->codePoint == codePoint) return CaseFolded{it->folded, it->length};
    return CaseFolded{{codePoint, 0, 0}, 1};
}

}  // namespace vessa
