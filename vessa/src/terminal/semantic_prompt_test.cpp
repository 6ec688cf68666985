/*
 * Tests OSC 133 handling on small terminals. The table tests run operations on a new terminal and
 * then compare row marks, cursor position, semantic content, end-of-line flag, the redraw and
 * click settings and, when given, the grid. Other tests check that marks survive a reflow, the
 * left-margin rule of a fresh line, option parsing, StoredText growth and mouse shape names.
 */
#include "terminal/semantic_prompt.h"

#include <gtest/gtest.h>

#include "screen/failing_page_memory.h"
#include "terminal/terminal_state.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using test_support::at;
using test_support::makeTerminal;
using test_support::Op;
using test_support::renderGrid;
using test_support::rowsOf;
using test_support::runOps;
using test_support::text;
using A = SemanticPromptAction;

// The option text is captured as a string, and the command's view points into the lambda's copy,
// which lives through the call.
Op mark(SemanticPromptAction action, std::string options = {}) {
    return [action, options](TerminalState& t) { ASSERT_TRUE(t.semanticPrompt({action, options}).has_value()); };
}

// One character per row of the active area: '.' no mark, 'P' prompt, 'C' prompt continuation.
std::string rowMarks(TerminalState& t) {
    // One character per active row, top to bottom, so a whole case is checked with one comparison.
    std::string out;
    for (std::uint32_t y = 0; y < t.rows; ++y) {
        // Active-area coordinates are turned into a page and row, because marks are stored on page
        // rows.
        const auto pin = t.screen().pages().pin(Point{PointTag::Active, 0, y});
        switch (pin->node->page().row(pin->y).semanticPrompt()) {
            case Row::SemanticPrompt::None: out += '.'; break;
            case Row::SemanticPrompt::Prompt: out += 'P'; break;
            case Row::SemanticPrompt::PromptContinuation: out += 'C'; break;
        }
    }
    return out;
}

// Puts the click setting into the same text form as the case's expected value, for example "cl 1".
std::string click(const SemanticClick& setting) {
    switch (setting.tag) {
        case SemanticClick::Tag::none: return "none";
        case SemanticClick::Tag::click_events: return fmt::format("click_events {}", setting.value);
        case SemanticClick::Tag::cl: return fmt::format("cl {}", setting.value);
    }
    return "?";
}

// One letter per content kind, matching PromptCase::content.
char content(Cell::SemanticContent c) {
    switch (c) {
        case Cell::SemanticContent::Output: return 'o';
        case Cell::SemanticContent::Input: return 'i';
        case Cell::SemanticContent::Prompt: return 'p';
    }
    return '?';
}

// The trailing fields have defaults (prompt content, no end-of-line, redraw 0, no click setting,
// no grid), so short cases can leave them out.
struct PromptCase {
    const char* name;
    std::vector<Op> ops;
    std::string marks;                    // per row, see rowMarks
    std::pair<std::uint16_t, std::uint16_t> cursor;  // x, y
    char content = 'p';                   // cursor's semantic content: o, i, p
    bool endOfLine = false;
    std::uint8_t promptRedraw = 0;
    std::string click = "none";
    std::string grid = {};                // checked when not empty
};

