/*
 * Checks that TerminalState::printSlice, the bulk path for a run of code points, leaves a terminal
 * exactly as calling print once per code point does. A randomized test drives two identical
 * terminals through the same changes from SetupSource and the same text from TextSource, both
 * drawing from one seeded generator, then compares them with firstDifference and the page
 * invariant walk in expectSameScreens. A table of edge cases also pins the expected grid and
 * cursor for both paths. A last test makes page memory fail partway through a long slice and
 * checks that both paths return the same error and leave the same screen.
 */
#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

#include "screen/failing_page_memory.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using namespace vessa::test_support;
using Codepoints = std::vector<std::uint32_t>;

// Renders a style id for failure messages. Id 0 stands for the default style and is never looked
// up, so only non-zero ids reach the page's style table; colour tags print as integers beside
// their masked payload, and flags print in hex.
std::string styleText(const Page& page, std::uint16_t id) {
    if (id == 0) return "default";
    const Style& style = page.styles.get(page.memory, id);
    return fmt::format("fg={}:{} bg={}:{} underline={}:{} flags={:#x}", static_cast<int>(style.fg.tag),
                       style.fg.maskedPayload(), static_cast<int>(style.bg.tag), style.bg.maskedPayload(),
                       static_cast<int>(style.underlineColor.tag), style.underlineColor.maskedPayload(), style.flags);
}

// Joins the cell's extra code points in hex with commas, or gives "none" when lookupGrapheme finds
// nothing for the cell.
std::string graphemeText(const Page& page, const Cell& cell) {
    auto grapheme = page.lookupGrapheme(cell);
    return grapheme ? fmt::format("{:x}", fmt::join(*grapheme, ",")) : std::string("none");
}

// The first difference in what printing can change: cursor, previous character, and over the
// whole screen (history included) every row's flags and every cell's word, style, grapheme and
// hyperlink. Empty when the terminals agree.
std::string firstDifference(TerminalState& fast, TerminalState& reference) {
    // The checks run in a fixed order and return at the first mismatch, so the message names one
    // difference only; cursor position and pending wrap come first.
    const ScreenCursor& a = fast.cursor();
    const ScreenCursor& b = reference.cursor();
    if (a.x != b.x || a.y != b.y || a.pendingWrap != b.pendingWrap)
        return fmt::format("cursor {},{} wrap {} vs {},{} wrap {}", a.x, a.y, a.pendingWrap, b.x, b.y, b.pendingWrap);
    // previousChar is compared as an optional; in the message an empty one prints as 0, so empty
    // and a stored zero read alike there although they compare unequal.
    if (fast.previousChar != reference.previousChar)
        return fmt::format("previousChar {:x} vs {:x}", fast.previousChar.value_or(0), reference.previousChar.value_or(0));
    // Row counts must agree before rows are paired by screen coordinate; totalRows covers history
    // too, so y walks scrollback as well as the active area.
    const std::uint64_t total = fast.screen().pages().totalRows();
    if (total != reference.screen().pages().totalRows())
        return fmt::format("rows {} vs {}", total, reference.screen().pages().totalRows());
    for (std::uint32_t y = 0; y < total; ++y) {
        // Pins resolve the same screen row to a page node and a row index inside that page; these
        // can differ between the two terminals, so each side reads through its own page.
        const Point point{PointTag::Screen, 0, y};
        auto pinA = fast.screen().pages().pin(point);
        auto pinB = reference.screen().pages().pin(point);
        if (!pinA || !pinB) return fmt::format("row {} missing", y);
        const Page& pageA = pinA->node->page();
        const Page& pageB = pinB->node->page();
        const Row& rowA = pageA.row(pinA->y);
        const Row& rowB = pageB.row(pinB->y);
        // Masking with Row::kFlags makes only the flag bits of the row word take part in the
        // comparison.
        if ((rowA.word & Row::kFlags) != (rowB.word & Row::kFlags))
            return fmt::format("row {} flags {:#x} vs {:#x}", y, rowA.word & Row::kFlags, rowB.word & Row::kFlags);
        const Cell* cellsA = pageA.cells(rowA);
        const Cell* cellsB = pageB.cells(rowB);
        // Width comes from page A alone; both terminals are built with the same column count, so
        // B's row has as many cells.
        for (std::uint16_t x = 0; x < pageA.size.cols; ++x) {
            const Cell& ca = cellsA[x];
            const Cell& cb = cellsB[x];
            // The skip looks only at cell A: equal words with no style, grapheme or link need
            // nothing more, otherwise the checks below run.
            if (ca.word == cb.word && ca.styleId() == 0 && !ca.hasGrapheme() && !ca.hyperlink()) continue;
            // A lambda, so the position text is only formatted when a difference is being
            // reported.
            const auto where = [&] { return fmt::format("cell {},{} (screen row)", x, y); };
            if (ca.word != cb.word) return fmt::format("{} word {:#x} vs {:#x}", where(), ca.word, cb.word);
            // Styles are read from each page's own memory and compared with eql, so the two styles
            // are judged by content rather than by id alone.
            if (ca.styleId() != 0 && !pageA.styles.get(pageA.memory, ca.styleId())
                                         .eql(pageB.styles.get(pageB.memory, cb.styleId())))
                return fmt::format("{} style {} vs {}", where(), styleText(pageA, ca.styleId()),
                                   styleText(pageB, cb.styleId()));
            // Extra code points are compared through their rendered hex text, which is also what
            // the message shows.
            if (ca.hasGrapheme() && graphemeText(pageA, ca) != graphemeText(pageB, cb))
                return fmt::format("{} grapheme {} vs {}", where(), graphemeText(pageA, ca), graphemeText(pageB, cb));
            // value_or(0) only keeps the message printable when a lookup finds no link; the
            // comparison itself is on the optionals.
            if (ca.hyperlink() && pageA.lookupHyperlink(ca) != pageB.lookupHyperlink(cb))
                return fmt::format("{} hyperlink {} vs {}", where(), pageA.lookupHyperlink(ca).value_or(0),
                                   pageB.lookupHyperlink(cb).value_or(0));
        }
    }
    return {};
}

