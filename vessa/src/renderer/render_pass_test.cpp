// Reference frames: every pipeline drawn on the GPU and read back, against the same frame worked out on
// the CPU, for each alpha-blending mode.
#include "renderer/render_pass.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "renderer/renderer_test_support.h"
#include "renderer/shader_reference.h"
#include "renderer/shaders.h"
#include "renderer/swap_chain.h"

namespace vessa {
namespace {

using gpu_test::kCellWidth;
using gpu_test::kCellHeight;

using gpu_test::HeadlessGpu;
using reference::Bytes4;

// A 3 x 2 grid of six cells, which is why scenes carry six cell colours and glyphs sit in columns
// 0..2 and rows 0..1.
constexpr std::uint16_t kColumns = 3;
constexpr std::uint16_t kRows = 2;
// Padding top, bottom, right, left; the screen leaves 3 more columns and 1 more row than the grid needs.
constexpr RendererSize kSize{40, 48, kCellWidth, kCellHeight, 3, 4, 5, 2};

// Places one glyph in the test atlas: its top-left pixel, its bitmap width and height, and the
// bearings copied into a text vertex.
struct GlyphSlot {
    std::array<std::uint32_t, 2> pos;
    std::array<std::uint32_t, 2> size;
    std::array<std::int16_t, 2> bearings;
};

// A grayscale atlas with two glyphs of JetBrains Mono, rasterised by FreeType at 15 pixels.
struct TestAtlas {
    // Holds the same coverage as gray, kept in the red channel of an RGBA image for the CPU
    // reference; green, blue and alpha stay 0.
    reference::Image image{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0), false};
    // One byte per pixel, the layout uploaded as the r8Unorm texture.
    std::vector<std::uint8_t> gray = std::vector<std::uint8_t>(32 * 32, 0);
    std::vector<GlyphSlot> glyphs;
};

// Built on the first call and shared by every test after it. If the font fails to load, a failure
// is recorded and the atlas stays all zero with no slots, so textGlyph's at() then throws
// std::out_of_range.
const TestAtlas& testAtlas() {
    static const TestAtlas atlas = [] {
        TestAtlas built;
        FT_Library library = nullptr;
        FT_Face face = nullptr;
        if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, VESSA_TEST_FONT, 0, &face) != 0 ||
            FT_Set_Pixel_Sizes(face, 0, 15) != 0) {
            ADD_FAILURE() << "cannot load " << VESSA_TEST_FONT;
            return built;
        }
        // Glyphs are packed left to right on row 0 with one blank column between them. If 'A' is 9
        // pixels wide, 'g' starts at x 10.
        std::uint32_t pen_x = 0;
        for (char c : {'A', 'g'}) {
            // A character that fails to load is skipped without taking a slot, so slot 0 is 'A'
            // and slot 1 is 'g' only when both load.
            if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER) != 0) continue;
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            for (std::uint32_t y = 0; y < bitmap.rows; ++y) {
                for (std::uint32_t x = 0; x < bitmap.width; ++x) {
                    // Source rows are stepped by the bitmap's pitch and written at the atlas
                    // stride of 32.
                    const std::uint8_t value =
                        bitmap.buffer[y * static_cast<std::uint32_t>(bitmap.pitch) + x];
                    built.gray[y * 32 + pen_x + x] = value;
                    built.image.rgba[(y * 32 + pen_x + x) * 4] = value;
                }
            }
            // The baseline sits 4 pixels above the cell's bottom.
            built.glyphs.push_back({{pen_x, 0},
                                    {bitmap.width, bitmap.rows},
                                    {static_cast<std::int16_t>(face->glyph->bitmap_left),
                                     static_cast<std::int16_t>(face->glyph->bitmap_top + 4)}});
            pen_x += bitmap.width + 1;
        }
        FT_Done_Face(face);
        FT_Done_FreeType(library);
        return built;
    }();
    return atlas;
}

// Two 4 x 4 colour glyphs, premultiplied: a translucent ramp and an opaque pattern. Kept in BGRA order for
// the texture and RGBA order for the reference.
struct ColorAtlas {
    std::vector<std::uint8_t> bgra;
    reference::Image image;
};

