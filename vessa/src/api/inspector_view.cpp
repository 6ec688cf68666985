#include "api/inspector_view.h"

#include <imgui.h>

#include <mutex>

#include "surface/inspector_capture.h"
#include "surface/surface.h"

namespace vessa {

void deinitInspector(Surface& surface, InspectorView*& view) {
    if (view == nullptr) return;
    if (surface.inspector != nullptr) {
        Inspector* inspector = nullptr;
        {
            // The stream path reaches the capture only through this pointer, under the mutex.
            std::lock_guard lock(surface.terminalMutex);
            inspector = surface.inspector;
            surface.inspector = nullptr;
        }
        if (surface.renderer != nullptr) surface.renderer->post(RendererMessage{renderer_message::Inspector{false}});
        surface.queueIo(io_message::Inspector{false}, TerminalLock::unlocked);
        inspector->free(PageMemory::system());
        delete inspector;
    }
    if (view->context != nullptr) {
        ImGui::SetCurrentContext(view->context);
        // No Metal backend exists here, so `metalInitialized` is never set and there is nothing to shut down.
        ImGui::DestroyContext(view->context);
    }
    delete view;
    view = nullptr;
}

}  // namespace vessa
