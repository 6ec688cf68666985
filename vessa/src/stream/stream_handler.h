#pragma once
// The interfaces a `Stream` drives. Every operation is a pure virtual function, so a handler
// that misspells or leaves out one does not compile (implementations mark each `override`).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "stream/log_once_set.h"
#include "stream/parser.h"
#include "stream/sgr_parser.h"
#include "terminal/mouse_shape.h"
#include "terminal/operations.h"
#include "terminal/semantic_prompt.h"

namespace vessa {

// What the stream calls itself: text, C0 controls, OSC, DCS and APC strings, and whole ESC and
// CSI commands. Slices and commands are valid only during the call. A `Stream` holds its
// handler by value and calls it through its own type, so the hot text operations are direct
// calls.
class StreamHandler {
  public:
    virtual ~StreamHandler() = default;

    virtual void print(std::uint32_t codePoint) = 0;
    // Never empty.
    virtual void printSlice(std::span<const std::uint32_t> codePoints) = 0;
    virtual void bell() = 0;
    virtual void cursorLeft(std::uint16_t count) = 0;
    virtual void horizontalTab(std::uint16_t count) = 0;
    virtual void linefeed() = 0;
    virtual void carriageReturn() = 0;
    virtual void enquiry() = 0;
    virtual void invokeCharset(CharsetBank bank, CharsetSlot slot, bool singleShift) = 0;
    // Valid UTF-8.
    virtual void windowTitle(std::string_view title) = 0;
    // The working directory as the shell reported it (a URL, unchecked).
    virtual void reportPwd(std::string_view url) = 0;
    virtual void semanticPrompt(const SemanticPromptCommand& command) = 0;
    // `kind` is the clipboard letter; a reply ends as the request did.
    virtual void clipboardContents(std::uint8_t kind, std::string_view data, OscTerminator terminator) = 0;
    virtual void mouseShape(MouseShape shape) = 0;
    // Without an id the screen numbers the link itself.
    virtual void startHyperlink(std::string_view uri, std::optional<std::string_view> id) = 0;
    virtual void endHyperlink() = 0;
    virtual void kittyClipboardProtocol(const osc::KittyClipboardProtocol& command) = 0;
    virtual void kittyDndProtocol(const osc::KittyDndProtocol& command) = 0;
    virtual void dcsHook(const DcsCommand& command) = 0;
    virtual void dcsPut(std::uint8_t byte) = 0;
    virtual void dcsUnhook() = 0;
    // While this holds, every byte of the open DCS string is data but ESC \ (its end) and CAN or
    // SUB (its cancel); the stream then hands data over in runs.
    virtual bool dcsTakesEveryByte() const { return false; }
    // A run of such data (never empty, without ESC, CAN or SUB). Returns how many bytes were taken:
    // fewer than all when the handler stopped taking every byte part-way.
    virtual std::size_t dcsPutSlice(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t byte : bytes) dcsPut(byte);
        return bytes.size();
    }
    virtual void apcStart() = 0;
    virtual void apcPut(std::uint8_t byte) = 0;
    // Never empty.
    virtual void apcPutSlice(std::span<const std::uint8_t> bytes) = 0;
    virtual void apcEnd(bool terminatedBySt) = 0;
    // `logOnce` is the stream's set of warnings given once.
    virtual void escDispatch(const EscCommand& command, LogOnceSet& logOnce) = 0;
    virtual void csiDispatch(const CsiCommand& command, LogOnceSet& logOnce) = 0;
    // A whole plain CSI ... m (no private marker or intermediate) that the stream read in one piece:
    // handlers that decode SGR themselves take its parameters without a command in memory; the
    // others get it through csiDispatch.
    virtual void csiSgr(std::span<const std::uint16_t> params, std::uint32_t separators, LogOnceSet& logOnce) {
        csiDispatch(CsiCommand{{}, params, separators, 'm'}, logOnce);
    }

    // Colour commands: xterm palette and dynamic colours, and the kitty colour protocol. The
    // request lists are valid only during the call.
    virtual void colorOperation(const osc::ColorOperation& command) = 0;
    virtual void kittyColorReport(const osc::KittyColorProtocol& command) = 0;

    // OSC 9 text and OSC 777: both texts are followed by a NUL. OSC 9;4: a progress change.
    virtual void showDesktopNotification(std::string_view title, std::string_view body) = 0;
    virtual void progressReport(const osc::ConemuProgressReport& report) = 0;
};