// Columns 0..3 form the ramp: alpha is 60, 120, 180, 240 by row, red is alpha * (x + 1) / 4 and
// blue is alpha / 2. For example, row 1, column 1 gives alpha 120, red 60 and blue 60. Columns
// 4..7 are opaque with red 40 * x, which wraps at column 7 (280 becomes 24). The atlas is rebuilt
// on each call but deterministically, so the texture and the reference get equal bytes.
ColorAtlas colorAtlas() {
    ColorAtlas atlas;
    atlas.image = {8, 4, {}, true};
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            Bytes4 rgba;
            if (x < 4) {
                const auto a = static_cast<std::uint8_t>(60 + 60 * y);
                rgba = {static_cast<std::uint8_t>(a * (x + 1) / 4), 0, static_cast<std::uint8_t>(a / 2), a};
            } else {
                rgba = {static_cast<std::uint8_t>(40 * x), static_cast<std::uint8_t>(200 - 40 * y), 90, 255};
            }
            atlas.image.rgba.insert(atlas.image.rgba.end(), rgba.begin(), rgba.end());
            // Red and blue are swapped for the bgra8UnormSrgb texture that uploadScene creates.
            atlas.bgra.insert(atlas.bgra.end(), {rgba[2], rgba[1], rgba[0], rgba[3]});
        }
    }
    return atlas;
}

// Builds a deterministic image whose alpha cycles 255, 195, 135 along the diagonals. Channels wrap
// modulo 256, so seed 90 at x 5 gives red 340 - 256 = 84.
reference::Image patternImage(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
    reference::Image image{width, height, {}, true};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            image.rgba.insert(image.rgba.end(), {static_cast<std::uint8_t>(seed + 50 * x),
                                                 static_cast<std::uint8_t>(90 + 40 * y),
                                                 static_cast<std::uint8_t>(200 - 30 * x),
                                                 static_cast<std::uint8_t>(255 - 60 * ((x + y) % 3))});
        }
    }
    return image;
}

// Only the atlas placement, grid cell and colour are set; every other vertex field keeps its
// default.
CellTextVertexIn textGlyph(std::size_t slot, std::uint16_t column, std::uint16_t row, Bytes4 color) {
    const GlyphSlot& g = testAtlas().glyphs.at(slot);
    CellTextVertexIn glyph;
    glyph.glyph_pos = g.pos;
    glyph.glyph_size = g.size;
    glyph.bearings = g.bearings;
    glyph.grid_pos = {column, row};
    glyph.color = color;
    return glyph;
}

// Slot s is the 4 x 4 block at x 4s of the colour atlas, with fixed bearings 3 and 12.
CellTextVertexIn colorGlyph(std::uint32_t slot, std::uint16_t column, std::uint16_t row) {
    CellTextVertexIn glyph;
    glyph.glyph_pos = {slot * 4, 0};
    glyph.glyph_size = {4, 4};
    glyph.bearings = {3, 12};
    glyph.grid_pos = {column, row};
    glyph.atlas = ATLAS_COLOR;
    return glyph;
}

// Everything one frame draws.
struct Scene {
    Uniforms uniforms;
    std::vector<Bytes4> cells;
    std::vector<CellTextVertexIn> glyphs;
    std::optional<ImageVertexIn> image;
    std::optional<BgImageVertexIn> bg_image;
};

// alpha_blending is the test parameter: 1 and 2 enable linear blending, and only 2 adds linear
// correction. One cell is fully transparent and two are translucent (alpha 128 and 200), so every
// blend path sees partial alpha. The four grayscale glyphs come before the two colour glyphs,
// which frameSteps relies on when it counts the leading grayscale run.
Scene baseScene(std::uint8_t alpha_blending) {
    Scene scene;
    Uniforms& u = scene.uniforms;
    updateScreenUniforms(u, kSize, kColumns, kRows);
    u.cell_size = {kCellWidth, kCellHeight};
    u.grid_size = {kColumns, kRows};
    u.min_contrast = 4.5f;
    u.cursor_pos = {1, 1};
    u.cursor_color = {255, 200, 0, 255};
    u.bg_color = {40, 44, 52, 230};
    u.use_linear_blending = alpha_blending != 0;
    u.use_linear_correction = alpha_blending == 2;
    scene.cells = {{200, 30, 30, 255}, {30, 200, 30, 128},   {0, 0, 0, 0},
                   {30, 30, 200, 255}, {250, 250, 250, 255}, {120, 120, 40, 200}};
    scene.glyphs = {
        textGlyph(0, 0, 0, {220, 220, 220, 255}),
        textGlyph(1, 1, 0, {20, 20, 20, 255}),
        textGlyph(0, 1, 1, {255, 255, 255, 255}),
        textGlyph(1, 2, 1, {255, 80, 80, 200}),
        colorGlyph(0, 2, 0),
        colorGlyph(1, 0, 1),
    };
    // A 4 x 3 image at cell (1, 0) with offset {3, 5} inside the cell, drawn from its whole source
    // at its own size.
    ImageVertexIn image;
    image.grid_pos = {1, 0};
    image.cell_offset = {3, 5};
    image.source_rect = {0, 0, 4, 3};
    image.dest_size = {4, 3};
    scene.image = image;
    return scene;
}

