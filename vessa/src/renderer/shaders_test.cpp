/*
 * Tests Shaders and ShaderPipeline against a headless GPU whose probe counts live GL objects by
 * kind and can break a chosen shader compile. Most tests record a baseline count first and check
 * that building, failing or deinit returns to it, so any leaked name shows up. They also read the
 * captured log for the driver's message or the custom shader warning. One test builds on a second
 * thread with a context of its own.
 */
#include "renderer/shaders.h"

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/log_capture.h"
#include "renderer/renderer_test_support.h"
#include "renderer/shader_records.h"

namespace vessa {
namespace {

using gpu_test::logText;

using gpu_test::GlObjectKind;
using gpu_test::HeadlessGpu;
using ::testing::HasSubstr;


TEST(Shaders, BothColourFormatsBuildEveryMainPipeline) {
    // Each value makes a separate HeadlessGpu, and the set is built for that gpu's pixel format.
    for (std::uint8_t blending : {0, 1}) {
        HeadlessGpu gpu(blending);
        const auto baseline = gpu.probe().live();
        LogCapture capture;
        {
            auto shaders = Shaders::init(gpu.gl(), {}, gpu.api().pixelFormat());
            ASSERT_TRUE(shaders.has_value()) << logText(capture);
            for (const ShaderPipeline* pipeline : {&shaders->bg_color, &shaders->cell_bg, &shaders->cell_text,
                                                   &shaders->image, &shaders->bg_image}) {
                EXPECT_NE(pipeline->program(), 0u);
                EXPECT_NE(pipeline->vertexArray(), 0u);
            }
            EXPECT_TRUE(shaders->post_pipelines.empty());
            EXPECT_FALSE(shaders->bg_color.blending());
            EXPECT_TRUE(shaders->cell_text.blending());
            // Shaders are deleted once linked: only programs stay.
            EXPECT_EQ(gpu.probe().live(GlObjectKind::shader),
                      baseline[static_cast<int>(GlObjectKind::shader)]);
            // Called twice to check that the second call does nothing.
            shaders->deinit();
            shaders->deinit();
            EXPECT_TRUE(shaders->defunct);
        }
        // Once the scope ends, every count is back at the baseline, so deinit and destruction
        // released every name.
        EXPECT_EQ(gpu.probe().live(), baseline);
    }
}

// Every compile of the set-up fails in turn: the error names the driver's log and nothing made before it
// survives.
TEST(Shaders, ABrokenMainStageReleasesEverything) {
    HeadlessGpu gpu;
    const auto baseline = gpu.probe().live();
    // `nth` picks which compile breaks, so failures land in different pipelines and stages; each
    // time all live counts must return to the baseline.
    for (int nth = 1; nth <= 10; ++nth) {
        SCOPED_TRACE(nth);
        LogCapture capture;
        // Programs an earlier build kept would be loaded, not compiled.
        ProgramCache::process().clear();
        gpu.probe().breakShaderSource(nth);
        auto shaders = Shaders::init(gpu.gl(), {}, gpu.api().pixelFormat());
        ASSERT_FALSE(shaders.has_value());
        EXPECT_EQ(shaders.error(), Error::MetalFailed);
        EXPECT_EQ(gpu.probe().live(), baseline);
        ASSERT_FALSE(capture.entries().empty());
        EXPECT_EQ(capture.entries().back().level, LogLevel::Error);
        EXPECT_EQ(capture.entries().back().scope, "metal");
        EXPECT_THAT(capture.entries().back().message, HasSubstr("metal error=0:"));
    }
    gpu.probe().breakShaderSource(0);
}

TEST(Shaders, ABrokenLibraryFails) {
    HeadlessGpu gpu;
    const auto baseline = gpu.probe().live();
    LogCapture capture;
    // The replacement library does not compile, so the first stage fails and nothing is left
    // behind.
    auto shaders = Shaders::init(gpu.gl(), {}, gpu.api().pixelFormat(), "void broken( {");
    ASSERT_FALSE(shaders.has_value());
    EXPECT_EQ(shaders.error(), Error::MetalFailed);
    EXPECT_EQ(gpu.probe().live(), baseline);
}

TEST(ShaderPipeline, OnlyFunctionsOfTheLibraryCanBeNamed) {
    HeadlessGpu gpu;
    const auto baseline = gpu.probe().live();
    const ShaderLibrary main{kShaderLibrarySource, true};
    const std::array<ColorAttachmentSpec, 1> attachment = {{{PixelFormat::bgra8Unorm, false}}};
    struct Case {
        std::string_view vertex, fragment;
        bool made;
    };
    // No cache is given, so every case is compiled. Only the first names a vertex and a fragment
    // function the library has. The fourth would add source text of its own and is refused by the
    // name check before compiling, as is the empty name.
    const Case cases[] = {
        {"full_screen_vertex", "bg_color_fragment", true},
        {"full_screen_vertex", "no_such_fragment", false},
        {"cell_bg_fragment", "bg_color_fragment", false},  // a fragment function is no vertex function
        {"full_screen_vertex", "bg_color_fragment(); }\nvoid x() {", false},
        {"", "bg_color_fragment", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        LogCapture capture;
        auto pipeline = ShaderPipeline::init({&gpu.gl(), c.vertex, c.fragment, main, main, attachment});
        EXPECT_EQ(pipeline.has_value(), c.made);
    }
    EXPECT_EQ(gpu.probe().live(), baseline);
}

// A custom shader as the translator gives it: a whole fragment shader reading the previous pass.
constexpr std::string_view kInvertShader = R"(#version 450 core
layout(binding = 0) uniform sampler2D iChannel0;
layout(location = 0) out vec4 fragColor;
void main() {
    vec4 c = texture(iChannel0, gl_FragCoord.xy / vec2(textureSize(iChannel0, 0)));
    fragColor = vec4(1.0 - c.rgb, 1.0);
}
)";

TEST(Shaders, PostPipelinesAreAllOrNothing) {
    HeadlessGpu gpu;
    const auto baseline = gpu.probe().live();
    {
        // Two copies of the same complete shader give two opaque post pipelines.
        const std::vector<std::string> good = {std::string(kInvertShader), std::string(kInvertShader)};
        auto shaders = Shaders::init(gpu.gl(), good, gpu.api().pixelFormat());
        ASSERT_TRUE(shaders.has_value());
        EXPECT_EQ(shaders->post_pipelines.size(), 2u);
        EXPECT_FALSE(shaders->post_pipelines[0].blending());
    }
    {
        LogCapture capture;
        // The broken middle source discards the first pipeline already built, the third is never
        // tried, and the main pipelines are unaffected.
        const std::vector<std::string> mixed = {std::string(kInvertShader), "#version 450 core\nnot glsl",
                                                std::string(kInvertShader)};
        auto shaders = Shaders::init(gpu.gl(), mixed, gpu.api().pixelFormat());
        ASSERT_TRUE(shaders.has_value());
        EXPECT_TRUE(shaders->post_pipelines.empty());
        EXPECT_NE(shaders->cell_text.program(), 0u);
        const auto entries = capture.entries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back(), (LogEntry{LogLevel::Warning, "metal",
                                            "error initializing postprocess shaders err=error.MetalFailed"}));
    }
    EXPECT_EQ(gpu.probe().live(), baseline);
}

// The application's warm-up compiles both colour formats on a thread of its own with a context of its own.
TEST(Shaders, WarmUpOnASecondThread) {
    const MetalDevice& device = gpu_test::testDevice();
    std::vector<bool> built;
    // The context is made and made current inside the thread, and each set is deinit'd there while
    // the context is still current. A failed ASSERT only leaves the lambda, so `built` comes out
    // short and the check after join fails.
    std::thread warmup([&] {
        auto context = GlContext::create(device.display);
        ASSERT_TRUE(context.has_value());
        GlContext::Current current(*context);
        ASSERT_TRUE(current.ok());
        for (PixelFormat format : {PixelFormat::bgra8UnormSrgb, PixelFormat::bgra8Unorm}) {
            auto shaders = Shaders::init(device.gl, {}, format);
            built.push_back(shaders.has_value());
            if (shaders) shaders->deinit();
        }
    });
    warmup.join();
    EXPECT_EQ(built, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace vessa
