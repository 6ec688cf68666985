#include "renderer/renderer_warmup.h"

#include <EGL/egl.h>

#include <string>

#include <gtest/gtest.h>

#include "os/log_capture.h"
#include "renderer/renderer_test_support.h"

namespace vessa {
namespace {

using gpu_test::HeadlessGpu;

// Both colour formats are built in a context of the warm-up's own; a failed build is logged and the next
// format still built; a raised stop builds nothing. Whatever happened, no GL object stays behind and the
// caller's context is current again.
TEST(RendererWarmup, BuildsEachFormatOnceAndLeavesNothingBehind) {
    const LogEntry failed{LogLevel::Warning, "metal", "metal warmup shader init failed err=error.MetalFailed"};
    struct Case {
        const char* name;
        bool stop;
        bool brokenLibrary;
        int breakNthSource;  // 0: none
        int failures;
    };
    const Case cases[] = {
        {"both formats build", false, false, 0, 0},
        {"the first format fails, the second still builds", false, false, 1, 1},
        {"both fail and both are tried", false, true, 0, 2},
        {"a raised stop builds nothing", true, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessGpu gpu;
        const auto baseline = gpu.probe().live();
        ProgramCache::process().clear();
        if (c.breakNthSource != 0) gpu.probe().breakShaderSource(c.breakNthSource);
        LogCapture capture;
        const std::atomic<bool> stop{c.stop};
        const MetalDevice device{gpu.api().device.display, gpu.gl()};
        if (c.brokenLibrary) {
            warmUpRenderer(device, stop, "void broken( {");
        } else {
            warmUpRenderer(device, stop);
        }
        int failures = 0;
        for (const LogEntry& entry : capture.entries()) failures += entry == failed ? 1 : 0;
        EXPECT_EQ(failures, c.failures) << gpu_test::logText(capture);
        EXPECT_EQ(gpu.probe().live(), baseline);
        EXPECT_EQ(eglGetCurrentContext(), gpu.api().context.handle());
    }
}

}  // namespace
}  // namespace vessa