struct SceneCase {
    std::string name;
    std::function<void(Scene&)> change;
};

// Each case edits a fresh base scene in one respect, and the parameterised test runs every case
// for each blending mode.
const std::vector<SceneCase>& sceneCases() {
    static const std::vector<SceneCase> cases = {
        {"base", [](Scene&) {}},
        {"extend left", [](Scene& s) { s.uniforms.padding_extend = EXTEND_LEFT; }},
        {"extend right", [](Scene& s) { s.uniforms.padding_extend = EXTEND_RIGHT; }},
        {"extend up", [](Scene& s) { s.uniforms.padding_extend = EXTEND_UP; }},
        {"extend down", [](Scene& s) { s.uniforms.padding_extend = EXTEND_DOWN; }},
        {"no cursor",
         [](Scene& s) {
             // 65535 in both coordinates is far outside the 3 x 2 grid, so no cell is the cursor
             // cell.
             s.uniforms.cursor_pos = {65535, 65535};
         }},
        {"wide cursor", [](Scene& s) { s.uniforms.cursor_wide = true; }},
        {"cursor glyph keeps its colour", [](Scene& s) { s.glyphs[2].bools = IS_CURSOR_GLYPH; }},
        {"glyphs exempt from contrast",
         [](Scene& s) {
             // 21 is the largest WCAG contrast ratio, so any glyph that isn't exempt has its
             // colour forced; this case and "contrast forced" differ only in the NO_MIN_CONTRAST
             // flag.
             s.uniforms.min_contrast = 21.0f;
             for (auto& glyph : s.glyphs) glyph.bools = NO_MIN_CONTRAST;
         }},
        {"contrast forced", [](Scene& s) { s.uniforms.min_contrast = 21.0f; }},
        {"minimum contrast 1", [](Scene& s) { s.uniforms.min_contrast = 1.0f; }},
        {"background image",
         [](Scene& s) {
             s.bg_image = BgImageVertexIn{0.8f, BG_IMAGE_NO_FIT | BG_IMAGE_MC | BG_IMAGE_REPEAT, {}};
         }},
        {"background image under background alpha 0",
         [](Scene& s) {
             // Background alpha 0 lets the background-image path be compared against the reference
             // with nothing from bg_color mixed in.
             s.uniforms.bg_color[3] = 0;
             s.bg_image = BgImageVertexIn{0.8f, BG_IMAGE_NO_FIT | BG_IMAGE_TL | BG_IMAGE_REPEAT, {}};
         }},
        {"background image placed bottom right without repeat",
         [](Scene& s) {
             s.bg_image = BgImageVertexIn{1.0f, BG_IMAGE_NO_FIT | BG_IMAGE_BR, {}};
         }},
        {"negative image position",
         [](Scene& s) {
             // A negative grid position with offsets larger than those of the base scene starts
             // the image above and left of its usual place, testing signed positions on both
             // sides.
             s.image->grid_pos = {-1, -1};
             s.image->cell_offset = {6, 18};
         }},
        {"row-0 glyph reaching into the top padding",
         [](Scene& s) {
             // A single glyph whose raised top bearing carries it above row 0 into the top
             // padding, so the comparison covers glyph pixels outside the grid.
             s.glyphs = {textGlyph(0, 1, 0, {250, 250, 250, 255})};
             s.glyphs[0].bearings[1] = 22;
         }},
    };
    return cases;
}

// Size of the background pattern, kept different from the 4 x 3 foreground image.
constexpr std::uint32_t kBgImageWidth = 6;
constexpr std::uint32_t kBgImageHeight = 4;

// The GPU's resources for a scene.
struct GpuScene {
    // Each member stays empty until uploadScene emplaces the matching resource.
    std::optional<RenderTarget> target;
    std::optional<GpuBuffer> uniforms, cells, glyphs, image_instance, bg_instance;
    std::optional<GpuTexture> gray_texture, color_texture, image_texture, bg_texture;
};

