/*
 * Chooses, for each code point, the function that draws it as a sprite at the exact cell size, or
 * nullptr to leave it to the fonts. drawFunction tests its ranges in a fixed order and passes the
 * powerline range and the two Legacy Computing blocks on to lookups. Those lookups can still
 * return nullptr for code points inside the range that have no shape.
 */
#include "font/sprite/sprite_face.h"

#include "font/sprite/blocks.h"
#include "font/sprite/box_drawing.h"
#include "font/sprite/branches.h"
#include "font/sprite/decorations.h"
#include "font/sprite/geometric.h"
#include "font/sprite/legacy_blocks.h"
#include "font/sprite/legacy_lines.h"
#include "font/sprite/legacy_supplement.h"
#include "font/sprite/powerline.h"

namespace vessa::font {

namespace {

// Symbols for Legacy Computing Supplement; code points not listed are left to the fonts.
DrawFunction legacySupplementDrawFunction(std::uint32_t cp) {
    // Each test carries both bounds, so gaps such as 0x1CC1F to 0x1CC20 or 0x1CDE6 to 0x1CDFF fall
    // through to nullptr.
    if (cp >= 0x1CC1B && cp <= 0x1CC1E) return drawCornerPiece;
    if (cp >= 0x1CC21 && cp <= 0x1CC2F) return drawSeparatedQuadrant;
    if (cp >= 0x1CC30 && cp <= 0x1CC3F) return drawLargeCirclePiece;
    if (cp >= 0x1CD00 && cp <= 0x1CDE5) return drawOctant;
    if (cp == 0x1CE00) return drawLeftAndRightHalfCircles;
    if (cp == 0x1CE01) return drawUpperAndLowerHalfCircles;
    if (cp == 0x1CE0B) return drawLeftHalfEllipse;
    if (cp == 0x1CE0C) return drawRightHalfEllipse;
    if (cp >= 0x1CE16 && cp <= 0x1CE19) return drawVerticalLineWithEdgePiece;
    if (cp >= 0x1CE51 && cp <= 0x1CE8F) return drawSeparatedSextant;
    if (cp >= 0x1CE90 && cp <= 0x1CEAF) return drawSixteenthBlock;
    return nullptr;
}

// Symbols for Legacy Computing; code points not listed are left to the fonts.
DrawFunction legacyComputingDrawFunction(std::uint32_t cp) {
    // This chain of upper bounds depends on order and on the caller having checked cp ≥ 0x1FB00.
    // For example, 0x1FB3C fails the first test and passes the second, giving drawWedge.
    if (cp <= 0x1FB3B) return drawSextant;
    if (cp <= 0x1FB67) return drawWedge;
    if (cp <= 0x1FB6F) return drawTriangularBlock;
    if (cp <= 0x1FB75) return drawVerticalEighth;
    if (cp <= 0x1FB7B) return drawHorizontalEighth;
    if (cp <= 0x1FB97) return drawEdgeBlock;
    if (cp == 0x1FB98) return drawUpperLeftToLowerRightFill;
    if (cp == 0x1FB99) return drawUpperRightToLowerLeftFill;
    if (cp <= 0x1FB9F) return drawTriangularHalf;
    if (cp <= 0x1FBAE) return drawLightDiagonal;
    // From here on only exact matches and closed ranges remain, so 0x1FBB0 to 0x1FBBC and 0x1FBC0
    // to 0x1FBCD return nullptr.
    if (cp == 0x1FBAF) return drawLightHorizontalHeavyVertical;
    if (cp == 0x1FBBD) return drawNegativeDiagonalCross;
    if (cp == 0x1FBBE) return drawNegativeMiddleRightToLowerCentre;
    if (cp == 0x1FBBF) return drawNegativeDiamond;
    if (cp == 0x1FBCE) return drawLeftTwoThirds;
    if (cp == 0x1FBCF) return drawLeftOneThird;
    if (cp >= 0x1FBD0 && cp <= 0x1FBDF) return drawBoxDiagonal;
    if (cp >= 0x1FBE0 && cp <= 0x1FBEF) return drawCircleOrCentredQuarter;
    return nullptr;
}

}  // namespace

DrawFunction SpriteFace::drawFunction(std::uint32_t cp) {
    // The first range that holds the code point decides.
    if (cp >= kFirstSprite && cp <= kLastSprite) return decorationDrawFunction(cp);
    if (cp >= 0x2500 && cp <= 0x257F) return drawBoxDrawing;
    if (cp >= 0x2580 && cp <= 0x259F) return drawBlock;
    if (cp >= 0x25E2 && cp <= 0x25E5) return drawFilledTriangle;
    if (cp >= 0x25F8 && cp <= 0x25FA) return drawOutlinedTriangle;
    if (cp == 0x25FF) return drawOutlinedLowerRightTriangle;
    if (cp >= 0x2800 && cp <= 0x28FF) return drawBraille;
    // The range reaches 0xE0D4 although only part of it has shapes; powerlineDrawFunction returns
    // nullptr for the rest, and because the ranges here don't overlap, that answer is final.
    if (cp >= 0xE0B0 && cp <= 0xE0D4) return powerlineDrawFunction(cp);
    if (cp >= 0xF5D0 && cp <= 0xF60D) return drawBranch;
    // Each block helper is reached only with a code point inside its block, which the upper-bound
    // chain in legacyComputingDrawFunction relies on.
    if (cp >= 0x1CC00 && cp <= 0x1CEBF) return legacySupplementDrawFunction(cp);
    if (cp >= 0x1FB00 && cp <= 0x1FBEF) return legacyComputingDrawFunction(cp);
    return nullptr;
}

}  // namespace vessa::font
