#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vessa {

// The records the shaders read, byte for byte. The GLSL side declares a `uint` wherever a record holds
// ushort2, uchar4 or bools and unpacks it, so these layouts are what std140 and the vertex formats see.

// `Uniforms::padding_extend` bits: which edges' cell colours extend into the padding.
inline constexpr std::uint8_t EXTEND_LEFT = 1;
inline constexpr std::uint8_t EXTEND_RIGHT = 2;
inline constexpr std::uint8_t EXTEND_UP = 4;
inline constexpr std::uint8_t EXTEND_DOWN = 8;

// `CellTextVertexIn::atlas`.
inline constexpr std::uint8_t ATLAS_GRAYSCALE = 0;
inline constexpr std::uint8_t ATLAS_COLOR = 1;

// `CellTextVertexIn::bools`.
inline constexpr std::uint8_t NO_MIN_CONTRAST = 1;
inline constexpr std::uint8_t IS_CURSOR_GLYPH = 2;

// `BgImageVertexIn::info`: position in bits 0-3, fit in bits 4-5, repeat in bit 6.
inline constexpr std::uint8_t BG_IMAGE_TL = 0;
inline constexpr std::uint8_t BG_IMAGE_TC = 1;
inline constexpr std::uint8_t BG_IMAGE_TR = 2;
inline constexpr std::uint8_t BG_IMAGE_ML = 3;
inline constexpr std::uint8_t BG_IMAGE_MC = 4;
inline constexpr std::uint8_t BG_IMAGE_MR = 5;
inline constexpr std::uint8_t BG_IMAGE_BL = 6;
inline constexpr std::uint8_t BG_IMAGE_BC = 7;
inline constexpr std::uint8_t BG_IMAGE_BR = 8;
inline constexpr std::uint8_t BG_IMAGE_POSITION = 15;
inline constexpr std::uint8_t BG_IMAGE_CONTAIN = 0;
inline constexpr std::uint8_t BG_IMAGE_COVER = 16;
inline constexpr std::uint8_t BG_IMAGE_STRETCH = 32;
inline constexpr std::uint8_t BG_IMAGE_NO_FIT = 48;
inline constexpr std::uint8_t BG_IMAGE_FIT = 48;
inline constexpr std::uint8_t BG_IMAGE_REPEAT = 64;

// Bound at uniform binding 1 for both stages of every main pipeline.
struct alignas(16) Uniforms {
    std::array<float, 16> projection_matrix{};  // column-major
    std::array<float, 2> screen_size{};
    std::array<float, 2> cell_size{};
    std::array<std::uint16_t, 2> grid_size{};  // columns, rows
    std::array<std::uint8_t, 12> _pad0{};
    std::array<float, 4> grid_padding{};  // top, right, bottom, left
    std::uint8_t padding_extend = 0;
    std::array<std::uint8_t, 3> _pad1{};
    float min_contrast = 1.0f;
    std::array<std::uint16_t, 2> cursor_pos{0xFFFF, 0xFFFF};
    std::array<std::uint8_t, 4> cursor_color{};  // RGBA, not premultiplied
    std::array<std::uint8_t, 4> bg_color{};
    bool cursor_wide = false;
    bool use_display_p3 = false;
    bool use_linear_blending = false;
    bool use_linear_correction = false;
};
static_assert(sizeof(Uniforms) == 144);
static_assert(offsetof(Uniforms, projection_matrix) == 0);
static_assert(offsetof(Uniforms, screen_size) == 64);
static_assert(offsetof(Uniforms, cell_size) == 72);
static_assert(offsetof(Uniforms, grid_size) == 80);
static_assert(offsetof(Uniforms, grid_padding) == 96);
static_assert(offsetof(Uniforms, padding_extend) == 112);
static_assert(offsetof(Uniforms, min_contrast) == 116);
static_assert(offsetof(Uniforms, cursor_pos) == 120);
static_assert(offsetof(Uniforms, cursor_color) == 124);
static_assert(offsetof(Uniforms, bg_color) == 128);
static_assert(offsetof(Uniforms, cursor_wide) == 132);
static_assert(offsetof(Uniforms, use_display_p3) == 133);
static_assert(offsetof(Uniforms, use_linear_blending) == 134);
static_assert(offsetof(Uniforms, use_linear_correction) == 135);

// One per glyph: instance attributes of the cell text pipeline.
struct CellTextVertexIn {
    std::array<std::uint32_t, 2> glyph_pos{};  // top-left in the atlas, pixels
    std::array<std::uint32_t, 2> glyph_size{};
    std::array<std::int16_t, 2> bearings{};  // left, and cell bottom to glyph top
    std::array<std::uint16_t, 2> grid_pos{};
    std::array<std::uint8_t, 4> color{};  // RGBA, not premultiplied
    std::uint8_t atlas = ATLAS_GRAYSCALE;
    std::uint8_t bools = 0;
    std::array<std::uint8_t, 2> _pad{};
};
static_assert(sizeof(CellTextVertexIn) == 32);
static_assert(offsetof(CellTextVertexIn, glyph_size) == 8);
static_assert(offsetof(CellTextVertexIn, bearings) == 16);
static_assert(offsetof(CellTextVertexIn, grid_pos) == 20);
static_assert(offsetof(CellTextVertexIn, color) == 24);
static_assert(offsetof(CellTextVertexIn, atlas) == 28);
static_assert(offsetof(CellTextVertexIn, bools) == 29);

// One per image placement: instance attributes of the image pipeline.
struct ImageVertexIn {
    std::array<float, 2> grid_pos{};  // may be negative
    std::array<float, 2> cell_offset{};
    std::array<float, 4> source_rect{};  // x, y, width, height in image pixels
    std::array<float, 2> dest_size{};
};
static_assert(sizeof(ImageVertexIn) == 40);
static_assert(offsetof(ImageVertexIn, cell_offset) == 8);
static_assert(offsetof(ImageVertexIn, source_rect) == 16);
static_assert(offsetof(ImageVertexIn, dest_size) == 32);

// The one instance of the background image pipeline.
struct BgImageVertexIn {
    float opacity = 1.0f;
    std::uint8_t info = 0;
    std::array<std::uint8_t, 3> _pad{};
};
static_assert(sizeof(BgImageVertexIn) == 8);
static_assert(offsetof(BgImageVertexIn, info) == 4);

// The custom shaders' uniforms travel as these many bytes.
inline constexpr std::size_t kGlobalsSize = 4496;

// The last drawn size, in pixels.
struct RendererSize {
    std::uint32_t screen_width = 0;
    std::uint32_t screen_height = 0;
    std::uint32_t cell_width = 0;
    std::uint32_t cell_height = 0;
    std::uint32_t padding_top = 0;
    std::uint32_t padding_bottom = 0;
    std::uint32_t padding_right = 0;
    std::uint32_t padding_left = 0;
};

// Recomputes `projection_matrix`, `screen_size` and `grid_padding` for a drawable of the given size and a
// grid of `columns` x `rows` cells: grid pixel coordinates (origin at the grid's top-left, y down) map to
// clip space, and the right and bottom padding take whatever whole cells leave over.
void updateScreenUniforms(Uniforms& uniforms, const RendererSize& size, std::uint16_t columns,
                          std::uint16_t rows);

}  // namespace vessa
