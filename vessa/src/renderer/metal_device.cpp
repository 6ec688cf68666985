/*
 * Picks the EGL display the renderer draws on, once per process, and manages OpenGL 4.5 core
 * contexts on it. Selection probes each candidate display by creating and destroying a throwaway
 * context. A GlContext either owns a context it made or borrows the single process context. Every
 * handle to one context shares a recursive mutex, which Current holds while the context is current
 * on its thread. MetalApi::init ties these together: it takes a context, reads the texture limit
 * with it current, checks the platform kind and creates the layer.
 */
#include "renderer/metal_device.h"

#include <array>
#include <utility>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "os/log.h"

namespace vessa {
namespace {

constexpr LogScope kMetalDeviceLog{"metal"};

// Attribute list for a 4.5 core profile context, as key/value pairs ended by EGL_NONE.
constexpr std::array<EGLint, 7> kContextAttributes = {
    EGL_CONTEXT_MAJOR_VERSION,
    4,
    EGL_CONTEXT_MINOR_VERSION,
    5,
    EGL_CONTEXT_OPENGL_PROFILE_MASK,
    EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
    EGL_NONE,
};

EGLContext createContext(EGLDisplay display, EGLContext share) {
    // eglBindAPI applies to the calling thread, so it is set each time before a context is made
    // here; a failure gives EGL_NO_CONTEXT, like a failed create.
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) return EGL_NO_CONTEXT;
    // EGL_NO_CONFIG_KHR makes a context tied to no framebuffer configuration, which is what lets
    // Current make it current with no surface.
    return eglCreateContext(display, EGL_NO_CONFIG_KHR, share, kContextAttributes.data());
}

// An initialised display on which a 4.5 core context can be made current without a surface.
bool usableDisplay(EGLDisplay display) {
    if (display == EGL_NO_DISPLAY) return false;
    EGLint major = 0;
    EGLint minor = 0;
    if (eglInitialize(display, &major, &minor) != EGL_TRUE) return false;
    // The probe is made and destroyed at once; it only proves that a 4.5 core context can be
    // created on this display.
    EGLContext probe = createContext(display, EGL_NO_CONTEXT);
    if (probe == EGL_NO_CONTEXT) return false;
    eglDestroyContext(display, probe);
    return true;
}

// The choice itself; `egl_error` gets EGL's last error when no display qualifies.
std::expected<MetalDevice, Error> selectEglDevice(std::optional<std::uint32_t>& egl_error) {
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (!usableDisplay(display)) {
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (!usableDisplay(display)) {
            // EGL's error is kept only when both displays fail; it comes from the last failing
            // call on the default display.
            egl_error = static_cast<std::uint32_t>(eglGetError());
            return std::unexpected(Error::NoMetalDevice);
        }
    }
    // The GL entry points load only after a display qualified; a load failure returns its own
    // error and leaves egl_error empty, so get logs nothing for it.
    auto gl = GlApi::load();
    if (!gl) return std::unexpected(gl.error());
    return MetalDevice{display, *gl};
}

}  // namespace

std::expected<MetalDevice, Error> MetalDeviceChoice::get() {
    // Threads calling meanwhile block in call_once until select_ returns, and its writes to
    // chosen_ and egl_error_ are visible to each of them afterwards.
    std::call_once(once_, [this] { chosen_ = select_(egl_error_); });
    // egl_error_ stays set for good, so each call, not only the first, logs the failure.
    if (egl_error_) {
        kMetalDeviceLog.error("no EGL display gives an OpenGL 4.5 core context egl_error=0x{:x}", *egl_error_);
    }
    return chosen_;
}

std::expected<MetalDevice, Error> selectMetalDevice() {
    // A function-local static: the first caller constructs it, thread-safely, and every later call
    // reuses the same choice.
    static MetalDeviceChoice choice(selectEglDevice);
    return choice.get();
}

std::expected<GlContext, Error> GlContext::create(void* display, void* share) {
    // A null share means a context that shares with no other.
    EGLContext context = createContext(display, share == nullptr ? EGL_NO_CONTEXT : share);
    if (context == EGL_NO_CONTEXT) {
        kMetalDeviceLog.error("metal error=eglCreateContext failed egl_error=0x{:x}", eglGetError());
        return std::unexpected(Error::MetalFailed);
    }
    // An owned context gets a recursive mutex of its own, which moves along with the handle.
    return GlContext(display, context, std::make_shared<std::recursive_mutex>(), true);
}

std::expected<GlContext, Error> GlContext::process(void* display) {
    struct Shared {
        std::mutex mutex;
        void* display = nullptr;
        void* context = nullptr;
        std::shared_ptr<std::recursive_mutex> lock;
    };
    // Never destroyed: contexts and handles may outlive every static destructor's turn.
    static Shared* const shared = new Shared();
    // The guard makes the first creation happen once, even when several renderers start together.
    std::lock_guard guard(shared->mutex);
    if (shared->context == nullptr) {
        // If creation fails nothing is stored, and the next call tries again.
        auto made = create(display);
        if (!made) return std::unexpected(made.error());
        shared->display = display;
        // Taking the context out of `made` leaves it null, so made's destructor skips
        // eglDestroyContext and the context lives on in `shared`.
        shared->context = std::exchange(made->context_, nullptr);
        shared->lock = made->lock_;
    }
    // The device is chosen once per process; another display gets a context of its own.
    if (shared->display != display) return create(display);
    // Every handle returned here shares one mutex and has owned false, so Current serialises all
    // renderers on it and no handle's destroy ends the context.
    return GlContext(shared->display, shared->context, shared->lock, false);
}

