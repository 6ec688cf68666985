// sprite_sheet --cell WxH [--thickness T] OUT.pgm
//
// Draws every sprite the library draws itself, 32 to a row, into a greyscale image to look at: each
// glyph sits in a frame of its cell plus the canvas padding, so overhangs into the neighbours show;
// the cell's own area has a faint background.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "font/sprite/canvas.h"
#include "font/sprite/sprite_face.h"
#include "raster/allocator.h"
#include "sprite_set.h"

namespace {

// Prints the usage line to stderr and returns 2, which main passes on as the exit status.
int usage() {
    std::fprintf(stderr, "usage: sprite_sheet --cell WxH [--thickness T] OUT.pgm\n");
    return 2;
}

// Accepts only "WxH" with both sides from 1 to 512 and nothing after the height: "10x20" gives 10
// and 20, while "10x", "10x20px" and "0x20" fail and leave w and h untouched.
bool parseSize(const char* text, std::uint32_t& w, std::uint32_t& h) {
    char* end = nullptr;
    const unsigned long width = std::strtoul(text, &end, 10);
    if (end == text || *end != 'x') return false;
    const char* rest = end + 1;
    const unsigned long height = std::strtoul(rest, &end, 10);
    if (end == rest || *end != '\0' || width == 0 || height == 0 || width > 512 || height > 512) return false;
    w = std::uint32_t(width);
    h = std::uint32_t(height);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vessa::font;
    using vessa::Error;
    std::uint32_t w = 0, h = 0, t = 0;
    bool thickness_given = false;
    const char* out = nullptr;
    // Each flag needs a following value; a flag given last, a second positional argument or any
    // unknown flag ends in usage().
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cell") == 0 && i + 1 < argc) {
            if (!parseSize(argv[++i], w, h)) return usage();
        } else if (std::strcmp(argv[i], "--thickness") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || value > 64) return usage();
            t = std::uint32_t(value);
            thickness_given = true;
        } else if (out == nullptr && argv[i][0] != '-') {
            out = argv[i];
        } else {
            return usage();
        }
    }
    // w stays 0 only when --cell was not given, since parseSize never accepts a zero width.
    if (w == 0 || out == nullptr) return usage();
    // The default thickness is a sixteenth of the height, at least 1: a height of 20 gives 1, and
    // 40 gives 2.
    if (!thickness_given) t = std::max(1u, h / 16);

    const CellMetrics m = vessa::bench::spriteCellMetrics(w, h, t);
    const std::vector<std::uint32_t> codepoints = vessa::bench::allSprites();

    // Each frame is the cell plus a quarter cell on every side plus one pixel: for 10 x 20 the
    // padding is 2 and 5, and the frame is 15 x 31.
    const std::uint32_t pad_x = w / 4, pad_y = h / 4;
    const std::uint32_t frame_w = w + 2 * pad_x + 1, frame_h = h + 2 * pad_y + 1;
    // Rounds up, so 100 sprites fill 4 rows, the last one only partly.
    const std::uint32_t columns = 32, rows = std::uint32_t((codepoints.size() + columns - 1) / columns);
    const std::uint32_t width = columns * frame_w, height = rows * frame_h;
    std::vector<std::uint8_t> image(std::size_t(width) * height, 0);

    vessa::raster::Allocator& heap = vessa::raster::heapAllocator();
    int failures = 0;
    for (std::size_t i = 0; i < codepoints.size(); ++i) {
        const std::uint32_t cp = codepoints[i];
        auto canvas = createSpriteCanvas(heap, w, h);
        // A missing canvas ends the program before anything is written.
        if (!canvas) return std::fprintf(stderr, "sprite_sheet: no canvas\n"), 1;
        // A failed draw is reported and counted, but its canvas is still copied into the sheet.
        if (const Error error = SpriteFace::drawFunction(cp)(cp, *canvas, w, h, m); error != Error::None) {
            std::fprintf(stderr, "sprite_sheet: U+%04X: error.%s\n", cp, std::string(vessa::errorName(error)).c_str());
            ++failures;
        }
        // Frames are laid out row-major by index: sprite 33 goes to column 1 of row 1, at x0 =
        // frame_w and y0 = frame_h.
        const std::uint32_t x0 = std::uint32_t(i % columns) * frame_w, y0 = std::uint32_t(i / columns) * frame_h;
        for (std::int32_t y = 0; y < canvas->surface.height; ++y)
            for (std::int32_t x = 0; x < canvas->surface.width; ++x) {
                const std::uint8_t v = canvas->surface.bytes()[std::size_t(y) * std::size_t(canvas->surface.width) + std::size_t(x)];
                // Canvas pixels from pad_x to pad_x + w across and from pad_y to pad_y + h down
                // count as the cell.
                const bool in_cell = std::uint32_t(x) >= pad_x && std::uint32_t(x) < pad_x + w &&
                                     std::uint32_t(y) >= pad_y && std::uint32_t(y) < pad_y + h;
                // Inked pixels keep their value; blank ones become 40 inside the cell and 0
                // outside, so ink beyond the cell stands out against black.
                image[std::size_t(y0 + std::uint32_t(y)) * width + x0 + std::uint32_t(x)] =
                    v != 0 ? v : in_cell ? 40 : 0;
            }
    }

    std::FILE* file = std::fopen(out, "wb");
    if (file == nullptr) return std::fprintf(stderr, "sprite_sheet: cannot write %s\n", out), 1;
    // Binary PGM header: the magic P5, the width and height, and a maximum value of 255; the raw
    // rows follow in the same row-major order as image.
    std::fprintf(file, "P5\n%u %u\n255\n", width, height);
    const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    // Both the write and the close are checked, since buffered data can fail only when the file is
    // closed.
    if (std::fclose(file) != 0 || !written) return std::fprintf(stderr, "sprite_sheet: cannot write %s\n", out), 1;
    std::printf("%zu sprites at %ux%u, thickness %u: %s\n", codepoints.size(), w, h, t, out);
    // Exits with 1 when any sprite failed to draw, even though the sheet was written.
    return failures == 0 ? 0 : 1;
}