// A fatal assertion in this void helper only returns from the helper, so the calling test goes on;
// checkPages false breaks the loop at once and leaves only the cell comparison.
void expectSameScreens(TerminalState& fast, TerminalState& reference, const std::string& context,
                       bool checkPages = true) {
    for (auto* t : {&fast, &reference}) {
        if (!checkPages) break;
        // The streamed message, and with it violations.front(), is only evaluated when the
        // assertion fails, that is when the list is non-empty.
        const auto violations = screenInvariantViolations(t->screen());
        ASSERT_TRUE(violations.empty()) << context << (t == &fast ? " (slice)" : " (print)") << ": "
                                        << violations.front();
    }
    const std::string difference = firstDifference(fast, reference);
    ASSERT_TRUE(difference.empty()) << context << ": slice (left) and per-code-point print (right) differ: "
                                    << difference;
}

// Stops at the first failing print and returns its error; code points printed before it stay on
// screen, which is the behaviour printSlice is measured against.
std::expected<void, Error> printEach(TerminalState& t, std::span<const std::uint32_t> codepoints) {
    for (const std::uint32_t codepoint : codepoints)
        if (auto printed = t.print(codepoint); !printed) return printed;
    return {};
}

// Clears kDirty on every active row it can pin, so dirty flags seen later come only from what runs
// afterwards; rows whose pin is not found are skipped.
void clearDirtyRows(TerminalState& t) {
    for (std::uint32_t y = 0; y < t.rows; ++y)
        if (auto pin = t.screen().pages().pin(Point{PointTag::Active, 0, y}))
            pin->node->page().row(pin->y).set(Row::kDirty, false);
}

// Random text in the shapes programs write: ASCII words, Latin-1, CJK, Hangul jamo, combining
// marks, emoji with ZWJ, skin tones and presentation selectors, flags, Indic conjuncts, and
// the odd control-range or placeholder code point.
class TextSource {
  public:
    // Keeps a reference to the caller's generator, which must outlive this object; every draw
    // advances the same sequence SetupSource and the test use, so results depend on call order.
    explicit TextSource(std::mt19937& random) : random_(random) {}

    // Each piece appends at least one code point, so for pieces of one or more the slice is never
    // empty.
    Codepoints slice(std::size_t pieces) {
        Codepoints out;
        for (std::size_t i = 0; i < pieces; ++i) piece(out);
        return out;
    }

  private:
    // Both bounds are inclusive; a fresh distribution per call keeps no state of its own between
    // draws.
    std::uint32_t pick(std::uint32_t first, std::uint32_t last) {
        return std::uniform_int_distribution<std::uint32_t>(first, last)(random_);
    }

