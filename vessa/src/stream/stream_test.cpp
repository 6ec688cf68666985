#include "stream/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "os/log_capture.h"
#include "stream/recording_handler.h"

namespace vessa {
namespace {

using test_support::RecordingHandler;

std::vector<std::string> formatLogs(const LogCapture& capture) {
    std::vector<std::string> lines;
    for (const LogEntry& entry : capture.entries()) {
        lines.push_back(fmt::format("log {} {} \"{}\"", entry.scope, logLevelName(entry.level),
                                    test_support::escapeBytes(entry.message)));
    }
    return lines;
}

// Operations and log lines of feeding `reads` to a fresh stream, one
// nextSlice call per read; "|" marks where each later read began.
struct Trace {
    std::vector<std::string> events;
    std::vector<std::string> logs;
    bool operator==(const Trace&) const = default;
};

Trace feed(const std::vector<std::string>& reads) {
    LogCapture capture;
    LogOnceSet logOnce;
    Stream<RecordingHandler> stream(RecordingHandler{}, logOnce);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (i > 0) stream.handler().events.push_back("|");
        stream.nextSlice(reads[i]);
    }
    return {stream.handler().events, formatLogs(capture)};
}

// Without the read marks, for comparing different splits of one input. With an OSC limit the stream
// collects OSC payloads in an allocator up to that many bytes.
Trace feedSplit(const std::string& input, const std::vector<std::size_t>& cuts, std::size_t oscLimit = 0) {
    LogCapture capture;
    LogOnceSet logOnce;
    Stream<RecordingHandler> stream(RecordingHandler{}, logOnce);
    if (oscLimit > 0) stream.setOscAllocator(PageMemory::system(), oscLimit);
    std::size_t start = 0;
    for (const std::size_t cut : cuts) {
        stream.nextSlice(std::string_view(input).substr(start, cut - start));
        start = cut;
    }
    stream.nextSlice(std::string_view(input).substr(start));
    return {stream.handler().events, formatLogs(capture)};
}

// Through the parser's byte-at-a-time entry, the reference for the bulk paths.
Trace feedByteAtATime(const std::string& input, std::size_t oscLimit = 0) {
    LogCapture capture;
    LogOnceSet logOnce;
    Stream<RecordingHandler> stream(RecordingHandler{}, logOnce);
    if (oscLimit > 0) stream.setOscAllocator(PageMemory::system(), oscLimit);
    for (const char c : input) stream.next(static_cast<std::uint8_t>(c));
    return {stream.handler().events, formatLogs(capture)};
}

struct FixtureCase {
    std::string name;
    std::vector<std::string> reads;
    Trace expected;
};

std::vector<FixtureCase> readFixture(const char* path) {
    std::ifstream file(path);
    EXPECT_TRUE(file) << "cannot open " << path;
    std::vector<FixtureCase> cases;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line.starts_with('#')) continue;
        if (line.starts_with("== ")) {
            cases.push_back({line.substr(3), {}, {}});
        } else if (line.starts_with("in ")) {
            cases.back().reads.push_back(test_support::quotedBytes(line));
        } else if (line.starts_with("log ")) {
            cases.back().expected.logs.push_back(line);
        } else {
            cases.back().expected.events.push_back(line);
        }
    }
    return cases;
}

TEST(Stream, FixtureCases) {
    const auto cases = readFixture(STREAM_CASES_FILE);
    ASSERT_GT(cases.size(), 30u);
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Trace actual = feed(c.reads);
        EXPECT_EQ(actual.events, c.expected.events);
        EXPECT_EQ(actual.logs, c.expected.logs);
    }
}

// Output of a program: text in several scripts, broken UTF-8, controls,
// sequences and strings of every kind, pieces long enough to cross the
// stream's internal chunks.
std::string randomOutput(std::mt19937& rng, std::size_t pieces) {
    static const std::vector<std::string> kPieces = {
        "plain ASCII text ", "\r\n", "\t", "\x08", "\x07", "\x0e\x0f", std::string("\0\x01", 2), "\x03\x10\x1f",
        "\x7f", "caf\xc3\xa9 ", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xf0\x9f\x98\x80", "\xc2\x85", "\x80",
        "\xe2\x82", "\xf0\x9f", "\xed\xa0\x80", "\xff", "\x1b[1;31m", "\x1b[38:2:1:2:3m", "\x1b[2:1H", "\x1b[?25l",
        "\x1b[12\x18", "\x1b[1\n2H", "\x1b[", "\x1b(0", "\x1b(\x18", "\x1b" "7", "\x1b]2;title\x07",
        "\x1b]0;t\xc3\xa9\x1b\\", "\x1b]1;icon\x07", "\x1b]2;\xff\x07", "\x1bP1$qm\x1b\\", "\x1bPq\xe2\x82\xac",
        "\x1b_Ga=T;AAAA\x1b\\", "\x1b_abc\x9c", "\x1b_x\x18", "\x9b" "5m", "\x85", "\x90" "q", "\x1b",
        std::string(300, 'x'), "\x1b_" + std::string(5000, 'A') + "\x1b\\", std::string(3000, '\xe9'),
    };
    std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < pieces; ++i) out += kPieces[pick(rng)];
    return out;
}

