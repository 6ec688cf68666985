/*
 * Implements the damage bookkeeping of a frame and the layer's state, all of which sits behind one
 * mutex. Getters and setters copy values in or out under that mutex. display and setContents copy
 * the callback or listener out under the mutex and call it only after letting go. The callback may
 * therefore call setContents or any other member without deadlocking on the non-recursive mutex.
 */
#include "renderer/io_surface_layer.h"

#include <algorithm>
#include <utility>

namespace vessa {

void FrameSurface::addDamage(std::uint32_t top, std::uint32_t bottom) {
    // An empty or inverted range is ignored and leaves the existing damage as it was.
    if (top >= bottom) return;
    // Empty damage is replaced outright rather than merged: after takeDamage it is [0,0), and
    // taking the min with [10,20) would wrongly give [0,20).
    if (damage_top >= damage_bottom) {
        damage_top = top;
        damage_bottom = bottom;
        return;
    }
    // Otherwise the damage grows to the smallest range covering both, gap included: [10,20) plus
    // [30,40) gives [10,40).
    damage_top = std::min(damage_top, top);
    damage_bottom = std::max(damage_bottom, bottom);
}

std::pair<std::uint32_t, std::uint32_t> FrameSurface::takeDamage() {
    const std::pair<std::uint32_t, std::uint32_t> taken{damage_top, damage_bottom};
    // Resetting to 0,0 leaves the damage empty, which addDamage recognises and replaces on the
    // next call.
    damage_top = 0;
    damage_bottom = 0;
    return taken;
}

void IOSurfaceLayer::display() {
    DisplayCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(mutex_);
        callback = display_cb_;
        context = display_ctx_;
    }
    // Called outside the lock: the callback draws a frame and sets the contents.
    if (callback != nullptr) callback(context);
}

void IOSurfaceLayer::setDisplay(DisplayCallback callback, void* context) {
    std::lock_guard lock(mutex_);
    display_cb_ = callback;
    display_ctx_ = context;
}

IOSurfaceLayer::Bounds IOSurfaceLayer::bounds() const {
    std::lock_guard lock(mutex_);
    return bounds_;
}

void IOSurfaceLayer::setBounds(Bounds bounds) {
    std::lock_guard lock(mutex_);
    bounds_ = bounds;
}

float IOSurfaceLayer::contentsScale() const {
    std::lock_guard lock(mutex_);
    return contents_scale_;
}

void IOSurfaceLayer::setContentsScale(float scale) {
    std::lock_guard lock(mutex_);
    contents_scale_ = scale;
}

std::shared_ptr<FrameSurface> IOSurfaceLayer::contents() const {
    std::lock_guard lock(mutex_);
    return contents_;
}

void IOSurfaceLayer::setContents(std::shared_ptr<FrameSurface> frame) {
    std::shared_ptr<FrameSurface> previous;
    ContentsListener listener = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(mutex_);
        listener = contents_listener_;
        context = contents_context_;
        // previous holds the replaced frame until this function returns, so if that was its last
        // reference the frame is destroyed outside the lock.
        previous = std::exchange(contents_, frame);
    }
    // A null frame clears the contents without telling the listener.
    if (listener != nullptr && frame != nullptr) listener(context, frame);
}

void IOSurfaceLayer::setContentsListener(ContentsListener listener, void* context) {
    std::lock_guard lock(mutex_);
    contents_listener_ = listener;
    contents_context_ = context;
}

}  // namespace vessa
