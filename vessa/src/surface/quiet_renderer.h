#pragma once

// For fuzz targets and benchmarks: a renderer that is never behind, so that a surface without threads can wake it.

#include "surface/surface_renderer.h"

namespace vessa {

class QuietRenderer final : public SurfaceRenderer {
  public:
    std::expected<void, Error> wake() override { return {}; }
    void changeFontGrid(font::SharedGridSet&, const font::SharedGridKey*, font::AcquiredGrid) override {}
    std::expected<void, Error> changeConfig(const Config&) override { return {}; }
    void setDisplayId(std::uint32_t) override {}
    std::expected<void, Error> draw() override { return {}; }
};

}  // namespace vessa
