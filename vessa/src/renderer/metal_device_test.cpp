/*
 * Tests device selection, context handling and MetalApi::init against the real EGL device that the
 * test support provides. The choice tests run a fake select from several threads and count its
 * runs and its log entries. The context tests check that guards restore what was current before
 * them. They also check that a host context shares textures with the renderer's, and that threads
 * take the single process context in turn without overlapping.
 */
#include "renderer/metal_device.h"

#include <EGL/egl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/log_capture.h"
#include "renderer/gpu_texture.h"
#include "renderer/renderer_test_support.h"

namespace vessa {
namespace {

TEST(MaxTextureSize, LargestStepWithinTheReportedLimit) {
    struct Case {
        std::int64_t reported;
        std::uint32_t expected;
    };
    // Each boundary is tried on both sides: 32767 drops to 16384 and 16383 to 8192, while 4096,
    // below every step, still gives 8192.
    const Case cases[] = {{65536, 32768}, {32768, 32768}, {32767, 16384},
                          {16384, 16384}, {16383, 8192},  {4096, 8192}};
    for (const Case& c : cases) EXPECT_EQ(maxTextureSize(c.reported), c.expected) << c.reported;
}

// Choices that count their runs; the failing one reports EGL_BAD_DISPLAY.
std::atomic<int> g_failingChoiceRuns{0};
// The counters are atomic because select runs on whichever caller thread reaches call_once first;
// separate counters keep the two cases from adding to each other.
std::atomic<int> g_workingChoiceRuns{0};

std::expected<MetalDevice, Error> failingChoice(std::optional<std::uint32_t>& egl_error) {
    ++g_failingChoiceRuns;
    // The pause keeps the run going while the other threads arrive, so they have to wait in
    // call_once rather than find it done.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    egl_error = EGL_BAD_DISPLAY;
    return std::unexpected(Error::NoMetalDevice);
}

std::expected<MetalDevice, Error> workingChoice(std::optional<std::uint32_t>&) {
    ++g_workingChoiceRuns;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Returns the device the other tests use, so results can be compared by display.
    return gpu_test::testDevice();
}

// Callers on several threads at once: the choice runs once, every caller gets its result, and a failure is an
// error (logged) at every call, not only the first.
TEST(MetalDeviceChoice, MadeOnceForEveryThreadAndAFailureStays) {
    // The entry that get is expected to log once per call when the failing choice's error is set.
    const LogEntry noDisplay{LogLevel::Error, "metal",
                             "no EGL display gives an OpenGL 4.5 core context egl_error=0x3008"};
    struct Case {
        const char* name;
        MetalDeviceChoice::Select select;
        std::atomic<int>* runs;
        bool works;
    };
    const Case cases[] = {
        {"a failing choice", failingChoice, &g_failingChoiceRuns, false},
        {"a working choice", workingChoice, &g_workingChoiceRuns, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh choice, so call_once runs again for each.
        MetalDeviceChoice choice(c.select);
        LogCapture capture;
        // Results start as Unexpected, so a caller that never wrote its result fails the checks
        // below.
        std::vector<std::expected<MetalDevice, Error>> results(4, std::unexpected(Error::Unexpected));
        {
            std::vector<std::jthread> callers;
            // The jthreads join when the vector leaves scope, so all four results are in before
            // the main thread's own call.
            for (auto& result : results) callers.emplace_back([&choice, &result] { result = choice.get(); });
        }
        // A fifth call, made after the choice is done, must give the same result and, for the
        // failure, log again.
        results.push_back(choice.get());
        // Five calls, one run of select.
        EXPECT_EQ(c.runs->load(), 1);
        for (const auto& result : results) {
            ASSERT_EQ(result.has_value(), c.works);
            if (c.works) {
                EXPECT_EQ(result->display, gpu_test::testDevice().display);
            } else {
                EXPECT_EQ(result.error(), Error::NoMetalDevice);
            }
        }
        const auto entries = capture.entries();
        const auto logged = std::count(entries.begin(), entries.end(), noDisplay);
        // For the failure this means five log entries, one per call.
        EXPECT_EQ(static_cast<std::size_t>(logged), c.works ? 0u : results.size()) << gpu_test::logText(capture);
    }
}

// The process's own choice gives the display the renderer's tests draw on, whichever thread asks.
TEST(MetalDeviceChoice, ProcessChoiceIsTheSameOnEveryThread) {
    // The process's choice is a static in selectMetalDevice, so this may be its first call or a
    // later one, depending on test order.
    auto here = selectMetalDevice();
    ASSERT_TRUE(here.has_value());
    void* there = nullptr;
    // A second thread must get the same display whether or not the choice was already made.
    std::thread([&there] {
        if (auto device = selectMetalDevice()) there = device->display;
    }).join();
    EXPECT_EQ(there, here->display);
    EXPECT_EQ(here->display, gpu_test::testDevice().display);
}

TEST(MetalApi, ContextLimitsAndLayer) {
    const MetalDevice& device = gpu_test::testDevice();
    MetalApiOptions options;
    options.content_scale = 2.0f;
    // Any nonzero alpha_blending selects the sRGB format.
    options.alpha_blending = 2;
    auto api = MetalApi::init(device, options);
    ASSERT_TRUE(api.has_value());
    EXPECT_TRUE((*api)->context.valid());
    EXPECT_GE((*api)->max_texture_size, 8192u);
    EXPECT_EQ((*api)->pixelFormat(), PixelFormat::bgra8UnormSrgb);
    EXPECT_FALSE((*api)->host_shares_context);
    ASSERT_NE((*api)->layer, nullptr);
    EXPECT_EQ((*api)->layer->contentsScale(), 2.0f);
    (*api)->deinit();
    (*api)->deinit();
    EXPECT_FALSE((*api)->context.valid());
    EXPECT_EQ((*api)->layer, nullptr);
}

TEST(MetalApi, UnknownPlatformKindsAreRefused) {
    // 0, 4 and -1 lie outside the three known kinds; each attempt still makes and releases a
    // context before refusing.
    for (std::int32_t kind : {0, 4, -1}) {
        MetalApiOptions options;
        options.platform_kind = kind;
        auto api = MetalApi::init(gpu_test::testDevice(), options);
        ASSERT_FALSE(api.has_value()) << kind;
        EXPECT_EQ(api.error(), Error::UnsupportedPlatform);
    }
}

// A host that draws with GL itself gives its context: textures the renderer makes are then the host's too.
TEST(MetalApi, SharesObjectsWithTheHostContext) {
    const MetalDevice& device = gpu_test::testDevice();
    auto host = GlContext::create(device.display);
    ASSERT_TRUE(host.has_value());
    MetalApiOptions options;
    // Passing the host's handle makes init create an owned context that shares with it.
    options.host_context = host->handle();
    auto api = MetalApi::init(device, options);
    ASSERT_TRUE(api.has_value());
    EXPECT_TRUE((*api)->host_shares_context);

    GLuint name = 0;
    {
        GlContext::Current current((*api)->context);
        ASSERT_TRUE(current.ok());
        auto texture = GpuTexture::init({&device.gl, PixelFormat::bgra8Unorm, 8192}, 2, 2);
        ASSERT_TRUE(texture.has_value());
        name = texture->texture();
        // Finish completes the texture's creation before the other context looks at it.
        device.gl.Finish();
        {
            // Another thread, the host's context: the same name is a texture there.
            std::thread host_thread([&] {
                // The host context is current nowhere else, so this thread can take it while the
                // main thread still has the renderer's context current.
                GlContext::Current host_current(*host);
                ASSERT_TRUE(host_current.ok());
                GLint width = 0;
                // Reading the width by name in the host context shows that the name refers to the
                // same texture there.
                device.gl.GetTextureLevelParameteriv(name, 0, GL_TEXTURE_WIDTH, &width);
                EXPECT_EQ(width, 2);
            });
            host_thread.join();
        }
    }
    (*api)->deinit();
}

TEST(GlContext, CurrentPutsBackThePreviousContext) {
    const MetalDevice& device = gpu_test::testDevice();
    auto outer = GlContext::create(device.display);
    // Two separate owned contexts, each with its own lock, so nesting them on one thread does not
    // wait.
    auto inner = GlContext::create(device.display);
    ASSERT_TRUE(outer && inner);
    const auto current_string = [&] { return device.gl.GetString(GL_VERSION) != nullptr; };
    {
        GlContext::Current a(*outer);
        ASSERT_TRUE(a.ok());
        {
            GlContext::Current b(*inner);
            ASSERT_TRUE(b.ok());
            // GL_VERSION gives a string only while some context is current.
            EXPECT_TRUE(current_string());
        }
        // Still a context current here: the outer one.
        EXPECT_TRUE(current_string());
    }
}

// Every renderer without a host context gets the one process context; a renderer letting its handle go
// leaves it to the others. Threads take it in turn: making it current where another thread has it would fail.
TEST(GlContext, TheProcessContextIsOneAndTakenInTurn) {
    const MetalDevice& device = gpu_test::testDevice();
    auto first = GlContext::process(device.display);
    auto second = GlContext::process(device.display);
    ASSERT_TRUE(first && second);
    // Both calls hand back the same context.
    EXPECT_EQ(first->handle(), second->handle());
    // Destroying a non-owning handle only forgets it; second stays usable below.
    first->destroy();
    EXPECT_FALSE(first->valid());

    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> refused{0};
    const auto take_turns = [&] {
        for (int i = 0; i < 200; ++i) {
            // Three threads each take the guard 200 times, and the shared mutex keeps any two from
            // holding it at once.
            GlContext::Current current(*second);
            if (!current.ok() || device.gl.GetString(GL_VERSION) == nullptr) ++refused;
            // inside counts threads between taking and releasing the guard; a nonzero value before
            // this thread entered means two held it together.
            if (inside.fetch_add(1) != 0) ++overlaps;
            {
                // Nested guards on one thread keep the context.
                GlContext::Current again(*second);
                // The inner guard relocks the recursive mutex on this thread instead of blocking.
                if (!again.ok()) ++refused;
            }
            // After the inner guard ends, the outer guard's context must still be current.
            if (eglGetCurrentContext() != second->handle()) ++refused;
            inside.fetch_sub(1);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back(take_turns);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    // The main thread took no guard in this test, and nothing is current on it.
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

}  // namespace
}  // namespace vessa
