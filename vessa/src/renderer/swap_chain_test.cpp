/*
 * Checks SwapChain and CustomShaderState against a headless GPU whose probe counts live GL objects
 * per kind. The tests cover the buffer sizes, formats and 1 x 1 sizes that init produces, and
 * whether the custom-shader state appears only when asked for. They also check that tear-down and
 * each failed creation bring the live counts back to the baseline taken before anything was built.
 * failTextureCreation(n) makes the nth texture creation fail, and that drives each early return.
 */
#include "renderer/swap_chain.h"

#include <gtest/gtest.h>

#include "renderer/renderer_test_support.h"
#include "renderer/shader_records.h"

namespace vessa {
namespace {

using gpu_test::GlObjectKind;
using gpu_test::HeadlessGpu;

std::int64_t count(const gpu_test::GlObjectCounts& counts, GlObjectKind kind) {
    // The counts are an array with one entry per GlObjectKind, indexed by the enum's value.
    return counts[static_cast<std::size_t>(kind)];
}

TEST(SwapChain, ThreeFramesWithCustomShaderStateOnlyWhenAsked) {
    for (bool custom_shaders : {false, true}) {
        SCOPED_TRACE(custom_shaders);
        HeadlessGpu gpu(1);
        // The baseline is taken after the GPU exists but before the chain, so any object the chain
        // leaves behind shows up as a difference.
        const auto baseline = gpu.probe().live();
        auto chain = SwapChain::init(gpu.api(), custom_shaders);
        ASSERT_TRUE(chain.has_value());
        for (const auto& frame : (*chain)->frames) {
            ASSERT_TRUE(frame.has_value());
            EXPECT_EQ(frame->uniforms.elementSize(), sizeof(Uniforms));
            EXPECT_EQ(frame->cells_fg.elementSize(), sizeof(CellTextVertexIn));
            EXPECT_EQ(frame->cells_bg.elementSize(), 4u);
            EXPECT_EQ(frame->bg_image_buffer.elementSize(), sizeof(BgImageVertexIn));
            // Targets start 1 x 1 and are only sized later.
            EXPECT_EQ(frame->target.width(), 1u);
            EXPECT_EQ(frame->target.texture().pixelFormat(), PixelFormat::bgra8UnormSrgb);
            EXPECT_EQ(frame->custom_shader_state.has_value(), custom_shaders);
        }
        ASSERT_TRUE((*chain)->atlases.has_value());
        EXPECT_EQ((*chain)->atlases->grayscale.pixelFormat(), PixelFormat::r8Unorm);
        EXPECT_EQ((*chain)->atlases->color.pixelFormat(), PixelFormat::bgra8UnormSrgb);
        EXPECT_EQ((*chain)->frame_index, 0u);
        EXPECT_FALSE((*chain)->defunct);
        (*chain)->deinit();
        // defunct is set by the drain inside deinit.
        EXPECT_TRUE((*chain)->defunct);
        EXPECT_EQ(gpu.probe().live(), baseline);
        // A second tear-down neither waits for frames nor releases anything again.
        (*chain)->deinit();
        EXPECT_EQ(gpu.probe().live(), baseline);
    }
}

TEST(SwapChain, AFailedFrameLeavesNothingBehind) {
    // Each texture creation of the set-up fails in turn; whatever was made before it goes.
    for (int nth = 1; nth <= 8; ++nth) {
        SCOPED_TRACE(nth);
        HeadlessGpu gpu;
        const auto baseline = gpu.probe().live();
        // Failure is armed after the baseline, so only objects made by SwapChain::init can change
        // the counts.
        gpu.probe().failTextureCreation(nth);
        auto chain = SwapChain::init(gpu.api(), true);
        ASSERT_FALSE(chain.has_value());
        // The texture error reaches the caller unchanged through every layer of init.
        EXPECT_EQ(chain.error(), Error::MetalFailed);
        EXPECT_EQ(gpu.probe().live(), baseline);
    }
}

TEST(CustomShaderState, ResizeReplacesBothTexturesOrNeither) {
    HeadlessGpu gpu;
    const auto baseline = gpu.probe().live();
    {
        auto state = CustomShaderState::init(gpu.api());
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->uniforms.elementSize(), kGlobalsSize);
        EXPECT_NE(state->sampler.get(), 0u);
        // The custom-shader textures take the API's attachment format, which here is bgra8Unorm
        // rather than the sRGB format of the targets.
        EXPECT_EQ(state->front.pixelFormat(), PixelFormat::bgra8Unorm);

        ASSERT_TRUE(state->resize(gpu.api(), 64, 32));
        EXPECT_EQ(state->back.width(), 64u);
        EXPECT_EQ(state->front.height(), 32u);
        const GLuint back = state->back.texture();
        const GLuint front = state->front.texture();
        // This is the texture count after the successful resize. If the failing resize below
        // leaves it unchanged, the first new texture was released and no old one was lost.
        const auto textures = gpu.probe().live(GlObjectKind::texture);

        // The second new texture cannot be made: the old pair stays, the first new one is released.
        gpu.probe().failTextureCreation(2);
        EXPECT_EQ(state->resize(gpu.api(), 128, 64), std::unexpected(Error::MetalFailed));
        EXPECT_EQ(state->back.texture(), back);
        EXPECT_EQ(state->front.texture(), front);
        EXPECT_EQ(state->back.width(), 64u);
        EXPECT_EQ(gpu.probe().live(GlObjectKind::texture), textures);
    }
    // Leaving the block destroys the state without calling deinit, and the counts must still
    // return to the baseline.
    EXPECT_EQ(gpu.probe().live(), baseline);
}

TEST(CustomShaderState, AFailedInitLeavesNothingBehind) {
    for (int nth = 1; nth <= 2; ++nth) {
        HeadlessGpu gpu;
        const auto baseline = gpu.probe().live();
        gpu.probe().failTextureCreation(nth);
        EXPECT_FALSE(CustomShaderState::init(gpu.api()).has_value());
        EXPECT_EQ(gpu.probe().live(), baseline);
        EXPECT_EQ(count(gpu.probe().live(), GlObjectKind::sampler), count(baseline, GlObjectKind::sampler));
    }
}

}  // namespace
}  // namespace vessa
