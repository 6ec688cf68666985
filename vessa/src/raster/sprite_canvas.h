#pragma once

#include <cstdint>

#include "raster/allocator.h"
#include "raster/pixel_surface.h"

namespace vessa::raster {

// The drawing canvas of the sprite glyphs: an alpha-8 surface of the sprite box
// with a quarter of the box as padding on each side, so that strokes centred on
// a cell edge and ends that run past the cell keep their outside part. The font
// system's sprite code owns canvases and their operations; the inset stroker
// reads only the surface and the allocator, which therefore stay first.
struct SpriteCanvas {
    PixelSurface surface;
    Allocator* allocator = nullptr;
    std::uint32_t padding_x = 0;
    std::uint32_t padding_y = 0;
    // Canvas rows and columns glyph rendering discards before it trims.
    std::uint32_t clip_top = 0;
    std::uint32_t clip_left = 0;
    std::uint32_t clip_right = 0;
    std::uint32_t clip_bottom = 0;
};

}  // namespace vessa::raster