TEST(Stream, AnySplitIntoReadsGivesTheSameTrace) {
    std::mt19937 rng(20261214);
    for (int round = 0; round < 60; ++round) {
        const std::string input = randomOutput(rng, 5 + round % 30);
        const Trace whole = feedSplit(input, {});
        std::uniform_int_distribution<std::size_t> cutAt(0, input.size());
        for (int split = 0; split < 4; ++split) {
            std::vector<std::size_t> cuts(1 + split * 3);
            for (auto& cut : cuts) cut = cutAt(rng);
            std::sort(cuts.begin(), cuts.end());
            ASSERT_EQ(feedSplit(input, cuts), whole) << "round " << round << " split " << split;
        }
    }
}

TEST(Stream, ByteAtATimeGivesTheSameTrace) {
    std::mt19937 rng(7);
    const std::string input = randomOutput(rng, 60);
    std::vector<std::size_t> everyByte(input.size());
    for (std::size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = i;
    EXPECT_EQ(feedSplit(input, everyByte), feedSplit(input, {}));
}

// Bytes below 0x80 have one meaning whether they go through the text path of
// nextSlice or one at a time through next.
TEST(Stream, NextAndNextSliceAgreeOnSevenBitInput) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> byte(0, 0x7F);
    std::uniform_int_distribution<int> kind(0, 9);
    for (int round = 0; round < 200; ++round) {
        std::string input;
        for (int i = 0; i < 200; ++i) {
            // Mostly text and controls, with enough ESC to reach every state.
            const int k = kind(rng);
            input += k == 0 ? '\x1b' : static_cast<char>(k == 1 ? byte(rng) % 0x20 : byte(rng));
        }
        const Trace sliced = feedSplit(input, {});

        Trace stepped;
        {
            LogCapture capture;
            LogOnceSet logOnce;
            Stream<RecordingHandler> stream(RecordingHandler{}, logOnce);
            for (const char c : input) stream.next(static_cast<std::uint8_t>(c));
            stepped = {stream.handler().events, formatLogs(capture)};
        }
        ASSERT_EQ(stepped, sliced) << "round " << round;
    }
}

TEST(Stream, RawC1ByteThroughNextRunsItsEscForm) {
    LogOnceSet logOnce;
    Stream<RecordingHandler> stream(RecordingHandler{}, logOnce);
    stream.next(0x85);
    stream.next('a');
    stream.next(0x7F);
    EXPECT_EQ(stream.handler().events, (std::vector<std::string>{R"(esc "" E)", R"(print "a")"}));
}

TEST(Stream, LongApcStringArrivesInBoundedSlices) {
    LogOnceSet logOnce;
    Stream<RecordingHandler> stream(RecordingHandler{}, logOnce);
    const std::string payload(100000, 'Q');
    stream.nextSlice("\x1b_" + payload + "\x1b\\");
    const RecordingHandler& handler = stream.handler();
    ASSERT_EQ(handler.events.size(), 4u);
    EXPECT_EQ(handler.events[0], "apc_start");
    EXPECT_EQ(handler.events[1], "apc_put \"" + payload + "\"");
    EXPECT_EQ(handler.events[2], "apc_end st");
    EXPECT_EQ(handler.events[3], R"(esc "" \\)");
    EXPECT_LE(handler.largestApcSlice, Stream<RecordingHandler>::kChunkSize);
    EXPECT_EQ(handler.apcSlices, 25u);  // one per 4,096-byte chunk of input
}

// The once-only warnings share one set per process; keys carry no call site.
TEST(Stream, OnceOnlyWarningsShareTheirSet) {
    LogCapture capture;
    LogOnceSet logOnce;
    {
        Stream<RecordingHandler> first(RecordingHandler{}, logOnce);
        first.nextSlice("\x03\x1b]1;a\x07");
    }
    Stream<RecordingHandler> second(RecordingHandler{}, logOnce);
    second.nextSlice("\x03\x04\x1b]1;b\x07");
    EXPECT_EQ(formatLogs(capture), (std::vector<std::string>{
                                       R"(log stream warning "invalid C0 character, ignoring: 0x3")",
                                       R"(log stream warning "OSC 1 (change icon) received and ignored icon=a")",
                                       R"(log stream warning "invalid C0 character, ignoring: 0x4")",
                                   }));
}