    void piece(Codepoints& out) {
        // Twenty equally likely outcomes: 0 to 5 give printable ASCII runs (6 in 20), 17 to 19
        // fall to the default single space (3 in 20), the rest one each or two each.
        switch (pick(0, 19)) {
            case 0: case 1: case 2: case 3: case 4: case 5: {
                // Run of 1 to 30 code points from 0x20 to 0x7E.
                for (std::uint32_t n = pick(1, 30); n > 0; --n) out.push_back(pick(0x20, 0x7E));
            } break;
            case 6:
                for (std::uint32_t n = pick(1, 6); n > 0; --n) out.push_back(pick(0xA0, 0xFF));
                break;
            case 7: case 8:
                for (std::uint32_t n = pick(1, 8); n > 0; --n) out.push_back(pick(0x4E00, 0x4FFF));
                break;
            case 9:
                out.push_back(pick(0x61, 0x7A));
                // One lowercase letter as base, then one or two code points from the mark range,
                // so the marks have something to join.
                for (std::uint32_t n = pick(1, 2); n > 0; --n) out.push_back(pick(0x300, 0x36F));
                break;
            case 10: {
                // Rows are padded with 0; the zeros are skipped when copying, so a row yields one
                // to three code points and no 0 reaches the output from this table.
                static constexpr std::uint32_t kEmoji[][3] = {
                    {0x1F468, 0x200D, 0x1F469}, {0x2764, 0xFE0F, 0}, {'#', 0xFE0F, 0},  {0x1F46A, 0xFE0E, 0},
                    {0x1F600, 0xFE0E, 0},       {0x1F44D, 0x1F3FB, 0}, {0x1F1E6, 0x1F1E8, 0x1F1E6}, {0x1F600, 0, 0},
                };
                for (std::uint32_t cp : kEmoji[pick(0, std::size(kEmoji) - 1)])
                    if (cp != 0) out.push_back(cp);
            } break;
            case 11:
                for (std::uint32_t n = pick(1, 8); n > 0; --n) out.push_back(pick(0x391, 0x3C9));  // Greek
                break;
            case 12:
                for (std::uint32_t n = pick(1, 8); n > 0; --n) out.push_back(pick(0x2500, 0x257F));  // box drawing
                break;
            case 13: {
                // One code point on its own with no base chosen for it, so it may land at column
                // 0, after a wide cell or after a pending wrap.
                static constexpr std::uint32_t kJoiners[] = {0x200B, 0x200D, 0x301, 0xFE0F, 0xFE0E, 0x1F3FB, 0x903};
                out.push_back(kJoiners[pick(0, std::size(kJoiners) - 1)]);
            } break;
            case 14: {
                static constexpr std::uint32_t kHangul[] = {0x1100, 0x1161, 0x11A8, 0xAC00, 0xD7A3};
                for (std::uint32_t n = pick(1, 4); n > 0; --n) out.push_back(kHangul[pick(0, std::size(kHangul) - 1)]);
            } break;
            case 15:
                // Always the same three-code-point sequence.
                out.insert(out.end(), {0x915, 0x94D, 0x937});
                break;
            case 16: {
                // One code point from a fixed list of odd ones, drawn singly.
                static constexpr std::uint32_t kOdd[] = {0x10, 0x1F, 0x7F, 0x5, 0x10EEEE, 0xAD, 0x0600};
                out.push_back(kOdd[pick(0, std::size(kOdd) - 1)]);
            } break;
            default:
                out.push_back(' ');
                break;
        }
    }

    std::mt19937& random_;
};

// Applies the same random change to both terminals: cursor, margins, modes, styles, protection,
// semantic content, erasing with a background colour, hyperlinked or translated text and plain
// prints that leave existing wide, styled and graphemed cells for the slices to meet.
class SetupSource {
  public:
    // Shares the generator and the TextSource with the test, so its draws interleave with theirs
    // in one sequence.
    SetupSource(std::mt19937& random, TextSource& text) : random_(random), text_(text) {}