// The moved-from handle keeps no context, so its destructor does nothing.
GlContext::GlContext(GlContext&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      lock_(std::move(other.lock_)),
      owned_(other.owned_) {}

GlContext& GlContext::operator=(GlContext&& other) noexcept {
    if (this != &other) {
        // The context this handle held is released first, as the destructor would.
        destroy();
        display_ = std::exchange(other.display_, nullptr);
        context_ = std::exchange(other.context_, nullptr);
        lock_ = std::move(other.lock_);
        owned_ = other.owned_;
    }
    return *this;
}

GlContext::~GlContext() {
    destroy();
}

void GlContext::destroy() {
    if (context_ == nullptr) return;
    // EGL defers the destruction of a context that is current somewhere until it is released there.
    if (owned_) eglDestroyContext(display_, context_);
    // Clearing context_ makes valid() false and makes a second call return at once.
    context_ = nullptr;
    lock_.reset();
}

GlContext::Current::Current(const GlContext& context)
    : previous_display_(eglGetCurrentDisplay()),
      previous_context_(eglGetCurrentContext()),
      previous_draw_(eglGetCurrentSurface(EGL_DRAW)),
      previous_read_(eglGetCurrentSurface(EGL_READ)) {
    // A handle without a lock (default-made or destroyed) skips locking; with one, a second guard
    // on the same thread takes the recursive mutex again instead of blocking.
    if (context.lock_) lock_ = std::unique_lock(*context.lock_);
    // No surfaces, since the context was made without a config; a failure is logged and reported
    // through ok().
    ok_ = eglMakeCurrent(context.display(), EGL_NO_SURFACE, EGL_NO_SURFACE, context.handle()) == EGL_TRUE;
    if (!ok_) kMetalDeviceLog.error("metal error=eglMakeCurrent failed egl_error=0x{:x}", eglGetError());
}

GlContext::Current::~Current() {
    // Released before the lock is: the next thread to take the lock makes the context current.
    if (previous_context_ != EGL_NO_CONTEXT) {
        // A nested guard finds the outer guard's context here and puts it back, so the context
        // stays current until the outermost guard ends.
        eglMakeCurrent(previous_display_, previous_draw_, previous_read_, previous_context_);
    } else if (ok_) {
        // When nothing was current before, a successful guard leaves nothing current; the member
        // lock_ unlocks only after this body has run.
        eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

std::uint32_t maxTextureSize(std::int64_t reported) {
    // Worked case: a reported 20000 is below 32768 but at least 16384, so 16384 is returned.
    for (std::uint32_t size : {32768u, 16384u}) {
        if (reported >= size) return size;
    }
    // Anything below 16384, even a limit under 8192, gives 8192.
    return 8192;
}

std::expected<std::unique_ptr<MetalApi>, Error> MetalApi::init(const MetalDevice& device,
                                                               const MetalApiOptions& options) {
    auto api = std::make_unique<MetalApi>();
    api->device = device;
    api->gl = device.gl;
    api->alpha_blending = options.alpha_blending;
    api->host_shares_context = options.host_context != nullptr;

    // With a host context, init makes an owned context that shares its objects; otherwise the
    // renderer borrows the process context.
    auto context = options.host_context != nullptr ? GlContext::create(device.display, options.host_context)
                                                   : GlContext::process(device.display);
    if (!context) return std::unexpected(context.error());
    api->context = std::move(*context);
    {
        // GetIntegerv needs a current context; the guard is scoped so the context is released
        // before init goes on.
        GlContext::Current current(api->context);
        if (!current.ok()) return std::unexpected(Error::MetalFailed);
        GLint reported = 0;
        api->gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &reported);
        api->max_texture_size = maxTextureSize(reported);
    }

    // The platform is checked only after the context exists; on refusal `api` is destroyed, which
    // destroys an owned context and only forgets the process one.
    switch (options.platform_kind) {
        case kPlatformKindMacos:
        case kPlatformKindIos:
        case kPlatformKindOpengl:
            break;
        default:
            return std::unexpected(Error::UnsupportedPlatform);
    }

    // The layer is a shared_ptr, so holders outside MetalApi may keep it after deinit.
    api->layer = std::make_shared<IOSurfaceLayer>();
    api->layer->setContentsScale(options.content_scale);
    return api;
}

void MetalApi::deinit() {
    // Both steps do nothing the second time: destroy returns on a null context, and the layer is
    // null after reset.
    context.destroy();
    if (layer) {
        // The display callback is cleared before this reference goes, so a host still holding the
        // layer no longer calls into this renderer.
        layer->setDisplay(nullptr, nullptr);
        layer.reset();
    }
}

}  // namespace vessa