// Creates every resource whether or not the scene uses it and records a failure for any init that
// fails. The image and background instance buffers are synced only when the scene has that item.
GpuScene uploadScene(HeadlessGpu& gpu, const Scene& scene, const reference::Image& image,
                     const reference::Image& bg_image) {
    const GlApi& gl = gpu.gl();
    const std::uint32_t max = gpu.api().max_texture_size;
    GpuScene s;
    // Moves a successful std::expected into its optional slot; being generic, it serves the
    // target, the buffers and the textures alike.
    auto take = [](auto&& result, auto& slot) {
        if (result) {
            slot.emplace(std::move(*result));
        } else {
            ADD_FAILURE() << "resource";
        }
    };
    // The target has the screen's size, so each read-back frame holds screen_width * screen_height
    // BGRA pixels.
    take(RenderTarget::init(gpu.api(), kSize.screen_width, kSize.screen_height), s.target);
    take(GpuBuffer::init(gl, sizeof(Uniforms)), s.uniforms);
    // Cell colours are one RGBA8UI texel each; frameSteps passes them as buffer element 1, so the
    // shaders read them on unit kBufferTextureUnitBase + 2.
    take(GpuBuffer::init(gl, 4, GL_RGBA8UI), s.cells);
    take(GpuBuffer::init(gl, sizeof(CellTextVertexIn)), s.glyphs);
    take(GpuBuffer::init(gl, sizeof(ImageVertexIn)), s.image_instance);
    take(GpuBuffer::init(gl, sizeof(BgImageVertexIn)), s.bg_instance);
    take(GpuTexture::init({&gl, PixelFormat::r8Unorm, max}, 32, 32, testAtlas().gray), s.gray_texture);
    take(GpuTexture::init({&gl, PixelFormat::bgra8UnormSrgb, max}, 8, 4, colorAtlas().bgra), s.color_texture);
    take(GpuTexture::init({&gl, PixelFormat::rgba8UnormSrgb, max}, image.width, image.height, image.rgba),
         s.image_texture);
    take(GpuTexture::init({&gl, PixelFormat::rgba8UnormSrgb, max}, bg_image.width, bg_image.height,
                          bg_image.rgba),
         s.bg_texture);
    EXPECT_TRUE(s.uniforms->sync(&scene.uniforms, 1));
    EXPECT_TRUE(s.cells->sync(std::span<const Bytes4>(scene.cells)));
    EXPECT_TRUE(s.glyphs->sync(std::span<const CellTextVertexIn>(scene.glyphs)));
    if (scene.image) {
        EXPECT_TRUE(s.image_instance->sync(&*scene.image, 1));
    }
    if (scene.bg_image) {
        EXPECT_TRUE(s.bg_instance->sync(&*scene.bg_image, 1));
    }
    return s;
}

// One draw of a frame, as the GPU encodes it and as the reference computes it.
struct DrawStep {
    std::string name;
    std::function<void(RenderPassEncoder&)> encode;
    std::function<void(reference::Frame&)> compute;
};

