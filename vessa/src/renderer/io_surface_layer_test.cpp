/*
 * Checks the layer through its public members. display does nothing until a callback is set, and
 * again after it is cleared. The layer holds its own reference to the frame it shows and lets it
 * go when the contents are replaced. The scale starts at 1 and reads back as set, along with the
 * bounds.
 */
#include "renderer/io_surface_layer.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(IOSurfaceLayer, DisplayCallsTheCallbackWithItsContextOnlyWhenSet) {
    IOSurfaceLayer layer;
    int calls = 0;
    layer.display();  // nothing set: nothing happens
    layer.setDisplay([](void* context) { ++*static_cast<int*>(context); }, &calls);
    layer.display();
    layer.display();
    EXPECT_EQ(calls, 2);
    layer.setDisplay(nullptr, nullptr);
    layer.display();
    EXPECT_EQ(calls, 2);
}

TEST(IOSurfaceLayer, ContentsStayAliveWhileShown) {
    IOSurfaceLayer layer;
    std::weak_ptr<FrameSurface> watch;
    {
        auto frame = std::make_shared<FrameSurface>();
        frame->width = 3;
        watch = frame;
        layer.setContents(frame);
    }
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(layer.contents()->width, 3u);
    layer.setContents(nullptr);
    EXPECT_TRUE(watch.expired());
}

TEST(IOSurfaceLayer, BoundsAndScale) {
    IOSurfaceLayer layer;
    EXPECT_EQ(layer.contentsScale(), 1.0f);
    layer.setBounds({100.5, 40});
    layer.setContentsScale(2);
    EXPECT_EQ(layer.bounds(), (IOSurfaceLayer::Bounds{100.5, 40}));
    EXPECT_EQ(layer.contentsScale(), 2.0f);
}

}  // namespace
}  // namespace vessa
