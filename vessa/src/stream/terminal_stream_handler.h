#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "os/errors.h"
#include "screen/sgr_attribute.h"
#include "stream/reports.h"
#include "stream/stream_handler.h"
#include "stream/stream_operations.h"
#include "terminal/terminal_state.h"

namespace vessa {

struct DeviceAttributes {
    struct Primary {
        std::uint16_t conformanceLevel = 0;
        std::vector<std::uint16_t> features;
    } primary;
    struct Secondary {
        std::uint16_t deviceType = 0;
        std::uint16_t firmwareVersion = 0;
        std::uint16_t romCartridge = 0;
    } secondary;
    struct Tertiary {
        std::uint32_t unitId = 0;
    } tertiary;
};

enum class ColorScheme : std::uint8_t { Light = 0, Dark = 1 };

enum class ProgressState : std::uint8_t { Remove = 0, Set = 1, Error = 2, Indeterminate = 3, Pause = 4 };

struct ProgressReport {
    ProgressState state = ProgressState::Remove;
    std::optional<std::uint8_t> progress;
};

// Applies a `Stream`'s operations to one `TerminalState`. Everything that must leave the
// terminal goes through optional callbacks; an absent callback turns the event into nothing.
class TerminalStreamHandler {
  public:
    explicit TerminalStreamHandler(TerminalState& terminal) : terminal(&terminal) {}

    struct Callbacks {
        // Every reply. The bytes are followed by a NUL the length does not count.
        std::function<void(TerminalStreamHandler&, std::string_view)> write;
        std::function<void(TerminalStreamHandler&)> bell;
        std::function<std::optional<ColorScheme>(TerminalStreamHandler&)> colorScheme;
        std::function<DeviceAttributes(TerminalStreamHandler&)> deviceAttributes;
        std::function<std::string_view(TerminalStreamHandler&)> enquiry;
        std::function<std::optional<SizeInfo>(TerminalStreamHandler&)> size;
        std::function<void(TerminalStreamHandler&, const ProgressReport&)> progressReport;
        std::function<std::string_view(TerminalStreamHandler&)> xtversion;
    };

    TerminalState* terminal;
    Callbacks callbacks;
    // Set by the first operation that failed; never cleared.
    bool actionFailed = false;
    // CSI 21 t is answered only while set.
    bool titleReport = false;

    // Text and controls.
    void print(std::uint32_t codePoint);
    void printSlice(std::span<const std::uint32_t> codePoints);
    void printRepeat(std::uint16_t count);
    void bell();
    void enquiry();
    void linefeed();
    void carriageReturn() { terminal->carriageReturn(); }
    void invokeCharset(CharsetBank bank, CharsetSlot slot, bool singleShift);
    void configureCharset(CharsetSlot slot, Charset charset);

    // Cursor.
    void cursorUp(std::uint16_t count, bool carriageReturn);
    void cursorDown(std::uint16_t count, bool carriageReturn);
    void cursorRight(std::uint16_t count) { terminal->cursorRight(count); }
    void cursorLeft(std::uint16_t count) { terminal->cursorLeft(count); }
    void cursorCol(std::uint16_t column);
    void cursorColRelative(std::uint16_t count);
    void cursorRow(std::uint16_t row);
    void cursorRowRelative(std::uint16_t count);
    void cursorPos(std::uint16_t row, std::uint16_t column) { terminal->setCursorPos(row, column); }
    void saveCursor() { terminal->saveCursor(); }
    void restoreCursor() { terminal->restoreCursor(); }
    void cursorStyle(std::uint8_t style) { terminal->setCursorStyle(style); }

    // Lines, scrolling and editing.
    void index();
    void nextLine();
    void reverseIndex() { terminal->reverseIndex(); }
    void scrollUp(std::uint16_t count);
    void scrollDown(std::uint16_t count) { terminal->scrollDown(count); }
    void insertBlanks(std::uint16_t count) { terminal->insertBlanks(count); }
    void insertLines(std::uint16_t count) { terminal->insertLines(count); }
    void deleteLines(std::uint16_t count) { terminal->deleteLines(count); }
    void deleteChars(std::uint16_t count) { terminal->deleteChars(count); }
    void eraseChars(std::uint16_t count) { terminal->eraseChars(count); }
    void eraseDisplay(EraseDisplayMode mode, bool protectedRequest);
    void eraseLine(EraseLineMode mode, bool protectedRequest) { terminal->eraseLine(mode, protectedRequest); }
    void decaln();
    void protectedMode(ProtectedMode mode) { terminal->setProtectedMode(mode); }

    // Tabs and margins.
    void horizontalTab(std::uint16_t count) { terminal->horizontalTab(count); }
    void horizontalTabBack(std::uint16_t count) { terminal->horizontalTabBack(count); }
    void tabSet() { terminal->tabSet(); }
    void tabClear(TabClearMode mode);
    void tabReset() { terminal->tabReset(); }
    void topAndBottomMargin(std::uint16_t top, std::uint16_t bottom) { terminal->setTopAndBottomMargin(top, bottom); }
    void leftAndRightMargin(std::uint16_t left, std::uint16_t right) { terminal->setLeftAndRightMargin(left, right); }
    void leftAndRightMarginAmbiguous() { terminal->saveCursorOrResetMargins(); }

    // Modes and attributes.
    void setMode(ModeTag tag) { applyMode(tag, true); }
    void resetMode(ModeTag tag) { applyMode(tag, false); }
    void saveMode(ModeTag tag) { terminal->modes.save(tag); }
    void restoreMode(ModeTag tag) { applyMode(tag, terminal->modes.restore(tag)); }
    void requestMode(ModeTag tag) { requestModeUnknown(tag.number(), tag.isAnsi()); }
    void requestModeUnknown(std::uint16_t number, bool ansi);
    void writeModeReport(const ModeReport& report);
    void setAttribute(const SgrAttribute& attribute);
    void modifyKeyFormat(ModifyKeyFormat format);
    void mouseShiftCapture(bool capture);
    void activeStatusDisplay(StatusDisplay display) { terminal->statusDisplay = static_cast<std::uint8_t>(display); }

    // Keyboard protocol.
    void kittyKeyboardQuery();
    void kittyKeyboardPush(std::uint8_t flags) { terminal->screen().keyboardFlags.push(flags); }
    void kittyKeyboardPop(std::uint16_t count) { terminal->screen().keyboardFlags.pop(count); }
    void kittyKeyboardSet(std::uint8_t flags, KittyKeyboardSetMethod method);

    // Queries and reset.
    void deviceAttributes(DeviceAttributesRequest request);
    void deviceStatus(DeviceStatusRequest request);
    void sizeReport(SizeReportKind kind);
    void xtversion();
    void fullReset();

  private:
    void failed(std::string_view action, Error error);
    void applyMode(ModeTag tag, bool value);
    void reply(std::string_view bytes);
};

}  // namespace vessa
