/*
 * Builds the renderer's GL shader pipelines. Each stage is compiled from a GLSL library behind a
 * generated header that picks one named function. The two stages are linked into a program, or a
 * program already kept in the ProgramCache is taken instead, and ShaderPipeline::init wraps that
 * program with a vertex array and an optional sampler. Shaders::init builds the six main pipelines
 * from a table and then one pipeline per custom post shader. sharedShaders hands out one
 * reference-counted Shaders per pixel format under a process-wide mutex, and every GL call acts on
 * whatever context is current on the calling thread.
 */
#include "renderer/shaders.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "os/log.h"
#include "renderer/shader_records.h"

namespace vessa {
namespace {

constexpr LogScope kShadersLog{"metal"};

// Accepts only non-empty ASCII names of letters, digits and underscores that do not start with a
// digit. For example "cell_text_vertex" passes, "x() {" stops at the space, and "" or "2d" fail at
// once. Any other character could end the #define line the name is pasted into and start new
// source.
bool isIdentifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Reads the driver's info log of a shader, or of a program when `program` is set. The buffer is
// sized from GL_INFO_LOG_LENGTH, which counts the terminating NUL, and is then cut to the
// characters actually written, so the NUL is dropped; with no log or a non-positive length the
// result is empty.
std::string infoLog(const GlApi& gl, GLuint object, bool program) {
    GLint length = 0;
    if (program) {
        gl.GetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    } else {
        gl.GetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    }
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    GLsizei written = 0;
    if (length > 0) {
        if (program) {
            gl.GetProgramInfoLog(object, length, &written, text.data());
        } else {
            gl.GetShaderInfoLog(object, length, &written, text.data());
        }
    }
    text.resize(static_cast<std::size_t>(written));
    return text;
}

// One stage of a pipeline. For a library of named functions, the stage keeps only `function` and calls it
// from its `main`; the name is checked first so that it can never add text of its own to the source.
std::expected<GLuint, Error> compileStage(const GlApi& gl, GLenum stage, const ShaderLibrary& library,
                                          std::string_view function) {
    // Stays empty for a library that is a whole shader, so its source is compiled as given,
    // including its own #version line.
    std::string header;
    if (library.named_functions) {
        if (!isIdentifier(function)) {
            kShadersLog.error("metal error=invalid function name");
            return std::unexpected(Error::MetalFailed);
        }
        header = fmt::format(
            "#version 450 core\n#define {}_STAGE 1\n#define VESSA_WANT_{} 1\n#define VESSA_ENTRY {}\n#line "
            "1\n",
            stage == GL_VERTEX_SHADER ? "VESSA_VERTEX" : "VESSA_FRAGMENT", function, function);
    }
    // Both pieces go to the driver with explicit lengths, so neither the header nor the
    // string_view source has to end in a NUL.
    const std::array<const GLchar*, 2> texts = {header.data(), library.source.data()};
    const std::array<GLint, 2> lengths = {static_cast<GLint>(header.size()),
                                          static_cast<GLint>(library.source.size())};
    GLuint shader = gl.CreateShader(stage);
    if (shader == 0) {
        kShadersLog.error("metal error=could not create a shader");
        return std::unexpected(Error::MetalFailed);
    }
    gl.ShaderSource(shader, 2, texts.data(), lengths.data());
    gl.CompileShader(shader);
    GLint compiled = GL_FALSE;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        kShadersLog.error("metal error={}", infoLog(gl, shader, false));
        gl.DeleteShader(shader);
        return std::unexpected(Error::MetalFailed);
    }
    return shader;
}

// What a program of named functions is built from, as the cache knows it; empty for any other program.
std::string programKey(const ShaderPipelineOptions& options) {
    // A program can be cached only when a cache is given and both stages are named functions of
    // the same library text. The key joins both function names and the source with newlines, e.g.
    // "full_screen_vertex\nbg_color_fragment\n" followed by the library.
    if (options.programs == nullptr || !options.vertex_library.named_functions ||
        !options.fragment_library.named_functions ||
        options.vertex_library.source != options.fragment_library.source) {
        return {};
    }
    return fmt::format("{}\n{}\n{}", options.vertex_function, options.fragment_function,
                       options.vertex_library.source);
}

// Compiles both stages and links them; on any failure every shader and program made on the way is
// deleted before the error returns. `retrievable` asks the driver to keep the program binary so
// the cache can store it.
std::expected<GLuint, Error> compileAndLink(const GlApi& gl, const ShaderPipelineOptions& options,
                                            bool retrievable) {
    auto vertex = compileStage(gl, GL_VERTEX_SHADER, options.vertex_library, options.vertex_function);
    if (!vertex) return std::unexpected(vertex.error());
    auto fragment = compileStage(gl, GL_FRAGMENT_SHADER, options.fragment_library, options.fragment_function);
    if (!fragment) {
        gl.DeleteShader(*vertex);
        return std::unexpected(fragment.error());
    }
    GLuint program = gl.CreateProgram();
    if (program != 0) {
        gl.AttachShader(program, *vertex);
        gl.AttachShader(program, *fragment);
        // The hint is set before linking, since it applies to the link that follows.
        if (retrievable) gl.ProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
        gl.LinkProgram(program);
        // After detaching and deleting the stage shaders, the linked program is the only object
        // left; it stays usable without them.
        gl.DetachShader(program, *vertex);
        gl.DetachShader(program, *fragment);
    }
    // The stages are deleted before the program check, so a failed CreateProgram leaves neither
    // shader behind.
    gl.DeleteShader(*vertex);
    gl.DeleteShader(*fragment);
    if (program == 0) {
        kShadersLog.error("metal error=could not create a program");
        return std::unexpected(Error::MetalFailed);
    }
    GLint linked = GL_FALSE;
    gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        kShadersLog.error("metal error={}", infoLog(gl, program, true));
        gl.DeleteProgram(program);
        return std::unexpected(Error::MetalFailed);
    }
    return program;
}

