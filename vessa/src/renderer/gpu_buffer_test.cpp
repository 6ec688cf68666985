/*
 * Runs GpuBuffer against a headless GL context. It covers growth and reuse, partial writes, the
 * buffer texture following new storage, and recovery after a failed map. Through the probe it
 * checks that exactly one buffer object is alive while the buffer exists, and that the live counts
 * return to their baseline once it is gone.
 */
#include "renderer/gpu_buffer.h"

#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/renderer_test_support.h"

namespace vessa {
namespace {

using gpu_test::GlObjectKind;
using gpu_test::HeadlessGpu;

// Finish waits for pending GL work first. The read assumes 4-byte elements, as every buffer in
// these tests uses.
std::vector<std::uint32_t> contents(const GlApi& gl, const GpuBuffer& buffer, std::size_t count) {
    std::vector<std::uint32_t> out(count);
    gl.Finish();
    gl.GetNamedBufferSubData(buffer.buffer(), 0, static_cast<GLsizeiptr>(count * 4), out.data());
    return out;
}

TEST(GpuBuffer, GrowsToTwiceTheCountAndReusesWhatFits) {
    HeadlessGpu gpu;
    // Live object counts before the buffer exists, compared again after its scope ends.
    const auto baseline = gpu.probe().live();
    {
        auto buffer = GpuBuffer::init(gpu.gl(), 4);
        ASSERT_TRUE(buffer.has_value());
        EXPECT_EQ(buffer->capacity(), 1u);
        struct Step {
            std::size_t count;
            std::size_t capacity;
            bool new_storage;
        };
        // Traced: 1 fits capacity 1; 5 needs more, so capacity becomes 10; 3 and 10 fit; 11 makes
        // 22; 0 fits as it is.
        const Step steps[] = {{1, 1, false},   {5, 10, true},  {3, 10, false},
                              {10, 10, false}, {11, 22, true}, {0, 22, false}};
        for (const Step& step : steps) {
            SCOPED_TRACE(step.count);
            std::vector<std::uint32_t> data(step.count);
            // Values start at 100 times the count, so each step's contents differ from the last.
            std::iota(data.begin(), data.end(), 100u * step.count);
            const GLuint before = buffer->buffer();
            ASSERT_TRUE(buffer->sync(std::span<const std::uint32_t>(data)));
            EXPECT_EQ(buffer->capacity(), step.capacity);
            EXPECT_EQ(buffer->buffer() != before, step.new_storage);
            EXPECT_EQ(contents(gpu.gl(), *buffer, step.count), data);
            // Replacing the store deletes the old one, so exactly one buffer is alive at every
            // step.
            EXPECT_EQ(gpu.probe().live(GlObjectKind::buffer),
                      baseline[static_cast<std::size_t>(GlObjectKind::buffer)] + 1);
        }
    }
    EXPECT_EQ(gpu.probe().live(), baseline);
}

// A write replaces only its elements; reserve says when the storage (and what it held) was replaced.
TEST(GpuBuffer, WritesKeepTheRestAndReserveReportsNewStorage) {
    HeadlessGpu gpu;
    auto buffer = GpuBuffer::init(gpu.gl(), 4);
    ASSERT_TRUE(buffer.has_value());
    // Capacity 1 is too small for 4, so the store becomes 8, and true says its contents are gone.
    EXPECT_EQ(buffer->reserve(4), true);
    EXPECT_EQ(buffer->reserve(8), false) << "twice the count fits";
    const std::vector<std::uint32_t> all{1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(buffer->write(0, all.data(), all.size()));
    const std::vector<std::uint32_t> two{20, 30};
    ASSERT_TRUE(buffer->write(1, two.data(), two.size()));
    EXPECT_EQ(contents(gpu.gl(), *buffer, 8), (std::vector<std::uint32_t>{1, 20, 30, 4, 5, 6, 7, 8}));
    // Elements 7 and 8 would run past capacity 8.
    EXPECT_EQ(buffer->write(7, two.data(), two.size()), std::unexpected(Error::MetalFailed)) << "past the end";
    // 9 exceeds 8, so a new store of 18 is made.
    EXPECT_EQ(buffer->reserve(9), true);
}

TEST(GpuBuffer, TheBufferTextureFollowsReplacedStorage) {
    HeadlessGpu gpu;
    auto buffer = GpuBuffer::init(gpu.gl(), 4, GL_RGBA8UI);
    ASSERT_TRUE(buffer.has_value());
    const std::vector<std::uint32_t> data(7, 0x01020304u);
    // Seven elements grow the store from 1 to 14, replacing the store the view was first bound to.
    ASSERT_TRUE(buffer->sync(std::span<const std::uint32_t>(data)));
    GLint bound = 0;
    gpu.gl().GetTextureLevelParameteriv(buffer->texelView(), 0, GL_TEXTURE_BUFFER_DATA_STORE_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), buffer->buffer());
}

TEST(GpuBuffer, UnreachableContentsFailAndTheNextSyncRecovers) {
    HeadlessGpu gpu;
    const auto baseline = gpu.probe().live();
    {
        auto buffer = GpuBuffer::init(gpu.gl(), 4);
        ASSERT_TRUE(buffer.has_value());
        const std::vector<std::uint32_t> data = {1, 2, 3};
        // The reserve inside this sync has already replaced the store, making room for 6 elements;
        // only the map fails.
        gpu.probe().failBufferMapping(true);
        EXPECT_EQ(buffer->sync(std::span<const std::uint32_t>(data)), std::unexpected(Error::MetalFailed));
        gpu.probe().failBufferMapping(false);
        // Capacity 6 already fits 3, so this sync just writes into the kept store.
        ASSERT_TRUE(buffer->sync(std::span<const std::uint32_t>(data)));
        EXPECT_EQ(contents(gpu.gl(), *buffer, 3), data);
    }
    EXPECT_EQ(gpu.probe().live(), baseline);
}

}  // namespace
}  // namespace vessa
