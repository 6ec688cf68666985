#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "os/errors.h"
#include "raster/pixel_surface.h"
#include "renderer/shader_records.h"

namespace vessa::raster {
class Allocator;
}

namespace vessa {

class RenderState;

// What the overlay shows; a list may name a feature more than once, each entry drawn again.
enum class OverlayFeature : std::uint8_t { Hyperlinks = 0, SemanticPrompts = 1 };

// A transparent picture over the grid area: pixel (0, 0) is the first cell's top-left corner. Its
// surface is freed with it.
struct Overlay {
    raster::PixelSurface surface;  // rgba32, premultiplied
    std::uint32_t cellWidth = 0;
    std::uint32_t cellHeight = 0;
};

// The premultiplied rgba32 paints of a box or bar made from an opaque base colour.
struct OverlayPaints {
    std::uint32_t stroke = 0;  // alpha 200
    std::uint32_t fill = 0;    // alpha 96
    static OverlayPaints of(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
};

// Keeps the overlay matching the features and the grid area (the screen less its padding): gone when
// no feature is listed, cleared to transparent when the area and cell size are unchanged, made anew
// otherwise. Errors: InvalidDimensions for an area of 2^31 pixels or more in either direction, and
// those of creating the surface (InvalidWidth, InvalidHeight for an empty area, OutOfMemory); the
// overlay is then absent.
std::expected<void, Error> prepareOverlay(std::optional<Overlay>& overlay, raster::Allocator& allocator,
                                          const RendererSize& size, std::span<const std::uint8_t> features);

// Draws every feature of the list, in order, over what the surface holds; failures are logged and
// only the box or bar that failed is missing.
void updateOverlay(Overlay& overlay, raster::Allocator& allocator, const RenderState& state,
                   std::span<const std::uint8_t> features);

// A box around cells x .. x + count - 1 of row y: a translucent fill inside a one-pixel frame.
// Errors: Overflow when a coordinate does not fit in 31 bits, OutOfMemory, and the fill's or stroke's.
std::expected<void, Error> drawOverlayBox(Overlay& overlay, raster::Allocator& allocator, std::uint64_t x,
                                          std::uint64_t y, std::uint64_t count, const OverlayPaints& paints);

}  // namespace vessa
