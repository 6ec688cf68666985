#include "stream/terminal_actions.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "os/log_capture.h"
#include "screen/screen_invariants.h"
#include "screen/failing_page_memory.h"
#include "stream/sgr_parser.h"
#include "stream/stream.h"
#include "terminal/terminal_test_support.h"
#include "terminal/terminal_state.h"

namespace vessa {
namespace {

// A handler that adds nothing to the shared terminal actions: whatever would leave the terminal is
// dropped, and every finished DCS request fails with `dcsError`.
class BareTerminalHandler final : public TerminalActions {
  public:
    static constexpr LogScope kLog{"bare_handler"};
    explicit BareTerminalHandler(TerminalState& terminal) : TerminalActions(terminal, kLog) {}

    Error dcsError = Error::None;
    int dcsRequests = 0;

    Error dcsReply(DcsRequest&) override {
        ++dcsRequests;
        return dcsError;
    }
    void bell() override {}
    void enquiry() override {}
    void windowTitle(std::string_view) override {}
    void reportPwd(std::string_view) override {}
    void clipboardContents(std::uint8_t, std::string_view, OscTerminator) override {}
    void mouseShape(MouseShape) override {}
    void kittyClipboardProtocol(const osc::KittyClipboardProtocol&) override {}
    void kittyDndProtocol(const osc::KittyDndProtocol&) override {}
    void apcEnd(bool) override { (void)apc.finish(); }
    void colorOperation(const osc::ColorOperation&) override {}
    void kittyColorReport(const osc::KittyColorProtocol&) override {}
    void showDesktopNotification(std::string_view, std::string_view) override {}
    void progressReport(const osc::ConemuProgressReport&) override {}
    void setMode(ModeTag tag) override { (void)setTerminalMode(tag, true); }
    void resetMode(ModeTag tag) override { (void)setTerminalMode(tag, false); }
    void restoreMode(ModeTag tag) override { (void)setTerminalMode(tag, terminal->modes.restore(tag)); }
    void requestMode(ModeTag) override {}
    void requestModeUnknown(std::uint16_t, bool) override {}
    void deviceStatus(DeviceStatusRequest) override {}
    void deviceAttributes(DeviceAttributesRequest) override {}
    void xtversion() override {}
    void sizeReport(SizeReportKind) override {}
    void kittyKeyboardQuery() override {}
    void fullReset() override { terminal->fullReset(); }

