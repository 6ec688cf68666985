/*
 * Exercises custom shaders end to end: loading GLSL files into cross-compiled GLSL text in
 * configuration order, failures that end a load with one error, initShaders falling back to no
 * post pipelines, and chained post passes drawn on a headless GPU. The fixture owns glslang's
 * process start-up and a temporary directory; write, fifo and directory create inputs there and
 * record each path so the destructor removes them. drawChain builds shaders, state and a 4×2
 * target for one chain, fills the front texture, runs the post passes and reads back one pixel.
 */
#include "renderer/custom_shaders.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glslang/Include/glslang_c_interface.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/log_capture.h"
#include "renderer/render_pass.h"
#include "renderer/renderer_test_support.h"

namespace vessa {
namespace {

using gpu_test::logText;

using gpu_test::HeadlessGpu;
using ::testing::HasSubstr;

// Inverts what the previous pass drew.
constexpr std::string_view kInvert = R"(
void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    vec4 c = texture(iChannel0, fragCoord / iResolution.xy);
    fragColor = vec4(1.0 - c.rgb, 1.0);
}
)";
// Halves the red channel of what the previous pass drew.
constexpr std::string_view kHalveRed = R"(
void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    vec4 c = texture2D(iChannel0, fragCoord / iChannelResolution[0].xy);
    fragColor = vec4(c.r * 0.5, c.g, c.b, 1.0);
}
)";
// Shows the globals a frame never writes, and the frame rate.
constexpr std::string_view kGlobals = R"(
void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    float zero = iMouse.x + iMouse.w + iDate.x + iDate.w + iChannelTime[0] + iChannelTime[3] + iSampleRate;
    fragColor = vec4(iFrameRate / 255.0, zero, float(iFocus), 1.0);
}
)";

// glslang's process-wide start-up, as the library's global start-up runs it.
class CustomShadersTest : public ::testing::Test {
  public:
    // load and compileCustomShaderToSpirv need glslang's process start-up to have run, so every
    // test of the fixture starts it first. mkdtemp replaces the XXXXXX in the buffer in place;
    // when it fails, dir_ stays empty and the test is marked failed.
    CustomShadersTest() {
        glslang_initialize_process();
        std::string pattern = ::testing::TempDir() + "vessa_shaders_XXXXXX";
        dir_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
        EXPECT_FALSE(dir_.empty());
    }
    // unlink fails on the entries made by directory(), so those fall back to rmdir. The temporary
    // directory is removed only after its contents, and glslang_finalize_process pairs the
    // constructor's start-up.
    ~CustomShadersTest() override {
        for (const std::string& file : files_) {
            if (::unlink(file.c_str()) != 0) ::rmdir(file.c_str());
        }
        ::rmdir(dir_.c_str());
        glslang_finalize_process();
    }

    // Writes the bytes exactly as given, in binary mode with no newline translation, so the size
    // case holds exactly kMaxCustomShaderBytes + 1 bytes.
    std::string write(const std::string& name, std::string_view text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        files_.push_back(path);
        return path;
    }
    // A named pipe at a .glsl path, which the load must refuse as NotAFile instead of blocking on
    // a read.
    std::string fifo(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        files_.push_back(path);
        return path;
    }
    std::string directory(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
        files_.push_back(path);
        return path;
    }
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
    std::vector<std::string> files_;
};

// Each pair is a path and whether it is optional; an optional path that does not exist is skipped
// by load instead of failing it.
std::vector<RendererDerivedConfig::Path> pathsOf(std::initializer_list<std::pair<std::string, bool>> entries) {
    std::vector<RendererDerivedConfig::Path> paths;
    for (const auto& [path, optional] : entries) paths.push_back({std::pmr::string(path), optional});
    return paths;
}


TEST(Globals, StartsWithFrameRateAndFocus) {
    const Globals globals = Globals::initial();
    EXPECT_EQ(globals.iFrameRate, 60.0f);
    EXPECT_EQ(globals.iFocus, 1);
    EXPECT_EQ(globals.iTime, 0.0f);
    EXPECT_EQ(globals.iCurrentCursorStyle, 0);
}

// The absent optional path sits between the two files, so exactly two sources come back, in file
// order. The first is checked as SPIRV-Cross output: version 430, an entry point named main rather
// than main0, and both bindings 0 and 1 kept.
TEST_F(CustomShadersTest, LoadsInOrderAndSkipsMissingOptionalPaths) {
    const std::string first = write("first.glsl", kInvert);
    const std::string second = write("second.glsl", kHalveRed);
    LogCapture capture;
    auto sources = CustomShaders::load(
        pathsOf({{first, false}, {dir() + "/absent.glsl", true}, {second, false}}));
    ASSERT_TRUE(sources.has_value()) << logText(capture);
    ASSERT_EQ(sources->size(), 2u);
    EXPECT_THAT((*sources)[0], HasSubstr("#version 430"));
    EXPECT_THAT((*sources)[0], HasSubstr("void main()"));
    EXPECT_THAT((*sources)[0], HasSubstr("binding = 1"));
    EXPECT_THAT((*sources)[0], HasSubstr("binding = 0"));
    EXPECT_THAT((*sources)[0], ::testing::Not(HasSubstr("main0")));
    EXPECT_THAT(logText(capture), HasSubstr("shadertoy: loaded custom shader path=" + first + "\n"));
    EXPECT_THAT(logText(capture), HasSubstr("shadertoy: loaded custom shader path=" + second + "\n"));
}