// Without a cache key the program is always compiled. With one, `take` yields either a program
// name, where a name of 0 is reported as a failure, or a ProgramCache::Turn under which this call
// builds the program and stores it.
std::expected<GLuint, Error> linkProgram(const GlApi& gl, const ShaderPipelineOptions& options) {
    const std::string key = programKey(options);
    if (key.empty()) return compileAndLink(gl, options, false);
    auto taken = options.programs->take(gl, key);
    if (const GLuint* loaded = std::get_if<GLuint>(&taken)) {
        if (*loaded != 0) return *loaded;
        kShadersLog.error("metal error=could not create a program");
        return std::unexpected(Error::MetalFailed);
    }
    // Built with the retrievable hint because its binary is handed to the cache afterwards.
    auto program = compileAndLink(gl, options, true);
    // A failed build ends the turn with the variant: a thread waiting for the key then compiles for itself.
    if (program) std::get<ProgramCache::Turn>(taken).store(gl, *program);
    return program;
}

// Instance layouts of the pipelines with vertex input.
constexpr std::array<VertexAttribute, 7> kCellTextAttributes = {{
    {0, 2, GL_UNSIGNED_INT, true, offsetof(CellTextVertexIn, glyph_pos)},
    {1, 2, GL_UNSIGNED_INT, true, offsetof(CellTextVertexIn, glyph_size)},
    {2, 2, GL_SHORT, true, offsetof(CellTextVertexIn, bearings)},
    {3, 2, GL_UNSIGNED_SHORT, true, offsetof(CellTextVertexIn, grid_pos)},
    {4, 4, GL_UNSIGNED_BYTE, true, offsetof(CellTextVertexIn, color)},
    {5, 1, GL_UNSIGNED_BYTE, true, offsetof(CellTextVertexIn, atlas)},
    {6, 1, GL_UNSIGNED_BYTE, true, offsetof(CellTextVertexIn, bools)},
}};
// Image attributes are floats passed through unnormalized.
constexpr std::array<VertexAttribute, 4> kImageAttributes = {{
    {0, 2, GL_FLOAT, false, offsetof(ImageVertexIn, grid_pos)},
    {1, 2, GL_FLOAT, false, offsetof(ImageVertexIn, cell_offset)},
    {2, 4, GL_FLOAT, false, offsetof(ImageVertexIn, source_rect)},
    {3, 2, GL_FLOAT, false, offsetof(ImageVertexIn, dest_size)},
}};
// The opacity is a float; the info byte is read as an integer.
constexpr std::array<VertexAttribute, 2> kBgImageAttributes = {{
    {0, 1, GL_FLOAT, false, offsetof(BgImageVertexIn, opacity)},
    {1, 1, GL_UNSIGNED_BYTE, true, offsetof(BgImageVertexIn, info)},
}};

}  // namespace

