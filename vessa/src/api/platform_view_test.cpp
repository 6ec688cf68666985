/*
 * Tests PlatformView with a headless host that stores the frames and dispatched calls it receives.
 * Frames reach the host through an IOSurfaceLayer the view is attached to. Each test then drives
 * the C frame functions on the stored handles and releases them at the end, so each frame's last
 * reference goes.
 */
#include "api/platform_view.h"

#include <gtest/gtest.h>

#include <vector>

namespace vessa {
namespace {

// A host view that keeps every frame it is given until the test releases them.
struct HeadlessView {
    static void setContents(void* userdata, vessa_frame_t frame) {
        static_cast<HeadlessView*>(userdata)->frames.push_back(frame);
    }
    static void dispatch(void* userdata, void (*fn)(void*), void* arg) {
        static_cast<HeadlessView*>(userdata)->dispatched.push_back({fn, arg});
    }
    // Releases handles a test left in frames; tests that release them themselves clear the vector
    // first, so no handle is released twice.
    ~HeadlessView() {
        for (vessa_frame_t frame : frames) vessa_frame_release(frame);
    }
    // Field order follows vessa_platform_view_s: userdata, then the contents and dispatch
    // callbacks.
    vessa_platform_view_s record() { return {this, &HeadlessView::setContents, &HeadlessView::dispatch}; }

    std::vector<vessa_frame_t> frames;
    std::vector<std::pair<void (*)(void*), void*>> dispatched;
};

std::shared_ptr<FrameSurface> frameOf(std::uint32_t width, std::uint32_t height, std::uint8_t fill) {
    auto frame = std::make_shared<FrameSurface>();
    frame->width = width;
    frame->height = height;
    // Four bytes per pixel, so 3 by 2 gives 24 bytes, each set to fill.
    frame->bgra.assign(std::size_t{width} * height * 4, fill);
    return frame;
}

TEST(PlatformView, LayerFramesReachTheHostAsMappableRetainedFrames) {
    HeadlessView host;
    PlatformView view(host.record());
    IOSurfaceLayer layer;
    view.attach(layer);
    auto frame = frameOf(3, 2, 0x7f);
    std::weak_ptr<FrameSurface> watch = frame;
    layer.setContents(frame);
    layer.setContents(nullptr);  // no frame: nothing for the host
    // Only the non-null frame produced a handle.
    ASSERT_EQ(host.frames.size(), 1u);

    vessa_frame_mapping_s mapping{};
    ASSERT_TRUE(vessa_frame_map(host.frames[0], &mapping));
    EXPECT_EQ(mapping.width, 3u);
    EXPECT_EQ(mapping.height, 2u);
    EXPECT_EQ(mapping.bytes_per_row, 12u);
    EXPECT_EQ(mapping.format, 0x42475241u);
    // Byte 11 is the last of the first row's 12 bytes.
    EXPECT_EQ(mapping.pixels[11], 0x7f);
    // Mapped means read-locked: the renderer cannot write the frame meanwhile.
    EXPECT_FALSE(frame->lock.try_lock());
    vessa_frame_unmap(host.frames[0]);
    EXPECT_TRUE(frame->lock.try_lock());
    frame->lock.unlock();

    // The host's references keep the pixels alive after the library let go.
    frame.reset();
    vessa_frame_retain(host.frames[0]);
    // Retain then release leaves the host's single reference, so the frame survives although the
    // library dropped its shared_ptr.
    vessa_frame_release(host.frames[0]);
    EXPECT_FALSE(watch.expired());
    vessa_frame_release(host.frames[0]);
    host.frames.clear();
    // The last release deletes the handle, and with it the final owner of the pixels.
    EXPECT_TRUE(watch.expired());

    EXPECT_FALSE(vessa_frame_map(nullptr, &mapping));
    // Releasing a null handle does nothing.
    vessa_frame_release(nullptr);
}

// The host takes the rows written since it last looked, once: frames of one surface share them.
TEST(PlatformView, DamageIsTheRowsWrittenSinceTheHostLastTookIt) {
    HeadlessView host;
    PlatformView view(host.record());
    IOSurfaceLayer layer;
    view.attach(layer);
    auto frame = frameOf(3, 40, 0);
    frame->addDamage(10, 12);
    frame->addDamage(30, 31);
    layer.setContents(frame);
    layer.setContents(frame);
    // Both handles wrap the same surface.
    ASSERT_EQ(host.frames.size(), 2u);

    std::uint32_t top = 99, height = 99;
    ASSERT_TRUE(vessa_frame_take_damage(host.frames[1], &top, &height));
    EXPECT_EQ(top, 10u);
    // The spans 10–12 and 30–31 come back as one span from 10 to 31, height 21. Taking it through
    // either handle clears it for both.
    EXPECT_EQ(height, 21u);
    ASSERT_TRUE(vessa_frame_take_damage(host.frames[0], &top, &height));
    EXPECT_EQ(height, 0u) << "taken already";
    // New damage after the take is reported alone.
    frame->addDamage(5, 6);
    ASSERT_TRUE(vessa_frame_take_damage(host.frames[0], &top, &height));
    EXPECT_EQ(top, 5u);
    EXPECT_EQ(height, 1u);
    EXPECT_FALSE(vessa_frame_take_damage(nullptr, &top, &height));
    // Any null argument makes the call fail.
    EXPECT_FALSE(vessa_frame_take_damage(host.frames[0], nullptr, &height));
    for (vessa_frame_t handle : host.frames) vessa_frame_release(handle);
    host.frames.clear();
}

TEST(PlatformView, DispatchGoesToTheHostQueue) {
    HeadlessView host;
    PlatformView view(host.record());
    int argument = 0;
    const auto fn = [](void* arg) { ++*static_cast<int*>(arg); };
    view.dispatch(fn, &argument);
    ASSERT_EQ(host.dispatched.size(), 1u);
    // The host runs the queued call itself; dispatch only forwards it.
    host.dispatched[0].first(host.dispatched[0].second);
    EXPECT_EQ(argument, 1);
}

}  // namespace
}  // namespace vessa
