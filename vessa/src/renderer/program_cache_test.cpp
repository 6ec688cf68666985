#include "renderer/program_cache.h"

#include <EGL/egl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "os/log_capture.h"
#include "renderer/renderer_test_support.h"
#include "renderer/shaders.h"

namespace vessa {
namespace {

using gpu_test::GlObjectKind;
using gpu_test::HeadlessGpu;

// A pipeline of the renderer's own library that the cache may hold.
ShaderPipelineOptions cachedPipeline(const GlApi& gl, ProgramCache& cache) {
    const ShaderLibrary main{kShaderLibrarySource, true};
    return {&gl, "full_screen_vertex", "bg_color_fragment", main, main, {}, nullptr, PipelineSampler::none, &cache};
}

// The driver's binary with its bytes scrambled: what a changed driver would refuse.
void scrambledProgramBinary(GLuint program, GLsizei size, GLsizei* length, GLenum* format, void* binary) {
    gpu_test::testDevice().gl.GetProgramBinary(program, size, length, format, binary);
    auto* bytes = static_cast<std::uint8_t*>(binary);
    std::fill(bytes, bytes + (length != nullptr ? *length : 0), std::uint8_t{0xA5});
}

// A program built once is loaded, not compiled, by a later build in a context that shares nothing with the
// first, and by the same context again; a different library text is compiled anew.
TEST(ProgramCache, LaterBuildsLoadTheProgramInAnyContext) {
    HeadlessGpu gpu;
    ProgramCache cache;
    const auto baseline = gpu.probe().live();
    {
        auto compiled = ShaderPipeline::init(cachedPipeline(gpu.gl(), cache));
        ASSERT_TRUE(compiled.has_value());
    }
    // Any compile from here on fails.
    gpu.probe().breakShaderSource(1);
    {
        auto loaded = ShaderPipeline::init(cachedPipeline(gpu.gl(), cache));
        ASSERT_TRUE(loaded.has_value());
        GLint linked = GL_FALSE;
        gpu.gl().GetProgramiv(loaded->program(), GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
    }
    {
        auto unrelated = GlContext::create(gpu.api().device.display);
        ASSERT_TRUE(unrelated.has_value());
        const GlContext::Current current(*unrelated);
        ASSERT_TRUE(current.ok());
        auto loaded = ShaderPipeline::init(cachedPipeline(gpu.gl(), cache));
        ASSERT_TRUE(loaded.has_value());
    }
    EXPECT_EQ(eglGetCurrentContext(), gpu.api().context.handle());
    {
        const LogCapture quiet;
        ShaderPipelineOptions other = cachedPipeline(gpu.gl(), cache);
        const std::string changed = std::string(kShaderLibrarySource) + "\n// changed\n";
        other.vertex_library = other.fragment_library = ShaderLibrary{changed, true};
        EXPECT_FALSE(ShaderPipeline::init(other).has_value());
    }
    gpu.probe().breakShaderSource(0);
    EXPECT_EQ(gpu.probe().live(), baseline);
}

// A stored binary the driver refuses: the build compiles instead, leaves no program behind and no GL error for
// the caller, and stores the good binary, which the next build loads.
TEST(ProgramCache, RefusedBinaryIsCompiledAgainAndReplaced) {
    HeadlessGpu gpu;
    ProgramCache cache;
    const auto baseline = gpu.probe().live();
    GlApi scrambling = gpu.gl();
    scrambling.GetProgramBinary = scrambledProgramBinary;
    {
        auto compiled = ShaderPipeline::init(cachedPipeline(scrambling, cache));
        ASSERT_TRUE(compiled.has_value());
    }
    {
        auto recompiled = ShaderPipeline::init(cachedPipeline(gpu.gl(), cache));
        ASSERT_TRUE(recompiled.has_value());
        EXPECT_EQ(gpu.gl().GetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    gpu.probe().breakShaderSource(1);
    {
        auto loaded = ShaderPipeline::init(cachedPipeline(gpu.gl(), cache));
        EXPECT_TRUE(loaded.has_value());
    }
    gpu.probe().breakShaderSource(0);
    EXPECT_EQ(gpu.probe().live(), baseline);
    EXPECT_EQ(gpu.probe().live(GlObjectKind::program), baseline[static_cast<int>(GlObjectKind::program)]);
}

// While one thread builds a key, another asking for it waits: for the binary when the build is stored, or for
// its own turn when the build failed; it never compiles the same text beside the first.
TEST(ProgramCache, AskingDuringAnotherThreadsBuildWaitsForIt) {
    HeadlessGpu gpu;
    const GlApi& real = gpu_test::testDevice().gl;
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "the build is stored" : "the build failed");
        ProgramCache cache;
        auto first = cache.take(gpu.gl(), "key");
        ASSERT_TRUE(std::holds_alternative<ProgramCache::Turn>(first));
        std::atomic<bool> answered{false};
        bool loaded = false;
        std::thread second([&] {
            auto context = GlContext::create(gpu.api().device.display);
            ASSERT_TRUE(context.has_value());
            const GlContext::Current current(*context);
            auto taken = cache.take(real, "key");
            answered.store(true);
            if (const GLuint* program = std::get_if<GLuint>(&taken)) {
                GLint linked = GL_FALSE;
                real.GetProgramiv(*program, GL_LINK_STATUS, &linked);
                loaded = linked == GL_TRUE;
                real.DeleteProgram(*program);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(answered.load());
        if (stored) {
            auto built = ShaderPipeline::init(cachedPipeline(gpu.gl(), cache));
            ASSERT_TRUE(built.has_value());
            std::get<ProgramCache::Turn>(first).store(gpu.gl(), built->program());
        } else {
            first = GLuint{0};
        }
        second.join();
        EXPECT_EQ(loaded, stored);
    }
}

// Programs of a library that is not the renderer's (a custom shader's own `main`) are never kept: nothing to
// load, so the next build compiles.
TEST(ProgramCache, CustomShaderProgramsAreNotKept) {
    HeadlessGpu gpu;
    ProgramCache cache;
    const std::string custom =
        "#version 450 core\nlayout(location = 0) out vec4 color;\nvoid main() { color = vec4(1.0); }\n";
    ShaderPipelineOptions options = cachedPipeline(gpu.gl(), cache);
    options.fragment_function = "main";
    options.fragment_library = ShaderLibrary{custom, false};
    ASSERT_TRUE(ShaderPipeline::init(options).has_value());
    gpu.probe().breakShaderSource(1);
    const LogCapture quiet;
    EXPECT_FALSE(ShaderPipeline::init(options).has_value());
    gpu.probe().breakShaderSource(0);
}

}  // namespace
}  // namespace vessa
