/*
 * Turns a drawable's pixel size, padding and grid dimensions into the screen part of the shader
 * uniforms: the projection, the screen size, and a padding that grows on the right and bottom.
 */
#include "renderer/shader_records.h"

#include <algorithm>

namespace vessa {
namespace {

// The orthographic projection of left, right, bottom, top onto clip space, column-major.
std::array<float, 16> orthographic(float left, float right, float bottom, float top) {
    const float w = right - left;
    const float h = top - bottom;
    return {2.0f / w, 0,   0, 0, 0, 2.0f / h, 0, 0, 0, 0, -1.0f, 0, -(right + left) / w, -(top + bottom) / h,
            0,        1.0f};
}

// a - b, or 0 when b is larger: sizes never go negative.
float leftOver(std::uint64_t a, std::uint64_t b) {
    // Comparing first keeps the unsigned subtraction from wrapping to a huge value.
    return a > b ? static_cast<float>(a - b) : 0.0f;
}

}  // namespace

void updateScreenUniforms(Uniforms& uniforms, const RendererSize& size, std::uint16_t columns,
                          std::uint16_t rows) {
    const std::uint64_t top = size.padding_top;
    const std::uint64_t bottom = size.padding_bottom;
    const std::uint64_t right = size.padding_right;
    const std::uint64_t left = size.padding_left;
    // Widened before multiplying, so cell size times count cannot overflow 32 bits.
    const std::uint64_t grid_width = std::uint64_t{size.cell_width} * columns;
    const std::uint64_t grid_height = std::uint64_t{size.cell_height} * rows;
    const float usable_width = leftOver(size.screen_width, left + right);
    const float usable_height = leftOver(size.screen_height, top + bottom);

    // The left edge sits at minus the left padding, so grid x=0 lands inside it; bottom is passed
    // larger than top, making h negative so y runs down.
    uniforms.projection_matrix =
        orthographic(-static_cast<float>(left), usable_width + static_cast<float>(right),
                     usable_height + static_cast<float>(bottom), -static_cast<float>(top));
    uniforms.screen_size = {static_cast<float>(size.screen_width), static_cast<float>(size.screen_height)};
    // Example: screen 810, left and right 5, cell width 10, 79 columns gives grid 790, leftover
    // 10, right padding 15.
    uniforms.grid_padding = {
        static_cast<float>(top),
        static_cast<float>(right) + leftOver(size.screen_width, left + right + grid_width),
        static_cast<float>(bottom) + leftOver(size.screen_height, top + bottom + grid_height),
        static_cast<float>(left),
    };
}

}  // namespace vessa
