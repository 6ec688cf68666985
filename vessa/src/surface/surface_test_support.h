#pragma once

// For tests: a surface without threads. Its host records actions, its renderer records what it was asked,
// its clock is a number the test sets, and the I/O thread's messages stay in the mailbox for the test.

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "screen/screen_formatter.h"
#include "surface/app.h"
#include "surface/bare_surface.h"
#include "surface/recording_host.h"
#include "surface/surface.h"
#include "terminal/terminal_state.h"

namespace vessa::test_support {

// The surface's screen as plain text, read under the terminal-state mutex as the host's thread reads it.
inline std::string screenText(Surface& surface) {
    std::lock_guard lock(surface.terminalMutex);
    ScreenFormatter formatter;
    formatter.screen = &surface.terminal->screen();
    formatter.options.format = FormatterFormat::Plain;
    formatter.options.trimSpaces = true;
    std::string text;
    formatter.format(text);
    return text;
}

using vessa::feedTerminal;

class RecordingRenderer final : public SurfaceRenderer {
  public:
    std::expected<void, Error> wake() override {
        ++wakes;
        if (wakeError != Error::None) return std::unexpected(wakeError);
        return {};
    }
    void changeFontGrid(font::SharedGridSet& set, const font::SharedGridKey* previous,
                        font::AcquiredGrid grid) override {
        ++gridChanges;
        if (previous != nullptr) set.release(*previous);
        (void)grid;
    }
    std::expected<void, Error> changeConfig(const Config&) override {
        ++configChanges;
        return {};
    }
    void setDisplayId(std::uint32_t display) override { displayIds.push_back(display); }
    void post(RendererMessage message) override {
        std::lock_guard lock(postedMutex);
        posted.push_back(std::move(message));
    }
    std::vector<RendererMessageKind> postedKinds() {
        std::lock_guard lock(postedMutex);
        std::vector<RendererMessageKind> kinds;
        for (const RendererMessage& message : posted) kinds.push_back(message.kind());
        return kinds;
    }
    std::expected<void, Error> draw() override {
        ++draws;
        return {};
    }

    std::atomic<int> wakes{0};
    int gridChanges = 0;
    int configChanges = 0;
    int draws = 0;
    std::vector<std::uint32_t> displayIds;
    // Messages come from the search thread too.
    std::mutex postedMutex;
    std::vector<RendererMessage> posted;
    Error wakeError = Error::None;
};

struct ThreadlessSurface {
    // `configure` edits the default configuration the surface is built from.
    explicit ThreadlessSurface(const std::function<void(Config&)>& configure = {}, std::uint16_t cols = 10,
                               std::uint16_t rows = 4) {
        auto defaults = Config::initDefault();
        EXPECT_TRUE(defaults.has_value());
        if (configure) configure(*defaults);
        auto derived = SurfaceDerivedConfig::init(*defaults);
        EXPECT_TRUE(derived.has_value());
        surface.config = std::move(*derived);
        TerminalOptions options;
        options.cols = cols;
        options.rows = rows;
        auto terminal = TerminalState::init(PageMemory::system(), options);
        EXPECT_TRUE(terminal.has_value());
        surface.terminal = std::move(*terminal);
        auto mailbox = IoMailbox::init();
        EXPECT_TRUE(mailbox.has_value());
        surface.ioMailbox = std::move(*mailbox);
        surface.renderer = &renderer;
        surface.clock = [this]() -> std::optional<std::int64_t> { return now; };
        app.addSurface(&surface);
        host.sent.clear();
    }
    ~ThreadlessSurface() { app.deleteSurface(&surface); }

    // What was queued for the I/O thread, oldest first; the mailbox is empty afterwards.
    std::vector<IoMessage> ioMessages() {
        std::vector<IoMessage> messages;
        while (auto message = surface.ioMailbox->queue().pop()) messages.push_back(std::move(*message));
        return messages;
    }
    // The bytes of the writes queued for the I/O thread, oldest first; the mailbox is empty afterwards.
    std::string takeWrites() { return takeQueuedWrites(*surface.ioMailbox); }
    std::vector<IoMessageKind> ioKinds() {
        std::vector<IoMessageKind> kinds;
        for (const IoMessage& message : ioMessages()) kinds.push_back(ioMessageKind(message));
        return kinds;
    }

    // No fonts to discover: the grids are made of the built-in faces, and nothing of the process's fontconfig
    // stays behind.
    struct EmptyFontconfig {
        FcConfig* config = FcConfigCreate();
        ~EmptyFontconfig() { FcConfigDestroy(config); }
    };

    std::int64_t now = 0;
    EmptyFontconfig fontconfig;
    RecordingHost host;
    App app{host, fontconfig.config};
    RecordingRenderer renderer;
    Surface surface{app, host};
};

}  // namespace vessa::test_support