  private:
    void write(std::string_view) override {}
    std::optional<SizeInfo> size() override { return std::nullopt; }
};

// A DCS request split over several inputs reaches the handler once; its failure is logged under the
// handler's own scope by action name, marks the handler, and the text after it still prints.
TEST(TerminalActions, AFailedDcsReplyIsLoggedAndOutputGoesOn) {
    for (const std::size_t split : {std::size_t{0}, std::size_t{3}, std::size_t{6}}) {
        SCOPED_TRACE(split);
        auto terminal = test_support::makeTerminal(10, 2);
        LogOnceSet logOnce;
        Stream<BareTerminalHandler> stream(BareTerminalHandler(*terminal), logOnce);
        stream.handler().dcsError = Error::OutOfMemory;
        LogCapture capture;
        const std::string input = "\x1bP$qm\x1b\\ok";
        stream.nextSlice(std::string_view(input).substr(0, split));
        stream.nextSlice(std::string_view(input).substr(split));
        EXPECT_EQ(stream.handler().dcsRequests, 1);
        EXPECT_TRUE(stream.handler().actionFailed);
        std::vector<std::string> logged;
        for (const LogEntry& entry : capture.entries()) {
            if (entry.scope == BareTerminalHandler::kLog.name()) logged.push_back(entry.message);
        }
        EXPECT_EQ(logged, std::vector<std::string>{"error handling VT action action=.dcs_unhook err=error.OutOfMemory"});
        EXPECT_EQ(test_support::renderRow(terminal->screen(), 0), "ok........");
    }
}

// Sets the attributes of "CSI <parameters> m" one at a time, on the screen directly.
std::expected<void, Error> setEachSgrAttribute(TerminalState& terminal, std::string_view parameters) {
    std::vector<std::uint16_t> params;
    std::uint32_t separators = 0;
    std::uint16_t value = 0;
    for (const char c : parameters) {
        if (c == ';' || c == ':') {
            if (c == ':') separators |= 1u << params.size();
            params.push_back(value);
            value = 0;
        } else {
            value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
        }
    }
    if (!parameters.empty()) params.push_back(value);
    SgrParser parser{params, separators};
    std::expected<void, Error> result;
    while (const std::optional<SgrAttribute> attribute = parser.next()) {
        if (auto set = terminal.screen().setAttribute(*attribute); !set) result = set;
    }
    return result;
}

// A whole SGR sequence updates the cursor's style once; the style it ends with, and the style of
// the cells printed after it, are those of setting its attributes one by one.
TEST(TerminalActions, SgrSequenceEndsWithTheStyleOfItsAttributesSetOneByOne) {
    const char* const sequences[] = {
        "",                     // reset
        "0",
        "1;31",
        "0;1;4;38;5;200",
        "38;2;10;20;30;48;5;7",
        "38:2::1:2:3;1",
        "1;22",                 // back to the style it started with
        "7;27;1;22",
        "4:3;58;2;9;9;9;59",
        "1;99999;3",            // an attribute the terminal ignores between two it keeps
        "38;5",                 // a colour without its index
        "2;1;0;3",
    };
    for (const char* sequence : sequences) {
        SCOPED_TRACE(sequence);
        auto batched = test_support::makeTerminal(10, 2);
        auto reference = test_support::makeTerminal(10, 2);
        LogOnceSet logOnce;
        Stream<BareTerminalHandler> stream(BareTerminalHandler(*batched), logOnce);
        // Start from a style of its own, with cells holding it.
        stream.nextSlice("\x1b[3;38;2;1;1;1mab");
        ASSERT_TRUE(setEachSgrAttribute(*reference, "3;38;2;1;1;1"));
        ASSERT_TRUE(reference->printSlice(std::vector<std::uint32_t>{'a', 'b'}));

        stream.nextSlice(std::string("\x1b[") + sequence + "mc");
        ASSERT_TRUE(setEachSgrAttribute(*reference, sequence));
        ASSERT_TRUE(reference->print('c'));

        Screen& screen = batched->screen();
        EXPECT_TRUE(screen.cursor.style == reference->screen().cursor.style);
        EXPECT_EQ(screen.cursor.styleId == 0, screen.cursor.style.isDefault());
        const Page& page = screen.cursorPage();
        const Cell& printed = page.cell(screen.cursor.pagePin->y, 2);
        EXPECT_TRUE(page.styles.get(page.memory, printed.styleId()) == screen.cursor.style || printed.styleId() == 0);
        EXPECT_EQ(printed.styleId() == 0, screen.cursor.style.isDefault());
        EXPECT_FALSE(stream.handler().actionFailed);
        EXPECT_TRUE(screenInvariantViolations(screen).empty());
    }
}

// Random SGR sequences, of the common forms and others, each followed by a printed letter: the
// cursor's style and the style of every printed cell are those of setting the attributes one by
// one, also across the page growth that the many styles cause.
TEST(TerminalActions, RandomSgrSequencesEndWithTheStylesOfSettingEachAttribute) {
    const std::uint16_t values[] = {0,  1,  2,  3,  4,  5,  7,  8,  9,  21, 22, 23, 24, 25,  27,  28, 29,
                                    30, 37, 38, 39, 40, 47, 48, 49, 53, 55, 58, 59, 90, 97, 100, 107, 26, 255};
    std::mt19937 random(5);
    auto batched = test_support::makeTerminal(40, 6);
    auto reference = test_support::makeTerminal(40, 6);
    LogOnceSet logOnce;
    Stream<BareTerminalHandler> stream(BareTerminalHandler(*batched), logOnce);
    for (int round = 0; round < 3000; ++round) {
        std::string params;
        const std::size_t n = random() % 7;
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) params += random() % 12 == 0 ? ':' : ';';
            const std::uint32_t pick = random() % 6;
            // Colour kinds and components often enough to form whole colours.
            if (pick == 0) params += random() % 2 == 0 ? "2" : "5";
            else if (pick == 1) params += std::to_string(random() % 256);
            else params += std::to_string(values[random() % std::size(values)]);
        }
        const char letter = static_cast<char>('a' + round % 26);
        stream.nextSlice("\x1b[" + params + "m" + letter);
        ASSERT_TRUE(setEachSgrAttribute(*reference, params));
        ASSERT_TRUE(reference->print(static_cast<std::uint32_t>(letter)));

