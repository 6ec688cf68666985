/*
 * Compares a rendered frame against a PNG kept with the renderer's test data, and can also rewrite
 * that PNG. compareWithCommittedFrame first turns the BGRA input into RGBA. It then either
 * rewrites the committed file, when VESSA_UPDATE_FRAMES is 1, or decodes that file and compares it
 * pixel by pixel. On a mismatch it writes the actual frame and a diff image into the test's
 * temporary directory. Both write paths go through writePng, which encodes with spng.
 */
#include "renderer/committed_frames.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spng.h>

#include "protocols/image_decode.h"

namespace vessa::gpu_test {
namespace {

// For example, the name "box" maps to <VESSA_RENDERER_TEST_DATA>/frames/box.png, where the
// directory comes from the build.
std::string committedPath(const std::string& name) {
    return std::string(VESSA_RENDERER_TEST_DATA) + "/frames/" + name + ".png";
}

// Encodes 8-bit RGBA rows into an in-memory PNG, then writes that PNG to path. It returns false
// only when the spng context can't be made or encoding yields no buffer.
bool writePng(const std::string& path, const std::vector<std::uint8_t>& rgba, std::uint32_t width,
              std::uint32_t height) {
    spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
    if (context == nullptr) return false;
    spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr header{};
    header.width = width;
    header.height = height;
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(context, &header);
    bool ok = spng_encode_image(context, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
    std::size_t length = 0;
    int error = 0;
    // The buffer from spng_get_png_buffer belongs to the caller, so it stays valid after
    // spng_ctx_free and is released with std::free once written.
    void* bytes = ok ? spng_get_png_buffer(context, &length, &error) : nullptr;
    spng_ctx_free(context);
    if (bytes == nullptr) return false;
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    std::free(bytes);
    return true;
}

}  // namespace

std::string compareWithCommittedFrame(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                      std::uint32_t height, const std::string& name) {
    // The pixel count is widened before multiplying so that large sizes don't wrap in 32 bits. For
    // example, 4x2 is 8 pixels, and the span must then hold 32 bytes.
    const std::size_t count = std::size_t{width} * height;
    if (bgra.size() != count * 4) return fmt::format("{}: frame of {} bytes for {}x{}", name, bgra.size(), width, height);
    std::vector<std::uint8_t> actual(count * 4);
    // Swaps channels 0 and 2 of each pixel, turning BGRA into the RGBA order used by both the PNG
    // writer and the decoded file.
    for (std::size_t i = 0; i < count; ++i) {
        actual[i * 4] = bgra[i * 4 + 2];
        actual[i * 4 + 1] = bgra[i * 4 + 1];
        actual[i * 4 + 2] = bgra[i * 4];
        actual[i * 4 + 3] = bgra[i * 4 + 3];
    }
    const char* update = std::getenv("VESSA_UPDATE_FRAMES");
    if (update != nullptr && std::string_view(update) == "1") {
        return writePng(committedPath(name), actual, width, height) ? "" : name + ": cannot write the committed frame";
    }

    std::ifstream in(committedPath(name), std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    // 64u << 20 is 64 MiB, the figure handed to the allocator that decodePngRgba is given.
    ByteLimitedAllocator limit{64u << 20};
    auto expected = decodePngRgba(limit, file);
    std::string problem;
    if (!expected) {
        problem = fmt::format("{}: no committed frame at {}", name, committedPath(name));
    } else if (expected->width != width || expected->height != height) {
        problem = fmt::format("{}: committed frame is {}x{}, drawn {}x{}", name, expected->width, expected->height,
                              width, height);
    }
    std::vector<std::uint8_t> diff(count * 4);
    std::size_t differing = 0;
    // The problem.empty() condition keeps expected from being dereferenced when it is missing or
    // has the wrong size; in that case no pixel is compared and differing stays 0.
    for (std::size_t i = 0; i < count && problem.empty(); ++i) {
        bool same = true;
        // A channel passes when it is within 2, so 100 against 102 matches and 100 against 103
        // does not; all four channels must pass.
        for (int c = 0; c < 4; ++c) same = same && std::abs(int{actual[i * 4 + c]} - int{expected->pixels[i * 4 + c]}) <= 2;
        if (!same) ++differing;
        // Matching pixels become grey at half the channel mean, so white (255, 255, 255) gives 765
        // / 6 = 127. Pixels that differ are drawn solid red.
        const std::uint8_t grey = static_cast<std::uint8_t>((actual[i * 4] + actual[i * 4 + 1] + actual[i * 4 + 2]) / 6);
        diff[i * 4] = same ? grey : 255;
        diff[i * 4 + 1] = same ? grey : 0;
        diff[i * 4 + 2] = same ? grey : 0;
        diff[i * 4 + 3] = 255;
    }
    if (problem.empty() && differing == 0) return "";
    // The actual frame is written for every failure, including a missing file or a size mismatch.
    // The diff is written only when a pixel comparison actually ran.
    const std::string base = ::testing::TempDir() + name;
    writePng(base + ".actual.png", actual, width, height);
    if (problem.empty()) {
        writePng(base + ".diff.png", diff, width, height);
        problem = fmt::format("{}: {} pixels differ from {}", name, differing, committedPath(name));
    }
    return problem + fmt::format(" (actual: {}.actual.png, diff: {}.diff.png)", base, base);
}

}  // namespace vessa::gpu_test