// Text, a sequence and every kind of string, then an unfinished UTF-8 sequence: the parser is
// back in ground and the decoder waits for the rest.
TEST(Stream, InputOfEveryKindEndsInGround) {
    LogOnceSet logOnce;
    Stream<RecordingHandler> stream(RecordingHandler{}, logOnce);
    stream.nextSlice("text\x1b[1m\x1b]2;t\x07\x1bPqx\x1b\\\x1b_y\x1b\\\xe2\x82");
    EXPECT_EQ(stream.parser().state, ParserState::ground);
    EXPECT_FALSE(stream.utf8().accepting());
}

// The stream's end releases the handler it holds once (moved-from copies hold nothing), with a string
// still open in the parser.
TEST(Stream, EndReleasesTheHandlerOnce) {
    struct Owning : RecordingHandler {
        explicit Owning(int* releases) : releases(releases) {}
        Owning(Owning&& other) noexcept : RecordingHandler(std::move(other)), releases(std::exchange(other.releases, nullptr)) {}
        ~Owning() override {
            if (releases != nullptr) ++*releases;
        }
        int* releases;
    };
    int releases = 0;
    {
        LogOnceSet logOnce;
        Stream<Owning> stream(Owning{&releases}, logOnce);
        stream.nextSlice("\x1b]52;c;" + std::string(4096, 'A'));
        EXPECT_EQ(releases, 0);
    }
    EXPECT_EQ(releases, 1);
}