    // Every random value is drawn once before either terminal changes, so both receive the same
    // kind, numbers and content; drawing per terminal would make them diverge.
    void apply(TerminalState& a, TerminalState& b) {
        // Sixteen kinds: 0 and 1 both move the cursor and 13 to 15 all print, so moves and plain
        // prints weigh more than the rest.
        const std::uint32_t kind = pick(0, 15);
        const std::uint32_t v1 = pick(0, 40);
        const std::uint32_t v2 = pick(0, 40);
        // Content is drawn for every kind, whether or not the chosen kind uses it.
        const Codepoints content = text_.slice(pick(1, 4));
        for (TerminalState* t : {&a, &b}) apply(*t, kind, v1, v2, content);
    }

  private:
    std::uint32_t pick(std::uint32_t first, std::uint32_t last) {
        return std::uniform_int_distribution<std::uint32_t>(first, last)(random_);
    }

    // Static, so it only sees its arguments and cannot draw from the generator while applying to
    // one terminal.
    static void apply(TerminalState& t, std::uint32_t kind, std::uint32_t v1, std::uint32_t v2,
                      const Codepoints& content) {
        Screen& s = t.screen();
        switch (kind) {
            case 0: case 1:
                // The ranges run from 0 to one past the row count and two past the column count,
                // so out-of-range positions reach setCursorPos too; with 6 rows, v1 of 40 gives 40
                // % 7 = 5.
                t.setCursorPos(v1 % (t.rows + 1), v2 % (t.cols + 2));
                break;
            case 2:
                // Top ranges over 0 to rows - 1 and bottom over 0 to rows independently, so top at
                // or below bottom is also fed in.
                t.setTopAndBottomMargin(v1 % t.rows, v2 % (t.rows + 1));
                break;
            case 3:
                // The mode is on two times in three (v1 % 3 != 0) and is set before the margins
                // are given.
                t.modes.set(mode::leftRightMargins, v1 % 3 != 0);
                t.setLeftAndRightMargin(v1 % t.cols, v2 % (t.cols + 1));
                break;
            case 4: {
                // graphemeCluster is listed twice, so it is picked two times in five.
                static constexpr ModeTag kModes[] = {mode::graphemeCluster, mode::graphemeCluster, mode::wraparound,
                                                     mode::insert, mode::origin};
                const ModeTag tag = kModes[v1 % std::size(kModes)];
                // Wraparound and insert mostly stay at their defaults so the bulk path runs.
                const bool on = tag == mode::wraparound ? v2 % 4 != 0 : tag == mode::insert ? v2 % 4 == 0 : v2 % 2 == 0;
                t.modes.set(tag, on);
            } break;
            case 5: case 6: {
                static constexpr SgrAttribute kAttributes[] = {
                    SgrAttribute::of(SgrAttribute::Tag::Unset),
                    SgrAttribute::of(SgrAttribute::Tag::Bold),
                    SgrAttribute::of(SgrAttribute::Tag::Italic),
                    SgrAttribute::ofPalette(SgrAttribute::Tag::Fg8, 1),
                    SgrAttribute::ofPalette(SgrAttribute::Tag::Bg8, 4),
                    SgrAttribute::ofPalette(SgrAttribute::Tag::Fg256, 200),
                    SgrAttribute::ofRgb(SgrAttribute::Tag::DirectColorBg, 10, 20, 30),
                    SgrAttribute::of(SgrAttribute::Tag::ResetBg),
                };
                (void)s.setAttribute(kAttributes[v1 % std::size(kAttributes)]);
            } break;
            case 7:
                // ISO protection one time in three, otherwise protection off.
                t.setProtectedMode(v1 % 3 == 0 ? ProtectedMode::Iso : ProtectedMode::Off);
                break;
            case 8:
                // Casts v1 % 3, so only the enum values 0, 1 and 2 are used.
                s.cursor.semanticContent = static_cast<Cell::SemanticContent>(v1 % 3);
                break;
            case 9:
                if (v1 % 2 == 0) {
                    // The erase mode is v2 % 3 cast to EraseLineMode; the other branch erases 0 to
                    // 7 characters, 0 included.
                    t.eraseLine(static_cast<EraseLineMode>(v2 % 3), false);
                } else {
                    t.eraseChars(v2 % 8);
                }
                break;
            case 10:
                (void)s.startHyperlink("https://example.com/x", std::nullopt);
                (void)printEach(t, content);
                s.endHyperlink();
                break;
            case 11:
                // G0 becomes DecSpecial or Utf8 by parity of v1; a single shift on G0 is armed one
                // time in four.
                charsetAt(s.charsets, CharsetSlot::G0) = v1 % 2 == 0 ? Charset::DecSpecial : Charset::Utf8;
                if (v2 % 4 == 0) {
                    s.charsets.singleShift = true;
                    s.charsets.singleShiftSlot = CharsetSlot::G0;
                }
                break;
            case 12:
                // Dirty flags are cleared on both terminals, so the row flags compared next
                // reflect what the following prints set.
                clearDirtyRows(t);
                break;
            default:
                (void)printEach(t, content);
                break;
        }
    }

