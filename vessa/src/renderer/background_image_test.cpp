/*
 * Tests background image handling: type detection from signature or extension, load on real,
 * broken and unusable files with the exact warnings logged, decoded pixel values, the JPEG size
 * limit, the pending, ready, replace and unload cycle on a headless GPU, and the drawn result of
 * each fit, position and repeat mode against committed frames and probed colours. ScratchFiles
 * gives a test a private temporary directory for the files it writes.
 */
#include "renderer/background_image.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/log_capture.h"
#include "renderer/committed_frames.h"
#include "renderer/gpu_buffer.h"
#include "renderer/render_pass.h"
#include "renderer/render_target.h"
#include "renderer/renderer_test_support.h"
#include "renderer/shader_records.h"
#include "renderer/shaders.h"

namespace vessa {
namespace {

using gpu_test::HeadlessGpu;
using ::testing::ElementsAre;

// Reads a fixture whole; a file that cannot be opened gives an empty vector, which the JPEG tests
// check for.
std::vector<std::uint8_t> readFixture(const std::string& name) {
    std::ifstream in(std::string(VESSA_RENDERER_TEST_DATA) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// A private directory for files the test writes, removed with it.
class ScratchFiles {
  public:
    // mkdtemp fills the XXXXXX in place; on failure path_ stays empty and the test records a
    // failure.
    ScratchFiles() {
        std::string pattern = ::testing::TempDir() + "vessa_bg_XXXXXX";
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
        EXPECT_FALSE(path_.empty());
    }
    // Files go first and directories newest first, since rmdir removes only empty directories; the
    // root goes last.
    ~ScratchFiles() {
        for (const std::string& file : files_) ::unlink(file.c_str());
        for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) ::rmdir(it->c_str());
        ::rmdir(path_.c_str());
    }
    // Writes the bytes and records the file for removal; returns its full path.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
        files_.push_back(file);
        return file;
    }
    const std::string& dirPath() const { return path_; }
    // A named pipe with owner-only permissions, for the case where open must refuse something that
    // is not a regular file.
    std::string fifo(const std::string& name) {
        const std::string file = path_ + "/" + name;
        EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
        files_.push_back(file);
        return file;
    }
    // Recorded in dirs_ so the destructor removes it after the files.
    std::string dir(const std::string& name) {
        const std::string file = path_ + "/" + name;
        EXPECT_EQ(::mkdir(file.c_str(), 0700), 0);
        dirs_.push_back(file);
        return file;
    }

  private:
    std::string path_;
    std::vector<std::string> files_;
    std::vector<std::string> dirs_;
};

RendererDerivedConfig::Path configured(const std::string& path) {
    return {std::pmr::string(path), false};
}

// Each case pairs bytes with a path; together they show signatures outranking the extension and
// the extension deciding only when no signature matches.
TEST(BackgroundImageType, MagicThenExtension) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* path;
        std::optional<BackgroundImageType> type;
    };
    const std::vector<std::uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0};
    std::vector<std::uint8_t> exif = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    std::vector<std::uint8_t> not_exif = exif;
    // Byte 9 lies inside the six bytes checked from offset 6, so the last JPEG form no longer
    // matches and the path "x" gives none.
    not_exif[9] = 'g';
    const Case cases[] = {
        {png, "a.jpg", BackgroundImageType::png},
        {{0xFF, 0xD8, 0xFF, 0xDB}, "x.PNG", BackgroundImageType::jpeg},
        {{0xFF, 0xD8, 0xFF, 0xE0, 1}, "x", BackgroundImageType::jpeg},
        {{0xFF, 0xD8, 0xFF, 0xEE}, "x", BackgroundImageType::jpeg},
        {exif, "x", BackgroundImageType::jpeg},
        {not_exif, "x", std::nullopt},
        {bytesOf("GIF87a..."), "x", BackgroundImageType::gif},
        {bytesOf("GIF89a"), "x", BackgroundImageType::gif},
        {bytesOf("BM...."), "x", BackgroundImageType::bmp},
        {bytesOf("qoif"), "x", BackgroundImageType::qoi},
        {bytesOf("RIFF....WEBP"), "x", BackgroundImageType::webp},
        {bytesOf("RIFF....WAVE"), "x", std::nullopt},
        {bytesOf("????"), "dir.png/picture.JPEG", BackgroundImageType::jpeg},
        {bytesOf("????"), "picture.JfIf", BackgroundImageType::jpeg},
        {bytesOf("????"), "a.b.Png", BackgroundImageType::png},
        {bytesOf("????"), "x.gif", BackgroundImageType::gif},
        {bytesOf("????"), "x.bmp", BackgroundImageType::bmp},
        {bytesOf("????"), "x.qoi", BackgroundImageType::qoi},
        {bytesOf("????"), "x.webp", BackgroundImageType::webp},
        {bytesOf("????"), "png", std::nullopt},
        {bytesOf("????"), "dir.png/picture", std::nullopt},
        {{}, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(detectBackgroundImageType(c.bytes, c.path), c.type);
    }
}

