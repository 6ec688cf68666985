/*
 * Checks TerminalStreamHandler by feeding byte streams through a Stream and comparing screen,
 * cursor, replies and logs with expectations. Most cases come from text fixtures parsed by
 * readTerminalCases and run by runTerminalCases on a 10x4 terminal with fixed size, colour-scheme
 * and device-attribute callbacks; probe turns state lines into comparable text. The remaining
 * tests cover single features: keypad modes, origin-mode moves, replies that only leave through
 * callbacks, allocation failure in mode side effects, and random input that must keep the screen
 * consistent.
 */
#include "stream/terminal_stream_handler.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "os/log_capture.h"
#include "stream/recording_handler.h"
#include "stream/stream.h"
#include "screen/failing_page_memory.h"
#include "screen/screen_invariants.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using test_support::makeTerminal;
using test_support::renderGrid;
using test_support::rowsOf;

// What one feed leaves behind: the rendered grid, the cursor and the log messages of the stream
// scope.
struct FeedResult {
    std::string grid;
    std::uint16_t row = 0;
    std::uint16_t col = 0;
    std::vector<std::string> logs;  // messages of the stream scope
};

// Each call builds a fresh handler with no sink, so replies are dropped and only terminal state
// carries over between calls.
FeedResult feed(TerminalState& terminal, std::string_view bytes) {
    LogCapture capture;
    LogOnceSet logOnce;
    TerminalStreamHandler handler(terminal);
    Stream<TerminalStreamHandler> stream(std::move(handler), logOnce);
    stream.nextSlice(bytes);
    // Grid and cursor are read after nextSlice has processed the whole slice.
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
    // Compared only when the case has a cursor line.
    std::optional<std::pair<std::uint16_t, std::uint16_t>> cursor;
    std::vector<std::string> replies;
    std::vector<std::string> logs;
    std::vector<std::string> inactiveRows;
    std::vector<std::pair<std::string, std::string>> states;  // probe name, expected value
};

// The return after the switch covers values outside the three named shapes.
const char* cursorShapeName(CursorStyle style) {
    switch (style) {
        case CursorStyle::Bar: return "bar";
        case CursorStyle::Block: return "block";
        case CursorStyle::Underline: return "underline";
    }
    return "?";
}

std::string styleName(const Style& style) {
    if (style.isDefault()) return "default";
    // Only bold and palette colours are named, with the trailing space popped: bold with palette
    // fg 1 gives bold fg1, and a non-default style with none of these gives other.
    std::string out;
    if (style.has(Style::Bold)) out += "bold ";
    if (style.fg.tag == StyleColor::Tag::Palette) out += fmt::format("fg{} ", style.fg.maskedPayload());
    if (style.bg.tag == StyleColor::Tag::Palette) out += fmt::format("bg{} ", style.bg.maskedPayload());
    if (!out.empty()) out.pop_back();
    return out.empty() ? "other" : out;
}