    std::mt19937& random_;
    TextSource& text_;
};

// For random text over random screens (margins, modes, styles, pending wrap, existing wide,
// styled, hyperlinked and graphemed cells), printing a slice leaves exactly what printing its
// code points one at a time leaves on an identical terminal.
TEST(PrintSlice, EqualsPrintingEachCodepoint) {
    // A fresh generator per seed, so a failing seed reproduces on its own without the seeds before
    // it.
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        TextSource text(random);
        SetupSource setup(random, text);
        // Constructing the sources draws nothing, so columns (1 to 30) and then rows (1 to 6) are
        // the first draws of each seed.
        const auto cols = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 30)(random));
        const auto rows = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 6)(random));
        // Every third seed (3, 6, ...) passes 0 as scrollback; the others pass an empty optional.
        const std::optional<std::uint64_t> scrollback =
            seed % 3 == 0 ? std::optional<std::uint64_t>{0} : std::optional<std::uint64_t>{};
        auto fast = makeTerminal(cols, rows, scrollback);
        auto reference = makeTerminal(cols, rows, scrollback);
        for (int step = 0; step < 120; ++step) {
            // Two steps in three change the setup, one in three prints a slice.
            if (std::uniform_int_distribution<int>(0, 2)(random) != 0) {
                setup.apply(*fast, *reference);
                continue;
            }
            const Codepoints slice = text.slice(std::uniform_int_distribution<std::size_t>(1, 12)(random));
            // The context carries seed, size, step and the slice in hex, enough to replay a
            // failure.
            const auto context = fmt::format("seed {} ({}x{}) step {} slice {:x}", seed, cols, rows, step,
                                             fmt::join(slice, " "));
            ASSERT_TRUE(fast->printSlice(slice).has_value()) << context;
            ASSERT_TRUE(printEach(*reference, slice).has_value()) << context;
            // The page checks are slow: they run every few slices and catch a bad count later.
            expectSameScreens(*fast, *reference, context, step % 8 == 0);
        }
        // The final comparison always runs the page invariant walk, whatever step % 8 was last.
        expectSameScreens(*fast, *reference, fmt::format("seed {} at the end", seed));
    }
}

Codepoints repeated(std::uint32_t codepoint, std::size_t count) { return Codepoints(count, codepoint); }
// Each char becomes one code point, so only ASCII text maps one-to-one here.
Codepoints ascii(std::string_view text) { return Codepoints(text.begin(), text.end()); }
Op openHyperlink() {
    // ASSERT_TRUE inside the lambda only returns from the lambda on failure.
    return [](TerminalState& t) { ASSERT_TRUE(t.screen().startHyperlink("https://example.com", std::nullopt)); };
}
Op closeHyperlink() {
    return [](TerminalState& t) { t.screen().endHyperlink(); };
}
Op singleShift(CharsetSlot slot) {
    // Arms a single shift from the given slot without designating anything; the slot is captured
    // by value.
    return [=](TerminalState& t) {
        t.screen().charsets.singleShift = true;
        t.screen().charsets.singleShiftSlot = slot;
    };
}

// (setup, slice) → grid and cursor. Each case runs once printing the slice with printSlice and
// once one code point at a time; both must give the expected grid and the same cells.
struct SliceCase {
    const char* name;
    std::uint16_t cols;
    std::uint16_t rows;
    std::vector<Op> setup;
    Codepoints slice;
    // Expected grid as rowsOf builds it for renderGrid, compared for both paths.
    std::string grid;
    // Expected cursor; the brace lists give x, y and optionally pending wrap, all three compared.
    CursorAt cursor;
};

