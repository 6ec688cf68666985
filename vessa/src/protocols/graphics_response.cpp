/*
 * Encodes a graphics command's response as an APC reply of the form ESC _ G, identifier keys, ';',
 * message, ESC \, maps load and decode errors to reply texts, and decides from the quiet level
 * whether a response is sent at all. encode writes into a caller's ReplyBuffer and returns that
 * buffer's status. applyQuietRule logs every non-OK message before it filters, so suppressed
 * errors still appear in the log.
 */
#include "protocols/graphics_response.h"

#include "os/log.h"

namespace vessa {

namespace {
constexpr LogScope kGraphicsResponseLog{"kitty_gfx"};
}  // namespace

std::expected<void, Error> GraphicsResponse::encode(ReplyBuffer& out) const {
    // A response with neither id nor number writes nothing and succeeds, even when placementId or
    // frameNumber is set.
    if (imageId == 0 && imageNumber == 0) return {};
    out.append("\x1b_G");
    if (imageId != 0) {
        out.append("i=");
        out.appendDecimal(imageId);
    }
    if (imageNumber != 0) {
        // "I=" takes a leading comma only after "i=". The p= and r= keys always carry one, because
        // the check above guarantees i= or I= came first: number 7 with frame 2 gives "I=7,r=2".
        out.append(imageId != 0 ? ",I=" : "I=");
        out.appendDecimal(imageNumber);
    }
    if (placementId != 0) {
        out.append(",p=");
        out.appendDecimal(placementId);
    }
    if (frameNumber != 0) {
        out.append(",r=");
        out.appendDecimal(frameNumber);
    }
    out.append(";");
    out.append(message);
    out.append("\x1b\\");
    // No single append is checked here; the buffer's status at the end decides the result.
    return out.status();
}

std::string_view graphicsErrorMessage(Error error) {
    switch (error) {
        case Error::UnsupportedFormat: return "EINVAL: unsupported format";
        case Error::InvalidData: return "EINVAL: invalid data";
        case Error::UnsupportedMedium: return "EINVAL: unsupported medium";
        case Error::TemporaryFileNotInTempDir: return "EINVAL: temporary file not in temp dir";
        case Error::TemporaryFileNotNamedCorrectly: return "EINVAL: temporary file not named correctly";
        case Error::DimensionsTooLarge: return "EINVAL: dimensions too large";
        case Error::DecompressionFailed: return "EINVAL: decompression failed";
        case Error::DimensionsRequired: return "EINVAL: dimensions required";
        case Error::InsufficientData: return "ENODATA: insufficient data";
        case Error::FilePathTooLong: return "EINVAL: file path too long";
        case Error::UnsupportedDepth: return "EINVAL: unsupported pixel depth";
        // Every Error without its own case, including ones unrelated to decoding, gets the same
        // text as kGraphicsOutOfMemory.
        default: return "ENOMEM: out of memory";
    }
}

std::optional<GraphicsResponse> applyQuietRule(std::uint8_t quiet, const GraphicsResponse& response) {
    // Only the exact text "OK" counts as success, and the warning is logged before the quiet level
    // is applied.
    const bool ok = response.message == "OK";
    if (!ok) kGraphicsResponseLog.warning("erroneous kitty graphics response: {}", response.message);
    switch (quiet) {
        case 0:
            // At level 0, a response that names no image is dropped whatever its message.
            if (response.imageId == 0 && response.imageNumber == 0) return std::nullopt;
            return response;
        case 1:
            if (ok) return std::nullopt;
            return response;
        // Level 2 and every higher value suppress all responses.
        default: return std::nullopt;
    }
}

}  // namespace vessa
