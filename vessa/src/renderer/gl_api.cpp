/*
 * Fills the OpenGL function table by looking up each listed entry through EGL. It also implements
 * how a GlName gives up its object, calling the Delete function that matches the object's kind,
 * and drains pending GL errors a bounded number of times.
 */
#include "renderer/gl_api.h"

#include <EGL/egl.h>

#include "os/log.h"

namespace vessa {
namespace {
constexpr LogScope kGlApiLog{"metal"};
}  // namespace

std::expected<GlApi, Error> GlApi::load() {
    GlApi api;
// The macro expands once per listed entry, pasting "gl" onto the name for the lookup and casting
// to the entry's pointer type. It returns at the first missing entry, so a partly filled table is
// never handed out.
#define VESSA_GL_LOAD(name, Type)                                     \
    api.name = reinterpret_cast<Type>(eglGetProcAddress("gl" #name)); \
    if (api.name == nullptr) {                                        \
        kGlApiLog.error("OpenGL entry point missing name=gl{}", #name);    \
        return std::unexpected(Error::NoMetalDevice);                 \
    }
    VESSA_GL_FUNCTIONS(VESSA_GL_LOAD)
#undef VESSA_GL_LOAD
    return api;
}

GlName& GlName::operator=(GlName&& other) noexcept {
    // Without this guard, a self-move would delete the object in reset and then take back a name
    // of 0.
    if (this != &other) {
        // The object held so far is deleted before the other's name is taken.
        reset();
        gl_ = other.gl_;
        type_ = other.type_;
        name_ = std::exchange(other.name_, 0);
    }
    return *this;
}

void GlName::reset() {
    if (name_ == 0) return;
    switch (type_) {
        case GlObjectType::buffer:
            gl_->DeleteBuffers(1, &name_);
            break;
        case GlObjectType::texture:
            gl_->DeleteTextures(1, &name_);
            break;
        case GlObjectType::framebuffer:
            gl_->DeleteFramebuffers(1, &name_);
            break;
        case GlObjectType::vertex_array:
            gl_->DeleteVertexArrays(1, &name_);
            break;
        case GlObjectType::sampler:
            gl_->DeleteSamplers(1, &name_);
            break;
        // Programs are deleted by name alone, not by a count and an array like the other kinds.
        case GlObjectType::program:
            gl_->DeleteProgram(name_);
            break;
    }
    // Zeroing the name makes reset idempotent, so the destructor after an explicit reset deletes
    // nothing.
    name_ = 0;
}

void clearGlErrors(const GlApi& gl) {
    // Bounded: a lost context may report its loss on every call.
    for (int i = 0; i < 16 && gl.GetError() != GL_NO_ERROR; ++i) {
    }
}

}  // namespace vessa