TEST(SemanticPrompt, MarksCursorAndSettings) {
    // The expected redraw and click numbers are positions in the accepted lists. redraw "1", "0",
    // "last" give 0, 1, 2. cl "line", "m", "v", "w" give 0 to 3. click_events "1", "2" give 0, 1.
    // A new terminal's cursor starts with output content, so cases that never mark expect 'o'.
    const std::vector<PromptCase> cases = {
        {"new prompt at column 0 marks the row in place", {mark(A::fresh_line_new_prompt)}, "P...", {0, 0}},
        {"new prompt after text moves to a fresh line first",
         {text("hello"), mark(A::fresh_line_new_prompt)}, ".P..", {0, 1}},
        {"fresh line alone sets no mark", {text("hello"), mark(A::fresh_line)}, "....", {0, 1}, 'o'},
        {"fresh line at column 0 stays", {mark(A::fresh_line)}, "....", {0, 0}, 'o'},
        {"prompt start marks without moving", {text("hello"), mark(A::prompt_start)}, "P...", {5, 0}},
        {"new command is a new prompt with options",
         {text("x"), mark(A::new_command, "cl=v;redraw=last")}, ".P..", {0, 1}, 'p', false, 2, "cl 2"},
        {"k=c marks a continuation", {mark(A::fresh_line_new_prompt, "k=c")}, "C...", {0, 0}},
        {"k=s marks a continuation", {mark(A::fresh_line_new_prompt, "k=s")}, "C...", {0, 0}},
        {"k=r is a prompt", {mark(A::fresh_line_new_prompt, "k=r")}, "P...", {0, 0}},
        {"k=x is a prompt", {mark(A::fresh_line_new_prompt, "k=x")}, "P...", {0, 0}},
        {"k=cc is a prompt", {mark(A::fresh_line_new_prompt, "k=cc")}, "P...", {0, 0}},
        {"the first k wins", {mark(A::fresh_line_new_prompt, "k=c;k=i")}, "C...", {0, 0}},
        {"a later mark replaces the row's mark",
         {mark(A::fresh_line_new_prompt, "k=c"), mark(A::prompt_start)}, "P...", {0, 0}},
        {"the first redraw wins", {mark(A::fresh_line_new_prompt, "redraw=0;redraw=1")}, "P...", {0, 0}, 'p', false, 1},
        {"an invalid redraw keeps the setting",
         {mark(A::fresh_line_new_prompt, "redraw=last"), mark(A::fresh_line_new_prompt, "redraw=2")},
         "P...", {0, 0}, 'p', false, 2},
        {"prompt start reads no redraw", {mark(A::prompt_start, "redraw=last;cl=m")}, "P...", {0, 0}},
        {"click_events ends the options", {mark(A::fresh_line_new_prompt, "click_events=1;cl=m")}, "P...", {0, 0},
         'p', false, 0, "click_events 0"},
        {"an invalid click_events falls through to cl", {mark(A::fresh_line_new_prompt, "click_events=3;cl=m")},
         "P...", {0, 0}, 'p', false, 0, "cl 1"},
        {"only the first cl counts", {mark(A::fresh_line_new_prompt, "cl=x;cl=m")}, "P...", {0, 0}},
        {"items without = change nothing", {mark(A::fresh_line_new_prompt, "foo;redraw;k")}, "P...", {0, 0}},
        {"output at column 0 clears the prompt mark",
         {mark(A::fresh_line_new_prompt), mark(A::end_input_start_output)}, "....", {0, 0}, 'o'},
        {"output after the prompt text keeps the mark",
         {mark(A::fresh_line_new_prompt), text("$ "), mark(A::end_prompt_start_input), text("ls"),
          mark(A::end_input_start_output)},
         "P...", {4, 0}, 'o', false, 0, "none", rowsOf({"$ ls......", "..........", "..........", ".........."})},
        {"input then input to the end of the line",
         {mark(A::fresh_line_new_prompt), mark(A::end_prompt_start_input)}, "P...", {0, 0}, 'i', false},
        {"input to the end of the line",
         {mark(A::end_prompt_start_input), mark(A::end_prompt_start_input_terminate_eol)}, "....", {0, 0}, 'i', true},
        {"a prompt mark clears the end-of-line flag",
         {mark(A::end_prompt_start_input_terminate_eol), mark(A::prompt_start)}, "P...", {0, 0}, 'p', false},
        {"end of command returns to output",
         {mark(A::end_prompt_start_input_terminate_eol), mark(A::end_command)}, "....", {0, 0}, 'o', false},
        {"a fresh line on the last row scrolls",
         {at(1, 1), mark(A::fresh_line_new_prompt), at(4, 1), text("abc"), mark(A::fresh_line_new_prompt)},
         "...P", {0, 3}, 'p', false, 0, "none",
         rowsOf({"..........", "..........", "abc.......", ".........."})},
    };
    for (const PromptCase& c : cases) {
        // Each case gets its own 10 by 4 terminal, so no setting carries over from an earlier
        // case.
        auto t = makeTerminal(10, 4);
        runOps(*t, c.ops, c.name);
        EXPECT_EQ(rowMarks(*t), c.marks) << c.name;
        EXPECT_EQ(t->cursor().x, c.cursor.first) << c.name;
        EXPECT_EQ(t->cursor().y, c.cursor.second) << c.name;
        EXPECT_EQ(content(t->cursor().semanticContent), c.content) << c.name;
        EXPECT_EQ(t->cursor().semanticEndOfLine, c.endOfLine) << c.name;
        EXPECT_EQ(t->flags.promptRedraw(), c.promptRedraw) << c.name;
        EXPECT_EQ(click(t->screen().semanticClick), c.click) << c.name;
        // The grid is compared only for cases that give one.
        if (!c.grid.empty()) EXPECT_EQ(renderGrid(*t), c.grid) << c.name;
        // promptSeen is checked only when a mark is still visible. A case whose mark was later
        // cleared sets it too, but is not checked.
        const bool marked = c.marks.find_first_not_of('.') != std::string::npos;
        if (marked) EXPECT_TRUE(t->screen().promptSeen) << c.name;
    }
}

// Prints count lines "out0", "out1", and so on, each ended by a carriage return and a line feed.
// The cursor ends at column 0 of the row after them, and the active area scrolls once the rows are
// full.
Op outputLines(int count) {
    return [count](TerminalState& t) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(t.printString(fmt::format("out{}", i)).has_value());
            t.carriageReturn();
            ASSERT_TRUE(t.linefeed().has_value());
        }
    };
}

