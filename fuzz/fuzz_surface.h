#pragma once

// A surface without threads for fuzz targets: a recording host, a small terminal, the I/O thread's mailbox
// left for the target to drain, and no fonts to discover.

#include <fontconfig/fontconfig.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "surface/app.h"
#include "surface/recording_host.h"
#include "surface/surface.h"
#include "terminal/terminal_state.h"

namespace vessa::fuzzing {

struct FuzzSurface {
    // The default configuration (with its link patterns) on a terminal of `cols` × `rows`.
    FuzzSurface(std::uint16_t cols, std::uint16_t rows) : app(host, fonts()) {
        surface.config = SurfaceDerivedConfig::init(defaultConfig()).value();
        TerminalOptions options;
        options.cols = cols;
        options.rows = rows;
        surface.terminal = TerminalState::init(PageMemory::system(), options).value();
        surface.ioMailbox = IoMailbox::init().value();
        surface.clock = []() -> std::optional<std::int64_t> { return 0; };
        app.addSurface(&surface);
    }
    ~FuzzSurface() { app.deleteSurface(&surface); }

    // Output of the program in the terminal, as the reader thread hands it over.
    void feed(std::string_view bytes) {
        LogOnceSet logOnce;
        Stream<TerminalStreamHandler> stream(TerminalStreamHandler(*surface.terminal), logOnce);
        stream.nextSlice(bytes);
    }
    // The bytes of every write queued since the last call; the mailbox is empty afterwards.
    std::string takeWrites() {
        std::string bytes;
        while (auto message = surface.ioMailbox->queue().pop()) {
            std::span<const std::byte> part;
            if (const auto* small = std::get_if<io_message::WriteSmall>(&*message)) part = small->bytes();
            if (const auto* owned = std::get_if<io_message::WriteAlloc>(&*message)) part = owned->data.bytes();
            for (std::byte b : part) bytes += static_cast<char>(b);
        }
        return bytes;
    }

    static const Config& defaultConfig() {
        static const Config config = Config::initDefault().value();
        return config;
    }
    static FcConfig* fonts() {
        static FcConfig* config = FcConfigCreate();
        return config;
    }
    RecordingHost host;
    App app;
    Surface surface{app, host};
};

}  // namespace vessa::fuzzing
