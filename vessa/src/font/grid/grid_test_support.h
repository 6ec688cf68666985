#pragma once

// Test support: a shared grid over the test fonts (the embedded faces plus the fonts the fontconfig fixture
// links), acquired for a font configuration at a size.

#include <gtest/gtest.h>

#include "font/fontconfig_test_support.h"
#include "font/grid/shared_grid_set.h"

namespace vessa::font::testing_support {

class TestGrid {
  public:
    explicit TestGrid(const GridFontConfig& config = {}, DesiredSize size = DesiredSize{12.0f, 96, 96})
        : set_(fonts_.config()) {
        auto acquired = set_.acquire(config, size);
        if (!acquired) {
            ADD_FAILURE() << "no grid: error." << errorName(acquired.error());
            return;
        }
        grid_ = acquired->grid;
    }
    // A grid whose primary face is the family's.
    static GridFontConfig family(const char* name) {
        GridFontConfig config;
        config.families[0].items = {name};
        return config;
    }

    SharedGrid& operator*() { return *grid_; }
    SharedGrid* operator->() { return grid_; }
    SharedGrid* get() { return grid_; }
    SharedGridSet& set() { return set_; }
    const FontconfigFixture& fonts() const { return fonts_; }

  private:
    FontconfigFixture fonts_;
    SharedGridSet set_;
    SharedGrid* grid_ = nullptr;
};

}  // namespace vessa::font::testing_support
