// Runs bench/pty_feed beside bench/vt_feed: the same file through a pseudo-terminal and the terminal's
// output threads, or through the live stream handler, leaves the same screen as fed straight to the stream.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace wendlow {
namespace {

using test_support::run_child;

TEST(PtyFeedProgram, DumpsTheSameScreenAsTheDirectFeed) {
    test_support::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string manyLines;
    for (int i = 0; i < 5000; ++i) manyLines += "line " + std::to_string(i) + "\x1b[1;3" + std::to_string(i % 8) + "m*\x1b[0m\r\n";
    const Case cases[] = {
        // Bare line feeds stay line feeds: the child's output is not post-processed.
        {"line feeds without returns", "a\nb\nc"},
        {"wraps, wide characters and erasing", "0123456789abc\r\n\xe4\xb8\xad\xe6\x96\x87 x\x1b[2;2H\x1b[K"},
        // More than the whole gather ring, so the output crosses slots.
        {"scrolling through many slots", manyLines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir.path() / "input").string();
        std::ofstream(file, std::ios::binary) << c.bytes;
        const std::vector<std::string> size = {"--cols", "10", "--rows", "4", "--dump"};
        std::vector<std::string> direct = {VT_FEED_EXECUTABLE, file};
        std::vector<std::string> throughPty = {PTY_FEED_EXECUTABLE, file};
        std::vector<std::string> live = {VT_FEED_EXECUTABLE, file, "--live"};
        for (std::vector<std::string>* command : {&direct, &throughPty, &live}) {
            command->insert(command->end(), size.begin(), size.end());
        }
        const auto expected = run_child(direct);
        const auto actual = run_child(throughPty);
        const auto liveHandler = run_child(live);
        ASSERT_EQ(expected.status, 0) << expected.err;
        ASSERT_EQ(actual.status, 0) << actual.err;
        ASSERT_EQ(liveHandler.status, 0) << liveHandler.err;
        EXPECT_EQ(actual.out, expected.out);
        EXPECT_EQ(liveHandler.out, expected.out);
        EXPECT_NE(actual.err.find(" MB/s\npeak RSS "), std::string::npos) << actual.err;
    }
}

TEST(PtyFeedProgram, BadArgumentsAndMissingFilesAreClearErrors) {
    const auto noFile = run_child({PTY_FEED_EXECUTABLE});
    EXPECT_EQ(noFile.status, 2);
    EXPECT_NE(noFile.err.find("no file given"), std::string::npos) << noFile.err;
    const auto unknown = run_child({PTY_FEED_EXECUTABLE, "x", "--fast"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown option '--fast'"), std::string::npos) << unknown.err;
    const auto missing = run_child({PTY_FEED_EXECUTABLE, "/nonexistent/wendlow-feed"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot read /nonexistent/wendlow-feed"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace wendlow