// A handler whose ESC and CSI commands are decoded by the stream's dispatchers (esc_dispatch,
// csi_dispatch) into the operations below, one call each.
class SequenceHandler : public StreamHandler {
  public:
    void escDispatch(const EscCommand& command, LogOnceSet& logOnce) final;
    void csiDispatch(const CsiCommand& command, LogOnceSet& logOnce) final;
    void csiSgr(std::span<const std::uint16_t> params, std::uint32_t separators, LogOnceSet&) final {
        setAttributes(SgrParser{params, separators});
    }

    // ESC sequences.
    virtual void configureCharset(CharsetSlot slot, Charset charset) = 0;
    virtual void saveCursor() = 0;
    virtual void restoreCursor() = 0;
    virtual void decaln() = 0;
    virtual void index() = 0;
    virtual void nextLine() = 0;
    virtual void tabSet() = 0;
    virtual void reverseIndex() = 0;
    virtual void protectedMode(ProtectedMode mode) = 0;
    virtual void fullReset() = 0;

    // Cursor, editing and tabs (CSI).
    virtual void insertBlanks(std::uint16_t count) = 0;
    virtual void cursorUp(std::uint16_t count, bool carriageReturn) = 0;
    virtual void cursorDown(std::uint16_t count, bool carriageReturn) = 0;
    virtual void cursorRight(std::uint16_t count) = 0;
    virtual void cursorCol(std::uint16_t column) = 0;
    virtual void cursorColRelative(std::uint16_t count) = 0;
    virtual void cursorRow(std::uint16_t row) = 0;
    virtual void cursorRowRelative(std::uint16_t count) = 0;
    virtual void cursorPos(std::uint16_t row, std::uint16_t column) = 0;
    virtual void insertLines(std::uint16_t count) = 0;
    virtual void deleteLines(std::uint16_t count) = 0;
    virtual void deleteChars(std::uint16_t count) = 0;
    virtual void scrollUp(std::uint16_t count) = 0;
    virtual void scrollDown(std::uint16_t count) = 0;
    virtual void eraseChars(std::uint16_t count) = 0;
    virtual void horizontalTabBack(std::uint16_t count) = 0;
    virtual void printRepeat(std::uint16_t count) = 0;
    virtual void eraseDisplay(EraseDisplayMode mode, bool protectedRequest) = 0;
    virtual void eraseLine(EraseLineMode mode, bool protectedRequest) = 0;
    virtual void tabClear(TabClearMode mode) = 0;
    virtual void tabReset() = 0;

    // Modes, attributes, margins and reports (CSI).
    virtual void setMode(ModeTag tag) = 0;
    virtual void resetMode(ModeTag tag) = 0;
    virtual void saveMode(ModeTag tag) = 0;
    virtual void restoreMode(ModeTag tag) = 0;
    virtual void requestMode(ModeTag tag) = 0;
    virtual void requestModeUnknown(std::uint16_t number, bool ansi) = 0;
    virtual void setAttribute(const SgrAttribute& attribute) = 0;
    // The attributes of one SGR sequence, in order; one setAttribute each unless overridden.
    virtual void setAttributes(const SgrParser& attributes) {
        for (SgrParser parser = attributes; const std::optional<SgrAttribute> attribute = parser.next();) {
            setAttribute(*attribute);
        }
    }
    virtual void modifyKeyFormat(ModifyKeyFormat format) = 0;
    virtual void deviceStatus(DeviceStatusRequest request) = 0;
    virtual void deviceAttributes(DeviceAttributesRequest request) = 0;
    virtual void cursorStyle(std::uint8_t style) = 0;
    virtual void xtversion() = 0;
    virtual void topAndBottomMargin(std::uint16_t top, std::uint16_t bottom) = 0;
    virtual void leftAndRightMargin(std::uint16_t left, std::uint16_t right) = 0;
    virtual void leftAndRightMarginAmbiguous() = 0;
    virtual void mouseShiftCapture(bool capture) = 0;
    virtual void sizeReport(SizeReportKind kind) = 0;
    virtual void kittyKeyboardQuery() = 0;
    virtual void kittyKeyboardPush(std::uint8_t flags) = 0;
    virtual void kittyKeyboardPop(std::uint16_t count) = 0;
    virtual void kittyKeyboardSet(std::uint8_t flags, KittyKeyboardSetMethod method) = 0;
    virtual void activeStatusDisplay(StatusDisplay display) = 0;
};

}  // namespace vessa