TEST(PrintSlice, EdgeCases) {
    // One full row of 80 columns; 300 = 3 × 80 + 60, so the first case expects three wrapped rows,
    // 60 cells on the fourth and the cursor at {60, 3}.
    const std::string x80(80, 'x');
    const SliceCase cases[] = {
        {"300 ASCII on 80 columns wrap three times",
         80, 5, {}, repeated('x', 300),
         rowsOf({x80 + "\\", x80 + "\\", x80 + "\\", std::string(60, 'x') + std::string(20, '.'), std::string(80, '.')}),
         {60, 3}},
        {"a run reaching a wide character hands it to print, which removes the spacer tail",
         8, 2, {at(1, 5), cp(0x4E00), at(1, 1)}, ascii("abcdefg"),
         rowsOf({"abcdefg.", "........"}), {7, 0}},
        {"a run stops at a hyperlinked cell and goes on after it",
         6, 1, {at(1, 3), openHyperlink(), cp('L'), closeHyperlink(), at(1, 1)}, ascii("abcdef"),
         rowsOf({"abcdef"}), {5, 0, true}},
        {"a run overwrites styled and background-colour cells",
         6, 1,
         {[](TerminalState& t) { ASSERT_TRUE(t.screen().setAttribute(SgrAttribute::ofPalette(SgrAttribute::Tag::Bg8, 2))); },
          text("ab"), [](TerminalState& t) { t.eraseLine(EraseLineMode::Right, false); },
          [](TerminalState& t) { ASSERT_TRUE(t.screen().setAttribute(SgrAttribute::of(SgrAttribute::Tag::Unset))); },
          at(1, 1)},
         ascii("wxyz"), rowsOf({"wxyz##"}), {4, 0}},
        {"insert mode goes through print and shifts the rest",
         6, 1, {text("xyz"), at(1, 1), setMode(mode::insert)}, ascii("ab"),
         rowsOf({"abxyz."}), {2, 0}},
        {"an open hyperlink goes through print and links every cell",
         4, 1, {openHyperlink()}, ascii("ab"), rowsOf({"ab.."}), {2, 0}},
        {"DEC special graphics in GL translate every code point",
         4, 1, {designate(CharsetSlot::G0, Charset::DecSpecial)}, ascii("qx"),
         rowsOf({"\xE2\x94\x80\xE2\x94\x82.."}), {2, 0}},
        {"a single shift translates only the first code point",
         4, 1, {designate(CharsetSlot::G2, Charset::DecSpecial), singleShift(CharsetSlot::G2)}, ascii("qq"),
         rowsOf({"\xE2\x94\x80q.."}), {2, 0}},
        {"wide run with one column left leaves a spacer head and goes on below",
         5, 2, {text("abcd")}, {0x4E00, 0x4E01},
         rowsOf({"abcd>\\", "\xE4\xB8\x80~\xE4\xB8\x81~."}), {4, 1}},
        {"wide run inside side margins leaves an empty cell at the right margin",
         7, 2, {sideMargins(2, 6), at(1, 2)}, {0x4E00, 0x4E01, 0x4E02},
         rowsOf({".\xE4\xB8\x80~\xE4\xB8\x81~..", ".\xE4\xB8\x82~...."}), {3, 1}},
        {"no room for a wide character prints an empty cell",
         1, 2, {}, {0x4E00, 'a'}, rowsOf({".\\", "a"}), {0, 1, true}},
        {"without clustering marks join the cell written before them, a wide one too",
         8, 1, {}, {'a', 0x301, 0x4E00, 0x301, 'b', 0x3B1},
         rowsOf({"a\xCC\x81\xE4\xB8\x80\xCC\x81~b\xCE\xB1..."}), {5, 0}},
        {"mixed text filling the row leaves the wrap pending and a mark still joins",
         4, 2, {}, {0x4E00, 'a', 0x3B1, 0x301},
         rowsOf({"\xE4\xB8\x80~a\xCE\xB1\xCC\x81", "...."}), {3, 0, true}},
        {"mixed text reaching a wide character at the last column leaves a spacer head",
         4, 2, {}, {0x3B1, 'a', 'b', 0x4E00, 0x301},
         rowsOf({"\xCE\xB1" "ab>\\", "\xE4\xB8\x80\xCC\x81~.."}), {2, 1}},
        {"a mark first in a slice joins the cell the slice before wrote",
         4, 1, {text("\xCE\xB1")}, {0x301, 0x4E00},
         rowsOf({"\xCE\xB1\xCC\x81\xE4\xB8\x80~."}), {3, 0}},
        {"e and a combining acute form one cluster with grapheme clustering",
         4, 1, {setMode(mode::graphemeCluster)}, {'e', 0x301, 'f'},
         rowsOf({"e\xCC\x81" "f.."}), {2, 0}},
        {"emoji with ZWJ and VS16 under grapheme clustering",
         8, 1, {setMode(mode::graphemeCluster)}, {'a', 0x1F468, 0x200D, 0x1F469, '#', 0xFE0F, 'b'},
         rowsOf({"a\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9~#\xEF\xB8\x8F~b.."}), {6, 0}},
        {"Latin-1 after a pending wrap wraps without joining",
         3, 2, {setMode(mode::graphemeCluster)}, {'a', 'b', 'c', 0xE9},
         rowsOf({"abc\\", "\xC3\xA9.."}), {1, 1}},
        // Here the run wraps to the left margin and cannot write the linked cell there; print
        // then sees no pending wrap and would join the next code point to the cell outside the
        // margin. So past a left margin only Latin-1, which never joins, goes in bulk.
        {"after a wrap to a left margin a stopped run leaves no join across the margin",
         8, 2,
         {setMode(mode::graphemeCluster), at(2, 2), cp(0x915), cp(0x94D), openHyperlink(), cp('L'), closeHyperlink(),
          sideMargins(3, 6), at(1, 3)},
         {'a', 'b', 'c', 'd', 0x915},
         rowsOf({"..abcd..", ".\xE0\xA4\x95\xE0\xA5\x8D" "\xE0\xA4\x95....."}), {3, 1}},
        {"wraparound off: the last column is overwritten",
         4, 1, {setMode(mode::wraparound, false)}, ascii("abcdef"), rowsOf({"abcf"}), {3, 0, true}},
    };
    // Each case gets fresh terminals and the same setup ops on both before the slice is printed
    // two ways.
    for (const SliceCase& c : cases) {
        auto fast = makeTerminal(c.cols, c.rows);
        auto reference = makeTerminal(c.cols, c.rows);
        runOps(*fast, c.setup, c.name);
        runOps(*reference, c.setup, c.name);
        ASSERT_TRUE(fast->printSlice(c.slice).has_value()) << c.name;
        ASSERT_TRUE(printEach(*reference, c.slice).has_value()) << c.name;
        // Both paths are held to the expected grid and cursor separately, so a failure message
        // says which path went wrong.
        for (TerminalState* t : {fast.get(), reference.get()}) {
            const char* how = t == fast.get() ? " (slice)" : " (print)";
            EXPECT_EQ(renderGrid(*t), c.grid) << c.name << how;
            EXPECT_EQ(t->cursor().x, c.cursor.x) << c.name << how;
            EXPECT_EQ(t->cursor().y, c.cursor.y) << c.name << how;
            EXPECT_EQ(t->cursor().pendingWrap, c.cursor.pendingWrap) << c.name << how;
        }
        // After the grid check, the cell-level comparison also covers styles, graphemes, links and
        // row flags that the rendered grid does not show.
        expectSameScreens(*fast, *reference, c.name);
    }
}