// Runs load on real, broken and unusable files and expects either a pending RGBA image of the
// given size with no log, or the given warning with no image.
TEST(BackgroundImage, LoadsRealFilesAndRefusesTheRest) {
    ScratchFiles dir;
    const auto jpeg = readFixture("solid.jpg");
    ASSERT_FALSE(jpeg.empty());
    struct Case {
        const char* name;
        std::string path;
        std::string log;  // the generic_renderer or wuffs_jpeg warning; empty: loaded
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    const std::string png_path = std::string(VESSA_RENDERER_TEST_DATA) + "/two_pixels.png";
    const std::string unknown = dir.write("unknown", bytesOf("plain text"));
    const std::string missing = dir.dirPath() + "/missing.png";
    const std::string fifo = dir.fifo("pipe.png");
    const std::string directory = dir.dir("folder.png");
    // The cut file is still recognised as JPEG, by its bytes or its .jpg name, so the failure is
    // reported by the decoder under wuffs_jpeg.
    const std::string broken_jpeg = dir.write("broken.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 40));
    const auto png = readFixture("two_pixels.png");
    // Thirty bytes of the PNG fixture: recognised as PNG but too short to decode.
    const std::string broken_png = dir.write("broken.png", std::vector<std::uint8_t>(png.begin(), png.begin() + 30));
    // "a.bin" and "c" are typed by their bytes alone and "b.qoi" by its extension alone; the
    // broken PNG case checks only the message text, not its scope.
    const Case cases[] = {
        {"png", png_path, "", 2, 1},
        {"jpeg named .PNG", dir.write("x.PNG", jpeg), "", 16, 8},
        {"unknown", unknown, "generic_renderer: Cannot determine file type for background image file \"" + unknown + "\"!"},
        {"gif", dir.write("a.gif", bytesOf("GIF89a")), "generic_renderer: Unsupported file type gif for background image file \"" + dir.dirPath() + "/a.gif\"!"},
        {"bmp", dir.write("a.bin", bytesOf("BMxx")), "generic_renderer: Unsupported file type bmp for background image file \"" + dir.dirPath() + "/a.bin\"!"},
        {"qoi", dir.write("b.qoi", bytesOf("xx")), "generic_renderer: Unsupported file type qoi for background image file \"" + dir.dirPath() + "/b.qoi\"!"},
        {"webp", dir.write("c", bytesOf("RIFF0000WEBP")), "generic_renderer: Unsupported file type webp for background image file \"" + dir.dirPath() + "/c\"!"},
        {"missing", missing, "generic_renderer: error opening background image file \"" + missing + "\": error.FileNotFound"},
        {"fifo", fifo, "generic_renderer: error opening background image file \"" + fifo + "\": error.NotAFile"},
        {"directory", directory, "generic_renderer: error opening background image file \"" + directory + "\": error.NotAFile"},
        {"cut jpeg", broken_jpeg, "wuffs_jpeg: decode err="},
        {"broken png", broken_png, "decode err="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundImage background;
        // The capture is made before load so each warning load logs is collected.
        LogCapture capture;
        background.load(std::pmr::get_default_resource(), configured(c.path));
        std::string log;
        // Entries become "scope: message" joined with no separator, so each expected warning is
        // matched as a substring.
        for (const LogEntry& entry : capture.entries()) log += entry.scope + ": " + entry.message;
        if (c.log.empty()) {
            EXPECT_EQ(log, "");
            ASSERT_TRUE(background.image.has_value());
            EXPECT_EQ(background.image->state(), Image::State::pending);
            EXPECT_EQ(background.image->pending().width, c.width);
            EXPECT_EQ(background.image->pending().height, c.height);
            EXPECT_EQ(background.image->pending().format, ImagePixelFormat::rgba);
        } else {
            EXPECT_THAT(log, ::testing::HasSubstr(c.log));
            // A failed load on a fresh BackgroundImage leaves no image behind.
            EXPECT_FALSE(background.image.has_value());
        }
        background.deinit();
    }
}

// The PNG's two pixels are checked as exact RGBA bytes; the JPEG's 16 x 8 pixels only within 3 of
// one colour, since JPEG is lossy, with alpha always 255.
TEST(BackgroundImage, DecodedPixels) {
    auto png = decodeBackgroundImage(std::pmr::get_default_resource(), readFixture("two_pixels.png"), "a.png");
    ASSERT_TRUE(png.has_value());
    EXPECT_THAT(png->pixels, ElementsAre(255, 0, 0, 255, 0, 0, 255, 255));
    auto jpeg = decodeJpegRgba(std::pmr::get_default_resource(), readFixture("solid.jpg"));
    ASSERT_TRUE(jpeg.has_value());
    ASSERT_EQ(jpeg->pixels.size(), 16u * 8u * 4u);
    for (std::size_t i = 0; i < jpeg->pixels.size(); i += 4) {
        EXPECT_NEAR(jpeg->pixels[i], 40, 3);
        EXPECT_NEAR(jpeg->pixels[i + 1], 160, 3);
        EXPECT_NEAR(jpeg->pixels[i + 2], 220, 3);
        EXPECT_EQ(jpeg->pixels[i + 3], 255);
    }
}

// Patches the fixture's frame header so the size check refuses it before pixel memory is
// allocated.
TEST(BackgroundImage, JpegLargerThanTheLimitIsRefused) {
    auto jpeg = readFixture("solid.jpg");
    // The frame header (FF C0): length, precision, then height and width, both set to 40000.
    std::size_t at = 0;
    while (at + 1 < jpeg.size() && !(jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0)) ++at;
    ASSERT_LT(at + 9, jpeg.size());
    // Height sits at at+5 and width at at+7, two bytes each.
    for (std::size_t i = at + 5; i < at + 9; i += 2) {
        jpeg[i] = 0x9C;
        jpeg[i + 1] = 0x40;
    }
    LogCapture capture;
    auto decoded = decodeJpegRgba(std::pmr::get_default_resource(), jpeg);
    EXPECT_EQ(decoded.error(), Error::FileTooBig);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].scope, "wuffs_jpeg");
    // 40000 x 40000 x 4 = 6,400,000,000, above the default limit of 4,294,967,296, and exactly one
    // warning is logged.
    EXPECT_EQ(capture.entries()[0].message, "image size 6400000000 is larger than the maximum allowed (4294967296)");
}

// Walks one image through its states: sync takes pending to ready and adds live GPU objects, a
// second load marks a replace, and removing the setting marks an unload until sync frees it and
// the live count returns to baseline.
TEST(BackgroundImage, ReplaceUnloadAndUpload) {
    HeadlessGpu gpu;
    const auto baseline = gpu.probe().live();
    const std::string png_path = std::string(VESSA_RENDERER_TEST_DATA) + "/two_pixels.png";
    BackgroundImage background;
    background.load(std::pmr::get_default_resource(), configured(png_path));
    ASSERT_TRUE(background.sync(std::pmr::get_default_resource(), gpu.api()).has_value());
    ASSERT_EQ(background.image->state(), Image::State::ready);
    EXPECT_NE(gpu.probe().live(), baseline);

    // Loading again replaces the pixels under the existing texture; a failed load changes nothing.
    background.load(std::pmr::get_default_resource(), configured(png_path));
    EXPECT_EQ(background.image->state(), Image::State::replace);
    // The missing file fails to open, so the replace state from the previous load stays.
    background.load(std::pmr::get_default_resource(), configured(png_path + ".missing"));
    EXPECT_EQ(background.image->state(), Image::State::replace);
    ASSERT_TRUE(background.sync(std::pmr::get_default_resource(), gpu.api()).has_value());
    EXPECT_EQ(background.image->state(), Image::State::ready);

    // The setting removed: unloaded, then released by the next frame.
    background.load(std::pmr::get_default_resource(), std::nullopt);
    EXPECT_EQ(background.image->state(), Image::State::unload_ready);
    ASSERT_TRUE(background.sync(std::pmr::get_default_resource(), gpu.api()).has_value());
    EXPECT_FALSE(background.image.has_value());
    EXPECT_EQ(gpu.probe().live(), baseline);
}

// A 16 x 8 image, red on the left half and blue on the right, drawn over opaque black on a 16 x 16 frame
// and read back: where each fit, position and repeat puts it.
TEST(BackgroundImage, DrawnFittedPositionedRepeated) {
    HeadlessGpu gpu;
    const auto baseline = gpu.probe().live();
    {
        // The GPU objects live inside this block, so their destructors run before the live count
        // is compared with baseline at its end.
        auto shaders = Shaders::init(gpu.gl(), {}, gpu.api().pixelFormat());
        ASSERT_TRUE(shaders.has_value());
        constexpr std::uint32_t kSide = 16;
        auto target = RenderTarget::init(gpu.api(), kSide, kSide);
        auto uniforms = GpuBuffer::init(gpu.gl(), sizeof(Uniforms));
        auto vertex = GpuBuffer::init(gpu.gl(), sizeof(BgImageVertexIn));
        ASSERT_TRUE(target && uniforms && vertex);
        Uniforms u;
        updateScreenUniforms(u, RendererSize{kSide, kSide, 4, 4, 0, 0, 0, 0}, 4, 4);
        // Opaque black is the colour the probes expect wherever the image does not reach.
        u.bg_color = {0, 0, 0, 255};
        ASSERT_TRUE(uniforms->sync(&u, 1));

        // Row-major RGBA, 16 x 8: columns 0 to 7 red, 8 to 15 blue.
        std::vector<std::uint8_t> pixels;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) {
                const std::array<std::uint8_t, 4> rgba =
                    x < 8 ? std::array<std::uint8_t, 4>{255, 0, 0, 255} : std::array<std::uint8_t, 4>{0, 0, 255, 255};
                pixels.insert(pixels.end(), rgba.begin(), rgba.end());
            }
        }
        BackgroundImage background;
        // Set directly instead of through load, then uploaded by the sync below.
        background.image = Image::makePending(
            *PendingPixels::copyOf(std::pmr::get_default_resource(), pixels, 16, 8, ImagePixelFormat::rgba));
        ASSERT_TRUE(background.sync(std::pmr::get_default_resource(), gpu.api()).has_value());

        enum Colour { black, red, blue };
        struct Probe {
            std::uint32_t x;
            std::uint32_t y;
            Colour colour;
        };
        struct Case {
            const char* name;
            std::uint8_t info;
            std::vector<Probe> probes;
            const char* frame;
        };
        // Probes trace each mode on the 16 x 16 frame: contain leaves black rows above and below
        // the image, cover fills the frame with red left of centre and blue right, no fit puts the
        // 8 rows at the top or bottom edge, and repeat also shows red and blue in the lower rows.
        const Case cases[] = {
            {"contain, centred", BG_IMAGE_CONTAIN | BG_IMAGE_MC, {{2, 1, black}, {2, 8, red}, {13, 8, blue}, {13, 14, black}}, "background_contain"},
            {"cover, centred", BG_IMAGE_COVER | BG_IMAGE_MC, {{2, 1, red}, {13, 14, blue}, {5, 8, red}, {10, 8, blue}}, "background_cover"},
            {"stretch", BG_IMAGE_STRETCH | BG_IMAGE_TL, {{2, 1, red}, {13, 14, blue}}, "background_stretch"},
            {"none, bottom right", BG_IMAGE_NO_FIT | BG_IMAGE_BR, {{2, 1, black}, {2, 12, red}, {13, 12, blue}}, "background_none_bottom_right"},
            {"none, top left", BG_IMAGE_NO_FIT | BG_IMAGE_TL, {{2, 1, red}, {13, 1, blue}, {2, 12, black}}, "background_none_top_left"},
            {"none, top left, repeated", BG_IMAGE_NO_FIT | BG_IMAGE_TL | BG_IMAGE_REPEAT,
             {{2, 1, red}, {2, 12, red}, {13, 12, blue}}, "background_repeat"},
        };
        // Expected colours in the target's BGRA byte order, indexed by Colour: black, red, blue.
        const std::array<std::array<std::uint8_t, 4>, 3> bgra = {{{0, 0, 0, 255}, {0, 0, 255, 255}, {255, 0, 0, 255}}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Cases differ only in the info bits written to the single vertex.
            const BgImageVertexIn in{1.0f, c.info, {}};
            ASSERT_TRUE(vertex->sync(&in, 1));
            {
                const std::array<RenderPassAttachment, 1> attachments = {{{&*target, std::array<double, 4>{0, 0, 0, 0}}}};
                auto pass = beginRenderPass(gpu.gl(), attachments);
                ASSERT_TRUE(pass.has_value());
                const std::array<const GpuBuffer*, 1> buffers = {&*vertex};
                const std::array<const GpuTexture*, 1> textures = {background.image->texture()};
                encodeStep(*pass, {&shaders->bg_image, &*uniforms, buffers, textures, {}, PrimitiveType::triangle, 3, 1});
            }
            target->readBack();
            const auto& frame = target->surface()->bgra;
            EXPECT_EQ(gpu_test::compareWithCommittedFrame(frame, kSide, kSide, c.frame), "");
            for (const Probe& probe : c.probes) {
                // Byte offset of pixel (x, y) in the 16-wide BGRA frame: (13, 8) gives (8 x 16 +
                // 13) x 4 = 564.
                const std::size_t at = (std::size_t{probe.y} * kSide + probe.x) * 4;
                for (int channel = 0; channel < 4; ++channel) {
                    EXPECT_NEAR(frame[at + channel], bgra[probe.colour][channel], 2)
                        << "at " << probe.x << "," << probe.y << " channel " << channel;
                }
            }
        }
        // Releases the texture before the block closes.
        background.deinit();
    }
    // Back at baseline, every GPU object made in the block has been released.
    EXPECT_EQ(gpu.probe().live(), baseline);
}

}  // namespace
}  // namespace vessa
