#pragma once

#include <cstddef>
#include <cstdint>

#include "raster/composite_kernels.h"
#include "raster/dither.h"
#include "raster/gradient.h"
#include "raster/pixel.h"
#include "raster/pixel_stride.h"

namespace vessa::raster {

// One operand of a compositing operation.
struct CompositeParam {
    enum class Tag : std::uint8_t { none = 0, dither = 1, gradient = 2, pixel = 3, stride = 4 };
    Tag tag = Tag::none;
    Dither dither;                       // dither
    const Gradient* gradient = nullptr;  // gradient
    std::int32_t x = 0, y = 0;           // dither and gradient: the run's first pixel
    Pixel pixel;                         // pixel
    PixelStride stride;                  // stride: read at the destination's index

    static CompositeParam none() { return {}; }
    static CompositeParam ofPixel(Pixel p) {
        CompositeParam param;
        param.tag = Tag::pixel;
        param.pixel = p;
        return param;
    }
    static CompositeParam ofStride(const PixelStride& s) {
        CompositeParam param;
        param.tag = Tag::stride;
        param.stride = s;
        return param;
    }
    static CompositeParam ofGradient(const Gradient* g, std::int32_t x, std::int32_t y) {
        CompositeParam param;
        param.tag = Tag::gradient;
        param.gradient = g;
        param.x = x;
        param.y = y;
        return param;
    }
    static CompositeParam ofDither(const Dither& d, std::int32_t x, std::int32_t y) {
        CompositeParam param;
        param.tag = Tag::dither;
        param.dither = d;
        param.x = x;
        param.y = y;
        return param;
    }
};

struct CompositeOperation {
    CompositeParam dst;
    CompositeParam src;
    CompositeOperator op = CompositeOperator::src_over;
};

// Evaluates the operations in order for every pixel of the destination run
// and stores the last result. A `none` destination operand always reads the
// destination as it was before the call: nothing is stored before a block's
// whole list is done. `precise` selects the f32 path.
void compositeSpan(const PixelStride& destination, const CompositeOperation* operations,
                   std::size_t count, bool precise);

}  // namespace vessa::raster
