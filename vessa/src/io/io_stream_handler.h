#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "io/io_message.h"
#include "io/surface_mailbox.h"
#include "protocols/graphics_response.h"
#include "protocols/reply_buffer.h"
#include "stream/terminal_actions.h"

namespace vessa {

class TerminalIo;
namespace tmux {
class Viewer;
}

// The stream handler of a live surface. What only changes the terminal is the shared `TerminalActions`;
// queries are answered here through the io thread's mailbox, and what the surface must hear about
// (titles, the pointer shape, bells, ...) goes to the surface's mailbox. Runs on the reader thread with
// the terminal mutex held.
class IoStreamHandler final : public TerminalActions {
  public:
    explicit IoStreamHandler(TerminalIo& io);
    IoStreamHandler(IoStreamHandler&&) noexcept;
    ~IoStreamHandler() override;

    // Modes with their live side effects.
    void setMode(ModeTag tag) override;
    void resetMode(ModeTag tag) override;
    void restoreMode(ModeTag tag) override;
    void requestMode(ModeTag tag) override { requestModeUnknown(tag.number(), tag.isAnsi()); }
    void requestModeUnknown(std::uint16_t number, bool ansi) override;
    std::expected<void, Error> applyMode(ModeTag tag, bool enabled);

    // Device reports.
    void deviceStatus(DeviceStatusRequest request) override;
    void deviceAttributes(DeviceAttributesRequest request) override;
    void xtversion() override;
    void kittyKeyboardQuery() override;
    void sizeReport(SizeReportKind kind) override;
    void enquiry() override;

    // Titles and the pointer shape.
    void windowTitle(std::string_view title) override;
    void mouseShape(MouseShape shape) override { setPointerShape(shape); }

    // Lines, erasing, attributes, the bell and the full reset with their live side. A line feed never
    // returns the carriage here: on a live terminal line-feed mode only changes what typed returns send.
    void linefeed() override;
    void eraseDisplay(EraseDisplayMode mode, bool protectedRequest) override;
    void setAttribute(const SgrAttribute& attribute) override;
    void attributeFailed(const SgrAttribute& attribute, Error error) override;
    void bell() override;
    void fullReset() override;

    // Desktop notifications (the title cut to 63 bytes, the body to 255, never inside a character) and
    // progress reports reach the surface as they are.
    void showDesktopNotification(std::string_view title, std::string_view body) override;
    void progressReport(const osc::ConemuProgressReport& report) override;

    // A live terminal takes no part in these protocols: their strings are dropped.
    void kittyClipboardProtocol(const osc::KittyClipboardProtocol&) override {}
    void kittyDndProtocol(const osc::KittyDndProtocol&) override {}

    // True while the application's last title was not empty; until then working-directory reports name
    // the window.
    bool titleSet = false;

    static constexpr std::string_view kName = "vessa";
    static constexpr std::string_view kVersion = "1.3.2-dev";

  private:
    // A reply formatted by this handler: inline up to 38 bytes, else an owned copy (OutOfMemory when it
    // cannot be made, and nothing is sent).
    std::expected<void, Error> queueReply(std::string_view bytes);
    // A reply formatted into a fixed buffer, or the error of formatting it; failures go to the error wrapper.
    void queueFormatted(std::string_view action, std::expected<std::string_view, Error> reply);
    // A constant of the program, borrowed until the io thread wrote it.
    void queueConstant(std::string_view bytes);
    void queue(IoMessage message);
    // The notices this handler sends; they own nothing, so a refused one can be sent again.
    using SurfaceNotice =
        std::variant<surface_message::SetTitle, surface_message::ReportTitle, surface_message::MouseShape,
                     surface_message::RingBell, surface_message::DesktopNotification, surface_message::ProgressReport>;
    // Instant when the app mailbox has room; otherwise waits for room with the terminal mutex released.
    void pushNotice(const SurfaceNotice& notice);
    void setPointerShape(MouseShape shape);
    void resizeToWindow();

    // Replies of the terminal's own mode side effects.
    void write(std::string_view bytes) override;
    std::optional<SizeInfo> size() override;

    TerminalIo* io_;

  public:
    // Colours: xterm palette and dynamic colours (answered in the configured report format, every
    // change told to the surface) and the kitty colour protocol (always answered, never told).
    void colorOperation(const osc::ColorOperation& command) override;
    // The requests in order; all replies of the command go out in one write. Requests handled before a
    // failure stay applied.
    std::expected<void, Error> applyColorRequests(const osc::color::RequestList& requests, OscTerminator terminator);
    void kittyColorReport(const osc::KittyColorProtocol& command) override;

    // OSC 52 and OSC 133 reach the surface; prompt marks also reach the terminal.
    void clipboardContents(std::uint8_t kind, std::string_view data, OscTerminator terminator) override;
    void semanticPrompt(const SemanticPromptCommand& command) override;

    // OSC 7: a file or kitty-shell-cwd URL naming this machine sets the working directory.
    void reportPwd(std::string_view url) override;
    // Fills the buffer with this machine's name (ended by a zero byte unless it fills it), or fails with
    // PermissionDenied or Unexpected. Replaceable so that tests choose the name.
    using HostNameReader = std::function<std::expected<void, Error>(std::span<char> buffer)>;
    HostNameReader readHostName;

    // APC strings: glyph-protocol commands run here and wake the renderer when they change the registry.
    void apcEnd(bool terminatedBySt) override;
    // A graphics command's response: sent when it encodes to at least 3 bytes.
    void queueGraphicsReply(const GraphicsResponse& response);

  private:
    // A notice that may own a copy: built again when a full mailbox refused (and freed) the first one.
    using NoticeBuilder = std::function<std::expected<SurfaceMessage, Error>()>;
    std::expected<void, Error> pushBuiltNotice(const NoticeBuilder& build);
    // A reply already formatted, sent as an owned copy however short.
    std::expected<void, Error> queueOwnedReply(std::string_view bytes);
    std::expected<void, Error> queueEncodedReply(const ReplyBuffer& buffer, std::size_t minimum);

  public:
    // DCS requests: XTGETTCAP answered from the constant table (one borrowed write per name),
    // DECRQSS from the terminal's state, and tmux control mode, whose viewer this handler owns
    // from the string's start to its end and whose commands go to the pseudo-terminal.
    std::expected<void, Error> handleDcsCommand(DcsRequest& request);
    Error dcsReply(DcsRequest& request) override;
    // The viewer of a running control-mode string; none outside one.
    std::unique_ptr<tmux::Viewer> viewer;
};

}  // namespace vessa
