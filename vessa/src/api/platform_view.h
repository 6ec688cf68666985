#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "renderer/io_surface_layer.h"
#include "vessa.h"

// The C frame handle: one finished frame and the references the host and the library hold on it.
struct vessa_frame_s {
    std::shared_ptr<vessa::FrameSurface> surface;
    std::atomic<std::uint32_t> references{1};
};

namespace vessa {

// The host's view of a surface (platform kinds 1 and 2): where the frames go and how work reaches the host's
// thread.
class PlatformView {
  public:
    explicit PlatformView(const vessa_platform_view_s& record) : record_(record) {}

    // Hands the host a frame it owns one reference of; any thread.
    void present(const std::shared_ptr<FrameSurface>& frame) const;
    // Runs fn(arg) later on the host's thread.
    void dispatch(void (*fn)(void* arg), void* arg) const;

    // Installs the view as where the layer's frames go.
    void attach(IOSurfaceLayer& layer) const;

  private:
    static void layerContents(void* context, const std::shared_ptr<FrameSurface>& frame);

    vessa_platform_view_s record_;
};

}  // namespace vessa