// What a "state NAME VALUE" line of a case reads from the terminal, as text.
std::string probe(TerminalState& t, std::string_view name) {
    const ScreenCursor& c = t.cursor();
    const Screen& s = t.screen();
    if (name == "screen") return t.activeKey == ScreenKey::Primary ? "primary" : "alternate";
    if (name == "alternate") return t.screenFor(ScreenKey::Alternate) ? "present" : "absent";
    if (name == "size") return fmt::format("{}x{}", t.rows, t.cols);
    if (name == "pixels") return fmt::format("{}x{}", t.widthPx, t.heightPx);
    if (name == "margins")
        return fmt::format("{} {} {} {}", t.scrollRegion.top, t.scrollRegion.bottom, t.scrollRegion.left,
                           t.scrollRegion.right);
    if (name == "wrap") return c.pendingWrap ? "yes" : "no";
    if (name == "style") return styleName(c.style);
    if (name == "shape") return cursorShapeName(t.active().cursorStyle);
    if (name == "protected") return c.protectedMode ? "yes" : "no";
    if (name == "protected-mode") return fmt::format("{}", static_cast<int>(t.active().protectedMode));
    if (name == "hyperlink") return c.hyperlinkId != 0 || c.hyperlink ? "yes" : "no";
    if (name == "charsets")
        return fmt::format("gl=g{} g0={} g1={}", static_cast<int>(s.charsets.gl), static_cast<int>(s.charsets.charsets[0]),
                           static_cast<int>(s.charsets.charsets[1]));
    if (name == "keyboard") return fmt::format("{}", s.keyboardFlags.current());
    if (name == "saved") {
        const SavedCursor& saved = s.savedCursor;
        if (!saved.present) return "none";
        return fmt::format("{} {}{}{}", saved.y, saved.x, saved.originMode ? " origin" : "",
                           saved.pendingWrap ? " wrap" : "");
    }
    if (name == "mouse") return fmt::format("event={} format={}", t.flags.mouseEvent(), t.flags.mouseFormat());
    // The number is looked up as a DEC mode, ansi false; numbers without a tag give unknown.
    if (name.starts_with("mode ")) {
        const int number = std::stoi(std::string(name.substr(5)));
        const auto tag = ModeTag::fromNumber(static_cast<std::uint16_t>(number), false);
        if (!tag) return "unknown";
        return t.modes.get(*tag) ? "on" : "off";
    }
    // A misspelled probe name fails the test instead of comparing an empty string.
    ADD_FAILURE() << "unknown state probe " << name;
    return {};
}

std::vector<TerminalCase> readTerminalCases(const char* path) {
    std::ifstream file(path);
    // EXPECT rather than ASSERT: a missing file yields no cases, and the callers then fail on
    // their minimum count.
    EXPECT_TRUE(file) << "cannot open " << path;
    std::vector<TerminalCase> cases;
    std::string line;
    while (std::getline(file, line)) {
        // Blank lines and # comments are skipped anywhere, including between cases.
        if (line.empty() || line.starts_with('#')) continue;
        if (line.starts_with("== ")) {
            // == opens a case; every later line belongs to it until the next one.
            cases.emplace_back().name = line.substr(3);
            continue;
        }
        if (cases.empty()) {
            ADD_FAILURE() << "line before the first case: " << line;
            continue;
        }
        TerminalCase& c = cases.back();
        if (line.starts_with("in ")) {
            // Several in lines are concatenated, so one case's input may span lines.
            c.bytes += test_support::quotedBytes(line);
        } else if (line.starts_with("row ")) {
            c.rows.push_back(line.substr(4));
        } else if (line.starts_with("cursor ")) {
            std::istringstream numbers(line.substr(7));
            std::uint16_t y = 0;
            std::uint16_t x = 0;
            EXPECT_TRUE(numbers >> y >> x) << line;
            c.cursor.emplace(y, x);
        } else if (line.starts_with("reply ")) {
            c.replies.push_back(test_support::quotedBytes(line));
        } else if (line.starts_with("log ")) {
            c.logs.push_back(test_support::quotedBytes(line));
        } else if (line.starts_with("buffer ")) {
            // Shorthand for a screen state: normal expects primary and any other value alternate.
            c.states.emplace_back("screen", line.substr(7) == "normal" ? "primary" : "alternate");
        } else if (line.starts_with("inactive ")) {
            c.inactiveRows.push_back(line.substr(9));
        } else if (line.starts_with("state ")) {
            // The name sits between state and the first " = ", so state mode 6 = on probes mode 6
            // and expects on.
            const std::size_t split = line.find(" = ");
            if (split == std::string::npos) {
                ADD_FAILURE() << "state line without \" = \": " << line;
                continue;
            }
            c.states.emplace_back(line.substr(6, split - 6), line.substr(split + 3));
        } else {
            ADD_FAILURE() << "unknown line in case '" << c.name << "': " << line;
        }
    }
    return cases;
}

