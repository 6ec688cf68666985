#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vessa {

// A finished frame in memory: BGRA bytes, row 0 on top, as the host paints it. Whoever writes or reads the
// pixels holds `lock`, so a frame is never painted half-written.
struct FrameSurface {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bgra;
    // The rows of pixels written since the host last took them, [damage_top, damage_bottom): what it must
    // repaint. Empty when top >= bottom.
    std::uint32_t damage_top = 0;
    std::uint32_t damage_bottom = 0;
    std::mutex lock;

    // Adds rows [top, bottom) to the damage; under `lock`.
    void addDamage(std::uint32_t top, std::uint32_t bottom);
    // The damage, emptied; under `lock`.
    std::pair<std::uint32_t, std::uint32_t> takeDamage();
};

// Where a renderer's frames reach the host: the frame being shown (kept alive while shown), the size and
// scale the host gives it, and the display callback the host calls when it wants a frame drawn now.
// Every member may be used from any thread.
class IOSurfaceLayer {
  public:
    using DisplayCallback = void (*)(void* context);

    struct Bounds {
        double width = 0;
        double height = 0;
        bool operator==(const Bounds&) const = default;
    };

    // Calls the display callback with its context when one is set; does nothing otherwise.
    void display();
    void setDisplay(DisplayCallback callback, void* context);

    Bounds bounds() const;
    void setBounds(Bounds bounds);
    float contentsScale() const;
    void setContentsScale(float scale);

    std::shared_ptr<FrameSurface> contents() const;
    void setContents(std::shared_ptr<FrameSurface> frame);

    // Called with every frame set as contents, on the thread that sets it, outside the layer's lock: how the
    // frames reach the host's view.
    using ContentsListener = void (*)(void* context, const std::shared_ptr<FrameSurface>& frame);
    void setContentsListener(ContentsListener listener, void* context);

  private:
    mutable std::mutex mutex_;
    DisplayCallback display_cb_ = nullptr;
    void* display_ctx_ = nullptr;
    Bounds bounds_;
    float contents_scale_ = 1.0f;
    std::shared_ptr<FrameSurface> contents_;
    ContentsListener contents_listener_ = nullptr;
    void* contents_context_ = nullptr;
};

}  // namespace vessa
