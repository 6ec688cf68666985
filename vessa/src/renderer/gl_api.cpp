#include "renderer/gl_api.h"

#include <EGL/egl.h>

#include "os/log.h"

namespace vessa {
namespace {
constexpr LogScope kLog{"metal"};
}  // namespace

std::expected<GlApi, Error> GlApi::load() {
    GlApi api;
#define VESSA_GL_LOAD(name, Type)                                                    \
    api.name = reinterpret_cast<Type>(eglGetProcAddress("gl" #name));               \
    if (api.name == nullptr) {                                                       \
        kLog.error("OpenGL entry point missing name=gl{}", #name);                   \
        return std::unexpected(Error::NoMetalDevice);                                \
    }
    VESSA_GL_FUNCTIONS(VESSA_GL_LOAD)
#undef VESSA_GL_LOAD
    return api;
}

void clearGlErrors(const GlApi& gl) {
    // Bounded: a lost context may report its loss on every call.
    for (int i = 0; i < 16 && gl.GetError() != GL_NO_ERROR; ++i) {
    }
}

}  // namespace vessa
