#include "font/sprite/sprite_face.h"

#include "font/sprite/blocks.h"
#include "font/sprite/box_drawing.h"
#include "font/sprite/branches.h"
#include "font/sprite/decorations.h"
#include "font/sprite/geometric.h"
#include "font/sprite/powerline.h"

namespace vessa::font {

DrawFunction SpriteFace::drawFunction(std::uint32_t cp) {
    // The first range that holds the code point decides.
    if (cp >= kFirstSprite && cp <= kLastSprite) return decorationDrawFunction(cp);
    if (cp >= 0x2500 && cp <= 0x257F) return drawBoxDrawing;
    if (cp >= 0x2580 && cp <= 0x259F) return drawBlock;
    if (cp >= 0x25E2 && cp <= 0x25E5) return drawFilledTriangle;
    if (cp >= 0x25F8 && cp <= 0x25FA) return drawOutlinedTriangle;
    if (cp == 0x25FF) return drawOutlinedLowerRightTriangle;
    if (cp >= 0x2800 && cp <= 0x28FF) return drawBraille;
    if (cp >= 0xE0B0 && cp <= 0xE0D4) return powerlineDrawFunction(cp);
    if (cp >= 0xF5D0 && cp <= 0xF60D) return drawBranch;
    // The Symbols for Legacy Computing blocks and their supplement are left to the fonts until their
    // sprites are drawn here.
    return nullptr;
}

}  // namespace vessa::font
