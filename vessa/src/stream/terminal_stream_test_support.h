/*
 * Builds a terminal of the given size, puts a stream over a TerminalStreamHandler in front of it,
 * and hands out the stream, the handler and the terminal. When withSink is true, each reply is
 * checked for a trailing NUL and appended to replies; otherwise the handler gets an empty sink.
 */
#pragma once
// A terminal driven through a stream, with its replies collected: the fixture of the tests that
// check what a terminal answers.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "terminal/terminal_test_support.h"

namespace vessa::test_support {

class ReplySession {
  public:
    ReplySession(std::uint16_t cols, std::uint16_t rows, bool withSink = true)
        : terminal_(makeTerminal(cols, rows)) {
        ReplySink sink;
        if (withSink) {
            sink = [this](std::string_view bytes) {
                EXPECT_EQ(bytes.data()[bytes.size()], '\0');
                replies.emplace_back(bytes);
            };
        }
        // The handler is constructed in place, so callbacks can only be set afterwards through
        // handler().
        stream_.emplace(TerminalStreamHandler(*terminal_, std::move(sink)), logOnce_);
    }

    void feed(std::string_view bytes) { stream_->nextSlice(bytes); }
    TerminalState& terminal() { return *terminal_; }
    TerminalStreamHandler& handler() { return stream_->handler(); }
    Stream<TerminalStreamHandler>& stream() { return *stream_; }

    std::vector<std::string> replies;

  private:
    std::unique_ptr<TerminalState> terminal_;
    LogOnceSet logOnce_;
    std::optional<Stream<TerminalStreamHandler>> stream_;
};

}  // namespace vessa::test_support