// The wrap mode picks the variant. Clamp to border, with the transparent border set below, reads
// zero outside the texture, while clamp to edge repeats the edge texels. The border colour is set
// in both cases but matters only in border mode.
std::expected<GlName, Error> createLinearSampler(const GlApi& gl, bool clamp_to_zero) {
    GLuint sampler = 0;
    gl.CreateSamplers(1, &sampler);
    if (sampler == 0) return std::unexpected(Error::MetalFailed);
    const GLint wrap = clamp_to_zero ? GL_CLAMP_TO_BORDER : GL_CLAMP_TO_EDGE;
    gl.SamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.SamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.SamplerParameteri(sampler, GL_TEXTURE_WRAP_S, wrap);
    gl.SamplerParameteri(sampler, GL_TEXTURE_WRAP_T, wrap);
    const std::array<GLfloat, 4> transparent = {0, 0, 0, 0};
    gl.SamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, transparent.data());
    return GlName(gl, GlObjectType::sampler, sampler);
}

// Links or takes the program, then makes the vertex array and, if asked, the sampler. On a later
// failure, the names already moved into `pipeline` go with it when it is dropped on return.
std::expected<ShaderPipeline, Error> ShaderPipeline::init(const ShaderPipelineOptions& options) {
    const GlApi& gl = *options.gl;
    auto program = linkProgram(gl, options);
    if (!program) return std::unexpected(program.error());

    ShaderPipeline pipeline;
    pipeline.program_ = GlName(gl, GlObjectType::program, *program);
    // Blending follows the first attachment only; a pipeline without attachments never blends.
    pipeline.blending_ = !options.attachments.empty() && options.attachments[0].blending_enabled;

    GLuint vao = 0;
    gl.CreateVertexArrays(1, &vao);
    if (vao == 0) {
        kShadersLog.error("metal error=could not create a vertex array");
        return std::unexpected(Error::MetalFailed);
    }
    pipeline.vertex_array_ = GlName(gl, GlObjectType::vertex_array, vao);
    if (options.vertex_layout != nullptr) {
        for (const VertexAttribute& attribute : options.vertex_layout->attributes) {
            gl.EnableVertexArrayAttrib(vao, attribute.location);
            // Integer attributes keep their values, such as the packed bools byte; the others
            // become floats without normalization.
            if (attribute.integer) {
                gl.VertexArrayAttribIFormat(vao, attribute.location, attribute.components, attribute.type,
                                            attribute.offset);
            } else {
                gl.VertexArrayAttribFormat(vao, attribute.location, attribute.components, attribute.type,
                                           GL_FALSE, attribute.offset);
            }
            // Every attribute reads from binding 0, and a divisor of 1 advances that binding once
            // per instance, so each instance is one record of `stride` bytes.
            gl.VertexArrayAttribBinding(vao, attribute.location, 0);
        }
        gl.VertexArrayBindingDivisor(vao, 0, 1);
        pipeline.stride_ = options.vertex_layout->stride;
    }

    if (options.sampler != PipelineSampler::none) {
        auto sampler = createLinearSampler(gl, options.sampler == PipelineSampler::linear_clamp_to_zero);
        if (!sampler) {
            kShadersLog.error("metal error=could not create a sampler");
            return std::unexpected(sampler.error());
        }
        pipeline.sampler_ = std::move(*sampler);
    }
    return pipeline;
}

// Releases in the reverse order of creation.
void ShaderPipeline::deinit() {
    sampler_.reset();
    vertex_array_.reset();
    program_.reset();
}

