#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "renderer/shader_records.h"

// What the shaders compute, worked out on the CPU in double precision: the colour functions one by one,
// and whole frames drawn pixel by pixel the way the pipelines draw them, to check the GPU's frames against.
namespace vessa::reference {

using Rgba = std::array<double, 4>;
using Bytes4 = std::array<std::uint8_t, 4>;

double linearize(double c);
double unlinearize(double c);
double luminance(const Rgba& c);
double contrastRatio(const Rgba& a, const Rgba& b);
Rgba contrastedColor(double min_ratio, const Rgba& fg, const Rgba& bg);
Rgba loadColor(const Bytes4& bytes, bool display_p3, bool linear);
// The grayscale coverage after the weight correction of linear blending.
double linearCorrectedCoverage(const Rgba& color, const Rgba& bg, double coverage);

// Where the background image goes: fragment position p samples the image at (p - offset) * scale.
struct BgImagePlacement {
    std::array<double, 2> offset;
    std::array<double, 2> scale;
};
BgImagePlacement bgImagePlacement(std::array<double, 2> screen, std::array<double, 2> image,
                                  std::uint8_t info);
// A repeated image's coordinate folded into [0, size).
double repeatCoordinate(double t, double size);

// An image as the shaders see it: RGBA bytes (sRGB-encoded when `srgb`), row 0 on top.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    bool srgb = true;
};

// A frame as stored: RGBA bytes per pixel, sRGB-encoded on store when `srgb` (the linear blending modes).
// Every draw blends as the GPU does, in the stored encoding, one byte-rounded result per pixel.
class Frame {
  public:
    Frame(std::uint32_t width, std::uint32_t height, bool srgb);

    void drawBgColor(const Uniforms& u);
    void drawCellBg(const Uniforms& u, std::span<const Bytes4> cells);
    void drawCellText(const Uniforms& u, std::span<const Bytes4> cells,
                      std::span<const CellTextVertexIn> glyphs, const Image& grayscale_atlas,
                      const Image& color_atlas);
    void drawImage(const Uniforms& u, const ImageVertexIn& instance, const Image& image);
    void drawBgImage(const Uniforms& u, const BgImageVertexIn& instance, const Image& image);

    // The stored bytes in BGRA order, as the GPU's frame reads back.
    std::vector<std::uint8_t> bgra() const;
    // Replaces the stored bytes with a frame in BGRA order, so that a draw can start from the GPU's own
    // result of the draws before it.
    void setBgra(const std::vector<std::uint8_t>& bgra);

  private:
    void blend(std::uint32_t x, std::uint32_t y, const Rgba& source, bool over);
    std::array<double, 2> toScreen(const Uniforms& u, double x, double y) const;

    std::uint32_t width_;
    std::uint32_t height_;
    bool srgb_;
    std::vector<Bytes4> pixels_;
};

}  // namespace vessa::reference
