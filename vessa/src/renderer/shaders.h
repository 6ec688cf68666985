#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/errors.h"
#include "renderer/gl_api.h"
#include "renderer/metal_device.h"
#include "renderer/program_cache.h"

namespace vessa {

// The renderer's GLSL library, embedded at build time: every shader function under its own name.
extern const std::string_view kShaderLibrarySource;

// Source text from which pipeline stages are compiled. The main library holds named functions, one of
// which a stage picks; a custom shader's library is one complete fragment shader with its own `main`.
struct ShaderLibrary {
    std::string_view source;
    bool named_functions = true;
};

struct ColorAttachmentSpec {
    PixelFormat pixel_format = PixelFormat::bgra8Unorm;
    bool blending_enabled = false;  // premultiplied over: one, one minus source alpha
};

// One per-instance attribute read from vertex buffer 0.
struct VertexAttribute {
    GLuint location;
    GLint components;
    GLenum type;
    bool integer;  // read as integers (uint, int) rather than floats
    GLuint offset;
};

struct VertexLayout {
    std::span<const VertexAttribute> attributes;
    GLsizei stride = 0;
};

// The sampler a pipeline reads texture 0 through, when its shader samples with filtering.
enum class PipelineSampler : std::uint8_t {
    none,
    linear_clamp_to_edge,
    linear_clamp_to_zero,
};

struct ShaderPipelineOptions {
    const GlApi* gl = nullptr;
    std::string_view vertex_function;
    std::string_view fragment_function;
    ShaderLibrary vertex_library;
    ShaderLibrary fragment_library;
    std::span<const ColorAttachmentSpec> attachments;
    const VertexLayout* vertex_layout = nullptr;  // none: drawn from the vertex id alone
    PipelineSampler sampler = PipelineSampler::none;
    // Where a program built from named functions of one library is looked up before it is compiled, and kept
    // after; none: always compiled.
    ProgramCache* programs = nullptr;
};

// A sampler that filters linearly and clamps to the edge, or reads transparent black outside the texture
// (`clamp_to_zero`). MetalFailed when none can be made.
std::expected<GlName, Error> createLinearSampler(const GlApi& gl, bool clamp_to_zero);

// A linked program with the fixed state drawing with it needs: its vertex array (attribute formats, one
// step per instance; empty for full-screen passes), blending and sampler. The vertex array belongs to the
// context that was current at init, so a pipeline is used in that context only.
class ShaderPipeline {
  public:
    // MetalFailed when a stage does not compile (an unknown function name among the causes) or the program
    // does not link; the driver's log is logged as "metal error=" + log.
    static std::expected<ShaderPipeline, Error> init(const ShaderPipelineOptions& options);

    void deinit();

    GLuint program() const { return program_.get(); }
    GLuint vertexArray() const { return vertex_array_.get(); }
    GLuint sampler() const { return sampler_.get(); }
    GLsizei stride() const { return stride_; }
    bool blending() const { return blending_; }

  private:
    GlName program_;
    GlName vertex_array_;
    GlName sampler_;
    GLsizei stride_ = 0;
    bool blending_ = false;
};

// The six pipelines every frame draws with and one per custom shader.
struct Shaders {
    std::string_view library;
    ShaderPipeline bg_color;
    ShaderPipeline cell_bg;
    ShaderPipeline cell_text;
    // cell_text for grayscale glyphs without linear correction only: the same pixels at a fraction of the
    // cost on a software rasterizer, which runs every path of a program on every pixel.
    ShaderPipeline cell_text_plain;
    ShaderPipeline image;
    ShaderPipeline bg_image;
    std::vector<ShaderPipeline> post_pipelines;  // in configuration order
    bool defunct = false;

    // Builds every pipeline with one attachment of `pixel_format` in the context current on this thread. The
    // main pipelines' programs come from the process's ProgramCache when an earlier build stored them.
    // A main pipeline that fails releases all made so far and fails (MetalFailed). A custom shader that fails
    // is logged and leaves no post pipelines at all, and init still succeeds. `library` replaces the embedded
    // text (a test breaks it on purpose).
    static std::expected<Shaders, Error> init(const GlApi& gl, std::span<const std::string> post_sources,
                                              PixelFormat pixel_format,
                                              std::string_view library = kShaderLibrarySource);
    // Releases everything once; later calls do nothing.
    void deinit();
};

// The main pipelines of one attachment format, made once for all the renderers that draw in the process's
// context without custom shaders: a software driver keeps the compiled variants of every program object
// (megabytes for the five), so a set per surface multiplies them by the panes of a window. Made in the
// context current on this thread through a copy of `gl` the set keeps for its release; whoever drops the
// last reference releases it (with that context current, as a renderer's teardown has it), and the next
// asker makes a new one. The errors of Shaders::init.
std::expected<std::shared_ptr<Shaders>, Error> sharedShaders(const GlApi& gl, PixelFormat pixel_format);

}  // namespace vessa
