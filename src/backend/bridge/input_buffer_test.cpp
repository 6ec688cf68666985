#include "backend/bridge/input_buffer.h"

#include <gtest/gtest.h>

#include "backend/bridge/mouse_report.h"

namespace wendlow::backend::bridge {
namespace {

using Chunks = std::vector<std::string>;

// One step of a sequence: feed bytes (or flush when `flush` is set) and expect these chunks.
struct Step {
    std::string input;
    Chunks expected;
    bool flush = false;
};

Step feed(std::string input, Chunks expected) {
    return {std::move(input), std::move(expected)};
}
Step flush(Chunks expected) {
    return {"", std::move(expected), true};
}

void run(const std::vector<Step>& steps) {
    InputBuffer buffer;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "step " << i);
        const Step& step = steps[i];
        if (step.flush) {
            const auto chunk = buffer.flush_key();
            EXPECT_EQ(chunk ? Chunks{*chunk} : Chunks{}, step.expected);
        } else {
            const auto chunks = buffer.feed(step.input);
            ASSERT_TRUE(chunks.has_value()) << chunks.error();
            EXPECT_EQ(*chunks, step.expected);
        }
    }
}

TEST(InputBuffer, SplitsKeysAtEscapes) {
    const std::pair<std::string, Chunks> cases[] = {
        {"abc", {"abc"}},
        {"a\x1b[A", {"a", "\x1b[A"}},
        {"\x1bOA\x1bOB", {"\x1bOA", "\x1bOB"}},
        {"\x1b\x1b", {"\x1b"}},  // the second ESC starts a key of its own and may still grow
        {"x\x1b[20", {"x"}},     // the tail might still become a paste start
        {"\x1b[2", {}},
        {"\x1b[2x", {"\x1b[2x"}},
        {"\x1b[<", {}},
        {"\x1b[<1;2;3Mq", {"\x1b[<1;2;3M", "q"}},
        {"\x1b[<1;2;3Xq", {"\x1b[<1;2;3X", "q"}},  // malformed reports go out as typed input
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(input));
        run({feed(input, expected)});
    }
}

TEST(InputBuffer, LoneEscapeIsReleasedOnlyByAFlush) {
    run({feed("\x1b", {}), flush({"\x1b"}), feed("x", {"x"}), flush({})});
    // A held escape whose follow-up turns into an ordinary sequence does not swallow it.
    run({feed("\x1b", {}), flush({"\x1b"}), feed("\x1b[A", {"\x1b[A"})});
}

TEST(InputBuffer, SlowMouseReportsArriveWhole) {
    run({feed("\x1b[<0;10", {}), feed(";", {}), feed("5", {}), feed("M", {"\x1b[<0;10;5M"})});
    const auto report = MouseReport::parse("\x1b[<0;10;5M");
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->column, 9);
    EXPECT_EQ(report->row, 4);
}

TEST(InputBuffer, FlushedReportHeadsNeverLeakTheirTails) {
    // The head went out as a key; the rest of the report is dropped instead of typed.
    run({feed("\x1b[", {}), flush({"\x1b["}), feed("<0;1;1M", {})});
    // A head of three or more bytes is kept back, never sent.
    run({feed("\x1b[<0;1", {}), flush({}), feed(";1M", {}), feed("k", {"k"})});
    // ESC flushed, then "[" stale as well: it is released but remembered, so "<..." still drops.
    run({feed("\x1b", {}), flush({"\x1b"}), feed("[", {}), flush({"["}), feed("<5;5;5M", {})});
    // The tail arrives in pieces; bytes after it are ordinary input again.
    run({feed("\x1b[", {}), flush({"\x1b["}), feed("<64;2", {}), feed(";2Mz", {"z"})});
    // Something that cannot continue the report ends the hold, and nothing is lost.
    run({feed("\x1b[", {}), flush({"\x1b["}), feed("<1;2x", {"<1;2x"})});
    run({feed("\x1b[", {}), flush({"\x1b["}), feed("<0;0;1M", {"<0;0;1M"})});
}

TEST(InputBuffer, PastesStayWhole) {
    const std::string paste = "\x1b[200~hello\x1b[201~";
    run({feed(paste + "x", {paste, "x"})});
    run({feed("\x1b[200~hel", {}), flush({}), feed("lo\x1b[2", {}), feed("01~", {paste})});
    // Escape sequences inside a paste do not cut it.
    const std::string nested = "\x1b[200~a\x1b[Ab\x1b[<0;1;1M\x1b[201~";
    run({feed(nested, {nested})});
    // The start marker alone, or a prefix of it, waits.
    run({feed("\x1b[200", {}), feed("~x\x1b[201~", {"\x1b[200~x\x1b[201~"})});
}

TEST(InputBuffer, UnfinishedReportsAreCappedAtThirtyTwoBytes) {
    const std::string long_report = "\x1b[<" + std::string(29, '1');
    ASSERT_EQ(long_report.size(), 32u);
    run({feed(long_report.substr(0, 31), {}), feed(long_report.substr(31), {long_report})});
}

TEST(InputBuffer, PasteOverOneMebibyteFails) {
    InputBuffer buffer;
    ASSERT_TRUE(buffer.feed("\x1b[200~").has_value());
    const std::string body(InputBuffer::kMaxPending - 6, 'p');
    const auto filled = buffer.feed(body);
    ASSERT_TRUE(filled.has_value());
    EXPECT_TRUE(filled->empty());
    const auto over = buffer.feed("q");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "Paste exceeds 1 MiB");
}

}  // namespace
}  // namespace wendlow::backend::bridge
