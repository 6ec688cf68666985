#pragma once
// Reads one simple glyph of the OpenType `glyf` table (big-endian) into an outline.

#include <cstdint>
#include <expected>
#include <span>

#include "os/errors.h"
#include "terminal/glyph_registry.h"

namespace vessa {

// Point arrays stay within 64 KiB at 12 bytes a point.
inline constexpr std::size_t kMaxGlyphPoints = 5461;

// CompositeUnsupported for a composite glyph, HintingUnsupported for one with instructions,
// PayloadTooLarge past kMaxGlyphPoints, MalformedPayload for anything short or inconsistent,
// OutOfMemory. Bytes after the last coordinate are ignored.
std::expected<GlyphOutline, Error> readGlyfOutline(std::span<const std::uint8_t> bytes);

}  // namespace vessa
