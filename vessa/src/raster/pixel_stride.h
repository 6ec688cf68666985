#pragma once

#include <cstdint>

#include "raster/pixel.h"

namespace vessa::raster {

// 16 pixels in planar form: planes red, green, blue, alpha of 16 lanes, each
// lane an 8-bit premultiplied value carried in 16 bits.
struct alignas(32) IntColorBatch {
    std::uint16_t planes[4][16];
};

enum Plane : int { red = 0, green = 1, blue = 2, alpha = 3 };

// A view of `count` consecutive pixels of one surface row. For the packed
// formats `offset` is the index of the first pixel inside its byte.
struct PixelStride {
    PixelFormat format = PixelFormat::rgba32;
    void* data = nullptr;          // first word or byte
    std::uint64_t count = 0;       // pixels
    std::uint64_t byteLength = 0;  // packed formats only
    std::uint8_t offset = 0;       // packed formats only

    bool empty() const { return count == 0; }
    std::uint32_t* words() const { return static_cast<std::uint32_t*>(data); }
    std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(data); }
};

// Reads and writes pixel `position` of packed storage (counted from the bit 0
// of `bytes`), touching no other pixel of the byte.
std::uint8_t readPackedPixel(const std::uint8_t* bytes, PixelFormat format, std::uint64_t position);
void writePackedPixel(std::uint8_t* bytes, PixelFormat format, std::uint64_t position,
                      std::uint8_t value);

// Lanes 0..n-1 (n in 1..15) into pixels index..index+n-1.
void storeBatchPartial(const IntColorBatch& batch, const PixelStride& stride, std::uint64_t index,
                       std::uint64_t n);
// 16 pixels from index.
void storeBatch(const IntColorBatch& batch, const PixelStride& stride, std::uint64_t index);
IntColorBatch loadBatch(const PixelStride& stride, std::uint64_t index);
// n pixels (1..15) into lanes 0..n-1; the other lanes are zero.
IntColorBatch loadBatchPartial(const PixelStride& stride, std::uint64_t index, std::uint64_t n);

}  // namespace vessa::raster