std::string gridOf(std::vector<std::string> rows, const TerminalState& terminal) {
    // Rows not listed become dots of the terminal width: two rows on a 10x4 terminal gain two rows
    // of ten dots, and extra rows are cut.
    rows.resize(terminal.rows, std::string(terminal.cols, '.'));
    std::string grid;
    // Rows are joined by newlines with none after the last.
    for (const std::string& row : rows) grid += (grid.empty() ? "" : "\n") + row;
    return grid;
}

std::string inactiveGrid(TerminalState& terminal) {
    TerminalScreen* other =
        terminal.screenFor(terminal.activeKey == ScreenKey::Primary ? ScreenKey::Alternate : ScreenKey::Primary);
    if (!other) return "<none>";
    std::string out;
    for (std::uint32_t y = 0; y < terminal.rows; ++y) out += (y > 0 ? "\n" : "") + test_support::renderRow(*other->screen, y);
    return out;
}

void runTerminalCases(const std::vector<TerminalCase>& cases) {
    for (const TerminalCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = makeTerminal(10, 4);
        std::vector<std::string> replies;
        TerminalStreamHandler handler(*terminal, [&](std::string_view bytes) {
            // Replies built in a buffer carry a NUL after their bytes.
            EXPECT_EQ(bytes.data()[bytes.size()], '\0');
            replies.emplace_back(bytes);
        });
        // Fixed answers keep size, colour-scheme and attribute replies the same for every fixture
        // run.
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

        EXPECT_EQ(renderGrid(*terminal), gridOf(c.rows, *terminal));
        if (!c.inactiveRows.empty()) {
            const bool none = c.inactiveRows == std::vector<std::string>{"<none>"};
            EXPECT_EQ(inactiveGrid(*terminal), none ? "<none>" : gridOf(c.inactiveRows, *terminal)) << "inactive screen";
        }
        for (const auto& [name, value] : c.states) EXPECT_EQ(probe(*terminal, name), value) << name;
        if (c.cursor) {
            EXPECT_EQ(terminal->cursor().y, c.cursor->first);
            EXPECT_EQ(terminal->cursor().x, c.cursor->second);
        }
        EXPECT_EQ(replies, c.replies);
        std::vector<std::string> logs;
        // Three scopes are collected here, where feed keeps only stream.
        for (const LogEntry& entry : capture.entries())
            if (entry.scope == "stream" || entry.scope == "stream_terminal" || entry.scope == "terminal")
                logs.push_back(entry.message);
        EXPECT_EQ(logs, c.logs);
        // Both screens are checked, whether active or not.
        for (ScreenKey key : {ScreenKey::Primary, ScreenKey::Alternate}) {
            if (TerminalScreen* screen = terminal->screenFor(key)) {
                EXPECT_EQ(screenInvariantViolations(*screen->screen), std::vector<std::string>{});
            }
        }
    }
}

TEST(TerminalStreamHandler, FixtureCases) {
    const std::vector<TerminalCase> cases = readTerminalCases(TERMINAL_CASES_FILE);
    // The minimum count catches a fixture that could not be opened or parsed into few cases.
    ASSERT_GT(cases.size(), 50u);
    runTerminalCases(cases);
}

