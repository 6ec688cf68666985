#pragma once

#include <cstdint>

#include "raster/composite_kernels.h"
#include "raster/compositor.h"
#include "raster/pattern.h"
#include "raster/pixel_surface.h"

namespace vessa::raster {

// The operators the integer path cannot compute force the precise path.
inline bool effectivePrecise(CompositeOperator op, bool precise) { return precise || isPreciseOnly(op); }

// The compositor operand for the paint of a run starting at (x, y).
CompositeParam paintOperand(const Pattern& pattern, std::int32_t x, std::int32_t y);

// Pixels x..x+len-1 of row y at full coverage; the caller keeps the run
// inside the row.
void paintSpan(CompositeOperator op, PixelSurface& surface, const Pattern& pattern, std::int32_t x,
               std::int32_t y, std::uint64_t len, bool precise);
// The same run with the paint scaled by coverage/255.
void paintSpanCoverage(CompositeOperator op, PixelSurface& surface, const Pattern& pattern, std::int32_t x,
                       std::int32_t y, std::uint64_t len, bool precise, std::uint8_t coverage);

// The integer formulas of src and src_over for one pixel (lanes r, g, b, a).
void compositeIntPixel(std::uint16_t result[4], const std::uint16_t destination[4], const std::uint16_t source[4],
                       CompositeOperator op);

}  // namespace vessa::raster
