/*
 * Checks decodeImage's PNG path against fixtures listed in a manifest, and checks
 * checkJpegStatus's logging. Each manifest line names a file and then gives either "error" with a
 * reason, or the expected width, height and a hex digest of the RGBA bytes. A fixture may instead
 * have an exact ".rgba" beside it, which is compared byte by byte within one. The largest fixture
 * is skipped in the loop and decoded by its own test.
 */
#include "protocols/image_decode.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "os/log_capture.h"
#include "protocols/graphics_response.h"

namespace vessa {
namespace {

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // EXPECT_TRUE does not stop the test, so a missing file gives an empty vector and the decode
    // that follows fails visibly.
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 64-bit FNV-1a over every byte; the manifest's hex digest is compared against this value.
std::uint64_t fnv1a64(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
    return hash;
}

// decodeImage runs with its default storageLimit. On success the data has moved into the image; on
// failure the upload still holds it, so deinit releases it either way.
std::expected<GraphicsImage, Error> decodePngFile(const std::string& path) {
    LoadingImage upload;
    upload.image.id = 1;
    upload.image.format = ImageFormat::Png;
    upload.data = readFile(path);
    auto decoded = decodeImage(upload);
    upload.deinit();
    return decoded;
}

const std::string kLargest = "side_8000.png";

// Each fixture against Pillow's decode of it (testdata/make_image_fixtures.py wrote both).
TEST(ImageDecodeTest, PngFixturesMatchAnIndependentDecoder) {
    const std::string dir = std::string(PROTOCOLS_TESTDATA_DIR) + "/images/";
    std::ifstream manifest(dir + "manifest.txt");
    ASSERT_TRUE(manifest.good());
    std::string line;
    int checked = 0;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string name, status;
        fields >> name >> status;
        SCOPED_TRACE(name);
        if (name == kLargest) continue;  // its own test below
        auto decoded = decodePngFile(dir + name);
        ++checked;
        // Only two messages are expected: "too-large" maps to the dimensions error, and every
        // other reason maps to invalid data.
        if (status == "error") {
            std::string reason;
            fields >> reason;
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(graphicsErrorMessage(decoded.error()),
                      reason == "too-large" ? "EINVAL: dimensions too large" : "EINVAL: invalid data");
            continue;
        }
        std::uint32_t width = 0, height = 0;
        std::string digest;
        fields >> width >> height >> digest;
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, width);
        EXPECT_EQ(decoded->height, height);
        EXPECT_EQ(decoded->format, ImageFormat::Rgba);
        ASSERT_EQ(decoded->data.size(), std::uint64_t{width} * height * 4);
        // Swaps the four-character ".png" for ".rgba", so "a.png" looks for "a.rgba".
        const std::string exact = dir + name.substr(0, name.size() - 4) + ".rgba";
        if (std::ifstream(exact).good()) {
            // 16 bits a channel: rounding or truncating to 8 bits may differ by one.
            const std::vector<std::uint8_t> expected = readFile(exact);
            ASSERT_EQ(decoded->data.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i)
                EXPECT_LE(std::abs(int{decoded->data[i]} - int{expected[i]}), 1) << "byte " << i;
        } else {
            // The digest is read as hexadecimal, with base 16 given to stoull.
            EXPECT_EQ(fnv1a64(decoded->data), std::stoull(digest, nullptr, 16));
        }
    }
    // Guards against a truncated or unreadable manifest passing with few or no files decoded.
    EXPECT_GT(checked, 20);
}

// The largest square the side limit allows decodes whole (256 MB of pixels).
TEST(ImageDecodeTest, LargestSquareIsAccepted) {
    auto decoded = decodePngFile(std::string(PROTOCOLS_TESTDATA_DIR) + "/images/" + kLargest);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 8000u);
    EXPECT_EQ(decoded->height, 8000u);
    ASSERT_EQ(decoded->data.size(), 8000ull * 8000 * 4);
    // Opaque black throughout: the first pixel, and every pixel equal to the one before it.
    const std::uint8_t* bytes = decoded->data.data();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{0, 0, 0, 255}));
    // The ranges overlap at an offset of one pixel. They compare equal only when every pixel
    // equals the one before it, so every pixel equals the first.
    EXPECT_EQ(std::memcmp(bytes + 4, bytes, decoded->data.size() - 4), 0);
}

// Status 0 must log nothing. A failing call must log exactly one entry under the JPEG scope, whose
// text is the handle's error string.
TEST(ImageDecodeTest, JpegStatus) {
    LogCapture capture;
    tjhandle decoder = tjInitDecompress();
    ASSERT_NE(decoder, nullptr);
    EXPECT_TRUE(checkJpegStatus(decoder, 0).has_value());
    EXPECT_TRUE(capture.entries().empty());

    // sizeof counts the terminating NUL, so the header parser is given 18 bytes.
    const unsigned char notJpeg[] = "not a jpeg at all";
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    const int status =
        tjDecompressHeader3(decoder, notJpeg, sizeof notJpeg, &width, &height, &subsampling, &colorspace);
    // The error text is read before checkJpegStatus and tjDestroy, while the handle still holds
    // it.
    const std::string text = tjGetErrorStr2(decoder);
    EXPECT_EQ(checkJpegStatus(decoder, status).error(), Error::WuffsError);
    tjDestroy(decoder);
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].scope, "wuffs_jpeg");
    EXPECT_EQ(entries[0].message, "decode err=" + text);
}

}  // namespace
}  // namespace vessa
