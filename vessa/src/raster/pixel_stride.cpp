/*
 * Moves 16-pixel planar batches into and out of a PixelStride for every pixel format. Loads unpack
 * each pixel into red, green, blue and alpha lanes, and stores pack the lanes back. Alpha formats
 * load as black with widened alpha, and on store only the alpha lane is kept, narrowed to the
 * format's bits. Packed pixels are addressed by their position from bit 0 of the stride's first
 * byte plus its offset, lowest bits first. They are read and written one at a time, so neighbours
 * in the same byte are kept. Batch lane j always maps to pixel index + j.
 */
#include "raster/pixel_stride.h"

#include <cstring>

namespace vessa::raster {

namespace {

// Meaningful only for the packed formats; any other format is treated as 1 bit.
int packedBits(PixelFormat format) {
    return format == PixelFormat::alpha4 ? 4 : format == PixelFormat::alpha2 ? 2 : 1;
}

// Only the low byte of the lane is used. alpha4 and alpha2 keep its top bits, and alpha1 is 1 from
// 128 up (128 gives 1, 127 gives 0).
std::uint8_t narrowAlpha(PixelFormat format, std::uint16_t alpha) {
    const std::uint8_t a = alpha & 0xFF;
    switch (format) {
    case PixelFormat::alpha4: return a >> 4;
    case PixelFormat::alpha2: return a >> 6;
    default: return a > 127 ? 1 : 0;
    }
}

// Widens by repeating the bits, the reverse of narrowAlpha apart from the dropped low bits: alpha2
// value 2 widens to 170.
std::uint16_t widenAlpha(PixelFormat format, std::uint8_t v) {
    switch (format) {
    case PixelFormat::alpha4: return v * 17;
    case PixelFormat::alpha2: return v * 85;
    default: return v ? 255 : 0;
    }
}

// Each plane gives its low 8 bits. The x layouts leave the top byte 0 and drop the alpha lane.
std::uint32_t packWord(const IntColorBatch& batch, PixelFormat format, int lane) {
    const std::uint32_t r = batch.planes[red][lane] & 0xFF;
    const std::uint32_t g = batch.planes[green][lane] & 0xFF;
    const std::uint32_t b = batch.planes[blue][lane] & 0xFF;
    const std::uint32_t a = batch.planes[alpha][lane] & 0xFF;
    switch (format) {
    case PixelFormat::bgra32: return b | g << 8 | r << 16 | a << 24;
    case PixelFormat::bgrx32: return b | g << 8 | r << 16;
    case PixelFormat::rgbx32: return r | g << 8 | b << 16;
    default: return r | g << 8 | b << 16 | a << 24;
    }
}

void unpackWord(IntColorBatch& batch, PixelFormat format, int lane, std::uint32_t w) {
    const std::uint16_t b0 = w & 0xFF, b1 = (w >> 8) & 0xFF, b2 = (w >> 16) & 0xFF, b3 = w >> 24;
    switch (format) {
    case PixelFormat::bgra32:
        batch.planes[red][lane] = b2, batch.planes[green][lane] = b1, batch.planes[blue][lane] = b0;
        batch.planes[alpha][lane] = b3;
        break;
    // The x layouts load as fully opaque, whatever their top byte holds.
    case PixelFormat::bgrx32:
        batch.planes[red][lane] = b2, batch.planes[green][lane] = b1, batch.planes[blue][lane] = b0;
        batch.planes[alpha][lane] = 255;
        break;
    case PixelFormat::rgbx32:
        batch.planes[red][lane] = b0, batch.planes[green][lane] = b1, batch.planes[blue][lane] = b2;
        batch.planes[alpha][lane] = 255;
        break;
    default:
        batch.planes[red][lane] = b0, batch.planes[green][lane] = b1, batch.planes[blue][lane] = b2;
        batch.planes[alpha][lane] = b3;
        break;
    }
}

void storeLanes(const IntColorBatch& batch, const PixelStride& stride, std::uint64_t index,
                std::uint64_t n) {
    if (isWordFormat(stride.format)) {
        // Word formats index words directly; stride.offset applies only to packed formats.
        std::uint32_t* words = stride.words() + index;
        for (std::uint64_t j = 0; j < n; ++j) words[j] = packWord(batch, stride.format, int(j));
    } else if (stride.format == PixelFormat::alpha8) {
        std::uint8_t* bytes = stride.bytes() + index;
        for (std::uint64_t j = 0; j < n; ++j) bytes[j] = batch.planes[alpha][j] & 0xFF;
    } else {
        // Each packed pixel is written on its own, so the other pixels sharing its byte keep their
        // bits.
        for (std::uint64_t j = 0; j < n; ++j)
            writePackedPixel(stride.bytes(), stride.format, stride.offset + index + j,
                             narrowAlpha(stride.format, batch.planes[alpha][j]));
    }
}

void loadLanes(IntColorBatch& batch, const PixelStride& stride, std::uint64_t index,
               std::uint64_t n) {
    if (isWordFormat(stride.format)) {
        const std::uint32_t* words = stride.words() + index;
        for (std::uint64_t j = 0; j < n; ++j) unpackWord(batch, stride.format, int(j), words[j]);
        return;
    }
    for (std::uint64_t j = 0; j < n; ++j) {
        // Alpha formats have no colour, so the red, green and blue lanes load as 0.
        batch.planes[red][j] = batch.planes[green][j] = batch.planes[blue][j] = 0;
        batch.planes[alpha][j] =
            stride.format == PixelFormat::alpha8
                ? stride.bytes()[index + j]
                : widenAlpha(stride.format,
                             readPackedPixel(stride.bytes(), stride.format, stride.offset + index + j));
    }
}

}  // namespace

std::uint8_t readPackedPixel(const std::uint8_t* bytes, PixelFormat format, std::uint64_t position) {
    const int bits = packedBits(format);
    const int perByte = 8 / bits;
    // Pixels fill each byte from bit 0 upward: alpha2 position 5 is in byte 1 at shift 2.
    const int shift = int(position % perByte) * bits;
    return (bytes[position / perByte] >> shift) & ((1 << bits) - 1);
}

void writePackedPixel(std::uint8_t* bytes, PixelFormat format, std::uint64_t position,
                      std::uint8_t value) {
    const int bits = packedBits(format);
    const int perByte = 8 / bits;
    const int shift = int(position % perByte) * bits;
    // Only the target pixel's bits are cleared and set; value bits beyond the format width are
    // masked off.
    const std::uint8_t mask = std::uint8_t(((1 << bits) - 1) << shift);
    std::uint8_t& byte = bytes[position / perByte];
    byte = std::uint8_t((byte & ~mask) | ((value << shift) & mask));
}

void storeBatchPartial(const IntColorBatch& batch, const PixelStride& stride, std::uint64_t index,
                       std::uint64_t n) {
    storeLanes(batch, stride, index, n);
}

void storeBatch(const IntColorBatch& batch, const PixelStride& stride, std::uint64_t index) {
    storeLanes(batch, stride, index, 16);
}

// No clearing is needed, because loadLanes writes all four planes of all 16 lanes.
IntColorBatch loadBatch(const PixelStride& stride, std::uint64_t index) {
    IntColorBatch batch;
    loadLanes(batch, stride, index, 16);
    return batch;
}

IntColorBatch loadBatchPartial(const PixelStride& stride, std::uint64_t index, std::uint64_t n) {
    IntColorBatch batch;
    // Zeroed first so that lanes n..15, which loadLanes does not touch, read as 0.
    std::memset(&batch, 0, sizeof batch);
    loadLanes(batch, stride, index, n);
    return batch;
}

}  // namespace vessa::raster
