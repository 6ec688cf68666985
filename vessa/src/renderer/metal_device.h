#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "os/errors.h"
#include "renderer/gl_api.h"
#include "renderer/io_surface_layer.h"

namespace vessa {

// The GPU the renderer draws with: an EGL display that gives OpenGL 4.5 core contexts, and the GL entry
// points. EGL hands every caller in the process the same display, so it stays initialised for the
// process: terminating it would end the contexts of every other renderer.
struct MetalDevice {
    void* display = nullptr;  // EGLDisplay
    GlApi gl;
};

// The surfaceless display (no window system needed), else the default one, provided it gives a 4.5 core
// context; NoMetalDevice otherwise. The choice is made once per process (initialising a display and probing
// it loads the driver, and while it runs EGL holds the display against every other thread); later calls, from
// any thread, give the same device, or log and return the same error.
std::expected<MetalDevice, Error> selectMetalDevice();

// Makes a device choice once, for every caller and thread: the first call runs `select`, calls made meanwhile
// wait for it, and later calls give its result. When no display qualified, `select` gives EGL's error too,
// and every call logs it, as a choice made anew would.
class MetalDeviceChoice {
  public:
    using Select = std::expected<MetalDevice, Error> (*)(std::optional<std::uint32_t>& egl_error);

    explicit MetalDeviceChoice(Select select) : select_(select) {}
    std::expected<MetalDevice, Error> get();

  private:
    Select select_;
    std::once_flag once_;
    std::expected<MetalDevice, Error> chosen_ = std::unexpected(Error::NoMetalDevice);
    std::optional<std::uint32_t> egl_error_;
};

// One OpenGL 4.5 core context on a device, created without a surface. Objects that hold GL state of
// their own (framebuffers, vertex arrays) exist only in the context that made them; buffers, textures,
// samplers and programs are shared with the context it was created beside. A context is current on one
// thread at a time: Current takes the context's lock for as long as it keeps the context current.
class GlContext {
  public:
    // `share`: an EGLContext whose objects this one shares, or null.
    static std::expected<GlContext, Error> create(void* display, void* share = nullptr);
    // The process's drawing context on `display`: made on the first call and kept for the process, as the
    // display is. Every renderer without a host context draws in it, in turn: a software driver keeps
    // megabytes of state and compiled shader variants per context, so one per surface (or two) is what
    // a window of many panes cannot afford. The handle owns nothing; destroy() only forgets it.
    static std::expected<GlContext, Error> process(void* display);

    GlContext() = default;
    GlContext(GlContext&& other) noexcept;
    GlContext& operator=(GlContext&& other) noexcept;
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;
    ~GlContext();

    void* display() const { return display_; }
    void* handle() const { return context_; }
    bool valid() const { return context_ != nullptr; }
    // False for the process's context, which no handle owns.
    bool owned() const { return owned_; }
    void destroy();

    // Takes the context's lock (waiting while another thread has the context current; the same thread may
    // nest guards), makes the context current on this thread for the guard's life, then puts back whatever
    // was current before (or nothing) and releases the lock. Never wait for another thread that draws
    // while holding one.
    class Current {
      public:
        explicit Current(const GlContext& context);
        Current(const Current&) = delete;
        Current& operator=(const Current&) = delete;
        ~Current();
        bool ok() const { return ok_; }

      private:
        std::unique_lock<std::recursive_mutex> lock_;
        void* previous_display_ = nullptr;
        void* previous_context_ = nullptr;
        void* previous_draw_ = nullptr;
        void* previous_read_ = nullptr;
        bool ok_ = false;
    };

  private:
    GlContext(void* display, void* context, std::shared_ptr<std::recursive_mutex> lock, bool owned)
        : display_(display), context_(context), lock_(std::move(lock)), owned_(owned) {}
    void* display_ = nullptr;
    void* context_ = nullptr;
    std::shared_ptr<std::recursive_mutex> lock_;
    bool owned_ = true;
};

// The pixel formats the renderer uses, with the values the rest of the renderer knows them by.
enum class PixelFormat : std::uint16_t {
    invalid = 0,
    r8Unorm = 10,
    rgba8UnormSrgb = 71,
    bgra8Unorm = 80,
    bgra8UnormSrgb = 81,
};

// Embedding kinds the surface can be created for; other values are refused.
inline constexpr std::int32_t kPlatformKindMacos = 1;
inline constexpr std::int32_t kPlatformKindIos = 2;
inline constexpr std::int32_t kPlatformKindOpengl = 3;

struct MetalApiOptions {
    std::int32_t platform_kind = kPlatformKindMacos;
    // The host's EGLContext when the host draws with GL and shares objects with us; null otherwise, and then
    // every frame is also read back to memory for the host to show.
    void* host_context = nullptr;
    float content_scale = 1.0f;
    std::uint8_t alpha_blending = 0;  // 0 native, 1 linear, 2 linear with correction
};

// The renderer's GPU state: its context on the device (the process's, or one of its own sharing the host's),
// the entry points it calls through, the layer its frames go to, and the limits and modes every resource
// follows. GL work of the renderer runs with `context` current (GlContext::Current) and releases it after,
// so whichever thread (or renderer) draws next can make it current. Nothing GL state keeps between two
// guards may be relied on: another renderer may have drawn in between.
struct MetalApi {
    std::shared_ptr<IOSurfaceLayer> layer;
    MetalDevice device;
    GlContext context;
    GlApi gl;  // the device's table; a test may put its own wrapper here before creating resources
    std::uint32_t max_texture_size = 8192;
    std::uint8_t alpha_blending = 0;
    bool host_shares_context = false;

    // Steps: the context (the process's, or one shared with the host's when given), the maximum texture size, the platform check,
    // the layer with its content scale. Errors: MetalFailed (no context), UnsupportedPlatform.
    static std::expected<std::unique_ptr<MetalApi>, Error> init(const MetalDevice& device,
                                                                const MetalApiOptions& options);
    // Releases the context and the layer (its display callback cleared first). Safe to call twice.
    void deinit();

    // The colour format of every attachment, custom-shader texture and render target.
    PixelFormat pixelFormat() const {
        return alpha_blending == 0 ? PixelFormat::bgra8Unorm : PixelFormat::bgra8UnormSrgb;
    }
};

// The largest of 32768, 16384 and 8192 that a GL_MAX_TEXTURE_SIZE of `reported` allows (8192 at least).
std::uint32_t maxTextureSize(std::int64_t reported);

}  // namespace vessa
