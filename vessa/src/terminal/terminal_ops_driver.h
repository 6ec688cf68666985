/*
 * Turns arbitrary bytes into a terminal and a run of operations on it. OpReader walks the bytes
 * once and keeps yielding zeros after the end, so every read is defined however short the input
 * is. runOperationBytes spends three bytes on the size and the scrollback choice. After that, each
 * step spends one byte to pick an operation and more for its arguments, stopping when the bytes
 * run out or after 4000 steps. An invariant check follows each step, and its first violations end
 * the run.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "screen/screen_invariants.h"
#include "terminal/terminal_state.h"

namespace vessa::test_support {

// Reads bytes as a terminal size and a sequence of operations with arguments, runs them and
// checks the screen's invariants after each. Returns the first violations found (empty when
// every step kept the screen sound). Used by the fuzz target and by the random-sequence test.
// eachStep and eachStepPages: how much of every page, and which pages, the check after a step
// reads; every page's whole block is read at the end in any case. scrollbackLimit: the byte limit of
// a terminal that keeps a scrollback (the terminal's default when none).
class OpReader {
  public:
    // Holds a view, not a copy, so the bytes must outlive the reader.
    explicit OpReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool done() const { return at_ >= bytes_.size(); }
    // Past the end every read yields 0 without advancing, so operations still get arguments.
    std::uint8_t byte() { return done() ? 0 : bytes_[at_++]; }
    std::size_t count() {
        const std::uint8_t b = byte();
        // Below 200 this gives 0 to 11 and from 200 up 800 to 1020; for example, 13 gives 1 and
        // 250 gives 1000.
        return b < 200 ? b % 12 : b * 4u;  // mostly small, sometimes far past the screen
    }
    std::uint32_t codepoint() {
        // Indexed by a byte below 128, modulo the table's 25 entries.
        static constexpr std::uint32_t kInteresting[] = {
            'a',     'E',     '#',      0x301,  0x200D,  0xFE0E,  0xFE0F, 0x4E00, 0x1F46A,
            0x1F600, 0x1F468, 0x1F469,  0x2764, 0x1F3FB, 0x1F1E6, 0x0915, 0x094D, 0x1100,
            0x1161,  0x11A8,  0x10EEEE, 0x00AD, 0x200B,  0x0600,  0x71,
        };
        const std::uint8_t b = byte();
        if (b < 128) return kInteresting[b % std::size(kInteresting)];
        // A byte from 128 up takes the next byte too, giving 0x8000 to 0xFFFF; the remainder keeps
        // the value below 0x110000.
        return (std::uint32_t{b} << 8 | byte()) % 0x110000;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    // Index of the next unread byte.
    std::size_t at_ = 0;
};

inline std::vector<std::string> runOperationBytes(std::span<const std::uint8_t> bytes,
                                                  PageMemory& memory = PageMemory::system(),
                                                  PageScan eachStep = PageScan::WholeBlock,
                                                  const PageCapacity& pageCapacity = PageCapacity::standard(),
                                                  ScreenPages eachStepPages = ScreenPages::All,
                                                  std::optional<std::uint64_t> scrollbackLimit = std::nullopt) {
    OpReader in(bytes);
    TerminalOptions options;
    options.pageCapacity = pageCapacity;
    // 1 to 40 columns and 1 to 12 rows, so even tiny screens are covered.
    options.cols = static_cast<std::uint16_t>(1 + in.byte() % 40);
    options.rows = static_cast<std::uint16_t>(1 + in.byte() % 12);
    // An even byte makes a terminal with no scrollback; an odd one uses the given limit.
    options.maxScrollbackBytes = in.byte() % 2 == 0 ? std::optional<std::uint64_t>(0) : scrollbackLimit;
    auto created = TerminalState::init(memory, options);
    // A failed init is reported as a single message.
    if (!created) return {"init failed"};
    TerminalState& t = **created;
    int steps = 0;
    // steps is bumped before the body, so the first step reports as step 1 and at most 4000 steps
    // run.
    while (!in.done() && steps++ < 4000) {
        // There are 45 choices: 0 to 43 are listed, and 44 falls to the default line feed.
        switch (in.byte() % 45) {
            case 0:
                (void)t.print(in.codepoint());
                break;
            case 1:
                // Prints 0 to 15 code points.
                for (int i = in.byte() % 16; i > 0; --i) (void)t.print(in.codepoint());
                break;
            case 2:
                t.cursorUp(in.count());
                break;
            case 3:
                t.cursorDown(in.count());
                break;
            case 4:
                t.cursorLeft(in.count());
                break;
            case 5:
                t.cursorRight(in.count());
                break;
            case 6: {
                // The arguments are read into locals first. The order in which a call's arguments
                // are evaluated is unspecified, so reading them inside the call could consume the
                // bytes in either order.
                const std::size_t row = in.count();
                t.setCursorPos(row, in.count());
            } break;
            case 7:
                t.carriageReturn();
                break;
            case 8:
                t.horizontalTab(in.count());
                break;
            case 9:
                t.horizontalTabBack(in.count());
                break;
            case 10:
                t.tabSet();
                break;
            case 11:
                t.tabClear();
                break;
            case 12: {
                const std::size_t top = in.count();
                t.setTopAndBottomMargin(top, in.count());
            } break;
            case 13: {
                const std::size_t left = in.count();
                t.setLeftAndRightMargin(left, in.count());
            } break;
            case 14:
                t.saveCursorOrResetMargins();
                break;
            case 15:
                t.restoreCursor();
                break;
            case 16:
                t.reverseIndex();
                break;
            case 17:
                (void)t.index();
                break;
            case 18: {
                static constexpr EraseDisplayMode kModes[] = {
                    EraseDisplayMode::Below, EraseDisplayMode::Above, EraseDisplayMode::Complete,
                    EraseDisplayMode::Scrollback, EraseDisplayMode::ScrollComplete};
                const EraseDisplayMode mode = kModes[in.byte() % 5];
                t.eraseDisplay(mode, in.byte() % 2 == 0);
            } break;
            case 19: {
                const auto mode = static_cast<EraseLineMode>(in.byte() % 6);
                t.eraseLine(mode, in.byte() % 2 == 0);
            } break;
            case 20:
                t.eraseChars(in.count());
                break;
            case 21:
                t.insertBlanks(in.count());
                break;
            case 22:
                t.deleteChars(in.count());
                break;
            case 23:
                t.insertLines(in.count());
                break;
            case 24:
                t.deleteLines(in.count());
                break;
            case 25:
                (void)t.scrollUp(in.count());
                break;
            case 26:
                t.scrollDown(in.count());
                break;
            case 27:
                (void)t.decaln();
                break;
            case 28:
                t.setProtectedMode(static_cast<ProtectedMode>(in.byte() % 3));
                break;
            case 29: {
                static constexpr ModeTag kModes[] = {mode::insert,
                                                     mode::origin,
                                                     mode::wraparound,
                                                     mode::reverseWrap,
                                                     mode::reverseWrapExtended,
                                                     mode::leftRightMargins,
                                                     mode::graphemeCluster,
                                                     mode::lineFeedNewLine};
                const ModeTag tag = kModes[in.byte() % std::size(kModes)];
                // The bit is set directly, without setMode, so none of a mode's side effects run.
                t.modes.set(tag, in.byte() % 2 == 0);
            } break;
            case 30: {
                const auto slot = static_cast<CharsetSlot>(in.byte() % 4);
                // Writes the charset straight into the screen's state, bypassing configureCharset,
                // which another case calls.
                charsetAt(t.screen().charsets, slot) = static_cast<Charset>(in.byte() % 4);
            } break;
            case 31:
                t.screen().charsets.singleShift = true;
                t.screen().charsets.singleShiftSlot = static_cast<CharsetSlot>(in.byte() % 4);
                break;
            case 32:
                t.saveCursor();
                break;
            case 33:
                t.setCursorStyle(in.byte());
                break;
            case 34:
                t.fullReset();
                break;
            case 35: {
                Style style;
                style.bg = StyleColor::palette(in.byte());
                if (in.byte() % 2) style.set(Style::Bold, true);
                t.cursor().style = style;
                // When manualStyleUpdate fails, the cursor goes back to the default style.
                if (!t.screen().manualStyleUpdate()) t.cursor().style = Style{};
            } break;
            case 36: {
                // Reuses up to 23 bytes from the start of the input as text. These need not be
                // UTF-8, and printString then rejects the whole string.
                const std::string text(reinterpret_cast<const char*>(bytes.data()),
                                       std::min<std::size_t>(bytes.size(), in.byte() % 24));
                (void)t.printString(text);
            } break;
            case 37:
                t.tabReset();
                break;
            case 38:
                if (in.byte() % 2) {
                    (void)t.screen().startHyperlink("https://example.com", std::nullopt);
                } else {
                    t.screen().endHyperlink();
                }
                break;
            case 39: {
                std::vector<std::uint32_t> slice(in.byte() % 24);
                // Each entry is a picked code point one time in three, otherwise a raw byte value.
                for (std::uint32_t& codepoint : slice) codepoint = in.byte() % 3 == 0 ? in.codepoint() : in.byte();
                (void)t.printSlice(slice);
            } break;
            case 40:
                // The status line is chosen one time in eight.
                t.setStatusDisplay(in.byte() % 8 == 0 ? StatusDisplay::StatusLine : StatusDisplay::Main);
                break;
            case 41:
                switch (in.byte() % 4) {
                    case 0: t.setCursorCol(in.count()); break;
                    case 1: t.setCursorRow(in.count()); break;
                    case 2: t.cursorColRelative(in.count()); break;
                    default: t.cursorRowRelative(in.count()); break;
                }
                break;
            case 42:
                t.tabClear(in.byte() % 2 ? TabClearMode::All : TabClearMode::Current);
                break;
            case 43: {
                const auto slot = static_cast<CharsetSlot>(in.byte() % 4);
                if (in.byte() % 2) {
                    t.configureCharset(slot, static_cast<Charset>(in.byte() % 4));
                } else {
                    t.invokeCharset(in.byte() % 2 ? CharsetBank::GR : CharsetBank::GL, slot, in.byte() % 2);
                }
            } break;
            default:
                (void)t.linefeed();
                break;
        }
        // The first violations end the run, headed by the step they followed.
        auto violations = screenInvariantViolations(t.screen(), eachStep, eachStepPages);
        if (!violations.empty()) {
            violations.insert(violations.begin(), "after step " + std::to_string(steps));
            return violations;
        }
    }
    // When every step already read every page's whole block, the last step's check covered the
    // end; otherwise one full check runs now.
    if (eachStep != PageScan::WholeBlock || eachStepPages != ScreenPages::All) {
        auto violations = screenInvariantViolations(t.screen());
        if (!violations.empty()) {
            violations.insert(violations.begin(), "at the end, after step " + std::to_string(steps));
            return violations;
        }
    }
    return {};
}

}  // namespace vessa::test_support
