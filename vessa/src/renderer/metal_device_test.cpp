#include "renderer/metal_device.h"

#include <thread>

#include <gtest/gtest.h>

#include "renderer/gpu_texture.h"
#include "renderer/renderer_test_support.h"

namespace vessa {
namespace {

TEST(MaxTextureSize, LargestStepWithinTheReportedLimit) {
    struct Case {
        std::int64_t reported;
        std::uint32_t expected;
    };
    const Case cases[] = {{65536, 32768}, {32768, 32768}, {32767, 16384},
                          {16384, 16384}, {16383, 8192},  {4096, 8192}};
    for (const Case& c : cases) EXPECT_EQ(maxTextureSize(c.reported), c.expected) << c.reported;
}

TEST(MetalApi, ContextLimitsAndLayer) {
    const MetalDevice& device = gpu_test::testDevice();
    MetalApiOptions options;
    options.content_scale = 2.0f;
    options.alpha_blending = 2;
    auto api = MetalApi::init(device, options);
    ASSERT_TRUE(api.has_value());
    EXPECT_TRUE((*api)->context.valid());
    EXPECT_GE((*api)->max_texture_size, 8192u);
    EXPECT_EQ((*api)->pixelFormat(), PixelFormat::bgra8UnormSrgb);
    EXPECT_FALSE((*api)->host_shares_context);
    ASSERT_NE((*api)->layer, nullptr);
    EXPECT_EQ((*api)->layer->contentsScale(), 2.0f);
    (*api)->deinit();
    (*api)->deinit();
    EXPECT_FALSE((*api)->context.valid());
    EXPECT_EQ((*api)->layer, nullptr);
}

TEST(MetalApi, UnknownPlatformKindsAreRefused) {
    for (std::int32_t kind : {0, 4, -1}) {
        MetalApiOptions options;
        options.platform_kind = kind;
        auto api = MetalApi::init(gpu_test::testDevice(), options);
        ASSERT_FALSE(api.has_value()) << kind;
        EXPECT_EQ(api.error(), Error::UnsupportedPlatform);
    }
}

// A host that draws with GL itself gives its context: textures the renderer makes are then the host's too.
TEST(MetalApi, SharesObjectsWithTheHostContext) {
    const MetalDevice& device = gpu_test::testDevice();
    auto host = GlContext::create(device.display);
    ASSERT_TRUE(host.has_value());
    MetalApiOptions options;
    options.host_context = host->handle();
    auto api = MetalApi::init(device, options);
    ASSERT_TRUE(api.has_value());
    EXPECT_TRUE((*api)->host_shares_context);

    GLuint name = 0;
    {
        GlContext::Current current((*api)->context);
        ASSERT_TRUE(current.ok());
        auto texture = GpuTexture::init({&device.gl, PixelFormat::bgra8Unorm, 8192}, 2, 2);
        ASSERT_TRUE(texture.has_value());
        name = texture->texture();
        device.gl.Finish();
        {
            // Another thread, the host's context: the same name is a texture there.
            std::thread host_thread([&] {
                GlContext::Current host_current(*host);
                ASSERT_TRUE(host_current.ok());
                GLint width = 0;
                device.gl.GetTextureLevelParameteriv(name, 0, GL_TEXTURE_WIDTH, &width);
                EXPECT_EQ(width, 2);
            });
            host_thread.join();
        }
    }
    (*api)->deinit();
}

TEST(GlContext, CurrentPutsBackThePreviousContext) {
    const MetalDevice& device = gpu_test::testDevice();
    auto outer = GlContext::create(device.display);
    auto inner = GlContext::create(device.display);
    ASSERT_TRUE(outer && inner);
    const auto current_string = [&] { return device.gl.GetString(GL_VERSION) != nullptr; };
    {
        GlContext::Current a(*outer);
        ASSERT_TRUE(a.ok());
        {
            GlContext::Current b(*inner);
            ASSERT_TRUE(b.ok());
            EXPECT_TRUE(current_string());
        }
        // Still a context current here: the outer one.
        EXPECT_TRUE(current_string());
    }
}

}  // namespace
}  // namespace vessa
