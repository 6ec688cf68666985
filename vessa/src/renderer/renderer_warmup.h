#pragma once

#include <atomic>
#include <string_view>

#include "renderer/metal_device.h"
#include "renderer/shaders.h"

namespace vessa {

// Off the host's thread at app creation: loads the GL driver and builds the renderer's shader set once for
// each colour format (sRGB first, then linear), releasing everything at once, so that the first surface's
// renderer finds the device chosen and its programs in the process's ProgramCache (the second format finds
// them there too). A device that cannot be selected ends it silently; a failed build is logged ("metal
// warmup shader init failed err=") and the next format is still built. `stop` is looked at between steps,
// so an owner that raises it waits for one step at most.
void warmUpRenderer(const std::atomic<bool>& stop);

// The same steps on a device the caller chose, with `library` as the shader text (a test breaks it).
void warmUpRenderer(const MetalDevice& device, const std::atomic<bool>& stop,
                    std::string_view library = kShaderLibrarySource);

}  // namespace vessa
