#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/command_spec.h"
#include "io/renderer_sink.h"
#include "os/blocking_queue.h"

namespace vessa::test_support {

// How long a test waits for something that should take milliseconds before it calls it hung.
inline constexpr auto kHangGuard = std::chrono::seconds(30);

// What the terminal's I/O sent to the renderer, in order, kept in a ring as small as the renderer's mailbox.
struct SentToRenderer {
    enum class Kind : std::uint8_t { ResetCursorBlink, Resize };
    Kind kind = Kind::ResetCursorBlink;
    SurfaceSize size{};
    bool operator==(const SentToRenderer&) const = default;
};

class QueuedRendererSink final : public RendererSink {
  public:
    bool resetCursorBlink() override {
        return queue.push({SentToRenderer::Kind::ResetCursorBlink, {}}, PushTimeout::instant()) != 0;
    }
    void resize(const SurfaceSize& size) override {
        (void)queue.push({SentToRenderer::Kind::Resize, size}, PushTimeout::forever());
    }

    BlockingQueue<SentToRenderer> queue;
};

inline CommandSpec shell(std::string line) { return CommandSpec{CommandSpec::Kind::Shell, {}, std::move(line)}; }

inline CommandSpec direct(std::vector<std::string> arguments) {
    return CommandSpec{CommandSpec::Kind::Direct, std::move(arguments), {}};
}

#ifdef RECORDINGS_DIR
// A committed recording of a program's output.
inline std::string readRecording(const std::string& name) {
    std::ifstream in(std::string(RECORDINGS_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
#endif

}  // namespace vessa::test_support
