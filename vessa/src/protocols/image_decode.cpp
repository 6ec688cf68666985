#include "protocols/image_decode.h"

#include <spng.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "os/log.h"

namespace vessa {
namespace {

constexpr LogScope kImageDecodeLog{"kitty_gfx"};
constexpr LogScope kImageDecodeDefaultLog{};
constexpr LogScope kPngLog{"wuffs_png"};
constexpr LogScope kJpegLog{"wuffs_jpeg"};

// libspng's allocator hooks carry no context, so the decode in progress on this thread lends its own.
thread_local ByteLimitedAllocator* currentAllocator = nullptr;

bool refused(std::size_t bytes) {
    if (currentAllocator == nullptr || bytes <= currentAllocator->limit) return false;
    currentAllocator->limitExceeded = true;
    return true;
}
void* limitedMalloc(std::size_t bytes) { return refused(bytes) ? nullptr : std::malloc(bytes); }
void* limitedRealloc(void* block, std::size_t bytes) { return refused(bytes) ? nullptr : std::realloc(block, bytes); }
void* limitedCalloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return refused(count * size) ? nullptr : std::calloc(count, size);
}
void limitedFree(void* block) { std::free(block); }

// Whole pixels only: a trailing partial pixel is not converted.
std::vector<std::uint8_t> expand(std::span<const std::uint8_t> bytes, std::size_t inBpp) {
    const std::size_t pixels = bytes.size() / inBpp;
    std::vector<std::uint8_t> out(pixels * 4);
    const std::uint8_t* in = bytes.data();
    std::uint8_t* to = out.data();
    for (std::size_t i = 0; i < pixels; ++i, in += inBpp, to += 4) {
        switch (inBpp) {
            case 1: to[0] = to[1] = to[2] = in[0]; to[3] = 255; break;
            case 2: to[0] = to[1] = to[2] = in[0]; to[3] = in[1]; break;
            default: to[0] = in[0]; to[1] = in[1]; to[2] = in[2]; to[3] = 255; break;
        }
    }
    return out;
}

// A decoder over `bytes` whose every allocation goes through `allocator`.
class LimitedPngDecoder {
  public:
    explicit LimitedPngDecoder(ByteLimitedAllocator& allocator) : outer_(currentAllocator) {
        currentAllocator = &allocator;
        spng_alloc hooks{limitedMalloc, limitedRealloc, limitedCalloc, limitedFree};
        context = spng_ctx_new2(&hooks, 0);
    }
    ~LimitedPngDecoder() {
        spng_ctx_free(context);
        currentAllocator = outer_;
    }
    LimitedPngDecoder(const LimitedPngDecoder&) = delete;
    LimitedPngDecoder& operator=(const LimitedPngDecoder&) = delete;

    // The header of `bytes`, which the decoder reads from then on.
    std::expected<spng_ihdr, Error> open(std::span<const std::uint8_t> bytes) {
        if (context == nullptr) return std::unexpected(Error::OutOfMemory);
        if (auto set = checkPngStatus(spng_set_png_buffer(context, bytes.data(), bytes.size())); !set)
            return std::unexpected(set.error());
        spng_ihdr header{};
        if (auto read = checkPngStatus(spng_get_ihdr(context, &header)); !read) return std::unexpected(read.error());
        return header;
    }

    spng_ctx* context = nullptr;