TEST(Stream, ControlModeStringsAreDataUntilTheirEnd) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> events;
        std::size_t maxBytes = DcsHandler::kDefaultMaxBytes;
    };
    const Case cases[] = {
        {"raw UTF-8, C1 bytes, DEL and a coloured capture",
         "\x1bP1000p%begin 1 1 0\n%end 1 1 0\n%output %1 \xc3\xa9\xe2\x82\xac\xe2\x94\x80\x9c\x7f\n"
         "%begin 2 2 1\n\x1b[31mred\x1b[0m\n%end 2 2 1\n%exit\n\x1b\\ab",
         {"enter", "block_end \"\"", "output 1 \"\\xc3\\xa9\\xe2\\x82\\xac\\xe2\\x94\\x80\\x9c\\x7f\"",
          "block_end \"\\x1b[31mred\\x1b[0m\"", "exit", "esc \"\" \\\\", "print \"ab\""}},
        {"an ESC without a backslash is data", "\x1bP1000p%output %1 \x1b]0;t\x07\x1b\x1b\n\x1b\\",
         {"enter", "output 1 \"\\x1b]0;t\\x07\\x1b\\x1b\"", "exit", "esc \"\" \\\\"}},
        {"CAN ends it", "\x1bP1000p%output %1 a\x18" "b", {"enter", "exit", "print \"b\""}},
        {"SUB ends it", "\x1bP1000p%output %1 a\n\x1a" "b",
         {"enter", "output 1 \"a\"", "exit", "print \"b\""}},
        {"a broken line lets the next ESC end it", "\x1bP1000pls\n\xc3\xa9\x1b[31mX",
         {"enter", "exit", "exit", "csi \"\" 31 m", "print \"X\""}},
        {"a broken line lets C1 ST end it", "\x1bP1000pls\x9cX", {"enter", "exit", "exit", "print \"X\""}},
        // Past the limit the request is dropped and the table ends the string at its C1 ST.
        {"a line over the limit", "\x1bP1000p%output %1 abcdefgh\x9cX", {"enter", "print \"X\""}, 12},
        {"DECRQSS still ends at C1 ST", "\x1bP$qm\x9cX", {"decrqss 1", "print \"X\""}},
        {"DECRQSS still ends at ESC", "\x1bP$qm\x1b[1mX", {"decrqss 1", "csi \"\" 1 m", "print \"X\""}},
        {"XTGETTCAP still drops bytes from 0xA0", "\x1bP+q\xc3\xa9\x1b\\", {"xtgettcap", "esc \"\" \\\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and cut after every byte: an ESC at the end of a read waits for the next one.
        for (const std::size_t piece : {c.bytes.size(), std::size_t{1}}) {
            SCOPED_TRACE(piece);
            LogOnceSet logOnce;
            Stream<test_support::DcsRecordingHandler> stream(test_support::DcsRecordingHandler{}, logOnce);
            stream.handler().dcs.maxBytes = c.maxBytes;
            for (std::size_t i = 0; i < c.bytes.size(); i += piece)
                stream.nextSlice(std::string_view(c.bytes).substr(i, piece));
            EXPECT_EQ(stream.handler().events, c.events);
            EXPECT_EQ(stream.handler().dcs.state(), DcsHandlerState::Inactive);
        }
    }
}

// tmux -CC recorded in a pseudo-terminal: the whole session is one control-mode string, whatever
// its pane output holds, and nothing of it reaches the screen.
TEST(Stream, ARecordedControlModeSessionStaysInsideItsString) {
    std::ifstream file(TMUX_PTY_RECORDING, std::ios::binary);
    ASSERT_TRUE(file);
    const std::string bytes(std::istreambuf_iterator<char>(file), {});
    for (const std::size_t piece : {bytes.size(), std::size_t{7}}) {
        LogOnceSet logOnce;
        Stream<test_support::DcsRecordingHandler> stream(test_support::DcsRecordingHandler{}, logOnce);
        for (std::size_t i = 0; i < bytes.size(); i += piece) stream.nextSlice(std::string_view(bytes).substr(i, piece));
        const std::vector<std::string>& events = stream.handler().events;
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front(), "enter");
        EXPECT_EQ(std::count(events.begin(), events.end(), "exit"), 1);
        EXPECT_EQ(events[events.size() - 2], "exit");
        EXPECT_EQ(events.back(), "esc \"\" \\\\");  // the string's own ESC \ ends it
        for (const std::string& event : events) EXPECT_FALSE(event.starts_with("print")) << event;
    }
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {

// OSC payloads are collected in runs; the result must be what collecting them byte by byte gives,
// at the payload limit and one byte past it, with ignored controls and 8-bit bytes inside, with or
// without an allocator, and however the input is split into reads.
TEST(Stream, OscStringsInBulkMatchByteAtATime) {
    constexpr std::size_t kLimit = 3000;
    // The payload fills the limit exactly; one more byte is too many.
    const std::string atLimit = "\x1b]5522;type=wdata;" + std::string(kLimit - 11, 'Q') + "\x1b\\";
    const std::string pastLimit = "\x1b]5522;type=wdata;" + std::string(kLimit - 10, 'Q') + "\x1b\\";
    const std::string inputs[] = {
        "\x1b]52;c;" + std::string(2100, 'A') + "\x07",
        "\x1b]2;a\x01" "b\x1f\x7f\xc3\xa9t\x9c" "c\x07",
        atLimit,
        pastLimit,
        "\x1b]5522;type=read\x18" "after",
        "\x1b]55x22;abc\x07" "after",
        "\x1b]5522" + std::string(40, ';') + "\x1b\\",
        "\x1b]0;" + std::string(3000, 'x') + "\x1b\\",
        atLimit + pastLimit + atLimit,
    };
    const auto trace = [&](const std::string& input, bool allocator, const std::vector<std::size_t>& cuts) {
        const std::size_t limit = allocator ? kLimit : 0;
        return cuts.empty() ? feedByteAtATime(input, limit) : feedSplit(input, cuts, limit);
    };
    std::mt19937 rng(5522);
    for (const std::string& input : inputs) {
        for (const bool allocator : {false, true}) {
            SCOPED_TRACE(test_support::escapeBytes(input.substr(0, 24)) + (allocator ? " with allocator" : ""));
            const Trace stepped = trace(input, allocator, {});
            EXPECT_EQ(trace(input, allocator, {input.size()}), stepped);
            std::uniform_int_distribution<std::size_t> cutAt(0, input.size());
            std::vector<std::size_t> cuts(5);
            for (auto& cut : cuts) cut = cutAt(rng);
            cuts.push_back(input.size());
            std::sort(cuts.begin(), cuts.end());
            EXPECT_EQ(trace(input, allocator, cuts), stepped);
        }
    }
    // The limit itself: one command at it arrives, one byte past it does not.
    const Trace limits = trace(atLimit + pastLimit, true, {atLimit.size() + pastLimit.size()});
    EXPECT_EQ(std::count_if(limits.events.begin(), limits.events.end(),
                            [](const std::string& e) { return e.starts_with("kitty_clipboard_protocol"); }),
              1);
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {

// Control sequences whose bytes all arrive in one read are taken whole; the result must be what
// stepping the parser byte by byte gives, for sequences of every shape (markers, colons, too many
// parameters, intermediates, controls and cancels inside, a marker in the wrong place) and however
// the input is split into reads.
TEST(Stream, WholeControlSequencesMatchByteAtATime) {
    std::mt19937 rng(5555);
    const std::string markers[] = {"", "", "", "?", ">", "<", "=", ":", ";"};
    const std::string finals = "mHJKhlABCDrtq@`~";
    const std::string oddBytes[] = {" ", "!", "$", "\x7f", "\n", "\x18", "\x1a", "\x1b", "\x05", "\x1f", "?"};
    std::uniform_int_distribution<int> percent(0, 99);
    const auto pick = [&](auto& list) { return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(rng)]; };
    const auto sequence = [&] {
        std::string seq = "\x1b[" + pick(markers);
        const int params = std::uniform_int_distribution<int>(0, percent(rng) < 10 ? 30 : 6)(rng);
        for (int p = 0; p < params; ++p) {
            if (p > 0) seq += percent(rng) < 20 ? ':' : ';';
            if (percent(rng) < 85) seq += std::to_string(std::uniform_int_distribution<int>(0, 70000)(rng));
        }
        if (percent(rng) < 10) seq.insert(std::uniform_int_distribution<std::size_t>(2, seq.size())(rng), pick(oddBytes));
        return seq + finals[std::uniform_int_distribution<std::size_t>(0, finals.size() - 1)(rng)];
    };
    const auto trace = [](const std::string& input, const std::vector<std::size_t>& cuts) {
        return cuts.empty() ? feedByteAtATime(input) : feedSplit(input, cuts);
    };
    for (int round = 0; round < 150; ++round) {
        std::string input;
        while (input.size() < 600) input += percent(rng) < 25 ? std::string("ab") : sequence();
        const Trace stepped = trace(input, {});
        EXPECT_EQ(trace(input, {input.size()}), stepped) << "round " << round;
        std::uniform_int_distribution<std::size_t> cutAt(0, input.size());
        std::vector<std::size_t> cuts(4);
        for (auto& cut : cuts) cut = cutAt(rng);
        cuts.push_back(input.size());
        std::sort(cuts.begin(), cuts.end());
        ASSERT_EQ(trace(input, cuts), stepped) << "round " << round << ": " << test_support::escapeBytes(input);
    }
}

// Text runs around the length up to which ASCII is widened in place, with controls, DEL and (in
// every other round) multi-byte and broken characters at random places, give the trace of feeding
// the bytes one read each, and of stepping them through next when they are seven-bit.
TEST(Stream, TextRunsOfEveryLengthMatchByteAtATime) {
    std::mt19937 rng(48);
    const std::size_t lengths[] = {1, 2, 7, 8, 9, kShortAsciiText - 1, kShortAsciiText, kShortAsciiText + 1, 70};
    const std::string odd[] = {"\r",   "\n",       "\t",           "\x7f", "\x07", "\x1f",
                               "\x19", "\xc3\xa9", "\xe6\xbc\xa2", "\xc3"};
    std::uniform_int_distribution<int> percent(0, 99);
    for (int round = 0; round < 300; ++round) {
        const bool sevenBit = round % 2 == 0;
        const std::size_t oddKinds = sevenBit ? 7 : std::size(odd);
        std::string input;
        for (int segment = 0; segment < 8; ++segment) {
            const std::size_t length = lengths[std::uniform_int_distribution<std::size_t>(0, std::size(lengths) - 1)(rng)];
            for (std::size_t i = 0; i < length; ++i) {
                if (percent(rng) < 3) input += odd[std::uniform_int_distribution<std::size_t>(0, oddKinds - 1)(rng)];
                else input += static_cast<char>(std::uniform_int_distribution<int>(0x20, 0x7E)(rng));
            }
            if (percent(rng) < 80) input += "\x1b[1;3" + std::to_string(segment) + "m";
        }
        std::vector<std::size_t> everyByte(input.size());
        for (std::size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = i;
        const Trace reference = feedSplit(input, everyByte);
        if (sevenBit) ASSERT_EQ(feedByteAtATime(input), reference) << "round " << round;
        ASSERT_EQ(feedSplit(input, {}), reference) << "round " << round << ": " << test_support::escapeBytes(input);
        const std::size_t cut = std::uniform_int_distribution<std::size_t>(0, input.size())(rng);
        ASSERT_EQ(feedSplit(input, {cut}), reference) << "round " << round << " cut at " << cut;
    }
}

}  // namespace
}  // namespace vessa
