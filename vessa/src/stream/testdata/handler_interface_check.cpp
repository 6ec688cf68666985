// Compiled by the HandlerInterface tests, never built into a program. As it is, a handler that
// implements every operation drives a stream. With OPERATION_MISSPELT one operation carries a
// wrong name, with OPERATION_MISSING one is left out: both must fail to compile. A handler over the
// shared terminal actions writes only what leaves the terminal; with REPLY_MISSING it leaves out one
// of those and must not compile either.
#include "stream/stream.h"
#include "stream/terminal_actions.h"

namespace {

// Every member carries override, so a name that matches no base operation, as under
// OPERATION_MISSPELT, is a compile error rather than a new function.
class CompleteHandler final : public vessa::SequenceHandler {
  public:
    void print(std::uint32_t) override {}
    void printSlice(std::span<const std::uint32_t>) override {}
    void bell() override {}
    void cursorLeft(std::uint16_t) override {}
    void horizontalTab(std::uint16_t) override {}
    void linefeed() override {}
    void carriageReturn() override {}
    void enquiry() override {}
    void invokeCharset(vessa::CharsetBank, vessa::CharsetSlot, bool) override {}
    void windowTitle(std::string_view) override {}
    void reportPwd(std::string_view) override {}
    void semanticPrompt(const vessa::SemanticPromptCommand&) override {}
    void clipboardContents(std::uint8_t, std::string_view, vessa::OscTerminator) override {}
    void mouseShape(vessa::MouseShape) override {}
    void startHyperlink(std::string_view, std::optional<std::string_view>) override {}
    void endHyperlink() override {}
    void kittyClipboardProtocol(const vessa::osc::KittyClipboardProtocol&) override {}
    void kittyDndProtocol(const vessa::osc::KittyDndProtocol&) override {}
    void dcsHook(const vessa::DcsCommand&) override {}
    void dcsPut(std::uint8_t) override {}
    void dcsUnhook() override {}
    void apcStart() override {}
    void apcPut(std::uint8_t) override {}
    void apcPutSlice(std::span<const std::uint8_t>) override {}
    void apcEnd(bool) override {}
    void colorOperation(const vessa::osc::ColorOperation&) override {}
    void kittyColorReport(const vessa::osc::KittyColorProtocol&) override {}
    void showDesktopNotification(std::string_view, std::string_view) override {}
    void progressReport(const vessa::osc::ConemuProgressReport&) override {}

    void configureCharset(vessa::CharsetSlot, vessa::Charset) override {}
    void saveCursor() override {}
    void restoreCursor() override {}
    void decaln() override {}
    void index() override {}
    void nextLine() override {}
    void tabSet() override {}
    void reverseIndex() override {}
    void protectedMode(vessa::ProtectedMode) override {}
    void fullReset() override {}

    void insertBlanks(std::uint16_t) override {}
    void cursorUp(std::uint16_t, bool) override {}
    void cursorDown(std::uint16_t, bool) override {}
    void cursorRight(std::uint16_t) override {}
#if defined(OPERATION_MISSPELT)
    void cursorColumn(std::uint16_t) override {}
#elif !defined(OPERATION_MISSING)
    void cursorCol(std::uint16_t) override {}
#endif
    void cursorColRelative(std::uint16_t) override {}
    void cursorRow(std::uint16_t) override {}
    void cursorRowRelative(std::uint16_t) override {}
    void cursorPos(std::uint16_t, std::uint16_t) override {}
    void insertLines(std::uint16_t) override {}
    void deleteLines(std::uint16_t) override {}
    void deleteChars(std::uint16_t) override {}
    void scrollUp(std::uint16_t) override {}
    void scrollDown(std::uint16_t) override {}
    void eraseChars(std::uint16_t) override {}
    void horizontalTabBack(std::uint16_t) override {}
    void printRepeat(std::uint16_t) override {}
    void eraseDisplay(vessa::EraseDisplayMode, bool) override {}
    void eraseLine(vessa::EraseLineMode, bool) override {}
    void tabClear(vessa::TabClearMode) override {}
    void tabReset() override {}