  private:
    ByteLimitedAllocator* outer_;
};

// A failed decode's error as the decoder's caller answers it: OutOfMemory only when memory itself ran
// out, not when the allocator's limit refused.
Error decodeFailure(Error error, const ByteLimitedAllocator& allocator) {
    return error == Error::OutOfMemory && !allocator.limitExceeded ? Error::OutOfMemory : Error::InvalidData;
}

// Decodes every row of a PNG into one row's buffer and drops it: whether the data is whole and sound,
// learnt without the memory of its pixels.
std::expected<void, Error> checkPngRows(std::span<const std::uint8_t> bytes) {
    ByteLimitedAllocator allocator{kMaxUploadBytes};
    LimitedPngDecoder decoder(allocator);
    auto header = decoder.open(bytes);
    if (!header) return std::unexpected(decodeFailure(header.error(), allocator));
    std::size_t size = 0;
    auto decode = checkPngStatus(spng_decoded_image_size(decoder.context, SPNG_FMT_RGBA8, &size));
    if (decode) {
        decode = checkPngStatus(spng_decode_image(decoder.context, nullptr, 0, SPNG_FMT_RGBA8,
                                                  SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE));
    }
    if (!decode) return std::unexpected(decodeFailure(decode.error(), allocator));
    std::vector<std::uint8_t> row;
    try {
        row.resize(size / header->height);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    int status = 0;
    while (status == 0) status = spng_decode_row(decoder.context, row.data(), row.size());
    if (status == SPNG_EOI) return {};
    if (status == SPNG_EMEM) return std::unexpected(decodeFailure(Error::OutOfMemory, allocator));
    return std::unexpected(decodeFailure(checkPngStatus(status).error(), allocator));
}

// A PNG whose header promises more pixels than `keepLimit` bytes gets the answer its decode would
// have got, without the memory of its pixels: its rows are checked one at a time. True when they were
// checked whole, false when the pixels are left to the decoder: they fit, or the header cannot be read
// or promises more than the decoder's own limit, which the decoder refuses before it makes any pixels.
// A header wider or taller than any image is refused unread, as even one of its rows may be larger than
// the store.
std::expected<bool, Error> checkLargePng(std::span<const std::uint8_t> bytes, std::uint64_t keepLimit) {
    spng_ctx* context = spng_ctx_new(0);
    if (context == nullptr) return false;
    spng_ihdr header{};
    const bool read = spng_set_png_buffer(context, bytes.data(), bytes.size()) == 0 && spng_get_ihdr(context, &header) == 0;
    spng_ctx_free(context);
    if (!read) return false;
    const std::uint64_t pixelBytes = std::uint64_t{header.width} * header.height * 4;
    if (pixelBytes > kMaxUploadBytes) return false;
    if (header.width > kMaxImageSide || header.height > kMaxImageSide) return std::unexpected(Error::DimensionsTooLarge);
    if (pixelBytes <= keepLimit) return false;
    if (auto whole = checkPngRows(bytes); !whole) return std::unexpected(whole.error());
    return true;
}

// The refusal of a raw image whose data is not its declared size.
std::unexpected<Error> unexpectedLength(const GraphicsImage& image, std::uint64_t actual) {
    const std::uint32_t bpp = bytesPerPixel(image.format);
    const std::uint64_t expected = std::uint64_t{image.width} * image.height * bpp;
    kImageDecodeDefaultLog.warning("unexpected length image id={} width={} height={} bpp={} expected_len={} actual_len={}",
                                   image.id, image.width, image.height, bpp, expected, actual);
    return std::unexpected(Error::InvalidData);
}

}  // namespace

std::uint32_t bytesPerPixel(ImageFormat format) {
    switch (format) {
        case ImageFormat::Rgb: return 3;
        case ImageFormat::Gray: return 1;
        case ImageFormat::GrayAlpha: return 2;
        default: return 4;
    }
}

namespace {

constexpr std::size_t kScratchBytes = 32 * 1024;

// Inflates a stream within `limit`: the first `keep` bytes into `out` (reserved at that size
// once, never grown past it or copied), every byte after them into a scratch block that is overwritten
// as it goes. The number of bytes the stream gave.
std::expected<std::uint64_t, Error> inflateInto(std::span<const std::uint8_t> bytes, std::uint64_t limit,
                                                std::uint64_t keep, std::vector<std::uint8_t>* out) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::unexpected(Error::OutOfMemory);
    keep = out == nullptr ? 0 : std::min(keep, limit);
    std::vector<std::uint8_t> scratch;
    std::uint64_t written = 0;
    Error failure = Error::None;
    try {
        // Only reserved: memory is touched as output comes, so a stream that fails early costs little.
        if (keep != 0) out->reserve(keep);
        stream.next_in = const_cast<Bytef*>(bytes.data());
        std::size_t remaining = bytes.size();
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            if (stream.avail_in == 0) {
                const std::size_t take = std::min<std::size_t>(remaining, 1u << 30);
                stream.avail_in = static_cast<uInt>(take);
                remaining -= take;
            }
            if (written >= limit) {
                failure = Error::StreamTooLong;
                break;
            }
            std::uint8_t* target;
            std::uint64_t room;
            if (written < keep) {
                if (written == out->size()) {
                    // Within the reserved block: nothing moves.
                    out->resize(std::min<std::uint64_t>(std::max<std::uint64_t>(2 * written, 64 * 1024), keep));
                }
                target = out->data() + written;
                room = out->size() - written;
            } else {
                if (scratch.empty()) scratch.resize(kScratchBytes);
                target = scratch.data();
                room = std::min<std::uint64_t>(scratch.size(), limit - written);
            }
            const std::size_t taken = std::min<std::uint64_t>(room, 1u << 30);
            stream.next_out = target;
            stream.avail_out = static_cast<uInt>(taken);
            status = inflate(&stream, Z_NO_FLUSH);
            written += taken - stream.avail_out;
            if (status == Z_BUF_ERROR && stream.avail_in == 0 && remaining == 0) {
                failure = Error::DecompressionFailed;  // the stream ends before its end marker
                break;
            }
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                failure = status == Z_MEM_ERROR ? Error::OutOfMemory : Error::DecompressionFailed;
                break;
            }
        }
        // Reaching the limit exactly counts as too long.
        if (failure == Error::None && written >= limit) failure = Error::StreamTooLong;
    } catch (const std::bad_alloc&) {
        failure = Error::OutOfMemory;
    }
    inflateEnd(&stream);
    if (failure != Error::None) return std::unexpected(failure);
    // Shortening keeps the block: nothing is copied.
    if (out != nullptr) out->resize(std::min(written, keep));
    return written;
}

