#pragma once

#include <cstdint>

#include "config/enums.h"
#include "config/fixed_values.h"
#include "io/io_message.h"
#include "vessa.h"

namespace vessa {

// The four paddings of a surface size, in pixels.
struct Padding {
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    std::uint32_t right = 0;
    std::uint32_t left = 0;
    friend bool operator==(Padding, Padding) = default;
};

Padding padding(const SurfaceSize& size);
void setPadding(SurfaceSize& size, Padding padding);

// Columns and rows left after the padding, each at least 1 (the screen's grid record).
GridSize gridSize(const SurfaceSize& size);

// A content scale the surface can work with: NaN, infinities and values below 1 become 1; values past the
// float range stay at its largest value.
float contentScale(double requested);

// DPI of one axis: scale × 72 truncated, saturated at the largest 16-bit value, so that no scale can make
// the conversion undefined.
std::uint16_t dpiForScale(float scale);

// The configured padding (points) in pixels at `dpiX` × `dpiY`, each side floored.
Padding explicitPadding(WindowPadding horizontal, WindowPadding vertical, float dpiX, float dpiY);

// Spreads the space that whole cells leave over the sides; `true_` moves the rows up to keep the top close to
// the configured padding, `equal` keeps top and bottom equal. `false_` leaves the size as it is.
void balancePadding(SurfaceSize& size, Padding explicitPadding, config::WindowPaddingBalance mode);

// The pixel size of `columns` × `rows` cells (at least 10 × 4) at the given scale, with the padding added.
struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(WindowSize, WindowSize) = default;
};
WindowSize initialWindowSize(const SurfaceSize& size, std::uint32_t columns, std::uint32_t rows, float scaleX,
                             float scaleY);

// A pointer position in one of three spaces: pixels from the surface's corner, pixels from the corner inside
// the padding, or a grid cell.
struct SurfacePoint {
    enum class Space : std::uint8_t { surface = 0, terminal = 1, grid = 2 };
    Space space = Space::surface;
    double x = 0.0;  // surface and terminal spaces
    double y = 0.0;
    std::uint16_t column = 0;  // grid space
    std::uint16_t row = 0;
    bool operator==(const SurfacePoint&) const = default;
};

// The point in `target` space. A grid cell is always inside the grid: positions past an edge give the
// nearest column or row.
SurfacePoint convertPoint(const SurfaceSize& size, SurfacePoint point, SurfacePoint::Space target);

}  // namespace vessa