// Every failure drops all custom shaders with one warning; the main pipelines are still made.
TEST_F(CustomShadersTest, FailuresLeaveNoCustomShaders) {
    // A fixed seed makes the 3000 noise bytes the same on every run, so the random-bytes case
    // always fails in the same way.
    std::mt19937 random(1234);
    std::string noise(3000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::string good = write("good.glsl", kInvert);
    struct Case {
        const char* name;
        std::string path;
        std::string warning;
        std::string detail;  // another line the failure logs
    };
    // Each bad path follows a good shader, so a failure ends the whole load even after a success.
    // The size case is 4 MiB plus one byte, 4194305 bytes; detail is empty where the test checks
    // no extra log line.
    const Case cases[] = {
        {"a required path that does not exist", dir() + "/absent.glsl", "error.FileNotFound", ""},
        {"a syntax error", write("syntax.glsl", "void mainImage(out vec4 c, in vec2 p) { c = vec4(1.0) }\n"),
         "error.GlslangFailed", "shadertoy: spirv error path=" + dir() + "/syntax.glsl info="},
        {"no mainImage", write("nomain.glsl", "void other() {}\n"), "error.GlslangFailed",
         "shadertoy: spirv error path=" + dir() + "/nomain.glsl info="},
        {"4 MiB and one byte", write("big.glsl", std::string(kMaxCustomShaderBytes + 1, ' ')), "error.FileTooBig", ""},
        {"a directory", directory("folder.glsl"), "error.NotAFile", ""},
        {"a FIFO", fifo("pipe.glsl"), "error.NotAFile", ""},
        {"random bytes", write("noise.glsl", noise), "error.GlslangFailed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        auto sources = CustomShaders::load(pathsOf({{good, false}, {c.path, false}}));
        ASSERT_FALSE(sources.has_value());
        EXPECT_EQ(fmt::format("{}", sources.error()), c.warning);
        if (!c.detail.empty()) {
            EXPECT_THAT(logText(capture), HasSubstr(c.detail));
        }
    }

    // The renderer's set: one warning, no post pipelines, every main pipeline made.
    HeadlessGpu gpu;
    LogCapture capture;
    bool has_custom_shaders = true;
    // cases[1] is the syntax error. initShaders still returns a shader set, clears
    // has_custom_shaders and logs exactly one generic_renderer line.
    auto shaders = initShaders(gpu.api(), pathsOf({{good, false}, {cases[1].path, false}}), has_custom_shaders);
    ASSERT_TRUE(shaders.has_value());
    EXPECT_FALSE(has_custom_shaders);
    EXPECT_TRUE(shaders->post_pipelines.empty());
    for (const ShaderPipeline* pipeline :
         {&shaders->bg_color, &shaders->cell_bg, &shaders->cell_text, &shaders->image, &shaders->bg_image}) {
        EXPECT_NE(pipeline->program(), 0u);
    }
    const auto entries = capture.entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const LogEntry& entry) { return entry.scope == "generic_renderer"; }),
              1);
    EXPECT_THAT(logText(capture), HasSubstr("generic_renderer: error loading custom shaders err=error.GlslangFailed\n"));
    shaders->deinit();
}

TEST_F(CustomShadersTest, SpirvOfTheFixturesPassesTheReferenceTools) {
    // command -v exits non-zero when a tool is not on PATH, so the test is skipped instead of
    // failing.
    if (std::system("command -v glslangValidator >/dev/null && command -v spirv-val >/dev/null") != 0) {
        GTEST_SKIP() << "glslangValidator or spirv-val is not installed";
    }
    for (std::string_view fixture : {kInvert, kHalveRed, kGlobals}) {
        auto words = compileCustomShaderToSpirv(fixture, "fixture");
        ASSERT_TRUE(words.has_value());
        // The SPIR-V words are written out as raw bytes, four per word, for spirv-val.
        const std::string spv = write("fixture.spv", std::string_view(reinterpret_cast<const char*>(words->data()),
                                                                      words->size() * 4));
        // The same text compileCustomShaderToSpirv compiles (prelude, "\n\n", fixture), so
        // glslangValidator checks the GLSL side independently.
        const std::string glsl = write("fixture.frag", std::string(kCustomShaderPrelude) + "\n\n" + std::string(fixture));
        // Our own paths under the test's temporary directory: nothing in them is outside input.
        EXPECT_EQ(std::system(("spirv-val --target-env vulkan1.2 '" + spv + "'").c_str()), 0);
        EXPECT_EQ(std::system(("glslangValidator -V --target-env vulkan1.2 -o /dev/null '" + glsl + "' >/dev/null").c_str()), 0);
    }
}