// The same mode sequences through an independent terminal (tests/support/xterm_oracle): every
// case agrees except the listed ones, which must still differ so that the list stays true.
TEST(TerminalStreamHandler, ModeScreensAgreeWithXtermHeadless) {
    // Keys must match case names in the fixture exactly; the values only explain the difference in
    // a failure message.
    const std::map<std::string, const char*> differences = {
        {"1049 while the alternate is active clears it",
         "setting 1049 again saves the alternate's cursor and clears it; xterm.js leaves it as it was"},
        {"47 keeps what the alternate held", "47 shows the alternate as it was left; xterm.js clears it on entry"},
        {"text on both screens, then back and forth with 47", "the same: xterm.js clears the alternate on entry"},
        {"XTRESTORE of 1049 switches back", "xterm.js has no XTSAVE/XTRESTORE"},
        {"leaving 1049 restores origin mode",
         "the cursor saved on entry carries origin mode as DECSC does; xterm.js does not restore it"},
    };
    std::vector<TerminalCase> agreeing;
    std::size_t differing = 0;
    for (TerminalCase& c : readTerminalCases(XTERM_MODE_SCREENS_FILE)) {
        const auto listed = differences.find(c.name);
        if (listed == differences.end()) {
            agreeing.push_back(std::move(c));
            continue;
        }
        ++differing;
        auto terminal = makeTerminal(10, 4);
        feed(*terminal, c.bytes);
        // Only the first state line is compared, expected to be the screen state from a buffer
        // line.
        const bool sameScreen = probe(*terminal, "screen") == c.states.front().second;
        const bool sameGrid = renderGrid(*terminal) == gridOf(c.rows, *terminal);
        // Fails once a listed case matches on both screen and grid, so the list cannot go stale.
        EXPECT_FALSE(sameScreen && sameGrid) << c.name << " now agrees: remove its entry (" << listed->second << ")";
    }
    // Every listed name must be found in the fixture.
    EXPECT_EQ(differing, differences.size()) << "a listed case is missing from the fixture";
    ASSERT_GT(agreeing.size(), 5u);
    runTerminalCases(agreeing);
}

TEST(TerminalStreamHandler, ModeCases) {
    const std::vector<TerminalCase> cases = readTerminalCases(MODE_CASES_FILE);
    ASSERT_GT(cases.size(), 20u);
    runTerminalCases(cases);
}

const std::string kBlank = "..........";

// Four rows for the 10x4 terminal: the given first two and two blank ones.
std::string gridWithFirst(std::string first, std::string second = "..........") {
    return rowsOf({first, second, kBlank, kBlank});
}

TEST(TerminalStreamHandler, KeypadModeFollowsDeckpamAndDeckpnm) {
    auto terminal = makeTerminal(10, 4);
    // ESC = turns application keypad on and ESC > turns it off.
    feed(*terminal, "\x1b=");
    EXPECT_TRUE(terminal->modes.get(mode::keypadApplication));
    // ESC space = carries an intermediate byte, so it is not DECKPAM: it is logged as
    // unimplemented and the mode stays off.
    const FeedResult result = feed(*terminal, "\x1b>\x1b =");
    EXPECT_FALSE(terminal->modes.get(mode::keypadApplication));
    EXPECT_EQ(result.logs, std::vector<std::string>{"unimplemented setMode: ESC   ="});
}

// Absolute column and row moves with origin mode on stay inside the margins and never move the
// other coordinate.
TEST(TerminalStreamHandler, ColumnAndRowMovesRespectOriginMode) {
    auto terminal = makeTerminal(10, 6);
    // Expected rows are 0-based: with margins 2 to 5 and origin mode, VPA 1 lands on row 1 and VPA
    // 9 is held at row 4.
    terminal->setTopAndBottomMargin(2, 5);
    terminal->modes.set(mode::origin, true);
    terminal->setCursorPos(2, 1);
    ASSERT_EQ(terminal->cursor().y, 2);

    struct Move {
        const char* bytes;
        std::uint16_t row;
        std::uint16_t col;
    };
    // Each move starts where the previous one ended: CHA 5 sets column 4, HPR 2 adds two, and VPA
    // and VPR change only the row.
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
        // ENQ, BEL and DECID with no sink and no callbacks leave the grid blank.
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
    // ENQ answers with the answerback, the two BELs count as two bells, ESC Z gets the primary
    // attributes and ESC # Z no reply.
    stream.nextSlice("\x05\x07\x07\x1bZ\x1b#Z");
    EXPECT_EQ(replies, (std::vector<std::string>{"wendlow", "\x1b[?62;22;52c"}));
    EXPECT_EQ(bells, 2);

    // An answerback that does not fit is refused whole, an empty one sends nothing.
    replies.clear();
    // 256 bytes is one too many and 255 the most accepted, so only the last of the three sends
    // anything.
    answerback.assign(256, 'x');
    stream.nextSlice("\x05");
    answerback.clear();
    stream.nextSlice("\x05");
    answerback.assign(255, 'y');
    stream.nextSlice("\x05");
    EXPECT_EQ(replies, std::vector<std::string>{std::string(255, 'y')});

    replies.clear();
    // Called on the handler inside the stream directly, without feeding bytes.
    stream.handler().deviceAttributes(DeviceAttributesRequest::Secondary);
    stream.handler().deviceAttributes(DeviceAttributesRequest::Tertiary);
    EXPECT_EQ(replies, (std::vector<std::string>{"\x1b[>1;10;0c", "\x1bP!|0000AB12\x1b\\"}));
}

