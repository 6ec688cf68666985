#include "renderer/shaders.h"

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/log_capture.h"
#include "renderer/renderer_test_support.h"
#include "renderer/shader_records.h"

namespace vessa {
namespace {

using ::testing::HasSubstr;
using testing::GlObjectKind;
using testing::HeadlessGpu;

std::string logText(const LogCapture& capture) {
    std::string text;
    for (const LogEntry& entry : capture.entries()) text += entry.scope + ": " + entry.message + "\n";
    return text;
}

TEST(Shaders, BothColourFormatsBuildEveryMainPipeline) {
    for (std::uint8_t blending : {0, 1}) {
        HeadlessGpu gpu(blending);
        const auto baseline = gpu.probe().live();
        LogCapture capture;
        {
            auto shaders = Shaders::init(gpu.gl(), {}, gpu.api().pixelFormat());
            ASSERT_TRUE(shaders.has_value()) << logText(capture);
            for (const ShaderPipeline* pipeline :
                 {&shaders->bg_color, &shaders->cell_bg, &shaders->cell_text, &shaders->image, &shaders->bg_image}) {
                EXPECT_NE(pipeline->program(), 0u);
                EXPECT_NE(pipeline->vertexArray(), 0u);
            }
            EXPECT_TRUE(shaders->post_pipelines.empty());
            EXPECT_FALSE(shaders->bg_color.blending());
            EXPECT_TRUE(shaders->cell_text.blending());
            // Shaders are deleted once linked: only programs stay.
            EXPECT_EQ(gpu.probe().live(GlObjectKind::shader), baseline[static_cast<int>(GlObjectKind::shader)]);
            shaders->deinit();
            shaders->deinit();
            EXPECT_TRUE(shaders->defunct);
        }
        EXPECT_EQ(gpu.probe().live(), baseline);
    }
}

}  // namespace
}  // namespace vessa
