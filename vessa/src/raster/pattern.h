#pragma once

#include <cstdint>

#include "raster/composite_kernels.h"
#include "raster/dither.h"
#include "raster/gradient.h"
#include "raster/pixel.h"

namespace vessa::raster {

// The paint of a fill or stroke.
struct Pattern {
    enum class Kind : std::uint8_t { opaque_pixel = 0, gradient = 1, dither = 2 };
    Kind kind = Kind::opaque_pixel;
    Pixel pixel{0xFF000000, PixelFormat::rgba32};  // opaque black
    const Gradient* gradient = nullptr;            // not owned
    Dither dither;

    static Pattern ofPixel(Pixel p) {
        Pattern pattern;
        pattern.pixel = p;
        return pattern;
    }
    static Pattern ofGradient(const Gradient* g) {
        Pattern pattern;
        pattern.kind = Kind::gradient;
        pattern.gradient = g;
        return pattern;
    }
    static Pattern ofDither(const Dither& d) {
        Pattern pattern;
        pattern.kind = Kind::dither;
        pattern.dither = d;
        return pattern;
    }
};

enum class AntiAliasMode : std::uint8_t { none = 0, default_ = 1, coverage = 2, supersample = 3 };
enum class FillRule : std::uint8_t { non_zero = 0, even_odd = 1 };

struct FillOptions {
    double tolerance = 0.1;
    AntiAliasMode antiAliasing = AntiAliasMode::default_;
    FillRule fillRule = FillRule::non_zero;
    CompositeOperator op = CompositeOperator::src_over;
    bool precise = false;
};

// Whether an opaque-pixel pattern of a premultiplied format has a colour
// byte above its alpha.
bool breaksPremultiplication(const Pattern& pattern);

}  // namespace vessa::raster