// A side effect that cannot allocate leaves the mode bit changed, logs the action and carries on.
TEST(TerminalStreamHandler, FailedModeSideEffectsTakeTheFailurePath) {
    struct Case {
        const char* bytes;
        bool savedOn;  // the saved value of 1049 before the bytes
        const char* action;
    };
    const Case cases[] = {
        {"\x1b[?1049h", false, "set_mode"},
        {"\x1b[?1049r", true, "restore_mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        FailingPageMemory memory;
        auto terminal = test_support::makeTerminal(memory, 10, 4);
        // savedOn decides what restore_mode restores; true makes the restore a set, like the first
        // case.
        terminal->modes.saved.setBit(modeBit(mode::altScreenSaveCursor), c.savedOn);
        LogCapture capture;
        TerminalStreamHandler handler(*terminal);
        Stream<TerminalStreamHandler> stream(std::move(handler));
        // Armed only around nextSlice, so the failure hits the mode's side effect and not the
        // setup.
        memory.arm(0);
        stream.nextSlice(c.bytes);
        memory.disarm();
        EXPECT_TRUE(memory.failed());
        EXPECT_TRUE(stream.handler().actionFailed);
        // The bit stays set although the switch to the alternate screen did not happen.
        EXPECT_TRUE(terminal->modes.get(mode::altScreenSaveCursor));
        EXPECT_EQ(terminal->activeKey, ScreenKey::Primary);
        EXPECT_EQ(terminal->screenFor(ScreenKey::Alternate), nullptr);
        const std::vector<LogEntry> entries = capture.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].message,
                  std::string("error handling VT action action=.") + c.action + " err=error.OutOfMemory");
        // Still usable: the next switch creates the alternate screen.
        stream.nextSlice("\x1b[?1049h");
        EXPECT_EQ(terminal->activeKey, ScreenKey::Alternate);
    }
}

// Output built from pieces of control sequences with extreme parameters, text of several
// widths and raw bytes must leave a consistent screen and cursor whatever its order.
TEST(TerminalStreamHandler, RandomSequencesKeepTheScreenConsistent) {
    // Pieces mix CSI and ESC starts, parameters up to 65535, final bytes, C0 and C1 bytes,
    // multi-byte and combining UTF-8 and invalid bytes.
    const std::vector<std::string> pieces = {
        "\x1b[", "\x1b", ";", "65535", "0", "3", "?", ">", " ", "#", "(", "*", "A", "B", "D", "E", "G", "H",
        "J", "K", "L", "M", "P", "S", "T", "W", "X", "Z", "@", "a", "b", "d", "e", "g", "k", "`", "0", "7",
        "8", "N", "n", "V", "W", "c", "\r", "\n", "\t", "\x0e", "\x0f", "\x84", "\x8d", "abc", "\xe4\xb8\xad",
        "\xf0\x9f\x98\x80", "e\xcc\x81", "\xc3", "\xff"};
    // A fixed seed gives the same 40 inputs on every run, so a failure can be replayed.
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
        // Set after feeding, so the trace attaches the input to the checks below only.
        SCOPED_TRACE(::testing::PrintToString(input));
        EXPECT_EQ(screenInvariantViolations(terminal->screen()), std::vector<std::string>{});
        // The cursor must stay inside the 12x5 grid whatever the input did.
        EXPECT_LT(terminal->cursor().x, terminal->cols);
        EXPECT_LT(terminal->cursor().y, terminal->rows);
    }
}

}  // namespace
}  // namespace vessa
