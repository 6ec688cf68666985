#pragma once

struct ImGuiContext;

namespace vessa {

class Surface;

// What the embedding keeps of an open inspector view: the surface it shows, its Dear ImGui context, and
// whether the Metal backend was started for it (never on Linux, where no backend is).
struct InspectorView {
    Surface* surface = nullptr;
    ImGuiContext* context = nullptr;
    bool metalInitialized = false;
};

// Closes the surface's inspector, if one is open: capture stops (under the terminal-state mutex, before
// anything is freed), the renderer and the I/O thread hear inspection is off, the capture record and the
// view's context are freed and `view` is cleared.
void deinitInspector(Surface& surface, InspectorView*& view);

}  // namespace vessa
