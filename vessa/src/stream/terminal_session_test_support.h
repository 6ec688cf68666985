#pragma once
// A small terminal driven through a stream whose handler records every reply, for the tests of
// commands that answer the application.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/log_capture.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"

namespace vessa::test_support {

// 10 columns by 4 rows: enough for the commands that only answer.
inline TerminalOptions smallTerminal() {
    TerminalOptions options;
    options.cols = 10;
    options.rows = 4;
    return options;
}

struct TerminalSession {
    // The OSC parser always has memory; the terminal's may fail. Without `withReplies` the
    // handler has no write callback.
    TerminalSession(PageMemory& memory, const TerminalOptions& options, bool withReplies = true) {
        terminal = std::move(*TerminalState::init(memory, options));
        ReplySink sink;
        if (withReplies) {
            sink = [this](std::string_view bytes) {
                EXPECT_EQ(bytes.data()[bytes.size()], '\0');
                writes.emplace_back(bytes);
            };
        }
        stream.emplace(TerminalStreamHandler(*terminal, std::move(sink)), logOnce);
        stream->setOscAllocator(PageMemory::system());
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    void feed(std::string_view bytes) { stream->nextSlice(bytes); }
    TerminalStreamHandler& handler() { return stream->handler(); }
    // "scope: message" of every warning logged so far.
    std::vector<std::string> warnings() const {
        std::vector<std::string> lines;
        for (const LogEntry& entry : capture.entries()) {
            if (entry.level == LogLevel::Warning) lines.push_back(fmt::format("{}: {}", entry.scope, entry.message));
        }
        return lines;
    }

    LogCapture capture;
    LogOnceSet logOnce;
    std::unique_ptr<TerminalState> terminal;
    std::vector<std::string> writes;
    std::optional<Stream<TerminalStreamHandler>> stream;
};

}  // namespace vessa::test_support