// Three bytes are not a multiple of 4 and are refused as SpirvInvalid. Sixty-four zero bytes pass
// that size check but not SPIRV-Cross, which fails with SpvcFailed and logs its message.
TEST_F(CustomShadersTest, CrossCompilingRefusesWhatIsNotSpirv) {
    LogCapture capture;
    const std::vector<std::uint8_t> three(3, 0);
    EXPECT_EQ(crossCompileSpirv(three).error(), Error::SpirvInvalid);
    const std::vector<std::uint8_t> zeros(64, 0);
    EXPECT_EQ(crossCompileSpirv(zeros).error(), Error::SpvcFailed);
    EXPECT_THAT(logText(capture), HasSubstr(": spirv-cross error message="));
}

// Reads a frame's single colour back as BGRA.
std::vector<std::uint8_t> firstPixel(const RenderTarget& target) {
    // The first four bytes are pixel (0,0), in B, G, R, A order.
    const auto& bgra = target.surface()->bgra;
    return {bgra.begin(), bgra.begin() + 4};
}

// The main pass fills the front texture with a colour; the post passes run after it.
std::vector<std::uint8_t> drawChain(HeadlessGpu& gpu, std::span<const RendererDerivedConfig::Path> paths,
                                    std::array<double, 4> main_colour, std::size_t expected_passes) {
    // has_custom_shaders starts false, so the check that it becomes true only when expected_passes
    // > 0 shows that initShaders set it.
    bool has_custom_shaders = false;
    auto shaders = initShaders(gpu.api(), paths, has_custom_shaders);
    EXPECT_TRUE(shaders.has_value());
    if (!shaders) return {};
    EXPECT_EQ(shaders->post_pipelines.size(), expected_passes);
    EXPECT_EQ(has_custom_shaders, expected_passes > 0);
    auto state = CustomShaderState::init(gpu.api());
    auto target = RenderTarget::init(gpu.api(), 4, 2);
    EXPECT_TRUE(state && target);
    if (!state || !target) return {};
    // The state's textures are sized to match the 4×2 target.
    EXPECT_TRUE(state->resize(gpu.api(), 4, 2));
    {
        // The braces end the pass object before drawPostPasses reads the front texture.
        const std::array<RenderPassAttachment, 1> front = {{{&state->front, main_colour}}};
        auto pass = beginRenderPass(gpu.gl(), front);
        EXPECT_TRUE(pass.has_value());
    }
    Globals globals = Globals::initial();
    // Both resolutions match the 4×2 target, so fragCoord divided by either gives 0..1 texture
    // coordinates. kInvert divides by iResolution and kHalveRed by iChannelResolution[0].
    globals.iResolution = {4, 2, 1};
    globals.iChannelResolution[0] = {4, 2, 1, 0};
    EXPECT_TRUE(drawPostPasses(gpu.api(), *shaders, *state, *target, globals).has_value());
    target->readBack();
    auto pixel = firstPixel(*target);
    // Everything is released before returning, so the test's live-object count can return to its
    // baseline.
    state->deinit();
    target->deinit();
    shaders->deinit();
    return pixel;
}

TEST_F(CustomShadersTest, ChainedPassesReadThePreviousOutput) {
    HeadlessGpu gpu;
    // GPU objects alive before any chain; the final check shows that every chain released what it
    // made.
    const auto baseline = gpu.probe().live();
    const std::string invert = write("invert.glsl", kInvert);
    const std::string halve = write("halve.glsl", kHalveRed);
    const std::string globals = write("globals.glsl", kGlobals);
    // Red 1, green 0.2, blue 0.6: inverted 0, 0.8, 0.4, then red halved stays 0.
    const std::array<double, 4> colour = {1.0, 0.2, 0.6, 1.0};
    struct Case {
        const char* name;
        std::vector<RendererDerivedConfig::Path> paths;
        std::vector<std::uint8_t> bgra;
        std::size_t passes;
    };
    // Worked bytes: the colour 1, 0.2, 0.6 inverted is 0, 0.8, 0.4, which is B 102, G 204, R 0.
    // Halving first gives 0.5, 0.2, 0.6, and inverting that gives 0.5, 0.8, 0.4, so red is 127.5,
    // about 128. For globals, 60/255 gives R 60, the unwritten sum gives G 0 and focus 1 gives B
    // 255.
    const Case cases[] = {
        {"invert", pathsOf({{invert, false}}), {102, 204, 0, 255}, 1},
        {"halve then invert", pathsOf({{halve, false}, {invert, false}}), {102, 204, 128, 255}, 2},
        {"invert then halve", pathsOf({{invert, false}, {halve, false}}), {102, 204, 0, 255}, 2},
        {"globals: frame rate 60, unwritten members 0, focus 1", pathsOf({{globals, false}}), {255, 0, 60, 255}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pixel = drawChain(gpu, c.paths, colour, c.passes);
        ASSERT_EQ(pixel.size(), 4u);
        // A tolerance of 2 absorbs rounding such as 127.5 and small filtering differences.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(pixel[i], c.bgra[i], 2) << i;
    }
    EXPECT_EQ(gpu.probe().live(), baseline);
}

}  // namespace
}  // namespace vessa