// Lists a frame's draws in order: background image or colour, cell backgrounds, text, an optional
// plain-text redraw, and the image. Each draw pairs a GPU encoder with the matching reference
// call. The lambdas capture shaders, g, scene and both images by reference, so these must outlive
// the returned steps.
std::vector<DrawStep> frameSteps(const Shaders& shaders, const GpuScene& g, const Scene& scene,
                                 const reference::Image& image, const reference::Image& bg_image) {
    std::vector<DrawStep> steps;
    const Uniforms& u = scene.uniforms;
    if (scene.bg_image) {
        steps.push_back(
            {"bg_image",
             [&](RenderPassEncoder& pass) {
                 const std::array<const GpuBuffer*, 1> buffers = {&*g.bg_instance};
                 const std::array<const GpuTexture*, 1> textures = {&*g.bg_texture};
                 encodeStep(
                     pass,
                     {&shaders.bg_image, &*g.uniforms, buffers, textures, {}, PrimitiveType::triangle, 3, 1});
             },
             [&](reference::Frame& frame) { frame.drawBgImage(u, *scene.bg_image, bg_image); }});
    } else {
        steps.push_back(
            {"bg_color",
             [&](RenderPassEncoder& pass) {
                 // bg_color has no per-instance buffer: element 0 is null and skipped, and the
                 // cells still reach element 1 as a buffer texture.
                 const std::array<const GpuBuffer*, 2> buffers = {nullptr, &*g.cells};
                 encodeStep(
                     pass, {&shaders.bg_color, &*g.uniforms, buffers, {}, {}, PrimitiveType::triangle, 3, 1});
             },
             [&](reference::Frame& frame) { frame.drawBgColor(u); }});
    }
    steps.push_back(
        {"cell_bg",
         [&](RenderPassEncoder& pass) {
             const std::array<const GpuBuffer*, 2> buffers = {nullptr, &*g.cells};
             encodeStep(pass,
                        {&shaders.cell_bg, &*g.uniforms, buffers, {}, {}, PrimitiveType::triangle, 3, 1});
         },
         [&](reference::Frame& frame) { frame.drawCellBg(u, scene.cells); }});
    steps.push_back(
        {"cell_text",
         [&](RenderPassEncoder& pass) {
             const std::array<const GpuBuffer*, 2> buffers = {&*g.glyphs, &*g.cells};
             // The gray atlas goes to unit 0 and the colour atlas to unit 1, and each glyph is one
             // 4-vertex strip instance.
             const std::array<const GpuTexture*, 2> atlases = {&*g.gray_texture, &*g.color_texture};
             encodeStep(pass, {&shaders.cell_text,
                               &*g.uniforms,
                               buffers,
                               atlases,
                               {},
                               PrimitiveType::triangle_strip,
                               4,
                               static_cast<std::uint32_t>(scene.glyphs.size())});
         },
         [&](reference::Frame& frame) {
             frame.drawCellText(u, scene.cells, scene.glyphs, testAtlas().image, colorAtlas().image);
         }});
    // The program for grayscale glyphs without linear correction draws them again, as the general one would.
    const auto grayCount = static_cast<std::uint32_t>(
        std::find_if(scene.glyphs.begin(), scene.glyphs.end(),
                     [](const CellTextVertexIn& glyph) { return glyph.atlas != ATLAS_GRAYSCALE; }) -
        scene.glyphs.begin());
    // grayCount counts the glyphs before the first one whose atlas isn't ATLAS_GRAYSCALE. It is at
    // most 4 in the base scene, whose first colour glyph is at index 4. A count of 0 or linear
    // correction skips this step.
    if (!u.use_linear_correction && grayCount > 0) {
        steps.push_back(
            {"cell_text_plain",
             [&, grayCount](RenderPassEncoder& pass) {
                 const std::array<const GpuBuffer*, 2> buffers = {&*g.glyphs, &*g.cells};
                 const std::array<const GpuTexture*, 2> atlases = {&*g.gray_texture, &*g.color_texture};
                 encodeStep(pass, {&shaders.cell_text_plain, &*g.uniforms, buffers, atlases, {},
                                   PrimitiveType::triangle_strip, 4, grayCount});
             },
             [&, grayCount](reference::Frame& frame) {
                 // The reference redraws exactly the same prefix over the previous frame, matching
                 // the GPU's instance count.
                 const std::vector<CellTextVertexIn> gray(scene.glyphs.begin(), scene.glyphs.begin() + grayCount);
                 frame.drawCellText(u, scene.cells, gray, testAtlas().image, colorAtlas().image);
             }});
    }
    if (scene.image) {
        steps.push_back(
            {"image",
             [&](RenderPassEncoder& pass) {
                 const std::array<const GpuBuffer*, 1> buffers = {&*g.image_instance};
                 const std::array<const GpuTexture*, 1> textures = {&*g.image_texture};
                 // The uniforms are null, so binding 1 still holds the buffer an earlier step
                 // bound. In drawOnGpu that step ran in an earlier pass, and endEncoding leaves
                 // the binding alone.
                 encodeStep(
                     pass,
                     {&shaders.image, nullptr, buffers, textures, {}, PrimitiveType::triangle_strip, 4, 1});
             },
             [&](reference::Frame& frame) { frame.drawImage(u, *scene.image, image); }});
    }
    return steps;
}

// Draws the scene's steps in order, the first into a cleared target, and reads the frame back after each.
std::vector<std::vector<std::uint8_t>> drawOnGpu(HeadlessGpu& gpu, GpuScene& g,
                                                 const std::vector<DrawStep>& steps) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::optional<std::array<double, 4>> clear;
        // Only the first pass clears, to transparent black; later passes load what the step before
        // left, so frame i holds steps 0 through i.
        if (i == 0) clear = std::array<double, 4>{0, 0, 0, 0};
        const std::array<RenderPassAttachment, 1> attachments = {{{&*g.target, clear}}};
        auto pass = beginRenderPass(gpu.gl(), attachments);
        // A failed pass returns the frames gathered so far, and the caller's size check against
        // the step count then fails.
        if (!pass) {
            ADD_FAILURE() << "beginRenderPass";
            return frames;
        }
        steps[i].encode(*pass);
        pass->endEncoding();
        g.target->readBack();
        frames.push_back(g.target->surface()->bgra);
    }
    return frames;
}

