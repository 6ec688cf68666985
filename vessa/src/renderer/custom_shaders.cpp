/*
 * Turns user fragment shader files into desktop GLSL and runs them as post-processing passes. For
 * each path, load reads the file, prefixes kCustomShaderPrelude, and compiles it with glslang to
 * Vulkan SPIR-V. crossCompileSpirv then translates that SPIR-V back to GLSL 4.30 through
 * SPIRV-Cross. initShaders hands the resulting sources to Shaders::init. drawPostPasses then runs
 * each post pipeline in order, passing the image between state.front and state.back and drawing
 * the last pass into the target.
 */
#include "renderer/custom_shaders.h"

#include <cstring>
#include <memory>

#include <glslang/Include/glslang_c_interface.h>
#include <glslang/Public/resource_limits_c.h>
#include <spirv_cross/spirv_cross_c.h>

#include "os/log.h"
#include "renderer/regular_file.h"
#include "renderer/render_pass.h"

namespace vessa {
namespace {

constexpr LogScope kCustomShadersLog{"generic_renderer"};
constexpr LogScope kShadertoyLog{"shadertoy"};
// The default-constructed scope is the one spvcError logs through.
constexpr LogScope kCustomShadersDefaultLog{};

// Maps a null log pointer to an empty string, because building std::string from nullptr is
// undefined.
std::string copyOf(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// These deleters let unique_ptr free glslang objects on every early return.
struct ShaderDeleter {
    void operator()(glslang_shader_t* shader) const { glslang_shader_delete(shader); }
};
struct ProgramDeleter {
    void operator()(glslang_program_t* program) const { glslang_program_delete(program); }
};

// Logs nothing when both glslang logs are empty.
void logGlslangFailure(std::string_view path, const std::string& info, const std::string& debug) {
    if (info.empty() && debug.empty()) return;
    kShadertoyLog.warning("spirv error path={} info={} debug={}", path, info, debug);
}

// Owns a SPIRV-Cross context, which frees everything made from it on destruction, including the
// compiler and its output string. context stays null if creation fails, and callers check for
// that.
struct SpvcContext {
    spvc_context context = nullptr;
    SpvcContext() { spvc_context_create(&context); }
    SpvcContext(const SpvcContext&) = delete;
    SpvcContext& operator=(const SpvcContext&) = delete;
    ~SpvcContext() {
        if (context != nullptr) spvc_context_destroy(context);
    }
};

void spvcError(void*, const char* message) { kCustomShadersDefaultLog.warning("spirv-cross error message={}", message); }

}  // namespace

Globals Globals::initial() {
    Globals globals;
    globals.iFrameRate = 60.0f;
    globals.iFocus = 1;
    return globals;
}

// Returns SPIR-V as 32-bit words. Preprocessing, parsing, linking and generation must run in that
// order on the same input.
std::expected<std::vector<std::uint32_t>, Error> compileCustomShaderToSpirv(std::string_view source,
                                                                           std::string_view path) {
    std::string text;
    try {
        text.reserve(kCustomShaderPrelude.size() + 2 + source.size());
        // The blank line keeps the prelude's last line from running into the first line of the
        // user's source.
        text.append(kCustomShaderPrelude).append("\n\n").append(source);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    // A NUL inside the file ends the text glslang sees, as it would for any C string.
    const glslang_input_t input{
        .language = GLSLANG_SOURCE_GLSL,
        .stage = GLSLANG_STAGE_FRAGMENT,
        .client = GLSLANG_CLIENT_VULKAN,
        .client_version = GLSLANG_TARGET_VULKAN_1_2,
        .target_language = GLSLANG_TARGET_SPV,
        .target_language_version = GLSLANG_TARGET_SPV_1_5,
        .code = text.c_str(),
        .default_version = 100,
        .default_profile = GLSLANG_NO_PROFILE,
        .force_default_version_and_profile = 0,
        .forward_compatible = 0,
        .messages = GLSLANG_MSG_DEFAULT_BIT,
        .resource = glslang_default_resource(),
    };
    std::unique_ptr<glslang_shader_t, ShaderDeleter> shader(glslang_shader_create(&input));
    if (!shader) return std::unexpected(Error::OutOfMemory);
    // The || short-circuits, so parsing runs only after preprocessing succeeds; either failure
    // logs the shader's own info logs.
    if (glslang_shader_preprocess(shader.get(), &input) == 0 || glslang_shader_parse(shader.get(), &input) == 0) {
        logGlslangFailure(path, copyOf(glslang_shader_get_info_log(shader.get())),
                          copyOf(glslang_shader_get_info_debug_log(shader.get())));
        return std::unexpected(Error::GlslangFailed);
    }
    std::unique_ptr<glslang_program_t, ProgramDeleter> program(glslang_program_create());
    if (!program) return std::unexpected(Error::OutOfMemory);
    glslang_program_add_shader(program.get(), shader.get());
    if (glslang_program_link(program.get(), GLSLANG_MSG_SPV_RULES_BIT | GLSLANG_MSG_VULKAN_RULES_BIT) == 0) {
        logGlslangFailure(path, copyOf(glslang_program_get_info_log(program.get())),
                          copyOf(glslang_program_get_info_debug_log(program.get())));
        return std::unexpected(Error::GlslangFailed);
    }
    glslang_program_SPIRV_generate(program.get(), GLSLANG_STAGE_FRAGMENT);
    // The size is counted in words, not bytes. The words belong to program, so they are copied
    // into the vector before program is deleted on return.
    const std::size_t count = glslang_program_SPIRV_get_size(program.get());
    const unsigned int* words = glslang_program_SPIRV_get_ptr(program.get());
    try {
        return std::vector<std::uint32_t>(words, words + count);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

std::expected<std::string, Error> crossCompileSpirv(std::span<const std::uint8_t> spirv) {
    // A byte count that isn't a multiple of 4 can't be whole SPIR-V words, so 10 bytes is rejected
    // while 12 gives 3 words.
    if (spirv.size() % 4 != 0) return std::unexpected(Error::SpirvInvalid);
    // Aligned words, whatever the bytes' alignment.
    std::vector<SpvId> words(spirv.size() / 4);
    // memcpy is skipped for an empty span, whose data() may be null.
    if (!spirv.empty()) std::memcpy(words.data(), spirv.data(), spirv.size());

    SpvcContext spvc;
    if (spvc.context == nullptr) return std::unexpected(Error::OutOfMemory);
    spvc_context_set_error_callback(spvc.context, spvcError, nullptr);
    spvc_parsed_ir ir = nullptr;
    if (spvc_context_parse_spirv(spvc.context, words.data(), words.size(), &ir) != SPVC_SUCCESS) {
        return std::unexpected(Error::SpvcFailed);
    }
    spvc_compiler compiler = nullptr;
    // TAKE_OWNERSHIP hands ir to the compiler, so ir is not used again after this call.
    if (spvc_context_create_compiler(spvc.context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                     &compiler) != SPVC_SUCCESS) {
        return std::unexpected(Error::SpvcFailed);
    }
    spvc_compiler_options options = nullptr;
    // These options ask for desktop GLSL 4.30, not the ES variant. The first call that fails stops
    // the chain and returns SpvcFailed.
    if (spvc_compiler_create_compiler_options(compiler, &options) != SPVC_SUCCESS ||
        spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 430) != SPVC_SUCCESS ||
        spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE) != SPVC_SUCCESS ||
        spvc_compiler_install_compiler_options(compiler, options) != SPVC_SUCCESS) {
        return std::unexpected(Error::SpvcFailed);
    }
    const char* result = nullptr;
    if (spvc_compiler_compile(compiler, &result) != SPVC_SUCCESS || result == nullptr) {
        return std::unexpected(Error::SpvcFailed);
    }
    try {
        // result lives inside the spvc context, so it has to be copied here, before SpvcContext's
        // destructor frees it.
        return std::string(result);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

// Returns one GLSL source per loaded path, in path order. A missing file whose entry is marked
// optional is skipped; any other failure discards every source loaded so far and returns that
// error.
std::expected<std::vector<std::string>, Error> CustomShaders::load(
    std::span<const RendererDerivedConfig::Path> paths) {
    std::vector<std::string> sources;
    for (const RendererDerivedConfig::Path& entry : paths) {
        const std::string_view path = entry.path;
        // 1.
        auto file = RegularFile::open(path);
        if (!file) {
            if (file.error() == Error::FileNotFound && entry.optional) continue;
            return std::unexpected(file.error());
        }
        auto bytes = file->readAll(kMaxCustomShaderBytes);
        if (!bytes) return std::unexpected(bytes.error());
        // 2-6.
        auto spirv = compileCustomShaderToSpirv(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), path);
        if (!spirv) return std::unexpected(spirv.error());
        // 7, 8.
        auto glsl = crossCompileSpirv(
            std::span(reinterpret_cast<const std::uint8_t*>(spirv->data()), spirv->size() * 4));
        if (!glsl) return std::unexpected(glsl.error());
        // 9.
        kShadertoyLog.info("loaded custom shader path={}", path);
        try {
            sources.push_back(std::move(*glsl));
        } catch (const std::bad_alloc&) {
            return std::unexpected(Error::OutOfMemory);
        }
    }
    return sources;
}

// A load error is logged and replaced by an empty list, so the built-in shaders still initialise
// without any custom passes. has_custom_shaders is written only when Shaders::init succeeds.
std::expected<Shaders, Error> initShaders(const MetalApi& api, std::span<const RendererDerivedConfig::Path> paths,
                                          bool& has_custom_shaders) {
    // 1.
    auto sources = CustomShaders::load(paths);
    if (!sources) {
        kCustomShadersLog.warning("error loading custom shaders err={}", sources.error());
        sources.emplace();
    }
    // 2, 3.
    auto shaders = Shaders::init(api.gl, *sources, api.pixelFormat());
    if (!shaders) return shaders;
    // 4.
    has_custom_shaders = !shaders->post_pipelines.empty();
    return shaders;
}

// Uploads globals once, then draws each post pipeline with three vertices, one instance and no
// buffers. With no post pipelines, it only syncs the uniforms.
std::expected<void, Error> drawPostPasses(const MetalApi& api, const Shaders& shaders, CustomShaderState& state,
                                          const RenderTarget& target, const Globals& globals) {
    if (!state.uniforms.sync(&globals, 1)) return std::unexpected(Error::MetalFailed);
    const std::size_t count = shaders.post_pipelines.size();
    for (std::size_t i = 0; i < count; ++i) {
        {
            // Passes before the last render into state.back, and the last renders into target;
            // every attachment is cleared to zero.
            const bool last = i + 1 == count;
            const std::array<RenderPassAttachment, 1> attachments = {{
                {last ? RenderPassAttachment{&target, std::array<double, 4>{0, 0, 0, 0}}
                      : RenderPassAttachment{&state.back, std::array<double, 4>{0, 0, 0, 0}}},
            }};
            auto pass = beginRenderPass(api.gl, attachments);
            if (!pass) return std::unexpected(pass.error());
            // Each pass samples state.front, which holds the previous pass's output because of the
            // swap below.
            const std::array<const GpuTexture*, 1> textures = {&state.front};
            const std::array<GLuint, 1> samplers = {state.sampler.get()};
            encodeStep(*pass, RenderStep{
                                  .pipeline = &shaders.post_pipelines[i],
                                  .uniforms = &state.uniforms,
                                  .buffers = {},
                                  .textures = textures,
                                  .samplers = samplers,
                                  .primitive = PrimitiveType::triangle,
                                  .vertex_count = 3,
                                  .instance_count = 1,
                              });
            pass->endEncoding();
        }
        // This swap turns the image just drawn into the next pass's input. With two pipelines,
        // pass 0 reads front and draws into back; after the swap, pass 1 reads that result and
        // draws into target.
        std::swap(state.front, state.back);
    }
    return {};
}

}  // namespace vessa
