#pragma once

#include <expected>
#include <optional>

#include "api/embedded_app.h"
#include "api/platform_view.h"
#include "config/config.h"
#include "renderer/display_link.h"
#include "os/errors.h"
#include "api/inspector_view.h"
#include "surface/surface.h"
#include "vessa.h"

namespace vessa {

// The object behind the C surface handle: the core surface (at the same address) and what only the
// embedding knows of it: the host's view and kind, and the inspector.
class EmbeddedSurface final : public Surface {
  public:
    // The whole creation: on failure everything is undone, the surface unregistered, the error logged and
    // returned.
    static std::expected<EmbeddedSurface*, Error> create(EmbeddedApp& app, const vessa_surface_config_s& config,
                                                         const SurfaceProcess& process = {});
    // Unregisters, tears down and frees.
    static void destroy(EmbeddedSurface* surface);
    // Everything but unregistering: for the app's own teardown, which unregistered it already.
    static void teardown(EmbeddedSurface* surface);

    static EmbeddedSurface* from(vessa_surface_t handle) { return static_cast<EmbeddedSurface*>(static_cast<Surface*>(handle)); }

    EmbeddedApp& embeddedApp;
    vessa_platform_e platformKind = VESSA_PLATFORM_INVALID;
    void* platformHandle = nullptr;
    std::optional<PlatformView> view;
    InspectorView* inspector = nullptr;

  private:
    explicit EmbeddedSurface(EmbeddedApp& app) : Surface(app.app(), app), embeddedApp(app) {}
};

// The refresh rate of each display as the host reported it, shared by every surface of the process.
DisplayRefreshRates& displayRefreshRates();

// The configuration a new surface runs on: the app's, with the working directory it inherits or was asked
// for, the command, environment, input and waiting of `config`.
std::expected<Config, Error> surfaceConfig(EmbeddedApp& app, const vessa_surface_config_s& config);

}  // namespace vessa
