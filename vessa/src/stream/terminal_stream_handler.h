#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "os/errors.h"
#include "os/log.h"
#include "protocols/apc_handler.h"
#include "protocols/clipboard.h"
#include "protocols/protocol_host.h"
#include "stream/dcs_handler.h"
#include "stream/reports.h"
#include "stream/stream_handler.h"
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

// Both texts are followed by a NUL the lengths do not count.
struct DesktopNotification {
    std::string_view title;
    std::string_view body;
};

// Where replies go: each in one piece, its bytes followed by a NUL the length does not count.
using ReplySink = std::function<void(std::string_view bytes)>;

// Applies a `Stream`'s operations to one `TerminalState`, one short adapter each: the terminal
// does the work. Replies go to the sink; everything else that must leave the terminal goes
// through optional callbacks, and an absent callback turns the event into nothing. Failed
// operations are logged under the given scope.
class TerminalStreamHandler : public SequenceHandler, protected ModeResponder {
  public:
    static constexpr LogScope kDefaultLog{"stream_terminal"};

    explicit TerminalStreamHandler(TerminalState& terminal, ReplySink reply = {}, LogScope log = kDefaultLog)
        : terminal(&terminal), protocols(terminal.memory(), log), reply_(std::move(reply)), log_(log) {}

    struct Callbacks {
        std::function<void()> bell;
        std::function<std::optional<ColorScheme>()> colorScheme;
        std::function<DeviceAttributes()> deviceAttributes;
        std::function<std::string_view()> enquiry;
        std::function<std::optional<SizeInfo>()> size;
        std::function<void(const ProgressReport&)> progressReport;
        std::function<void(const DesktopNotification&)> desktopNotification;
        std::function<std::string_view()> xtversion;
        // The new value is read from the terminal.
        std::function<void()> titleChanged;
        std::function<void()> pwdChanged;
        // Valid only during the call; a read is answered through its `complete`.
        std::function<ClipboardWriteResult(const ClipboardWriteRequest&)> clipboardWrite;
        std::function<void(const ClipboardReadRequest&)> clipboardRead;
        // Called after the replies of a drag-and-drop command.
        std::function<void(DndNotification)> dragAndDrop;
    };

    // Longer titles and working-directory URLs are cut to these many bytes.
    static constexpr std::size_t kMaxTitleBytes = 1024;
    static constexpr std::size_t kMaxPwdBytes = 4096;

    TerminalState* terminal;
    Callbacks callbacks;
    // Set by the first operation that failed; never cleared.
    bool actionFailed = false;
    // CSI 21 t is answered only while set.
    bool titleReport = false;
    ApcHandler apc;
    DcsHandler dcsHandler;
    // The clipboard protocol's pending write and read grants.
    ProtocolHost protocols;
    // Answers XTGETTCAP TN; the caller keeps the bytes alive. Empty: TN gets no reply.
    std::string_view terminalName;

    // Text and controls.
    // Final, so that a stream of this type calls the text path directly.
    void print(std::uint32_t codePoint) final;
    void printSlice(std::span<const std::uint32_t> codePoints) final;
    void printRepeat(std::uint16_t count) override;
    void bell() override;
    void enquiry() override;
    void linefeed() override;
    void carriageReturn() override { terminal->carriageReturn(); }
    void invokeCharset(CharsetBank bank, CharsetSlot slot, bool singleShift) override {
        terminal->invokeCharset(bank, slot, singleShift);
    }
    void configureCharset(CharsetSlot slot, Charset charset) override { terminal->configureCharset(slot, charset); }

    // Titles, working directory, links, pointer shape and prompt marks.
    void windowTitle(std::string_view title) override;
    void reportPwd(std::string_view url) override;
    void startHyperlink(std::string_view uri, std::optional<std::string_view> id) override;
    void endHyperlink() override { terminal->screen().endHyperlink(); }
    void mouseShape(MouseShape shape) override { terminal->mouseShape = shape; }
    void semanticPrompt(const SemanticPromptCommand& command) override;

    // OSC 52: writes and reads reach the clipboard callbacks.
    void clipboardContents(std::uint8_t kind, std::string_view data, OscTerminator terminator) override;

    // Notifications and progress reach their callbacks.
    void showDesktopNotification(std::string_view title, std::string_view body) override {
        if (callbacks.desktopNotification) callbacks.desktopNotification(DesktopNotification{title, body});
    }
    void progressReport(const osc::ConemuProgressReport& report) override {
        if (callbacks.progressReport) {
            callbacks.progressReport(ProgressReport{static_cast<ProgressState>(report.state), report.progress});
        }
    }

    // The kitty clipboard and drag-and-drop protocols, through the callbacks.
    void kittyClipboardProtocol(const osc::KittyClipboardProtocol& command) override;
    void kittyDndProtocol(const osc::KittyDndProtocol& command) override;
    // DCS strings: DECRQSS and XTGETTCAP are answered; tmux control mode changes nothing here.
    void dcsHook(const DcsCommand& command) override;
    void dcsPut(std::uint8_t byte) override;
    void dcsUnhook() override;
    bool dcsTakesEveryByte() const override { return dcsHandler.takesEveryByte(); }
    std::size_t dcsPutSlice(std::span<const std::uint8_t> bytes) override;
    // Answers one request; an error only when a DECRQSS reply did not fit. The live terminal's
    // handler answers through its I/O thread and runs tmux control mode.
    virtual Error dcsReply(DcsRequest& request);
    // APC strings: graphics and glyph commands.
    void apcStart() override { apc.start(); }
    void apcPut(std::uint8_t byte) override { apc.putByte(byte); }
    void apcPutSlice(std::span<const std::uint8_t> bytes) override { apc.feed(bytes); }
    void apcEnd(bool terminatedBySt) override;
    void deinit() override;