// A failed wrap ends the slice with the error; what was printed before it stays, exactly as
// printing one code point at a time leaves it.
TEST(PrintSlice, ErrorKeepsWhatWasPrinted) {
    // More rows than the pages made ready in advance hold.
    const Codepoints text = repeated('x', 200 * 2000);
    // Each terminal gets its own failing memory, so the two fail on their own allocations in the
    // same way.
    FailingPageMemory fastMemory;
    FailingPageMemory referenceMemory;
    TerminalOptions options;
    options.cols = 200;
    options.rows = 3;
    auto fast = TerminalState::init(fastMemory, options);
    auto reference = TerminalState::init(referenceMemory, options);
    ASSERT_TRUE(fast && reference);
    // Both memories are armed with the same argument, so the two failures line up at the same
    // point.
    fastMemory.arm(0);
    referenceMemory.arm(0);
    const auto sliced = (*fast)->printSlice(text);
    const auto each = printEach(**reference, text);
    // Both paths must fail, and with an equal error.
    ASSERT_FALSE(sliced.has_value());
    ASSERT_FALSE(each.has_value());
    EXPECT_EQ(sliced.error(), each.error());
    // Disarmed before comparing, so the comparison runs with ordinary memory.
    fastMemory.disarm();
    referenceMemory.disarm();
    expectSameScreens(**fast, **reference, "after the failed wrap");
}

}  // namespace
}  // namespace vessa
