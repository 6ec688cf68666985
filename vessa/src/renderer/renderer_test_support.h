#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <memory_resource>
#include <new>

#include "config/config.h"
#include "os/log_capture.h"
#include "os/regex.h"
#include "renderer/gl_api.h"
#include "renderer/metal_device.h"

namespace vessa::gpu_test {

// The cell size of the test terminals, in pixels.
inline constexpr std::uint32_t kCellWidth = 10;
inline constexpr std::uint32_t kCellHeight = 20;

// Every captured log line as "scope: message", one per line.
inline std::string logText(const LogCapture& capture) {
    std::string text;
    for (const LogEntry& entry : capture.entries()) text += entry.scope + ": " + entry.message + "\n";
    return text;
}

enum class GlObjectKind : std::uint8_t {
    buffer,
    texture,
    framebuffer,
    vertex_array,
    shader,
    program,
    sampler,
    count
};

using GlObjectCounts = std::array<std::int64_t, static_cast<std::size_t>(GlObjectKind::count)>;

// Stands in for the GL table: the same calls, but the objects alive are counted by kind and chosen calls
// fail. One probe exists at a time (its entries are plain functions that find it through a global).
class GlProbe {
  public:
    explicit GlProbe(const GlApi& real);
    ~GlProbe();
    GlProbe(const GlProbe&) = delete;
    GlProbe& operator=(const GlProbe&) = delete;

    const GlApi& api() const { return wrapped_; }
    GlObjectCounts live() const { return live_; }
    std::int64_t live(GlObjectKind kind) const { return live_[static_cast<std::size_t>(kind)]; }

    // The `nth` CreateTextures call from now (1 = the next) makes no texture.
    void failTextureCreation(int nth) { texture_failure_countdown_ = nth; }
    // While set, mapping a buffer gives no pointer.
    void failBufferMapping(bool fail) { fail_mapping_ = fail; }
    // The `nth` ShaderSource call from now (1 = the next) gets a text that does not compile.
    void breakShaderSource(int nth) { shader_failure_countdown_ = nth; }
    // While set, waiting for a fence fails as a GPU error would make it (any thread may wait).
    void failFenceWaits(bool fail) { fail_fence_waits_.store(fail); }

    // Internals of the wrapping entries.
    const GlApi& real() const { return real_; }
    void count(GlObjectKind kind, std::int64_t delta) { live_[static_cast<std::size_t>(kind)] += delta; }
    bool takeTextureFailure() { return --texture_failure_countdown_ == 0; }
    bool takeShaderFailure() { return --shader_failure_countdown_ == 0; }
    bool mappingFails() const { return fail_mapping_; }
    bool fenceWaitsFail() const { return fail_fence_waits_.load(); }

  private:
    GlApi real_;
    GlApi wrapped_;
    GlObjectCounts live_{};
    int texture_failure_countdown_ = 0;
    int shader_failure_countdown_ = 0;
    bool fail_mapping_ = false;
    std::atomic<bool> fail_fence_waits_{false};
};

// The process's device, selected once; tests fail when there is none.
const MetalDevice& testDevice();

// A renderer's GPU state with its context current on this thread and its table probed: what the renderer's
// draw path has while it holds the draw mutex.
class HeadlessGpu {
  public:
    explicit HeadlessGpu(std::uint8_t alpha_blending = 0);
    ~HeadlessGpu();

    MetalApi& api() { return *api_; }
    const GlApi& gl() const { return api_->gl; }
    GlProbe& probe() { return *probe_; }

  private:
    std::unique_ptr<MetalApi> api_;
    std::optional<GlContext::Current> current_;
    std::unique_ptr<GlProbe> probe_;
};

// Counts what is outstanding, and refuses the allocation numbered `fail_at` (1 = the first).
class CountingResource final : public std::pmr::memory_resource {
  public:
    std::size_t outstanding = 0;
    int allocations = 0;
    int fail_at = 0;

  private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        if (++allocations == fail_at) throw std::bad_alloc();
        outstanding += bytes;
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
        outstanding -= bytes;
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
};

// A test with the defaults of every configuration key in `config_`.
class DefaultConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(regexInit());
        auto config = Config::initDefault();
        ASSERT_TRUE(config.has_value());
        config_ = std::move(*config);
    }
    Config config_;
};

}  // namespace vessa::gpu_test