    // Cursor.
    void cursorUp(std::uint16_t count, bool carriageReturn) override;
    void cursorDown(std::uint16_t count, bool carriageReturn) override;
    void cursorRight(std::uint16_t count) override { terminal->cursorRight(count); }
    void cursorLeft(std::uint16_t count) override { terminal->cursorLeft(count); }
    void cursorCol(std::uint16_t column) override { terminal->setCursorCol(column); }
    void cursorColRelative(std::uint16_t count) override { terminal->cursorColRelative(count); }
    void cursorRow(std::uint16_t row) override { terminal->setCursorRow(row); }
    void cursorRowRelative(std::uint16_t count) override { terminal->cursorRowRelative(count); }
    void cursorPos(std::uint16_t row, std::uint16_t column) override { terminal->setCursorPos(row, column); }
    void saveCursor() override { terminal->saveCursor(); }
    void restoreCursor() override { terminal->restoreCursor(); }
    void cursorStyle(std::uint8_t style) override { terminal->setCursorStyle(style); }

    // Lines, scrolling and editing.
    void index() override;
    void nextLine() override;
    void reverseIndex() override { terminal->reverseIndex(); }
    void scrollUp(std::uint16_t count) override;
    void scrollDown(std::uint16_t count) override { terminal->scrollDown(count); }
    void insertBlanks(std::uint16_t count) override { terminal->insertBlanks(count); }
    void insertLines(std::uint16_t count) override { terminal->insertLines(count); }
    void deleteLines(std::uint16_t count) override { terminal->deleteLines(count); }
    void deleteChars(std::uint16_t count) override { terminal->deleteChars(count); }
    void eraseChars(std::uint16_t count) override { terminal->eraseChars(count); }
    void eraseDisplay(EraseDisplayMode mode, bool protectedRequest) override {
        terminal->eraseDisplay(mode, protectedRequest);
    }
    void eraseLine(EraseLineMode mode, bool protectedRequest) override { terminal->eraseLine(mode, protectedRequest); }
    void decaln() override;
    void protectedMode(ProtectedMode mode) override { terminal->setProtectedMode(mode); }

    // Tabs and margins.
    void horizontalTab(std::uint16_t count) override { terminal->horizontalTab(count); }
    void horizontalTabBack(std::uint16_t count) override { terminal->horizontalTabBack(count); }
    void tabSet() override { terminal->tabSet(); }
    void tabClear(TabClearMode mode) override { terminal->tabClear(mode); }
    void tabReset() override { terminal->tabReset(); }
    void topAndBottomMargin(std::uint16_t top, std::uint16_t bottom) override {
        terminal->setTopAndBottomMargin(top, bottom);
    }
    void leftAndRightMargin(std::uint16_t left, std::uint16_t right) override {
        terminal->setLeftAndRightMargin(left, right);
    }
    void leftAndRightMarginAmbiguous() override { terminal->saveCursorOrResetMargins(); }

    // Modes and attributes. A restored mode runs its side effects as a set or reset would.
    void setMode(ModeTag tag) override { applyMode("set_mode", tag, true); }
    void resetMode(ModeTag tag) override { applyMode("reset_mode", tag, false); }
    void saveMode(ModeTag tag) override { terminal->modes.save(tag); }
    void restoreMode(ModeTag tag) override { applyMode("restore_mode", tag, terminal->modes.restore(tag)); }
    void requestMode(ModeTag tag) override { requestModeUnknown(tag.number(), tag.isAnsi()); }
    void requestModeUnknown(std::uint16_t number, bool ansi) override;
    void setAttribute(const SgrAttribute& attribute) override;
    void modifyKeyFormat(ModifyKeyFormat format) override;
    void mouseShiftCapture(bool capture) override { terminal->flags.setMouseShiftCapture(capture ? 2 : 1); }
    void activeStatusDisplay(StatusDisplay display) override { terminal->setStatusDisplay(display); }

    // Keyboard protocol.
    void kittyKeyboardQuery() override;
    void kittyKeyboardPush(std::uint8_t flags) override { terminal->kittyKeyboardPush(flags); }
    void kittyKeyboardPop(std::uint16_t count) override { terminal->kittyKeyboardPop(count); }
    void kittyKeyboardSet(std::uint8_t flags, KittyKeyboardSetMethod method) override {
        terminal->kittyKeyboardSet(flags, method);
    }

    // Queries and reset.
    void deviceAttributes(DeviceAttributesRequest request) override;
    void deviceStatus(DeviceStatusRequest request) override;
    void sizeReport(SizeReportKind kind) override;
    void xtversion() override;
    void fullReset() override;

    // Colours: sets and resets apply in order, and every query of one command is answered in
    // one reply.
    void colorOperation(const osc::ColorOperation& command) override;
    void kittyColorReport(const osc::KittyColorProtocol& command) override;

  protected:
    // The error wrapper: logs the failed action by its log name; the stream goes on.
    void failed(std::string_view action, Error error);
    // DECRQM's answer for a mode number as asked.
    ModeReport modeReport(std::uint16_t number, bool ansi) const;

  private:
    void applyMode(std::string_view action, ModeTag tag, bool value);
    // What mode side effects answer with and ask for.
    void write(std::string_view bytes) override { reply(bytes); }
    std::optional<SizeInfo> size() override { return callbacks.size ? callbacks.size() : std::nullopt; }
    void writeModeReport(const ModeReport& report);
    void reply(std::string_view bytes);
    void dcsAnswer(std::string_view action, std::optional<DcsRequest> request);
    ProtocolCallbacks protocolCallbacks() const;

    ReplySink reply_;
    LogScope log_;
};

}  // namespace vessa
