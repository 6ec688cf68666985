#include "stream/terminal_stream_handler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "os/log_capture.h"
#include "stream/recording_handler.h"
#include "stream/stream.h"
#include "screen/screen_invariants.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using testing::makeTerminal;
using testing::renderGrid;
using testing::rowsOf;

struct FeedResult {
    std::string grid;
    std::uint16_t row = 0;
    std::uint16_t col = 0;
    std::vector<std::string> logs;  // messages of the stream scope
};

FeedResult feed(TerminalState& terminal, std::string_view bytes) {
    LogCapture capture;
    LogOnceSet logOnce;
    TerminalStreamHandler handler(terminal);
    Stream<TerminalStreamHandler> stream(std::move(handler), logOnce);
    stream.nextSlice(bytes);
    FeedResult result{renderGrid(terminal), terminal.cursor().y, terminal.cursor().x, {}};
    for (const LogEntry& entry : capture.entries())
        if (entry.scope == "stream") result.logs.push_back(entry.message);
    return result;
}

// One case of testdata/terminal_cases.txt.
struct TerminalCase {
    std::string name;
    std::string bytes;
    std::vector<std::string> rows;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> cursor;
    std::vector<std::string> replies;
    std::vector<std::string> logs;
};

std::vector<TerminalCase> readTerminalCases(const char* path) {
    std::ifstream file(path);
    EXPECT_TRUE(file) << "cannot open " << path;
    std::vector<TerminalCase> cases;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line.starts_with('#')) continue;
        if (line.starts_with("== ")) {
            cases.emplace_back().name = line.substr(3);
            continue;
        }
        if (cases.empty()) {
            ADD_FAILURE() << "line before the first case: " << line;
            continue;
        }
        TerminalCase& c = cases.back();
        if (line.starts_with("in ")) {
            c.bytes += testing::quotedBytes(line);
        } else if (line.starts_with("row ")) {
            c.rows.push_back(line.substr(4));
        } else if (line.starts_with("cursor ")) {
            std::istringstream numbers(line.substr(7));
            std::uint16_t y = 0;
            std::uint16_t x = 0;
            EXPECT_TRUE(numbers >> y >> x) << line;
            c.cursor.emplace(y, x);
        } else if (line.starts_with("reply ")) {
            c.replies.push_back(testing::quotedBytes(line));
        } else if (line.starts_with("log ")) {
            c.logs.push_back(testing::quotedBytes(line));
        } else {
            ADD_FAILURE() << "unknown line in case '" << c.name << "': " << line;
        }
    }
    return cases;
}

TEST(TerminalStreamHandler, FixtureCases) {
    const std::vector<TerminalCase> cases = readTerminalCases(TERMINAL_CASES_FILE);
    ASSERT_GT(cases.size(), 50u);
    for (const TerminalCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = makeTerminal(10, 4);
        std::vector<std::string> replies;
        TerminalStreamHandler handler(*terminal, [&](std::string_view bytes) {
            // Replies built in a buffer carry a NUL after their bytes.
            EXPECT_EQ(bytes.data()[bytes.size()], '\0');
            replies.emplace_back(bytes);
        });
        handler.callbacks.size = [] { return std::optional<SizeInfo>{SizeInfo{8, 16, 24, 80}}; };
        handler.callbacks.colorScheme = [] { return std::optional{ColorScheme::Dark}; };
        handler.callbacks.deviceAttributes = [] {
            DeviceAttributes attributes;
            attributes.primary.conformanceLevel = 62;
            attributes.secondary = {1, 10, 0};
            return attributes;
        };
        LogCapture capture;
        LogOnceSet logOnce;
        Stream<TerminalStreamHandler> stream(std::move(handler), logOnce);
        stream.nextSlice(c.bytes);

        std::vector<std::string> rows = c.rows;
        rows.resize(terminal->rows, std::string(terminal->cols, '.'));
        std::string grid;
        for (const std::string& row : rows) grid += (grid.empty() ? "" : "\n") + row;
        EXPECT_EQ(renderGrid(*terminal), grid);
        if (c.cursor) {
            EXPECT_EQ(terminal->cursor().y, c.cursor->first);
            EXPECT_EQ(terminal->cursor().x, c.cursor->second);
        }
        EXPECT_EQ(replies, c.replies);
        std::vector<std::string> logs;
        for (const LogEntry& entry : capture.entries())
            if (entry.scope == "stream" || entry.scope == "stream_terminal") logs.push_back(entry.message);
        EXPECT_EQ(logs, c.logs);
        EXPECT_EQ(screenInvariantViolations(terminal->screen()), std::vector<std::string>{});
    }
}

const std::string kBlank = "..........";

std::string gridWithFirst(std::string first, std::string second = "..........") {
    return rowsOf({first, second, kBlank, kBlank});
}

TEST(TerminalStreamHandler, KeypadModeFollowsDeckpamAndDeckpnm) {
    auto terminal = makeTerminal(10, 4);
    feed(*terminal, "\x1b=");
    EXPECT_TRUE(terminal->modes.get(mode::keypadApplication));
    const FeedResult result = feed(*terminal, "\x1b>\x1b =");
    EXPECT_FALSE(terminal->modes.get(mode::keypadApplication));
    EXPECT_EQ(result.logs, std::vector<std::string>{"unimplemented setMode: ESC   ="});
}

