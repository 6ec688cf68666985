/*
 * Paints one horizontal run of a surface with a pattern under a compositing operator, either at
 * full coverage or scaled by an 8-bit coverage. clear, and an opaque pixel under src or src_over,
 * go straight to fillRun at full coverage. Every other case takes the run as a stride and hands
 * compositeSpan a short list of operations, with paintOperand turning the pattern into the operand
 * for the run's start. With partial coverage, the opaque-pixel case is instead blended pixel by
 * pixel through compositeIntPixel.
 */
#include "raster/span_painter.h"

namespace vessa::raster {

namespace {

// True only for an opaque_pixel pattern under src, or under src_over when that pixel is opaque; in
// both cases each destination pixel simply becomes the paint.
bool writesPixelDirectly(CompositeOperator op, const Pattern& pattern) {
    if (pattern.kind != Pattern::Kind::opaque_pixel) return false;
    return op == CompositeOperator::src || (op == CompositeOperator::src_over && pattern.pixel.isOpaque());
}

}  // namespace

CompositeParam paintOperand(const Pattern& pattern, std::int32_t x, std::int32_t y) {
    switch (pattern.kind) {
    case Pattern::Kind::gradient: return CompositeParam::ofGradient(pattern.gradient, x, y);
    case Pattern::Kind::dither: return CompositeParam::ofDither(pattern.dither, x, y);
    default: return CompositeParam::ofPixel(pattern.pixel);
    }
}

void compositeIntPixel(std::uint16_t result[4], const std::uint16_t destination[4], const std::uint16_t source[4],
                       CompositeOperator op) {
    // Every operator other than src_over is treated as src here and copies the source lanes.
    if (op != CompositeOperator::src_over) {
        for (int c = 0; c < 4; ++c) result[c] = source[c];
        return;
    }
    // This is premultiplied src_over in 0..255 lanes. For example, source 128 with alpha 128 over
    // destination 200 with alpha 255 gives 128 + 200·127/255 = 227 (integer division), and alpha
    // 128 + 255 − 128 = 255.
    const std::uint32_t sa = source[3], da = destination[3];
    for (int c = 0; c < 3; ++c) result[c] = std::uint16_t(source[c] + destination[c] * (255 - sa) / 255);
    result[3] = std::uint16_t(sa + da - sa * da / 255);
}

void paintSpan(CompositeOperator op, PixelSurface& surface, const Pattern& pattern, std::int32_t x, std::int32_t y,
               std::uint64_t len, bool precise) {
    if (op == CompositeOperator::clear) {
        surface.fillRun(x, y, len, transparentPixel);
        return;
    }
    if (writesPixelDirectly(op, pattern)) {
        surface.fillRun(x, y, len, pattern.pixel);
        return;
    }
    const PixelStride stride = surface.stride(x, y, len);
    if (stride.empty()) return;
    const CompositeOperation operation{CompositeParam::none(), paintOperand(pattern, x, y), op};
    compositeSpan(stride, &operation, 1, effectivePrecise(op, precise));
}

void paintSpanCoverage(CompositeOperator op, PixelSurface& surface, const Pattern& pattern, std::int32_t x,
                       std::int32_t y, std::uint64_t len, bool precise, std::uint8_t coverage) {
    // clear has no paint to scale, so coverage is ignored and the full-coverage path runs.
    if (op == CompositeOperator::clear) {
        paintSpan(op, surface, pattern, x, y, len, precise);
        return;
    }
    const PixelStride stride = surface.stride(x, y, len);
    if (stride.empty()) return;
    if (writesPixelDirectly(op, pattern)) {
        const std::uint32_t w = pattern.pixel.toRgba32();
        std::uint16_t source[4];
        for (int c = 0; c < 4; ++c) {
            const std::uint32_t byte = (w >> (8 * c)) & 0xFF;
            // Lane c takes byte c of the packed word, counting from the low end, scaled by
            // coverage/255. For example, byte 255 at coverage 128 becomes 128, and at coverage 255
            // the byte is kept as is.
            source[c] = std::uint16_t(coverage < 255 ? byte * coverage / 255 : byte);
        }
        for (std::uint64_t i = 0; i < len; ++i) {
            // Each pixel is loaded as a one-wide batch, blended in integers and stored back.
            IntColorBatch pixel = loadBatchPartial(stride, i, 1);
            const std::uint16_t destination[4] = {pixel.planes[red][0], pixel.planes[green][0], pixel.planes[blue][0],
                                                  pixel.planes[alpha][0]};
            std::uint16_t result[4];
            compositeIntPixel(result, destination, source, op);
            for (int c = 0; c < 4; ++c) pixel.planes[c][0] = result[c];
            storeBatchPartial(pixel, stride, i, 1);
        }
        return;
    }
    // The first operation masks the paint by the coverage through dst_in; the second applies op to
    // the destination.
    const CompositeOperation operations[2] = {
        {paintOperand(pattern, x, y), CompositeParam::ofPixel({coverage, PixelFormat::alpha8}),
         CompositeOperator::dst_in},
        {CompositeParam::none(), CompositeParam::none(), op},
    };
    compositeSpan(stride, operations, 2, effectivePrecise(op, precise));
}

}  // namespace vessa::raster