// Resizes through the system page memory and leaves the third field empty.
Op resizeTo(std::uint16_t cols, std::uint16_t rows) {
    return [cols, rows](TerminalState& t) { ASSERT_TRUE(t.resize(PageMemory::system(), {cols, rows, std::nullopt})); };
}

// A prompt line the way a shell writes it: the prompt mark, the prompt text, the input mark and what was typed.
Op promptLine(std::string prompt, std::string input = {}, std::string options = {}) {
    // The cursor ends after the typed input, or after the prompt when there is none, with input
    // content.
    return [prompt, input, options](TerminalState& t) {
        ASSERT_TRUE(t.semanticPrompt({A::fresh_line_new_prompt, options}).has_value());
        ASSERT_TRUE(t.printString(prompt).has_value());
        ASSERT_TRUE(t.semanticPrompt({A::end_prompt_start_input, {}}).has_value());
        if (!input.empty()) ASSERT_TRUE(t.printString(input).has_value());
    };
}

// A resize that joins or splits the rows of a prompt line keeps the line's prompt mark on its first row, so
// the row under the cursor still reads as a prompt (quitting does not ask) and prompt searches still find it.
TEST(SemanticPrompt, MarksSurviveReflow) {
    // The terminal's size and scrollback are set per case, because the reflow result depends on
    // them.
    struct ReflowCase {
        const char* name;
        std::uint16_t cols;
        std::uint16_t rows;
        std::optional<std::uint64_t> scrollback;  // bytes; absent keeps the default
        std::vector<Op> ops;
        std::string marks;  // per active row, see rowMarks
        std::pair<std::uint16_t, std::uint16_t> cursor;
    };
    // For example, "$ " and "echo 12345" make 12 cells, two rows at 10 columns and one at 20 with
    // the cursor at column 12. "$ abcdefghij" at 5 columns becomes "$ abc", "defgh", "ij", with
    // the cursor at column 2 of row 2.
    const std::vector<ReflowCase> cases = {
        {"wrapped input joins its prompt row when wider", 10, 4, std::nullopt,
         {promptLine("$ ", "echo 12345"), resizeTo(20, 4)}, "P...", {12, 0}},
        {"a wrapped prompt joins its first row when wider", 10, 4, std::nullopt,
         {promptLine("user@host:~/dir$ "), resizeTo(20, 4)}, "P...", {17, 0}},
        {"output above the prompt", 10, 4, std::nullopt,
         {outputLines(2), promptLine("$ ", "echo 12345"), resizeTo(20, 4)}, "..P.", {12, 2}},
        {"rows below the prompt", 10, 5, std::nullopt,
         {promptLine("$ ", "echo 12345"), at(5, 1), text("below"), at(2, 3), resizeTo(20, 5)}, "P....", {12, 0}},
        {"scrollback above the prompt", 10, 4, std::nullopt,
         {outputLines(9), promptLine("$ ", "echo 12345"), resizeTo(20, 4)}, "...P", {12, 3}},
        {"no scrollback", 10, 4, 0,
         {outputLines(9), promptLine("$ ", "echo 12345"), resizeTo(20, 4)}, "..P.", {12, 2}},
        {"narrower then wider again", 10, 4, std::nullopt,
         {promptLine("$ ", "echo 1"), resizeTo(5, 4), resizeTo(10, 4)}, "P...", {8, 0}},
        {"the prompt's full first row keeps its mark when narrower", 10, 4, std::nullopt,
         {promptLine("$ ", "abcdefghij", "redraw=0"), resizeTo(5, 4)}, "PPC.", {2, 2}},
    };
    for (const ReflowCase& c : cases) {
        auto t = makeTerminal(c.cols, c.rows, c.scrollback);
        runOps(*t, c.ops, c.name);
        // The grid is printed on failure to show where the rows ended up.
        EXPECT_EQ(rowMarks(*t), c.marks) << c.name << "\n" << renderGrid(*t);
        EXPECT_EQ(t->cursor().x, c.cursor.first) << c.name;
        EXPECT_EQ(t->cursor().y, c.cursor.second) << c.name;
    }
}

