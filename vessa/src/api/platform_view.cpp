/*
 * Connects a layer's finished frames to the host through the C record it supplied. attach routes
 * each frame to present, which wraps it in a reference-counted vessa_frame_s that the host then
 * owns. The C functions let the host retain and release that handle, map the BGRA pixels under the
 * frame's lock until unmap, and take the damaged row span.
 */
#include "api/platform_view.h"

#include <mutex>
#include <new>

namespace vessa {

void PlatformView::present(const std::shared_ptr<FrameSurface>& frame) const {
    if (record_.set_contents == nullptr || frame == nullptr) return;
    // The handle starts with one reference, which passes to the host; the shared_ptr inside keeps
    // the pixels alive until the last release.
    auto* handle = new (std::nothrow) vessa_frame_s{frame};
    // A frame that cannot be wrapped is skipped; the next one is drawn soon after.
    if (handle == nullptr) return;
    record_.set_contents(record_.userdata, handle);
}

void PlatformView::dispatch(void (*fn)(void* arg), void* arg) const {
    if (record_.dispatch != nullptr) record_.dispatch(record_.userdata, fn, arg);
}

void PlatformView::attach(IOSurfaceLayer& layer) const {
    // The listener takes a void* context, hence the const_cast; the view must outlive the layer's
    // use of it.
    layer.setContentsListener(&PlatformView::layerContents, const_cast<PlatformView*>(this));
}

void PlatformView::layerContents(void* context, const std::shared_ptr<FrameSurface>& frame) {
    static_cast<const PlatformView*>(context)->present(frame);
}

}  // namespace vessa

extern "C" {

void vessa_frame_retain(vessa_frame_t frame) {
    if (frame != nullptr) frame->references.fetch_add(1, std::memory_order_relaxed);
}

void vessa_frame_release(vessa_frame_t frame) {
    // acq_rel makes every earlier use of the frame visible to the thread that deletes it; only the
    // release taking the count from 1 to 0 deletes.
    if (frame != nullptr && frame->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete frame;
}

bool vessa_frame_map(vessa_frame_t frame, vessa_frame_mapping_s* mapping) {
    if (frame == nullptr || mapping == nullptr || frame->surface == nullptr) return false;
    vessa::FrameSurface& surface = *frame->surface;
    // Held until unmap: the renderer writes a frame under the same lock.
    surface.lock.lock();
    mapping->pixels = surface.bgra.data();
    mapping->width = surface.width;
    mapping->height = surface.height;
    // Rows are packed at four bytes per pixel; for example, width 3 gives 12 bytes per row.
    mapping->bytes_per_row = surface.width * 4;
    mapping->format = VESSA_FRAME_FORMAT_BGRA;
    return true;
}

void vessa_frame_unmap(vessa_frame_t frame) {
    if (frame != nullptr && frame->surface != nullptr) frame->surface->lock.unlock();
}

bool vessa_frame_take_damage(vessa_frame_t frame, uint32_t* top, uint32_t* height) {
    if (frame == nullptr || frame->surface == nullptr || top == nullptr || height == nullptr) return false;
    std::lock_guard lock(frame->surface->lock);
    const auto [first, end] = frame->surface->takeDamage();
    *top = first;
    *height = end > first ? end - first : 0;
    return true;
}

}  // extern "C"