// "" when every channel is within 1; otherwise the first differing pixels.
std::string compareFrames(const std::vector<std::uint8_t>& gpu, const std::vector<std::uint8_t>& expected) {
    // Channels are uint8 promoted to int before subtracting, so 3 - 250 gives -247 and abs catches
    // it. Every pixel is scanned, but only the first 6 that differ are listed. Byte 172 is pixel
    // 43, shown as (3, 1) on the 40-wide screen.
    if (gpu.size() != expected.size()) return "size differs";
    std::string report;
    int shown = 0;
    for (std::size_t i = 0; i < gpu.size(); i += 4) {
        bool differs = false;
        for (std::size_t c = 0; c < 4; ++c) differs = differs || std::abs(gpu[i + c] - expected[i + c]) > 1;
        if (differs && shown++ < 6) {
            const std::size_t pixel = i / 4;
            report += fmt::format("  ({}, {}) gpu BGRA {} {} {} {} expected {} {} {} {}\n",
                                  pixel % kSize.screen_width, pixel / kSize.screen_width, gpu[i], gpu[i + 1],
                                  gpu[i + 2], gpu[i + 3], expected[i], expected[i + 1], expected[i + 2],
                                  expected[i + 3]);
        }
    }
    return report;
}

// The parameter is the alpha-blending mode, 0, 1 or 2.
class ReferenceFrameTest : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(ReferenceFrameTest, EveryPipelineMatchesTheCpuReference) {
    const std::uint8_t alpha_blending = GetParam();
    HeadlessGpu gpu(alpha_blending);
    // Live GPU objects are counted before any are made; everything below is scoped, so the last
    // check finds the same count.
    const auto baseline = gpu.probe().live();
    const reference::Image image = patternImage(4, 3, 20);
    const reference::Image bg_image = patternImage(kBgImageWidth, kBgImageHeight, 90);
    {
        // The shaders are built once per blending mode and shared by all scene cases, while each
        // case uploads fresh resources that are destroyed at the end of its loop iteration.
        auto shaders = Shaders::init(gpu.gl(), {}, gpu.api().pixelFormat());
        ASSERT_TRUE(shaders.has_value());
        for (const SceneCase& scene_case : sceneCases()) {
            Scene scene = baseScene(alpha_blending);
            scene_case.change(scene);
            GpuScene g = uploadScene(gpu, scene, image, bg_image);
            const auto steps = frameSteps(*shaders, g, scene, image, bg_image);
            const auto drawn = drawOnGpu(gpu, g, steps);
            ASSERT_EQ(drawn.size(), steps.size());
            // Each draw starts from the GPU's own result of the draws before it, so each comparison sees the
            // rounding of one draw only.
            reference::Frame frame(kSize.screen_width, kSize.screen_height, alpha_blending != 0);
            for (std::size_t i = 0; i < steps.size(); ++i) {
                if (i > 0) frame.setBgra(drawn[i - 1]);
                // Draws one step over the GPU's previous frame and compares it with the GPU's
                // frame i; the message names the scene case and the step.
                steps[i].compute(frame);
                EXPECT_EQ(compareFrames(drawn[i], frame.bgra()), "")
                    << scene_case.name << ", " << steps[i].name;
            }
        }
    }
    EXPECT_EQ(gpu.probe().live(), baseline);
}

// at() throws std::out_of_range for any parameter above 2.
std::string blendingName(const ::testing::TestParamInfo<std::uint8_t>& info) {
    static const std::array<std::string, 3> names = {"native", "linear", "linear_corrected"};
    return names.at(info.param);
}

INSTANTIATE_TEST_SUITE_P(AlphaBlending, ReferenceFrameTest, ::testing::Values(0, 1, 2), blendingName);