    void setMode(vessa::ModeTag) override {}
    void resetMode(vessa::ModeTag) override {}
    void saveMode(vessa::ModeTag) override {}
    void restoreMode(vessa::ModeTag) override {}
    void requestMode(vessa::ModeTag) override {}
    void requestModeUnknown(std::uint16_t, bool) override {}
    void setAttribute(const vessa::SgrAttribute&) override {}
    void modifyKeyFormat(vessa::ModifyKeyFormat) override {}
    void deviceStatus(vessa::DeviceStatusRequest) override {}
    void deviceAttributes(vessa::DeviceAttributesRequest) override {}
    void cursorStyle(std::uint8_t) override {}
    void xtversion() override {}
    void topAndBottomMargin(std::uint16_t, std::uint16_t) override {}
    void leftAndRightMargin(std::uint16_t, std::uint16_t) override {}
    void leftAndRightMarginAmbiguous() override {}
    void mouseShiftCapture(bool) override {}
    void sizeReport(vessa::SizeReportKind) override {}
    void kittyKeyboardQuery() override {}
    void kittyKeyboardPush(std::uint8_t) override {}
    void kittyKeyboardPop(std::uint16_t) override {}
    void kittyKeyboardSet(std::uint8_t, vessa::KittyKeyboardSetMethod) override {}
    void activeStatusDisplay(vessa::StatusDisplay) override {}
};

}  // namespace

// The handler is moved into a Stream by value, so the class must be complete and not abstract for
// this to compile. The stream lives only for this call.
void feedCompleteHandler(std::string_view bytes) {
    vessa::Stream<CompleteHandler> stream{CompleteHandler{}};
    stream.nextSlice(bytes);
}

namespace {

// Builds on TerminalActions, which is given the terminal and a check log scope. It overrides
// dcsReply, write, size and the operations listed below, each with an empty body.
class RepliesOnlyHandler final : public vessa::TerminalActions {
  public:
    explicit RepliesOnlyHandler(vessa::TerminalState& terminal) : TerminalActions(terminal, vessa::LogScope{"check"}) {}

    // Reports no error and leaves the request unchanged.
    vessa::Error dcsReply(vessa::DcsRequest&) override { return vessa::Error::None; }
    void bell() override {}
    void enquiry() override {}
    void windowTitle(std::string_view) override {}
    void reportPwd(std::string_view) override {}
    void clipboardContents(std::uint8_t, std::string_view, vessa::OscTerminator) override {}
    void mouseShape(vessa::MouseShape) override {}
    void kittyClipboardProtocol(const vessa::osc::KittyClipboardProtocol&) override {}
    void kittyDndProtocol(const vessa::osc::KittyDndProtocol&) override {}
    void apcEnd(bool) override {}
    void colorOperation(const vessa::osc::ColorOperation&) override {}
    void kittyColorReport(const vessa::osc::KittyColorProtocol&) override {}
    void showDesktopNotification(std::string_view, std::string_view) override {}
    void progressReport(const vessa::osc::ConemuProgressReport&) override {}
    void setMode(vessa::ModeTag) override {}
    void resetMode(vessa::ModeTag) override {}
    void restoreMode(vessa::ModeTag) override {}
    void requestMode(vessa::ModeTag) override {}
    void requestModeUnknown(std::uint16_t, bool) override {}
#if !defined(REPLY_MISSING)
    // REPLY_MISSING drops deviceStatus, and the build is then expected to fail.
    void deviceStatus(vessa::DeviceStatusRequest) override {}
#endif
    void deviceAttributes(vessa::DeviceAttributesRequest) override {}
    void xtversion() override {}
    void sizeReport(vessa::SizeReportKind) override {}
    void kittyKeyboardQuery() override {}
    void fullReset() override {}

  private:
    // write and size are private here, but they still override, since access does not affect
    // virtual calls made through the base class. write drops every byte and size gives no value.
    void write(std::string_view) override {}
    std::optional<vessa::SizeInfo> size() override { return std::nullopt; }
};

}  // namespace

// The caller owns the terminal, so it outlives the local stream whose handler is built from it.
void feedRepliesOnlyHandler(vessa::TerminalState& terminal, std::string_view bytes) {
    vessa::Stream<RepliesOnlyHandler> stream{RepliesOnlyHandler{terminal}};
    stream.nextSlice(bytes);
}
