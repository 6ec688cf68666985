/*
 * Turns a configured background image path into RGBA pixels held as a GPU image. load opens and
 * reads the file, detectBackgroundImageType picks the type from its leading bytes before its
 * extension, and decodeBackgroundImage decodes PNG through decodePngRgba and JPEG through
 * TurboJPEG, refusing the other recognised types with a warning. The result becomes a pending
 * Image or replaces the pixels of the present one; sync, run per frame, uploads it or releases an
 * image marked for unload.
 */
#include "renderer/background_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>

#include <turbojpeg.h>

#include "os/log.h"
#include "protocols/image_decode.h"
#include "renderer/regular_file.h"

namespace vessa {
namespace {

constexpr LogScope kBackgroundImageLog{"generic_renderer"};
constexpr LogScope kJpegLog{"wuffs_jpeg"};

// The limit passed to readAll when the whole file is read.
constexpr std::uint64_t kMaxFileBytes = 4'294'967'295;

// True when prefix appears at offset at; a span too short to hold it gives false instead of
// reading past its end.
bool startsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix, std::size_t at = 0) {
    if (bytes.size() < at + prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

bool startsWithText(std::span<const std::uint8_t> bytes, std::string_view text, std::size_t at = 0) {
    if (bytes.size() < at + text.size()) return false;
    return std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

// Signatures are checked in a fixed order and the first match wins; the last JPEG form also needs
// six bytes at offset 6 to match, and RIFF counts as webp only with WEBP at offset 8, so
// "RIFF....WAVE" gives none.
std::optional<BackgroundImageType> typeFromMagic(std::span<const std::uint8_t> bytes) {
    if (startsWith(bytes, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return BackgroundImageType::png;
    if (startsWith(bytes, {0xFF, 0xD8, 0xFF, 0xDB}) || startsWith(bytes, {0xFF, 0xD8, 0xFF, 0xE0}) ||
        startsWith(bytes, {0xFF, 0xD8, 0xFF, 0xEE}) ||
        (startsWith(bytes, {0xFF, 0xD8, 0xFF, 0xE1}) && startsWith(bytes, {'E', 'x', 'i', 'f', 0, 0}, 6))) {
        return BackgroundImageType::jpeg;
    }
    if (startsWithText(bytes, "GIF87a") || startsWithText(bytes, "GIF89a")) return BackgroundImageType::gif;
    if (startsWithText(bytes, "BM")) return BackgroundImageType::bmp;
    if (startsWithText(bytes, "qoif")) return BackgroundImageType::qoi;
    if (startsWithText(bytes, "RIFF") && startsWithText(bytes, "WEBP", 8)) return BackgroundImageType::webp;
    return std::nullopt;
}

// Only the text after the last dot of the last path segment counts, so "dir.png/picture" gives
// none; only ASCII letters are lowered, letting "Png" and "JfIf" match.
std::optional<BackgroundImageType> typeFromExtension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension == "png") return BackgroundImageType::png;
    if (extension == "jpg" || extension == "jpeg" || extension == "jfif") return BackgroundImageType::jpeg;
    if (extension == "gif") return BackgroundImageType::gif;
    if (extension == "bmp") return BackgroundImageType::bmp;
    if (extension == "qoi") return BackgroundImageType::qoi;
    if (extension == "webp") return BackgroundImageType::webp;
    return std::nullopt;
}

// Owns a TurboJPEG decompressor.
struct JpegDecoder {
    // Created on construction and destroyed with the struct, so each early return in
    // decodeJpegRgba releases it; a null handle means creation failed, which the caller checks.
    tjhandle handle = tjInitDecompress();
    JpegDecoder() = default;
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;
    ~JpegDecoder() {
        if (handle != nullptr) tjDestroy(handle);
    }
};

// Zero from a TurboJPEG call is success; anything else logs the decompressor's error text and
// becomes WuffsError.
std::expected<void, Error> checkJpegStatus(JpegDecoder& decoder, int status) {
    if (status == 0) return {};
    kJpegLog.warning("decode err={}", tjGetErrorStr2(decoder.handle));
    return std::unexpected(Error::WuffsError);
}

}  // namespace

std::string_view backgroundImageTypeName(BackgroundImageType type) {
    switch (type) {
        case BackgroundImageType::png: return "png";
        case BackgroundImageType::jpeg: return "jpeg";
        case BackgroundImageType::gif: return "gif";
        case BackgroundImageType::bmp: return "bmp";
        case BackgroundImageType::qoi: return "qoi";
        case BackgroundImageType::webp: return "webp";
    }
    // Reached only by a value outside the enumerators, which falls out of the switch.
    return "png";
}

std::optional<BackgroundImageType> detectBackgroundImageType(std::span<const std::uint8_t> bytes,
                                                             std::string_view path) {
    // Leading bytes win over the extension, so JPEG bytes named x.PNG decode as JPEG.
    if (auto type = typeFromMagic(bytes)) return type;
    return typeFromExtension(path);
}

std::expected<PendingPixels, Error> decodeJpegRgba(std::pmr::memory_resource* allocator,
                                                   std::span<const std::uint8_t> bytes, std::uint64_t max_bytes) {
    JpegDecoder decoder;
    if (decoder.handle == nullptr) return std::unexpected(Error::OutOfMemory);
    // TurboJPEG takes the length as unsigned long, so a larger buffer is refused before the casts
    // below.
    if (bytes.size() > std::numeric_limits<unsigned long>::max()) return std::unexpected(Error::FileTooBig);
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    // Only the header is read first, so width and height are known and checked against the limit
    // before any pixel memory is allocated.
    if (auto status = checkJpegStatus(
            decoder, tjDecompressHeader3(decoder.handle, bytes.data(), static_cast<unsigned long>(bytes.size()),
                                         &width, &height, &subsampling, &colorspace));
        !status) {
        return std::unexpected(status.error());
    }
    if (width <= 0 || height <= 0) {
        kJpegLog.warning("decode err=empty image");
        return std::unexpected(Error::WuffsError);
    }
    // Four bytes per RGBA pixel in 64-bit arithmetic: 40000 x 40000 gives 6,400,000,000 without
    // overflow and is refused against the default 4,294,967,296.
    const std::uint64_t size = std::uint64_t(width) * std::uint64_t(height) * 4;
    if (size > max_bytes) {
        kJpegLog.warning("image size {} is larger than the maximum allowed ({})", size, max_bytes);
        return std::unexpected(Error::FileTooBig);
    }
    PendingPixels pixels{std::pmr::vector<std::uint8_t>(allocator), static_cast<std::uint32_t>(width),
                         static_cast<std::uint32_t>(height), ImagePixelFormat::rgba};
    // A failed resize throws bad_alloc, reported as OutOfMemory.
    try {
        pixels.pixels.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    // Pitch 0 makes TurboJPEG use width x 4 bytes per row, matching the buffer sized above.
    if (auto status = checkJpegStatus(
            decoder, tjDecompress2(decoder.handle, bytes.data(), static_cast<unsigned long>(bytes.size()),
                                   pixels.pixels.data(), width, 0, height, TJPF_RGBA, 0));
        !status) {
        return std::unexpected(status.error());
    }
    return pixels;
}

std::optional<PendingPixels> decodeBackgroundImage(std::pmr::memory_resource* allocator,
                                                   std::span<const std::uint8_t> bytes, std::string_view path,
                                                   std::uint64_t max_jpeg_bytes) {
    const auto type = detectBackgroundImageType(bytes, path);
    if (!type) {
        kBackgroundImageLog.warning("Cannot determine file type for background image file \"{}\"!", path);
        return std::nullopt;
    }
    switch (*type) {
        case BackgroundImageType::png: {
            // PNG decodes under a ByteLimitedAllocator capped at kMaxUploadBytes; its pixels then
            // go to PendingPixels::copyOf with the caller's allocator, and a failure at either
            // step gives none.
            ByteLimitedAllocator limit{kMaxUploadBytes};
            auto decoded = decodePngRgba(limit, bytes);
            if (!decoded) return std::nullopt;
            auto pixels = PendingPixels::copyOf(allocator, decoded->pixels, decoded->width, decoded->height,
                                                ImagePixelFormat::rgba);
            if (!pixels) return std::nullopt;
            return std::move(*pixels);
        }
        case BackgroundImageType::jpeg: {
            // JPEG decodes straight into the caller's allocator, with max_jpeg_bytes as its pixel
            // limit.
            auto decoded = decodeJpegRgba(allocator, bytes, max_jpeg_bytes);
            if (!decoded) return std::nullopt;
            return std::move(*decoded);
        }
        // gif, bmp, qoi and webp are recognised but not decoded.
        default:
            kBackgroundImageLog.warning("Unsupported file type {} for background image file \"{}\"!", backgroundImageTypeName(*type),
                         path);
            return std::nullopt;
    }
}

void BackgroundImage::load(std::pmr::memory_resource* allocator,
                           const std::optional<RendererDerivedConfig::Path>& configured) {
    // 1.
    if (!configured) {
        // With no path configured the present image is only marked; the next sync releases it.
        if (image) image->markForUnload();
        return;
    }
    const std::string_view path = configured->path;
    // 2, 3.
    auto file = RegularFile::open(path);
    // Open and read failures are logged and keep any present image unchanged.
    if (!file) {
        kBackgroundImageLog.warning("error opening background image file \"{}\": {}", path, file.error());
        return;
    }
    auto bytes = file->readAll(kMaxFileBytes);
    if (!bytes) {
        kBackgroundImageLog.warning("error reading background image file \"{}\": {}", path, bytes.error());
        return;
    }
    // 4-7.
    auto pixels = decodeBackgroundImage(allocator, *bytes, path);
    if (!pixels) return;
    // 8.
    if (!image) {
        // A first load makes a new pending image; later loads keep the Image and mark its pixels
        // for replacement, which sync then uploads.
        image = Image::makePending(std::move(*pixels));
    } else {
        image->markForReplace(std::move(*pixels));
    }
}

std::expected<void, Error> BackgroundImage::sync(std::pmr::memory_resource* allocator, const MetalApi& api) {
    if (!image) return {};
    // deinit runs before reset, and the next load then starts from a new pending image.
    if (image->unloading()) {
        image->deinit();
        image.reset();
        return {};
    }
    return image->upload(allocator, api);
}

void BackgroundImage::deinit() {
    if (image) image->deinit();
    image.reset();
}

}  // namespace vessa