TEST(SemanticPrompt, FreshLineRespectsTheLeftMargin) {
    auto t = makeTerminal(10, 4);
    // Left and right margins take effect only with this mode on.
    t->modes.set(mode::leftRightMargins, true);
    t->setLeftAndRightMargin(4, 9);  // columns 3 to 8
    // At the margin: where a carriage return would go already.
    t->setCursorPos(1, 4);
    ASSERT_TRUE(t->semanticPrompt({A::fresh_line, {}}));
    EXPECT_EQ(t->cursor().x, 3);
    EXPECT_EQ(t->cursor().y, 0);
    // Left of the margin a carriage return goes to column 0, so column 0 counts as fresh.
    t->setCursorPos(1, 1);
    // Column 0 lies left of the margin, where a carriage return would also go, so the cursor stays
    // on row 0.
    ASSERT_TRUE(t->semanticPrompt({A::fresh_line, {}}));
    EXPECT_EQ(t->cursor().y, 0);
    // Column 1 is neither 0 nor the margin, so the cursor moves to column 0 of the next row.
    t->setCursorPos(1, 2);
    ASSERT_TRUE(t->semanticPrompt({A::fresh_line, {}}));
    EXPECT_EQ(t->cursor().x, 0);
    EXPECT_EQ(t->cursor().y, 1);
}

TEST(SemanticPromptOptions, FirstItemOfAKey) {
    struct Case {
        std::string_view options;
        std::string_view key;
        std::optional<std::string_view> value;
    };
    // The cases cover an empty text, a later duplicate key, an item without '=', a longer key
    // sharing the prefix, a value holding '=' and an empty value.
    const Case cases[] = {
        {"", "k", std::nullopt},
        {"k=i", "k", "i"},
        {"a=1;k=r;k=c", "k", "r"},
        {"k;k=s", "k", "s"},
        {"kk=i", "k", std::nullopt},
        {"k==", "k", "="},
        {"redraw=last;x", "redraw", "last"},
        {"cl=", "cl", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SemanticPromptOptions::first(c.options, c.key), c.value) << c.options;
    EXPECT_EQ(SemanticPromptOptions::readKind("k=c"), PromptKind::continuation);
    EXPECT_EQ(SemanticPromptOptions::readKind("k=s"), PromptKind::secondary);
    EXPECT_EQ(SemanticPromptOptions::readKind("k=I"), std::nullopt);
    EXPECT_EQ(SemanticPromptOptions::readKind("k="), std::nullopt);
}

TEST(StoredText, ValueWithNulAndGrowthRule) {
    FailingPageMemory memory;
    StoredText value(memory);
    ASSERT_TRUE(value.set("0123456789"));
    // The length here counts the terminating NUL: 10 characters give 11, and the capacity that
    // follows is 144.
    EXPECT_EQ(value.length(), 11u);
    EXPECT_EQ(value.capacity(), 11u + 5 + 128);
    EXPECT_EQ(value.view(), "0123456789");
    EXPECT_EQ(value.view().data()[10], '\0');

    // Within the capacity nothing is allocated.
    memory.arm(0);
    // 143 characters plus the NUL fill the 144 bytes exactly, so the armed memory is never asked.
    ASSERT_TRUE(value.set(std::string(143, 'x')));
    EXPECT_FALSE(memory.failed());
    EXPECT_EQ(value.capacity(), 144u);

    // A failed growth keeps the old value.
    memory.arm(0);
    // 144 characters plus the NUL need 145 bytes, more than the capacity. The growth fails on the
    // armed memory, and the stored text stays as it was.
    EXPECT_EQ(value.set(std::string(144, 'y')), std::unexpected(Error::OutOfMemory));
    EXPECT_EQ(value.view(), std::string(143, 'x'));

    // An empty value stores nothing, with length 0, and keeps the capacity already held.
    ASSERT_TRUE(value.set(""));
    EXPECT_EQ(value.length(), 0u);
    EXPECT_TRUE(value.view().empty());
    EXPECT_EQ(value.capacity(), 144u);
}

TEST(MouseShape, NamesAndAliases) {
    struct Case {
        std::string_view name;
        std::optional<MouseShape::Value> value;
    };
    // "Pointer" fails on case, "top" is below 4 bytes, "bottom_right_cornerx" is 20 bytes, and
    // "zoom_out" has a valid length but is not a name.
    const Case cases[] = {
        {"default", MouseShape::default_},     {"left_ptr", MouseShape::default_},
        {"hand", MouseShape::pointer},         {"pointer", MouseShape::pointer},
        {"Pointer", std::nullopt},             {"text", MouseShape::text},
        {"xterm", MouseShape::text},           {"bottom_right_corner", MouseShape::se_resize},
        {"zoom-out", MouseShape::zoom_out},    {"nwse-resize", MouseShape::nwse_resize},
        {"col-resize", MouseShape::col_resize}, {"context-menu", MouseShape::context_menu},
        {"top", std::nullopt},                 {"bottom_right_cornerx", std::nullopt},
        {"", std::nullopt},                    {"zoom_out", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<MouseShape> shape = MouseShape::fromName(c.name);
        // Presence is checked for every case, and the shape value only when both sides have one.
        EXPECT_EQ(shape.has_value(), c.value.has_value()) << c.name;
        if (shape && c.value) EXPECT_EQ(shape->value, *c.value) << c.name;
    }
}

}  // namespace
}  // namespace vessa