// Inflates a stream of unknown length within `limit`: once into the scratch block to learn its length,
// then into a buffer of exactly that length, so the buffer is never grown, copied or larger than the
// stream, and a stream that passes the limit costs no more than the scratch block.
std::expected<std::vector<std::uint8_t>, Error> inflateWhole(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
    auto length = inflateInto(bytes, limit, 0, nullptr);
    if (!length) return std::unexpected(length.error());
    std::vector<std::uint8_t> out;
    if (*length == 0) return out;
    if (auto inflated = inflateInto(bytes, limit, *length, &out); !inflated) return std::unexpected(inflated.error());
    return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> inflateZlib(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
    return inflateWhole(bytes, limit);
}

std::expected<std::uint64_t, Error> inflatedLength(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
    return inflateInto(bytes, limit, 0, nullptr);
}

std::expected<void, Error> checkPngStatus(int status) {
    if (status == 0) return {};
    kPngLog.warning("decode err={}", spng_strerror(status));
    return std::unexpected(Error::WuffsError);
}

std::expected<void, Error> checkJpegStatus(void* decoder, int status) {
    if (status == 0) return {};
    kJpegLog.warning("decode err={}", tjGetErrorStr2(decoder));
    return std::unexpected(Error::WuffsError);
}

std::expected<DecodedPng, Error> decodePngRgba(ByteLimitedAllocator& allocator, std::span<const std::uint8_t> bytes) {
    LimitedPngDecoder decoder(allocator);
    auto opened = decoder.open(bytes);
    if (!opened) return std::unexpected(opened.error());
    const spng_ihdr& header = *opened;
    spng_ctx* const context = decoder.context;
    const std::uint64_t pixelBytes = std::uint64_t{header.width} * header.height * 4;
    if (pixelBytes > (std::uint64_t{1} << 32)) {
        kPngLog.warning("image size {} is larger than the maximum allowed ({})", pixelBytes, std::uint64_t{1} << 32);
        return std::unexpected(Error::Overflow);
    }
    std::size_t size = 0;
    if (auto sized = checkPngStatus(spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size)); !sized)
        return std::unexpected(sized.error());
    // The pixels obey the same cap as the decoder's own buffers, before anything is allocated.
    if (refused(size)) return std::unexpected(Error::OutOfMemory);
    DecodedPng result{{}, header.width, header.height};
    try {
        result.pixels.resize(size);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    const int decoded = spng_decode_image(context, result.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (decoded == SPNG_EMEM) return std::unexpected(Error::OutOfMemory);
    if (auto status = checkPngStatus(decoded); !status) return std::unexpected(status.error());
    return result;
}

std::uint64_t declaredSize(const GraphicsImage& image) {
    if (image.format == ImageFormat::Png) return 0;
    if (image.width == 0 || image.height == 0 || image.width > kMaxImageSide || image.height > kMaxImageSide) return 0;
    return std::uint64_t{image.width} * image.height * bytesPerPixel(image.format);
}

namespace {

// An upload's image, or with `keep` false only the answer: an empty image on success, and no pixels
// kept on the way.
std::expected<GraphicsImage, Error> decodeUpload(LoadingImage& upload, std::uint64_t storageLimit, bool keep) {
    GraphicsImage& image = upload.image;
    const std::uint64_t declared = declaredSize(image);
    // The most pixel bytes worth making: what the store could keep, nothing for an image only asked about.
    const std::uint64_t keepLimit = keep ? storageLimit : 0;
    if (upload.compressed) {
        // A raw image's stream is inflated to the upload limit, only its declared bytes kept; anything
        // else (a PNG, or sizes that fail below) to no more than the store could keep either.
        const std::uint64_t limit =
            declared != 0 ? kMaxUploadBytes
                          : std::min(kMaxUploadBytes, storageLimit == UINT64_MAX ? storageLimit : storageLimit + 1);
        // Bytes nothing reads are inflated into the scratch block: of a raw image the store could not keep
        // (its length alone tells wrong data from an image too large to store), of one only asked about,
        // and of sizes that are refused anyway. The PNG decoder reads the whole file.
        const bool kept = image.format == ImageFormat::Png ||
                          (declared != 0 && (upload.isFrame || declared <= keepLimit));
        std::expected<std::uint64_t, Error> length = 0;
        if (!kept) {
            length = inflatedLength(upload.data, limit);
        } else if (declared != 0) {
            std::vector<std::uint8_t> inflated;
            length = inflateInto(upload.data, limit, declared, &inflated);
            if (length) upload.data = std::move(inflated);
        } else {
            auto inflated = inflateWhole(upload.data, limit);
            if (inflated) {
                upload.data = std::move(*inflated);
                length = upload.data.size();
            } else {
                length = std::unexpected(inflated.error());
            }
        }
        if (!length) {
            kImageDecodeLog.warning("failed to read decompressed data: {}", length.error());
            return std::unexpected(Error::DecompressionFailed);
        }
        // A frame's extra bytes are cut (only its declared bytes were kept); its missing ones are refused below.
        if (declared != 0 && !upload.isFrame && *length != declared) return unexpectedLength(image, *length);
        if (!kept) {
            if (declared == 0) {
                if (image.width == 0 || image.height == 0) return std::unexpected(Error::DimensionsRequired);
                return std::unexpected(Error::DimensionsTooLarge);
            }
            if (keep) return std::unexpected(Error::OutOfMemory);
            return GraphicsImage{};
        }
        upload.compressed = false;
    }
    if (image.format == ImageFormat::Png) {
        if (!upload.isFrame) {
            auto checked = checkLargePng(upload.data, keepLimit);
            if (!checked) return std::unexpected(checked.error());
            if (*checked) {
                if (keep) return std::unexpected(Error::OutOfMemory);
                return GraphicsImage{};
            }
        }
        ByteLimitedAllocator allocator{kMaxUploadBytes};
        auto png = decodePngRgba(allocator, upload.data);
        if (!png) return std::unexpected(decodeFailure(png.error(), allocator));
        if (png->pixels.size() > kMaxUploadBytes) {
            kImageDecodeLog.warning("png image too large size={} max_size={}", png->pixels.size(), kMaxUploadBytes);
            return std::unexpected(Error::InvalidData);
        }
        upload.data = std::move(png->pixels);
        image.width = png->width;
        image.height = png->height;
        image.format = ImageFormat::Rgba;
    }
    if (image.width == 0 || image.height == 0) return std::unexpected(Error::DimensionsRequired);
    if (image.width > kMaxImageSide || image.height > kMaxImageSide) return std::unexpected(Error::DimensionsTooLarge);

    const std::uint32_t bpp = bytesPerPixel(image.format);
    const std::uint64_t expected = std::uint64_t{image.width} * image.height * bpp;
    if (upload.isFrame) {
        if (upload.data.size() < expected) {
            kImageDecodeDefaultLog.warning("insufficient frame data image id={} expected_len={} actual_len={}", image.id,
                                expected, upload.data.size());
            return std::unexpected(Error::InsufficientData);
        }
        upload.data.resize(expected);
    } else if (upload.data.size() != expected) {
        return unexpectedLength(image, upload.data.size());
    }
    if (!keep) return GraphicsImage{};
    try {
        upload.data.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    GraphicsImage done = std::move(image);
    done.data = std::move(upload.data);
    image = GraphicsImage{};
    upload.data.clear();
    return done;
}

}  // namespace

std::expected<GraphicsImage, Error> decodeImage(LoadingImage& upload, std::uint64_t storageLimit) {
    return decodeUpload(upload, storageLimit, true);
}

std::expected<void, Error> checkImage(LoadingImage& upload, std::uint64_t storageLimit) {
    if (auto checked = decodeUpload(upload, storageLimit, false); !checked) return std::unexpected(checked.error());
    return {};
}

std::expected<std::vector<std::uint8_t>, Error> pixelsToRgba(ImageFormat format, std::span<const std::uint8_t> bytes) {
    try {
        switch (format) {
            case ImageFormat::Rgb: return expand(bytes, 3);
            case ImageFormat::Gray: return expand(bytes, 1);
            case ImageFormat::GrayAlpha: return expand(bytes, 2);
            default: return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

void blendPixel(std::uint8_t* dest, const std::uint8_t* source) {
    const std::uint32_t sa = source[3];
    if (sa == 255) {
        std::copy_n(source, 4, dest);
        return;
    }
    if (sa == 0) return;
    const std::uint32_t da = dest[3];
    // Alpha and colour in units of 255 * 255, rounded back to bytes at the end.
    const std::uint32_t outA = sa * 255 + da * (255 - sa);
    if (outA == 0) {
        std::fill_n(dest, 4, 0);
        return;
    }
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t value = source[c] * sa * 255 + dest[c] * da * (255 - sa);
        dest[c] = static_cast<std::uint8_t>((value + outA / 2) / outA);
    }
    dest[3] = static_cast<std::uint8_t>((outA + 127) / 255);
}

std::expected<void, Error> convertToRgba(ImageStorage& storage, GraphicsImage& image) {
    if (image.format == ImageFormat::Rgba) return {};
    auto rgba = pixelsToRgba(image.format, image.data);
    if (!rgba) return std::unexpected(rgba.error());
    storage.totalBytes = storage.totalBytes - image.data.size() + rgba->size();
    image.data = std::move(*rgba);
    image.format = ImageFormat::Rgba;
    storage.markChanged();
    image.generation = storage.generation;
    return {};
}

}  // namespace vessa
