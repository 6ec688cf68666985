#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "os/errors.h"
#include "os/log.h"
#include "protocols/clipboard.h"
#include "protocols/protocol_host.h"
#include "stream/reports.h"
#include "stream/stream_handler.h"
#include "stream/terminal_actions.h"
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

// Applies a `Stream`'s operations to one `TerminalState`: what only changes the terminal is the
// shared `TerminalActions`. Replies go to the sink; everything else that must leave the terminal goes
// through optional callbacks, and an absent callback turns the event into nothing. Failed
// operations are logged under the given scope.
class TerminalStreamHandler : public TerminalActions {
  public:
    static constexpr LogScope kDefaultLog{"stream_terminal"};

    explicit TerminalStreamHandler(TerminalState& terminal, ReplySink reply = {}, LogScope log = kDefaultLog)
        : TerminalActions(terminal, log), protocols(terminal.memory(), log), reply_(std::move(reply)) {}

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

    Callbacks callbacks;
    // CSI 21 t is answered only while set.
    bool titleReport = false;
    // The clipboard protocol's pending write and read grants.
    ProtocolHost protocols;
    // Answers XTGETTCAP TN; the caller keeps the bytes alive. Empty: TN gets no reply.
    std::string_view terminalName;

    // Controls that leave the terminal.
    void bell() override;
    void enquiry() override;

    // Titles, working directory and pointer shape.
    void windowTitle(std::string_view title) override;
    void reportPwd(std::string_view url) override;
    void mouseShape(MouseShape shape) override { terminal->mouseShape = shape; }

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
    // An error only when a DECRQSS reply did not fit.
    Error dcsReply(DcsRequest& request) override;
    // APC strings: graphics and glyph commands.
    void apcEnd(bool terminatedBySt) override;

    // Modes with their replies. A restored mode runs its side effects as a set or reset would.
    void setMode(ModeTag tag) override { applyMode("set_mode", tag, true); }
    void resetMode(ModeTag tag) override { applyMode("reset_mode", tag, false); }
    void restoreMode(ModeTag tag) override { applyMode("restore_mode", tag, terminal->modes.restore(tag)); }
    void requestMode(ModeTag tag) override { requestModeUnknown(tag.number(), tag.isAnsi()); }
    void requestModeUnknown(std::uint16_t number, bool ansi) override;

    // Queries and reset.
    void kittyKeyboardQuery() override;
    void deviceAttributes(DeviceAttributesRequest request) override;
    void deviceStatus(DeviceStatusRequest request) override;
    void sizeReport(SizeReportKind kind) override;
    void xtversion() override;
    void fullReset() override;

    // Colours: sets and resets apply in order, and every query of one command is answered in
    // one reply.
    void colorOperation(const osc::ColorOperation& command) override;
    void kittyColorReport(const osc::KittyColorProtocol& command) override;

  private:
    void applyMode(std::string_view action, ModeTag tag, bool value);
    // What mode side effects answer with and ask for.
    void write(std::string_view bytes) override { reply(bytes); }
    std::optional<SizeInfo> size() override { return callbacks.size ? callbacks.size() : std::nullopt; }
    void writeModeReport(const ModeReport& report);
    void reply(std::string_view bytes);
    ProtocolCallbacks protocolCallbacks() const;

    ReplySink reply_;
};

}  // namespace vessa