        SCOPED_TRACE(::testing::Message() << "round " << round << ": " << params);
        Screen& screen = batched->screen();
        ASSERT_TRUE(screen.cursor.style == reference->screen().cursor.style);
        ASSERT_EQ(screen.cursor.styleId == 0, screen.cursor.style.isDefault());
        const Page& page = screen.cursorPage();
        const Page& referencePage = reference->screen().cursorPage();
        const Cell& printed = page.cell(screen.cursor.pagePin->y, screen.cursor.x - 1);
        const Cell& expected =
            referencePage.cell(reference->screen().cursor.pagePin->y, reference->screen().cursor.x - 1);
        ASSERT_EQ(printed.styleId() == 0, expected.styleId() == 0);
        if (printed.styleId() != 0) {
            ASSERT_TRUE(page.styles.get(page.memory, printed.styleId()) ==
                        referencePage.styles.get(referencePage.memory, expected.styleId()));
        }
    }
    EXPECT_FALSE(stream.handler().actionFailed);
    EXPECT_TRUE(screenInvariantViolations(batched->screen()).empty());
}

// When the page cannot make room for the new style, the sequence fails as a whole: the cursor
// keeps its style, the failure is reported, and the text after it prints in the old style.
TEST(TerminalActions, SgrSequenceThatFindsNoRoomKeepsTheCursorStyle) {
    FailingPageMemory memory;
    auto terminal = test_support::makeTerminal(memory, 200, 3);
    LogOnceSet logOnce;
    Stream<BareTerminalHandler> stream(BareTerminalHandler(*terminal), logOnce);
    // Fill the cursor page's style set with distinct colours until it has to grow.
    const Page& first = terminal->screen().cursorPage();
    const std::uint32_t capacity = first.styles.itemsCapacity();
    ASSERT_LT(capacity, 590u) << "the styled cells fit on the screen";
    std::string fill;
    for (std::uint32_t i = 1; i < capacity; ++i) fill += fmt::format("\x1b[38;2;{};{};0mx", i & 0xFF, i >> 8);
    stream.nextSlice(fill);
    ASSERT_FALSE(stream.handler().actionFailed);
    const Style before = terminal->screen().cursor.style;

    memory.arm(0, true);
    stream.nextSlice("\x1b[1;4;38;2;250;250;250my");
    memory.disarm();
    Screen& screen = terminal->screen();
    EXPECT_TRUE(stream.handler().actionFailed);
    EXPECT_TRUE(screen.cursor.style == before);
    const Page& page = screen.cursorPage();
    const Cell& printed = page.cell(screen.cursor.pagePin->y, screen.cursor.x - 1);
    EXPECT_EQ(printed.codepoint(), U'y');
    EXPECT_TRUE(page.styles.get(page.memory, printed.styleId()) == before);
    EXPECT_TRUE(screenInvariantViolations(screen).empty());
}

}  // namespace
}  // namespace vessa