// The frames above must not pass by accident: the reference differs from a frame drawn upside down.
TEST(ReferenceFrame, RowZeroIsTheTopOfTheReadBack) {
    HeadlessGpu gpu;
    auto shaders = Shaders::init(gpu.gl(), {}, gpu.api().pixelFormat());
    ASSERT_TRUE(shaders.has_value());
    Scene scene = baseScene(0);
    // With an opaque black background, transparent cells and no image, bright green can come only
    // from the white glyph.
    scene.uniforms.bg_color = {0, 0, 0, 255};
    scene.cells.assign(6, {0, 0, 0, 0});
    scene.image.reset();
    scene.glyphs = {textGlyph(0, 1, 0, {250, 250, 250, 255})};
    scene.glyphs[0].bearings[1] = 22;  // the glyph's top is 2 pixels above the grid
    const reference::Image image = patternImage(4, 3, 0);
    const reference::Image bg_image = patternImage(6, 4, 0);
    GpuScene g = uploadScene(gpu, scene, image, bg_image);
    const auto frames = drawOnGpu(gpu, g, frameSteps(*shaders, g, scene, image, bg_image));
    ASSERT_FALSE(frames.empty());
    // The last frame holds every step drawn: bg_color, cell_bg, cell_text and, when there is a
    // grayscale run, cell_text_plain.
    const auto& drawn = frames.back();
    ASSERT_EQ(drawn.size(), std::size_t{kSize.screen_width} * kSize.screen_height * 4);
    auto row_has_ink = [&](std::uint32_t row) {
        for (std::uint32_t x = 0; x < kSize.screen_width; ++x) {
            // Byte 1 of a BGRA pixel is green; the glyph's 250 exceeds 100 where it has coverage,
            // while the black background stays 0.
            if (drawn[(row * kSize.screen_width + x) * 4 + 1] > 100) return true;
        }
        return false;
    };
    // With 3 - 2 the glyph's top lands on row 1, so ink shows in row 1 or 2; a frame drawn upside
    // down would put it near the bottom and fail the first check.
    EXPECT_TRUE(row_has_ink(1) || row_has_ink(2));  // padding top is 3 rows
    EXPECT_FALSE(row_has_ink(kSize.screen_height - 1));
}

TEST(RenderPass, LoadKeepsTheTargetAndAnEmptyStepDrawsNothing) {
    HeadlessGpu gpu;
    auto shaders = Shaders::init(gpu.gl(), {}, gpu.api().pixelFormat());
    ASSERT_TRUE(shaders.has_value());
    auto target = RenderTarget::init(gpu.api(), 4, 2);
    auto uniforms = GpuBuffer::init(gpu.gl(), sizeof(Uniforms));
    ASSERT_TRUE(target && uniforms);
    Uniforms u;
    u.bg_color = {10, 20, 30, 255};
    ASSERT_TRUE(uniforms->sync(&u, 1));
    {
        // Clears to opaque red, which reads back in BGRA order as 0, 0, 255, 255; the step has no
        // instances, so the red stays.
        const std::array<RenderPassAttachment, 1> clear = {{{&*target, std::array<double, 4>{1, 0, 0, 1}}}};
        auto pass = beginRenderPass(gpu.gl(), clear);
        ASSERT_TRUE(pass.has_value());
        // No instances: nothing is drawn over the clear colour.
        encodeStep(*pass, {&shaders->bg_color, &*uniforms, {}, {}, {}, PrimitiveType::triangle, 3, 0});
    }
    target->readBack();
    EXPECT_THAT(std::vector(target->surface()->bgra.begin(), target->surface()->bgra.begin() + 4),
                ::testing::ElementsAre(0, 0, 255, 255));
    {
        // No clear colour and no step, so the pass only loads; checking the last pixel covers the
        // far corner of the 4 x 2 target.
        const std::array<RenderPassAttachment, 1> load = {{{&*target, std::nullopt}}};
        auto pass = beginRenderPass(gpu.gl(), load);
        ASSERT_TRUE(pass.has_value());
    }
    target->readBack();
    EXPECT_THAT(std::vector(target->surface()->bgra.end() - 4, target->surface()->bgra.end()),
                ::testing::ElementsAre(0, 0, 255, 255));
}

// Two textures make beginRenderPass create and own a framebuffer with two colour attachments, each
// cleared through its own draw buffer.
TEST(RenderPass, TwoTextureAttachmentsAreClearedEachToItsColour) {
    HeadlessGpu gpu;
    // The count is taken before the textures exist, so the final check also covers them.
    const auto baseline = gpu.probe().live();
    {
        const GpuTextureOptions options{&gpu.gl(), PixelFormat::bgra8Unorm, gpu.api().max_texture_size};
        auto first = GpuTexture::init(options, 2, 2);
        auto second = GpuTexture::init(options, 2, 2);
        ASSERT_TRUE(first && second);
        const std::array<RenderPassAttachment, 2> attachments = {{
            {&*first, std::array<double, 4>{0, 1, 0, 1}},
            {&*second, std::array<double, 4>{0, 0, 1, 1}},
        }};
        {
            auto pass = beginRenderPass(gpu.gl(), attachments);
            ASSERT_TRUE(pass.has_value());
        }
        // Only the first of the four pixels is compared: green reads back as BGRA 0, 255, 0, 255
        // and blue as 255, 0, 0, 255.
        for (const auto* texture : {&*first, &*second}) {
            std::array<std::uint8_t, 16> bgra{};
            gpu.gl().GetTextureImage(texture->texture(), 0, GL_BGRA, GL_UNSIGNED_BYTE, bgra.size(),
                                     bgra.data());
            const std::array<std::uint8_t, 4> expected = texture == &*first
                                                             ? std::array<std::uint8_t, 4>{0, 255, 0, 255}
                                                             : std::array<std::uint8_t, 4>{255, 0, 0, 255};
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bgra.begin()));
        }
    }
    // The pass's own framebuffer went with it.
    EXPECT_EQ(gpu.probe().live(), baseline);
}

