#include "renderer/renderer_warmup.h"

#include "os/log.h"

namespace vessa {

namespace {
constexpr LogScope kRendererWarmupLog{"metal"};
}  // namespace

void warmUpRenderer(const std::atomic<bool>& stop) {
    if (stop.load(std::memory_order_acquire)) return;
    auto device = selectMetalDevice();
    if (!device) return;
    warmUpRenderer(*device, stop);
}

void warmUpRenderer(const MetalDevice& device, const std::atomic<bool>& stop, std::string_view library) {
    if (stop.load(std::memory_order_acquire)) return;
    // A context of its own stands for the command queue: made on the device, used for the builds and released.
    auto context = GlContext::create(device.display);
    if (!context) return;
    const GlContext::Current current(*context);
    if (!current.ok()) return;
    for (const PixelFormat format : {PixelFormat::bgra8UnormSrgb, PixelFormat::bgra8Unorm}) {
        if (stop.load(std::memory_order_acquire)) return;
        auto shaders = Shaders::init(device.gl, {}, format, library);
        if (!shaders) {
            kRendererWarmupLog.warning("metal warmup shader init failed err={}", shaders.error());
            continue;
        }
        shaders->deinit();
    }
}

}  // namespace vessa
