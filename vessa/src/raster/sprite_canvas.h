#pragma once

#include "raster/allocator.h"
#include "raster/pixel_surface.h"

namespace vessa::raster {

// The drawing canvas of the sprite glyph code: the surface a sprite is drawn
// into and the allocator that serves the canvas. (The font system's sprite
// code owns canvases; this is the part the rasterizer reads.)
struct SpriteCanvas {
    PixelSurface surface;
    Allocator* allocator = nullptr;
};

}  // namespace vessa::raster