// A custom-shader pass: the main pass draws into the front texture, the post pipeline reads it through the
// step's sampler and writes the target.
TEST(RenderPass, APostPassReadsThePreviousPassThroughItsSampler) {
    HeadlessGpu gpu;
    const auto baseline = gpu.probe().live();
    {
        // The post shader samples iChannel0 at this fragment's position scaled to texture
        // coordinates and writes the inverted colour with alpha 1.
        const std::vector<std::string> post = {R"(#version 450 core
layout(binding = 0) uniform sampler2D iChannel0;
layout(location = 0) out vec4 fragColor;
void main() {
    vec4 c = texture(iChannel0, gl_FragCoord.xy / vec2(textureSize(iChannel0, 0)));
    fragColor = vec4(1.0 - c.rgb, 1.0);
}
)"};
        auto shaders = Shaders::init(gpu.gl(), post, gpu.api().pixelFormat());
        ASSERT_TRUE(shaders.has_value());
        ASSERT_EQ(shaders->post_pipelines.size(), 1u);
        auto state = CustomShaderState::init(gpu.api());
        ASSERT_TRUE(state.has_value());
        ASSERT_TRUE(state->resize(gpu.api(), 3, 2));
        auto target = RenderTarget::init(gpu.api(), 3, 2);
        auto uniforms = GpuBuffer::init(gpu.gl(), sizeof(Uniforms));
        ASSERT_TRUE(target && uniforms);
        Uniforms u;
        u.bg_color = {200, 100, 50, 255};
        ASSERT_TRUE(uniforms->sync(&u, 1));
        {
            const std::array<RenderPassAttachment, 1> front = {
                {{&state->front, std::array<double, 4>{0, 0, 0, 0}}}};
            auto pass = beginRenderPass(gpu.gl(), front);
            ASSERT_TRUE(pass.has_value());
            // Fills front with the background colour 200, 100, 50 that the post pass later
            // inverts.
            encodeStep(*pass, {&shaders->bg_color, &*uniforms, {}, {}, {}, PrimitiveType::triangle, 3, 1});
        }
        {
            const std::array<RenderPassAttachment, 1> last = {
                {{&*target, std::array<double, 4>{0, 0, 0, 0}}}};
            auto pass = beginRenderPass(gpu.gl(), last);
            ASSERT_TRUE(pass.has_value());
            const std::array<const GpuTexture*, 1> textures = {&state->front};
            // The state's sampler goes to unit 0, replacing the pipeline's own for this draw. With
            // no buffers, the draw reads only the front texture and the state's uniforms.
            const std::array<GLuint, 1> samplers = {state->sampler.get()};
            encodeStep(*pass, {&shaders->post_pipelines[0],
                               &state->uniforms,
                               {},
                               textures,
                               samplers,
                               PrimitiveType::triangle,
                               3,
                               1});
        }
        target->readBack();
        const auto& bgra = target->surface()->bgra;
        ASSERT_EQ(bgra.size(), 3u * 2u * 4u);
        // Inverting 200, 100, 50 gives RGB 55, 155, 205, which reads back in BGRA order as 205,
        // 155, 55, 255 at every pixel.
        for (std::size_t i = 0; i < bgra.size(); i += 4) {
            EXPECT_EQ(std::vector(bgra.begin() + i, bgra.begin() + i + 4),
                      (std::vector<std::uint8_t>{255 - 50, 255 - 100, 255 - 200, 255}));
        }
    }
    // The shaders, the state, the target and the uniforms were all scoped above, so none of their
    // GPU objects outlive it.
    EXPECT_EQ(gpu.probe().live(), baseline);
}

}  // namespace
}  // namespace vessa
