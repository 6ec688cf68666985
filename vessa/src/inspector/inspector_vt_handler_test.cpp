/*
 * Drives the inspector end to end. A 20×5 terminal, a stream over InspectorVtHandler and an event
 * ring are fed bytes through inspectOutput. The recorded events are then read back as texts,
 * sequence numbers, kinds, metadata and cursor snapshots. The tests cover which actions become
 * events, how seq counts skipped actions, filtering by text, key and value, ring growth and
 * eviction, allocation failure, and the stream's own warnings.
 */
#include "inspector/inspector_vt_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/log_capture.h"
#include "screen/failing_page_memory.h"

namespace vessa {
namespace {

// A terminal, the inspector's stream over it and the ring it records into.
struct Inspector {
    explicit Inspector(std::uint64_t capacity = 64) {
        TerminalOptions options;
        options.cols = 20;
        options.rows = 5;
        // Dereferences the result of init directly, so the fixture assumes the terminal is
        // created.
        terminal = std::move(*TerminalState::init(PageMemory::system(), options));
        EXPECT_TRUE(ring.init(*memory, capacity));
        stream.setOscAllocator(PageMemory::system());
    }
    // Each event's arena is freed before the ring itself, because the ring only holds the events.
    ~Inspector() {
        auto it = ring.iterator();
        while (InspectorVtEvent* event = it.next()) event->deinit(*memory);
        ring.deinit(*memory);
    }
    void feed(std::string_view bytes) {
        // The context is built on every feed from the current memory pointer, so a test that swaps
        // the allocator affects only later feeds.
        inspectOutput(stream, {memory, terminal.get(), &ring},
                      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    InspectorVtHandler& handler() { return stream.handler(); }
    std::vector<const InspectorVtEvent*> events() const {
        std::vector<const InspectorVtEvent*> out;
        auto it = ring.iterator();
        while (const InspectorVtEvent* event = it.next()) out.push_back(event);
        return out;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const InspectorVtEvent* event : events()) {
            // Checks the NUL that build's copy places after each text.
            EXPECT_EQ(event->text.data()[event->text.size()], '\0');
            out.emplace_back(event->text);
        }
        return out;
    }
    std::vector<std::uint64_t> seqs() const {
        std::vector<std::uint64_t> out;
        for (const InspectorVtEvent* event : events()) out.push_back(event->seq);
        return out;
    }

    // Kept as a pointer so a test can swap in a failing allocator after the ring was set up with
    // the system one.
    PageMemory* memory = &PageMemory::system();
    std::unique_ptr<TerminalState> terminal;
    InspectorEventRing ring;
    LogOnceSet logOnce;
    // Declared after logOnce because the stream is constructed with it and members are initialized
    // in declaration order.
    Stream<InspectorVtHandler> stream{InspectorVtHandler{}, logOnce};
};

TEST(InspectorCapture, EventTextsAndKinds) {
    const struct {
        std::string input;
        std::vector<std::string> texts;
        InspectorEventKind kind;
    } cases[] = {
        // The line feed leaves the parser in the escape state: the next letter ends it.
        {"\x1b\n", {"LF (0xA)", "a"}, InspectorEventKind::execute},
        {"\x1b\x18", {"? (0x18)"}, InspectorEventKind::execute},
        {"\x1b[?25h", {"? 25 h"}, InspectorEventKind::csi},
        {"\x1b[2J", {"2 J"}, InspectorEventKind::csi},
        {"\x1b[H", {"H"}, InspectorEventKind::csi},
        {"\x1b[>c", {">  c"}, InspectorEventKind::csi},
        {"\x1b[38:2:1:2:3m", {"38;2;1;2;3 m"}, InspectorEventKind::csi},
        {"\x1b[1 q", {"  1 q"}, InspectorEventKind::csi},
        {"\x1b(B", {"( B"}, InspectorEventKind::esc},
        {"\x1b" "7", {"7"}, InspectorEventKind::esc},
        {"\x1b]0;title\x07", {"change_window_title "}, InspectorEventKind::osc},
        {"\x1bP1000p\x1b\\",
         {"terminal.Parser.Action{ .dcs_hook = .{ .intermediates = {  }, .params = { 1000 }, .final = 112 } }",
          "terminal.Parser.Action{ .dcs_unhook = void }", "\\"},
         InspectorEventKind::dcs},
        {"\x1b_Gabc\x1b\\",
         {"terminal.Parser.Action{ .apc_start = void }", "terminal.Parser.Action{ .apc_end = void }", "\\"},
         InspectorEventKind::apc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Inspector inspector;
        // The surrounding ground text records nothing. For "\x1b\x18", the single event shows that
        // the CAN byte ended the escape, so "and after" was ground text again. In the APC case,
        // the payload "Gabc" adds no events because puts are never recorded.
        inspector.feed("text before\r\n" + c.input + "and after\n");
        EXPECT_EQ(inspector.texts(), c.texts);
        ASSERT_FALSE(inspector.events().empty());
        EXPECT_EQ(inspector.events().front()->kind, c.kind);
    }
}

// Text and controls in the ground state never become events; a control that means nothing is
// reported once, as the terminal's stream reports it.
TEST(InspectorCapture, GroundTextAndControlsAreNotRecorded) {
    LogCapture capture;
    Inspector inspector;
    // 0x03 appears twice but is logged once. BEL, BS, CR and LF are known controls, and the two
    // bytes of "é" are at or above 0x10, so they are not checked.
    inspector.feed("plain text\r\n\x03caf\xc3\xa9\x07\x03\x08");
    EXPECT_TRUE(inspector.events().empty());
    // No byte left the ground state, so the handler was never offered an action.
    EXPECT_EQ(inspector.handler().seq, 0u);
    std::vector<std::string> warnings;
    for (const LogEntry& entry : capture.entries()) warnings.push_back(entry.scope + ": " + entry.message);
    EXPECT_EQ(warnings, std::vector<std::string>{"stream: invalid C0 character, ignoring: 0x3"});
}

TEST(InspectorCapture, OscMetadataAndCursorSnapshot) {
    Inspector inspector;
    // Set before feeding, so the event must carry the cursor and scroll region as they were when
    // the action was handled.
    inspector.terminal->cursor().x = 3;
    inspector.terminal->scrollRegion.top = 1;
    inspector.feed("\x1b]8;id=1;https://x\x1b\\");
    const std::vector<const InspectorVtEvent*> events = inspector.events();
    ASSERT_EQ(events.size(), 2u);  // the link and the ESC \ after it
    EXPECT_EQ(events[0]->text, "hyperlink_start ");
    // The OSC 8 fields arrive as metadata, so the event text itself holds only the kind name.
    EXPECT_EQ(events[0]->metadata.get("id"), "1");
    EXPECT_EQ(events[0]->metadata.get("uri"), "https://x");
    EXPECT_EQ(events[0]->cursor.x, 3);
    EXPECT_EQ(events[0]->scrollRegion.top, 1);
    EXPECT_FALSE(events[0]->selected);
    EXPECT_TRUE(events[1]->metadata.entries().empty());
}

// Seq counts every action the capture is offered, recorded or not.
TEST(InspectorCapture, SeqAdvancesForWhatIsNotRecorded) {
    Inspector inspector;
    inspector.feed("\x1bPq\x1b\\");  // hook, put, unhook, then ESC \ as its own ESC dispatch
    inspector.feed("\x1bP$qabc\x1b\\");
    // The second hook and its unhook are four apart: three puts between them.
    EXPECT_EQ(inspector.seqs(), (std::vector<std::uint64_t>{0, 1, 2, 3, 7, 8}));

    Inspector paused;
    paused.handler().paused = true;
    // Two CSI actions are counted but not recorded, leaving seq at 2.
    paused.feed("\x1b[H\x1b[2J");
    EXPECT_TRUE(paused.events().empty());
    EXPECT_EQ(paused.handler().seq, 2u);
    paused.handler().paused = false;
    paused.handler().excluded = 1u << 2;  // csi_dispatch
    // ESC [ H takes seq 2 but is excluded, so only ESC 7 is recorded, with seq 3.
    paused.feed("\x1b[H\x1b" "7");
    EXPECT_EQ(paused.texts(), std::vector<std::string>{"7"});
    EXPECT_EQ(paused.seqs(), std::vector<std::uint64_t>{3});

    // Without a context nothing is counted.
    InspectorVtHandler& handler = paused.handler();
    EXPECT_EQ(handler.handleManually(Parser::Execute{0x0A}), ActionHook::Outcome::handled);
    // The recorded ESC 7 left seq at 4, and the call without a context leaves it there.
    EXPECT_EQ(handler.seq, 4u);
}

TEST(InspectorCapture, FilterMatchesTextKeysAndValues) {
    const struct {
        std::string filter;
        std::vector<std::string> texts;
    } cases[] = {
        {"", {"hyperlink_start ", "\\", "2 J", "change_window_title ", "\\"}},
        {"uri", {"hyperlink_start "}},
        {"example", {"hyperlink_start "}},
        {"TITLE", {"change_window_title "}},
        {"J,hello", {"2 J", "change_window_title "}},
        {"-\\", {"hyperlink_start ", "2 J", "change_window_title "}},
        {"nothing-matches", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        Inspector inspector;
        inspector.handler().setFilter(c.filter);
        EXPECT_EQ(inspector.handler().filterText(), c.filter);
        inspector.feed("\x1b]8;;https://example.org\x1b\\\x1b[2J\x1b]2;hello\x1b\\");
        EXPECT_EQ(inspector.texts(), c.texts);
        // Filtered-out events still take their numbers.
        EXPECT_EQ(inspector.handler().seq, 5u);
    }
}

TEST(InspectorCapture, RingGrowsToOneHundredThenDropsTheOldest) {
    Inspector inspector(64);
    // 64 events fill the ring exactly, so no growth happens yet.
    for (int i = 0; i < 64; ++i) inspector.feed("\x1b[H");
    EXPECT_EQ(inspector.ring.capacity, 64u);
    // The 65th event finds the ring full and grows it to min(64 × 2, 100) = 100.
    inspector.feed("\x1b[H");
    EXPECT_EQ(inspector.ring.capacity, 100u);
    for (int i = 0; i < 35; ++i) inspector.feed("\x1b[H");
    EXPECT_EQ(inspector.ring.size(), 100u);
    // With 100 events at the cap, the event with seq 0 is dropped, so the front becomes seq 1.
    inspector.feed("\x1b[2J");
    EXPECT_EQ(inspector.ring.size(), 100u);
    EXPECT_EQ(inspector.ring.capacity, 100u);
    EXPECT_EQ(inspector.events().front()->seq, 1u);
    EXPECT_EQ(inspector.events().back()->text, "2 J");

    Inspector small(1);
    // Starting from 1, the ring grows to 2, 4 and then 8 while holding 5 events.
    for (int i = 0; i < 5; ++i) small.feed("\x1b[H");
    EXPECT_EQ(small.ring.capacity, 8u);
    EXPECT_EQ(small.ring.size(), 5u);
}

// Running out of memory loses the event, logs the action and leaves the dispatch alone.
TEST(InspectorCapture, AllocationFailureLogsAndRecordsNothing) {
    LogCapture capture;
    FailingPageMemory failing;
    Inspector inspector;
    // Swapped after the ring was set up with the system allocator, so only event building uses the
    // failing memory.
    inspector.memory = &failing;
    failing.arm(0);
    inspector.feed("\x1b[5A");
    EXPECT_TRUE(inspector.events().empty());
    // The lost event still spends its number.
    EXPECT_EQ(inspector.handler().seq, 1u);
    std::vector<std::string> warnings;
    for (const LogEntry& entry : capture.entries()) {
        if (entry.level == LogLevel::Warning) warnings.push_back(entry.scope + ": " + entry.message);
    }
    // The warning comes from the stream, because handleManually returned the error instead of an
    // outcome.
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "stream: error handling action manually err=error.OutOfMemory action=terminal.Parser.Action{ "
                            ".csi_dispatch = .{ .intermediates = { ... }, .params = { ... }, .params_sep = .{ ... }, "
                            ".final = 65 } }"});
    // The next feed records normally, which shows that the failure affected only that one action.
    inspector.feed("\x1b[5A");
    EXPECT_EQ(inspector.texts(), std::vector<std::string>{"5 A"});
}

// A malformed sequence is checked by the inspector's stream too, with the same warning.
TEST(InspectorCapture, DispatchChecksStillWarn) {
    LogCapture capture;
    Inspector inspector;
    inspector.feed("\x1b]22;no-such-shape\x1b\\");
    // The mouse-shape action is still recorded, and because it was left not_handled, the stream's
    // dispatch checked the shape and warned.
    EXPECT_EQ(inspector.texts(), (std::vector<std::string>{"mouse_shape ", "\\"}));
    bool warned = false;
    for (const LogEntry& entry : capture.entries()) warned |= entry.message == "unknown cursor shape: no-such-shape";
    EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace vessa
