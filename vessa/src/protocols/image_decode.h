#pragma once
// Turns the bytes of a finished upload into a stored image's pixels: zlib inflation, the size
// checks against the declared format, and the pixel conversions to RGBA.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "os/errors.h"
#include "screen/image_storage.h"

namespace vessa {

// The largest width or height an image may have.
inline constexpr std::uint32_t kMaxImageSide = 10'000;

// Bytes per pixel of a raw format (PNG counts as RGBA, which it decodes to).
std::uint32_t bytesPerPixel(ImageFormat format);

// Inflates a zlib stream whose output must stay below `limit` bytes (reaching it is StreamTooLong);
// DecompressionFailed for a corrupt or unfinished stream. The output buffer is made once, at the
// stream's length: a small stream that would inflate to hundreds of megabytes costs no more than a
// scratch block before it is refused.
std::expected<std::vector<std::uint8_t>, Error> inflateZlib(std::span<const std::uint8_t> bytes, std::uint64_t limit);
// The length a zlib stream inflates to below `limit`, its output dropped as it comes: what a stream
// holds, learnt without the memory of it.
std::expected<std::uint64_t, Error> inflatedLength(std::span<const std::uint8_t> bytes, std::uint64_t limit);

// Caps each single allocation of the PNG decoder, so that a small file cannot make it allocate
// without bound; remembers whether it refused one.
struct ByteLimitedAllocator {
    std::uint64_t limit = 0;
    bool limitExceeded = false;
};

struct DecodedPng {
    std::vector<std::uint8_t> pixels;  // RGBA, not premultiplied, width x height x 4
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Decodes a PNG to 8-bit RGBA with transparency chunks applied and no gamma correction. Every
// allocation, the pixels included, goes through `allocator`.
std::expected<DecodedPng, Error> decodePngRgba(ByteLimitedAllocator& allocator, std::span<const std::uint8_t> bytes);

// A decoder status: 0 is fine; anything else logs "decode err=" and the decoder's text.
std::expected<void, Error> checkPngStatus(int status);
// The same for a JPEG decoder call: `status` is what the call returned, `decoder` its handle, whose
// last error text is logged under "wuffs_jpeg".
std::expected<void, Error> checkJpegStatus(void* decoder, int status);

// The byte count a raw upload declares with its width, height and format; 0 for PNG or a side
// outside 1 to kMaxImageSide, which decoding refuses anyway.
std::uint64_t declaredSize(const GraphicsImage& image);

// Whether decoding the upload is real work (inflating, or decoding a PNG); raw pixels are only
// checked and handed over.
inline bool decodingIsWork(const LoadingImage& upload) {
    return upload.compressed || upload.image.format == ImageFormat::Png;
}

// The finished image of an upload. On success the upload's buffer has moved into the image; on
// failure the upload keeps what it holds. `storageLimit` is the most bytes the store could keep: an
// image that declares more (raw sizes, a PNG's header) is inflated or decoded without keeping its
// pixels, and refused with OutOfMemory, as storing it would be, only when its data is whole.
std::expected<GraphicsImage, Error> decodeImage(LoadingImage& upload, std::uint64_t storageLimit = kMaxUploadBytes);
// What decoding an upload that is only asked about answers: the checks and refusals of decodeImage
// under the same `storageLimit`, with every byte inflated or decoded into a scratch block or one PNG
// row and none kept; whole data of an image too large for the store is fine, as nothing is stored.
// Only a compressed PNG is inflated into a buffer, which the PNG decoder reads.
std::expected<void, Error> checkImage(LoadingImage& upload, std::uint64_t storageLimit);

// A new RGBA buffer from pixels of `format` (RGBA and PNG bytes are copied unchanged).
std::expected<std::vector<std::uint8_t>, Error> pixelsToRgba(ImageFormat format, std::span<const std::uint8_t> bytes);

// Blends one RGBA pixel over another, both not premultiplied (source over).
void blendPixel(std::uint8_t* dest, const std::uint8_t* source);

// Converts a stored image to RGBA in place, keeping the store's byte account.
std::expected<void, Error> convertToRgba(ImageStorage& storage, GraphicsImage& image);

}  // namespace vessa
