/*
 * Runs a chain of composite operations over a strided span of destination pixels, in blocks of 16
 * with one shorter tail block. For each block, every operation resolves its destination and source
 * operands, composites them with the integer or f32 kernel, and keeps the result as the next
 * operation's input. An operand can be the destination pixels, a broadcast pixel, another stride,
 * a gradient sample, a dither sample or the previous result. Only the final result of the chain is
 * written back to the destination.
 */
#include "raster/compositor.h"

#include <cmath>
#include <cstring>

namespace vessa::raster {

namespace {

// Packs the pixel to 32 bits and puts byte c, counting from the least significant, into every lane
// of plane c.
IntColorBatch broadcast(Pixel p) {
    const std::uint32_t w = p.toRgba32();
    IntColorBatch batch;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 16; ++i) batch.planes[c][i] = (w >> (8 * c)) & 0xFF;
    return batch;
}

// Scales 8-bit plane values to 0..1 by dividing by 255.
ColorBatch toFloat(const IntColorBatch& batch) {
    ColorBatch out;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 16; ++i) out.planes[c][i] = float(batch.planes[c][i]) / 255.0f;
    return out;
}

// Multiplies the three colour planes by the alpha in plane 3, turning straight samples into
// premultiplied ones.
void premultiplyInPlace(ColorBatch& batch) {
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 16; ++i) batch.planes[c][i] *= batch.planes[3][i];
}

// x·255 to the nearest integer (halves away from zero), negative and NaN
// values to 0, truncated to 16 bits.
std::uint16_t storeValue(float x) {
    const float scaled = std::round(x * 255.0f);
    // The negated comparison also catches NaN, which compares false. For example, x = −0.1 or NaN
    // gives 0, and x = 1 gives 255.
    if (!(scaled > 0)) return 0;
    // Keeps the float-to-uint32 conversion below inside uint32's range; 4294967295.0f rounds up to
    // 2^32 as a float.
    if (scaled >= 4294967295.0f) return 0xFFFF;
    return std::uint16_t(std::uint32_t(scaled));
}

// One block (16 pixels) or the tail (n < 16) at index k.
struct Block {
    const PixelStride& destination;
    std::uint64_t index;
    std::uint64_t n;

    // Full blocks use the whole-batch load; the tail block loads only its n pixels.
    IntColorBatch load(const PixelStride& stride) const {
        return n == 16 ? loadBatch(stride, index) : loadBatchPartial(stride, index, n);
    }
};

// Resolves one operand for a block. A none parameter means the destination pixels when used as
// destination and the previous operation's result when used as source. Gradients and dithers
// sample the block's span, and dither output is premultiplied on the way in.
IntColorBatch intOperand(const CompositeParam& param, const Block& block, const IntColorBatch& previous,
                         bool asDestination) {
    switch (param.tag) {
    case CompositeParam::Tag::none: return asDestination ? block.load(block.destination) : previous;
    case CompositeParam::Tag::pixel: return broadcast(param.pixel);
    case CompositeParam::Tag::stride: return block.load(param.stride);
    case CompositeParam::Tag::gradient: {
        IntColorBatch out;
        param.gradient->sampleSpan(out, param.x, param.y, std::int32_t(block.index), int(block.n));
        return out;
    }
    case CompositeParam::Tag::dither: {
        ColorBatch straight;
        param.dither.sampleSpan(straight, param.x + std::int32_t(block.index), param.y, int(block.n));
        return premultiplyToInt(straight);
    }
    }
    return previous;
}

// Same resolution as intOperand but in f32. Integer sources are scaled by 1/255, and gradient and
// dither samples are premultiplied here.
ColorBatch preciseOperand(const CompositeParam& param, const Block& block, const ColorBatch& previous,
                          bool asDestination) {
    switch (param.tag) {
    case CompositeParam::Tag::none:
        return asDestination ? toFloat(block.load(block.destination)) : previous;
    case CompositeParam::Tag::pixel: return toFloat(broadcast(param.pixel));
    case CompositeParam::Tag::stride: return toFloat(block.load(param.stride));
    case CompositeParam::Tag::gradient: {
        ColorBatch out;
        param.gradient->sampleSpanPrecise(out, param.x, param.y, std::int32_t(block.index), int(block.n));
        premultiplyInPlace(out);
        return out;
    }
    case CompositeParam::Tag::dither: {
        ColorBatch out;
        param.dither.sampleSpan(out, param.x + std::int32_t(block.index), param.y, int(block.n));
        premultiplyInPlace(out);
        return out;
    }
    }
    return previous;
}

void store(const IntColorBatch& result, const Block& block) {
    if (block.n == 16) {
        storeBatch(result, block.destination, block.index);
    } else {
        storeBatchPartial(result, block.destination, block.index, block.n);
    }
}

// previous starts at all zeros, so a first operation with a none source composites a transparent
// source. d and s are copied out before compositeInt overwrites previous, so writing the result
// there does not disturb that step's operands.
void compositeBlockInt(const Block& block, const CompositeOperation* operations, std::size_t count) {
    IntColorBatch previous;
    std::memset(&previous, 0, sizeof previous);
    for (std::size_t o = 0; o < count; ++o) {
        const IntColorBatch d = intOperand(operations[o].dst, block, previous, true);
        const IntColorBatch s = intOperand(operations[o].src, block, previous, false);
        compositeInt(previous, d, s, operations[o].op);
    }
    store(previous, block);
}

void compositeBlockPrecise(const Block& block, const CompositeOperation* operations, std::size_t count) {
    ColorBatch previous;
    std::memset(&previous, 0, sizeof previous);
    for (std::size_t o = 0; o < count; ++o) {
        const ColorBatch d = preciseOperand(operations[o].dst, block, previous, true);
        const ColorBatch s = preciseOperand(operations[o].src, block, previous, false);
        compositePrecise(previous, d, s, operations[o].op);
    }
    // Converts the f32 result back to 16-bit lanes with storeValue before the shared store.
    IntColorBatch result;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 16; ++i) result.planes[c][i] = storeValue(previous.planes[c][i]);
    store(result, block);
}

}  // namespace

// Example: 37 pixels run full blocks at 0 and 16, then a 5-pixel tail at 32. An empty span or an
// empty operation list writes nothing, and precise selects one path for every block.
void compositeSpan(const PixelStride& destination, const CompositeOperation* operations, std::size_t count,
                   bool precise) {
    const std::uint64_t n = destination.count;
    if (n == 0 || count == 0) return;
    const std::uint64_t tail = n % 16;
    for (std::uint64_t k = 0; k + 16 <= n; k += 16) {
        const Block block{destination, k, 16};
        precise ? compositeBlockPrecise(block, operations, count) : compositeBlockInt(block, operations, count);
    }
    if (tail != 0) {
        const Block block{destination, n - tail, tail};
        precise ? compositeBlockPrecise(block, operations, count) : compositeBlockInt(block, operations, count);
    }
}

}  // namespace vessa::raster