// Absolute column and row moves with origin mode on stay inside the margins and never move the
// other coordinate.
TEST(TerminalStreamHandler, ColumnAndRowMovesRespectOriginMode) {
    auto terminal = makeTerminal(10, 6);
    terminal->setTopAndBottomMargin(2, 5);
    terminal->modes.set(mode::origin, true);
    terminal->setCursorPos(2, 1);
    ASSERT_EQ(terminal->cursor().y, 2);

    struct Move {
        const char* bytes;
        std::uint16_t row;
        std::uint16_t col;
    };
    const Move moves[] = {
        {"\x1b[5G", 2, 4}, {"\x1b[2a", 2, 6}, {"\x1b[1d", 1, 6}, {"\x1b[2e", 3, 6}, {"\x1b[9d", 4, 6},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.bytes + 1);
        feed(*terminal, move.bytes);
        EXPECT_EQ(terminal->cursor().y, move.row);
        EXPECT_EQ(terminal->cursor().x, move.col);
    }
}

TEST(TerminalStreamHandler, RepliesAndEventsOnlyThroughCallbacks) {
    auto terminal = makeTerminal(10, 4);
    {
        // Without callbacks the queries are only consumed.
        Stream<TerminalStreamHandler> stream{TerminalStreamHandler(*terminal)};
        stream.nextSlice("\x05\x07\x1bZ");
        EXPECT_EQ(renderGrid(*terminal), gridWithFirst(kBlank));
    }
    std::vector<std::string> replies;
    std::string answerback = "wendlow";
    int bells = 0;
    TerminalStreamHandler handler(*terminal, [&](std::string_view bytes) { replies.emplace_back(bytes); });
    handler.callbacks.bell = [&] { ++bells; };
    handler.callbacks.enquiry = [&] { return std::string_view(answerback); };
    handler.callbacks.deviceAttributes = [] {
        DeviceAttributes attributes;
        attributes.primary = {62, {22, 52}};
        attributes.secondary = {1, 10, 0};
        attributes.tertiary.unitId = 0xAB12;
        return attributes;
    };
    Stream<TerminalStreamHandler> stream(std::move(handler));
    stream.nextSlice("\x05\x07\x07\x1bZ\x1b#Z");
    EXPECT_EQ(replies, (std::vector<std::string>{"wendlow", "\x1b[?62;22;52c"}));
    EXPECT_EQ(bells, 2);

    // An answerback that does not fit is refused whole, an empty one sends nothing.
    replies.clear();
    answerback.assign(256, 'x');
    stream.nextSlice("\x05");
    answerback.clear();
    stream.nextSlice("\x05");
    answerback.assign(255, 'y');
    stream.nextSlice("\x05");
    EXPECT_EQ(replies, std::vector<std::string>{std::string(255, 'y')});

    replies.clear();
    stream.handler().deviceAttributes(DeviceAttributesRequest::Secondary);
    stream.handler().deviceAttributes(DeviceAttributesRequest::Tertiary);
    EXPECT_EQ(replies, (std::vector<std::string>{"\x1b[>1;10;0c", "\x1bP!|0000AB12\x1b\\"}));
}

// Output built from pieces of control sequences with extreme parameters, text of several
// widths and raw bytes must leave a consistent screen and cursor whatever its order.
TEST(TerminalStreamHandler, RandomSequencesKeepTheScreenConsistent) {
    const std::vector<std::string> pieces = {
        "\x1b[", "\x1b", ";", "65535", "0", "3", "?", ">", " ", "#", "(", "*", "A", "B", "D", "E", "G", "H",
        "J", "K", "L", "M", "P", "S", "T", "W", "X", "Z", "@", "a", "b", "d", "e", "g", "k", "`", "0", "7",
        "8", "N", "n", "V", "W", "c", "\r", "\n", "\t", "\x0e", "\x0f", "\x84", "\x8d", "abc", "\xe4\xb8\xad",
        "\xf0\x9f\x98\x80", "e\xcc\x81", "\xc3", "\xff"};
    std::mt19937 random(20261214);
    for (int round = 0; round < 40; ++round) {
        auto terminal = makeTerminal(12, 5, 4096);
        LogCapture capture;
        LogOnceSet logOnce;
        TerminalStreamHandler handler(*terminal);
            Stream<TerminalStreamHandler> stream(std::move(handler), logOnce);
        std::string input;
        for (int i = 0; i < 400; ++i) input += pieces[random() % pieces.size()];
        stream.nextSlice(input);
        SCOPED_TRACE(::testing::PrintToString(input));
        EXPECT_EQ(screenInvariantViolations(terminal->screen()), std::vector<std::string>{});
        EXPECT_LT(terminal->cursor().x, terminal->cols);
        EXPECT_LT(terminal->cursor().y, terminal->rows);
    }
}

}  // namespace
}  // namespace vessa