// `library` is kept in the set and used for every main stage and for the vertex stage of each post
// pipeline.
std::expected<Shaders, Error> Shaders::init(const GlApi& gl, std::span<const std::string> post_sources,
                                            PixelFormat pixel_format, std::string_view library) {
    Shaders shaders;
    shaders.library = library;
    const ShaderLibrary main{library, true};
    const std::array<ColorAttachmentSpec, 1> opaque = {{{pixel_format, false}}};
    const std::array<ColorAttachmentSpec, 1> over = {{{pixel_format, true}}};
    const VertexLayout cell_text_layout{kCellTextAttributes, sizeof(CellTextVertexIn)};
    const VertexLayout image_layout{kImageAttributes, sizeof(ImageVertexIn)};
    const VertexLayout bg_image_layout{kBgImageAttributes, sizeof(BgImageVertexIn)};

    // One row per main pipeline: the member it fills, the two library function names, its
    // attachment, its per-instance layout or none for full-screen passes, and its sampler.
    struct MainPipeline {
        ShaderPipeline Shaders::*field;
        std::string_view vertex;
        std::string_view fragment;
        std::span<const ColorAttachmentSpec> attachments;
        const VertexLayout* layout;
        PipelineSampler sampler;
    };
    // In this table only bg_color draws opaque; every later pass blends over what is already
    // drawn.
    const std::array<MainPipeline, 6> pipelines = {{
        {&Shaders::bg_color, "full_screen_vertex", "bg_color_fragment", opaque, nullptr,
         PipelineSampler::none},
        {&Shaders::cell_bg, "full_screen_vertex", "cell_bg_fragment", over, nullptr, PipelineSampler::none},
        {&Shaders::cell_text, "cell_text_vertex", "cell_text_fragment", over, &cell_text_layout,
         PipelineSampler::none},
        {&Shaders::cell_text_plain, "cell_text_vertex", "cell_text_plain_fragment", over, &cell_text_layout,
         PipelineSampler::none},
        {&Shaders::image, "image_vertex", "image_fragment", over, &image_layout,
         PipelineSampler::linear_clamp_to_edge},
        {&Shaders::bg_image, "bg_image_vertex", "bg_image_fragment", over, &bg_image_layout,
         PipelineSampler::linear_clamp_to_zero},
    }};
    for (const MainPipeline& wanted : pipelines) {
        auto pipeline = ShaderPipeline::init(
            {&gl, wanted.vertex, wanted.fragment, main, main, wanted.attachments, wanted.layout, wanted.sampler,
             &ProgramCache::process()});
        // Returning drops `shaders`, which releases the pipelines built so far.
        if (!pipeline) return std::unexpected(pipeline.error());
        shaders.*wanted.field = std::move(*pipeline);
    }

    // Each custom shader is its own fragment library, paired with the main library's full-screen
    // vertex function. No cache is passed, so these programs are always compiled.
    for (const std::string& source : post_sources) {
        auto pipeline =
            ShaderPipeline::init({&gl, "full_screen_vertex", "main", main, ShaderLibrary{source, false},
                                  opaque, nullptr, PipelineSampler::none});
        // One failure drops the post pipelines already made and skips the remaining sources, so
        // the list is either complete or empty.
        if (!pipeline) {
            shaders.post_pipelines.clear();
            kShadersLog.warning("error initializing postprocess shaders err={}", pipeline.error());
            break;
        }
        shaders.post_pipelines.push_back(std::move(*pipeline));
    }
    return shaders;
}

namespace {

// A shared set with the table its names are released through: the renderer that made it may be gone by then.
struct SharedShaderSet {
    // The table that builds and later releases the set's GL names. It is declared before
    // `shaders`, so it is still alive while the destructor body and the member destructors release
    // them.
    GlApi gl;
    Shaders shaders;
    SharedShaderSet() = default;
    SharedShaderSet(const SharedShaderSet&) = delete;
    SharedShaderSet& operator=(const SharedShaderSet&) = delete;
    // Runs when the last shared_ptr made by sharedShaders goes away, on whatever thread drops it.
    ~SharedShaderSet() { shaders.deinit(); }
};

}  // namespace

std::expected<std::shared_ptr<Shaders>, Error> sharedShaders(const GlApi& gl, PixelFormat pixel_format) {
    struct Sets {
        std::mutex mutex;
        std::map<PixelFormat, std::weak_ptr<Shaders>> by_format;
    };
    // Never destroyed: a renderer may let go of its set after static destructors ran.
    static Sets* const sets = new Sets();
    // The lock is held through a whole build, so callers for any format wait, and one format is
    // never built twice at once.
    std::lock_guard lock(sets->mutex);
    // An absent format gets an empty weak_ptr, which fails to lock just like an expired one.
    std::weak_ptr<Shaders>& slot = sets->by_format[pixel_format];
    if (std::shared_ptr<Shaders> set = slot.lock()) return set;
    auto holder = std::make_shared<SharedShaderSet>();
    holder->gl = gl;
    // Built through the holder's own copy of the table rather than the caller's `gl`, and with no
    // post shaders.
    auto made = Shaders::init(holder->gl, {}, pixel_format);
    // On failure the holder is dropped and the slot stays empty, so the next call tries again.
    if (!made) return std::unexpected(made.error());
    holder->shaders = std::move(*made);
    // The aliasing constructor points at the Shaders inside the holder but owns the whole holder,
    // whose destructor deinits the set when the last copy goes.
    std::shared_ptr<Shaders> set(holder, &holder->shaders);
    slot = set;
    return set;
}

void Shaders::deinit() {
    // `defunct` makes repeated calls do nothing, such as the holder's destructor after an explicit
    // deinit.
    if (defunct) return;
    defunct = true;
    bg_color.deinit();
    cell_bg.deinit();
    cell_text.deinit();
    cell_text_plain.deinit();
    image.deinit();
    bg_image.deinit();
    // shrink_to_fit also gives back the vector's storage, not only its elements.
    post_pipelines.clear();
    post_pipelines.shrink_to_fit();
}

}  // namespace vessa
