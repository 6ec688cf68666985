/*
 * Compares fullCaseFold with ICU's default full case folding at every Unicode scalar value. Each
 * mismatch is reported as a hex code point, and the test stops after 20.
 */
#include "input/case_folding.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <gtest/gtest.h>

namespace vessa {
namespace {

// ICU's full default case folding of one code point, as code points.
CaseFolded icuFold(std::uint32_t codePoint) {
    UChar source[2];
    int32_t sourceLength = 0;
    UBool error = false;
    // Encodes the code point as UTF-16 in at most two units. On failure, the empty result (length
    // 0) matches no folding that has code points, so the code point is reported.
    U16_APPEND(source, sourceLength, 2, static_cast<UChar32>(codePoint), error);
    if (error) return CaseFolded{};
    UChar folded[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(folded, 8, source, sourceLength, U_FOLD_CASE_DEFAULT, &status);
    CaseFolded result;
    if (U_FAILURE(status)) return result;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(folded, i, length, c);
        // A folding of more than three code points does not fit in CaseFolded, so it also comes
        // back empty.
        if (result.length == 3) return CaseFolded{};
        result.codePoints[result.length++] = static_cast<std::uint32_t>(c);
    }
    return result;
}

TEST(CaseFolding, EqualsIcuFullFoldingAtEveryCodePoint) {
    // Both come from Unicode 15.0 (Debian 12's unicode-data and ICU 72).
    int mismatches = 0;
    for (std::uint32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) continue;
        const CaseFolded ours = fullCaseFold(codePoint);
        const CaseFolded reference = icuFold(codePoint);
        if (ours == reference) continue;
        ADD_FAILURE() << std::hex << "U+" << codePoint;
        if (++mismatches == 20) return;
    }
}

}  // namespace
}  // namespace vessa
