/*
 * Wraps the OpenGL function table for GPU tests. GlProbe copies a real GlApi and replaces the
 * object create and delete entries, shader source, buffer mapping and fence waiting with plain
 * functions. These call the real entries, count live objects by kind, and make chosen calls fail
 * on request. The functions find the probe through one global pointer that its constructor sets
 * and its destructor clears, so only one probe may exist at a time. HeadlessGpu builds a MetalApi
 * on the single selected device, makes its context current, and installs the probed table until
 * destruction.
 */
#include "renderer/renderer_test_support.h"

#include <cstdlib>

namespace vessa::gpu_test {
namespace {

// Holds the only live probe. Constructing a second probe, or calling an entry with none alive,
// aborts.
GlProbe* g_probe = nullptr;

GlProbe& probe() {
    if (g_probe == nullptr) std::abort();
    return *g_probe;
}

template <GlObjectKind kind>
void countCreated(GLsizei n, const GLuint* names) {
    for (GLsizei i = 0; i < n; ++i) {
        // Name 0 means no object was made, for instance after a forced texture failure, so it is
        // not counted. Deletes use the same rule, so the tally returns to zero once everything
        // made has been released.
        if (names[i] != 0) probe().count(kind, 1);
    }
}

template <GlObjectKind kind>
void countDeleted(GLsizei n, const GLuint* names) {
    for (GLsizei i = 0; i < n; ++i) {
        if (names[i] != 0) probe().count(kind, -1);
    }
}

void APIENTRY createBuffers(GLsizei n, GLuint* names) {
    probe().real().CreateBuffers(n, names);
    countCreated<GlObjectKind::buffer>(n, names);
}
void APIENTRY deleteBuffers(GLsizei n, const GLuint* names) {
    countDeleted<GlObjectKind::buffer>(n, names);
    probe().real().DeleteBuffers(n, names);
}
void APIENTRY createTextures(GLenum target, GLsizei n, GLuint* names) {
    // takeTextureFailure decrements the countdown on every call and is true only when it reaches
    // zero, so failTextureCreation(1) fails the next call. All names come back as 0 and the driver
    // is not called, so nothing is counted.
    if (probe().takeTextureFailure()) {
        for (GLsizei i = 0; i < n; ++i) names[i] = 0;
        return;
    }
    probe().real().CreateTextures(target, n, names);
    countCreated<GlObjectKind::texture>(n, names);
}
void APIENTRY deleteTextures(GLsizei n, const GLuint* names) {
    countDeleted<GlObjectKind::texture>(n, names);
    probe().real().DeleteTextures(n, names);
}
void APIENTRY createFramebuffers(GLsizei n, GLuint* names) {
    probe().real().CreateFramebuffers(n, names);
    countCreated<GlObjectKind::framebuffer>(n, names);
}
void APIENTRY deleteFramebuffers(GLsizei n, const GLuint* names) {
    countDeleted<GlObjectKind::framebuffer>(n, names);
    probe().real().DeleteFramebuffers(n, names);
}
void APIENTRY createVertexArrays(GLsizei n, GLuint* names) {
    probe().real().CreateVertexArrays(n, names);
    countCreated<GlObjectKind::vertex_array>(n, names);
}
void APIENTRY deleteVertexArrays(GLsizei n, const GLuint* names) {
    countDeleted<GlObjectKind::vertex_array>(n, names);
    probe().real().DeleteVertexArrays(n, names);
}
void APIENTRY createSamplers(GLsizei n, GLuint* names) {
    probe().real().CreateSamplers(n, names);
    countCreated<GlObjectKind::sampler>(n, names);
}
void APIENTRY deleteSamplers(GLsizei n, const GLuint* names) {
    countDeleted<GlObjectKind::sampler>(n, names);
    probe().real().DeleteSamplers(n, names);
}
GLuint APIENTRY createShader(GLenum type) {
    GLuint name = probe().real().CreateShader(type);
    if (name != 0) probe().count(GlObjectKind::shader, 1);
    return name;
}
void APIENTRY deleteShader(GLuint name) {
    if (name != 0) probe().count(GlObjectKind::shader, -1);
    probe().real().DeleteShader(name);
}
GLuint APIENTRY createProgram() {
    GLuint name = probe().real().CreateProgram();
    if (name != 0) probe().count(GlObjectKind::program, 1);
    return name;
}
void APIENTRY deleteProgram(GLuint name) {
    if (name != 0) probe().count(GlObjectKind::program, -1);
    probe().real().DeleteProgram(name);
}
void APIENTRY shaderSource(GLuint shader, GLsizei count, const GLchar* const* texts, const GLint* lengths) {
    if (probe().takeShaderFailure()) {
        // The real shader object receives a text that cannot compile, so the compile-error path
        // runs against a genuine object.
        const GLchar* broken = "#version 450 core\nthis does not compile\n";
        probe().real().ShaderSource(shader, 1, &broken, nullptr);
        return;
    }
    probe().real().ShaderSource(shader, count, texts, lengths);
}
void* APIENTRY mapNamedBufferRange(GLuint buffer, GLintptr offset, GLsizeiptr length, GLbitfield access) {
    if (probe().mappingFails()) return nullptr;
    return probe().real().MapNamedBufferRange(buffer, offset, length, access);
}

GLenum APIENTRY clientWaitSync(GLsync sync, GLbitfield flags, GLuint64 timeout) {
    const GLenum waited = probe().real().ClientWaitSync(sync, flags, timeout);
    // The real wait still runs, and only its reported result becomes GL_WAIT_FAILED while the flag
    // is set.
    return probe().fenceWaitsFail() ? GL_WAIT_FAILED : waited;
}

}  // namespace

// wrapped_ starts as a copy of the real table, so every entry not replaced below goes straight to
// the driver.
GlProbe::GlProbe(const GlApi& real) : real_(real), wrapped_(real) {
    if (g_probe != nullptr) std::abort();
    g_probe = this;
    wrapped_.CreateBuffers = createBuffers;
    wrapped_.DeleteBuffers = deleteBuffers;
    wrapped_.CreateTextures = createTextures;
    wrapped_.DeleteTextures = deleteTextures;
    wrapped_.CreateFramebuffers = createFramebuffers;
    wrapped_.DeleteFramebuffers = deleteFramebuffers;
    wrapped_.CreateVertexArrays = createVertexArrays;
    wrapped_.DeleteVertexArrays = deleteVertexArrays;
    wrapped_.CreateSamplers = createSamplers;
    wrapped_.DeleteSamplers = deleteSamplers;
    wrapped_.CreateShader = createShader;
    wrapped_.DeleteShader = deleteShader;
    wrapped_.CreateProgram = createProgram;
    wrapped_.DeleteProgram = deleteProgram;
    wrapped_.ShaderSource = shaderSource;
    wrapped_.MapNamedBufferRange = mapNamedBufferRange;
    wrapped_.ClientWaitSync = clientWaitSync;
}

GlProbe::~GlProbe() {
    g_probe = nullptr;
}

const MetalDevice& testDevice() {
    // A function-local static, so the device is selected once per process. A failed selection is
    // stored as nullopt, and every later call fails too.
    static const std::optional<MetalDevice> device = [] {
        auto selected = selectMetalDevice();
        return selected ? std::optional<MetalDevice>(*selected) : std::nullopt;
    }();
    if (!device) {
        ADD_FAILURE() << "no EGL device with OpenGL 4.5 core";
        std::abort();
    }
    return *device;
}

HeadlessGpu::HeadlessGpu(std::uint8_t alpha_blending) {
    MetalApiOptions options;
    options.alpha_blending = alpha_blending;
    auto api = MetalApi::init(testDevice(), options);
    if (!api) {
        ADD_FAILURE() << "MetalApi::init failed";
        std::abort();
    }
    api_ = std::move(*api);
    current_.emplace(api_->context);
    probe_ = std::make_unique<GlProbe>(api_->gl);
    // From here on, GL calls made through the api go through the probe.
    api_->gl = probe_->api();
}

HeadlessGpu::~HeadlessGpu() {
    // Every test leaves its GL objects released; the probe is the last to see them go.
    api_->gl = probe_->real();
    probe_.reset();
    current_.reset();
    api_->deinit();
}

}  // namespace vessa::gpu_test
