#include "stream/terminal_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/log_capture.h"
#include "stream/stream.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

// A handler that adds nothing to the shared terminal actions: whatever would leave the terminal is
// dropped, and every finished DCS request fails with `dcsError`.
class BareTerminalHandler final : public TerminalActions {
  public:
    static constexpr LogScope kLog{"bare_handler"};
    explicit BareTerminalHandler(TerminalState& terminal) : TerminalActions(terminal, kLog) {}

    Error dcsError = Error::None;
    int dcsRequests = 0;

    Error dcsReply(DcsRequest&) override {
        ++dcsRequests;
        return dcsError;
    }
    void bell() override {}
    void enquiry() override {}
    void windowTitle(std::string_view) override {}
    void reportPwd(std::string_view) override {}
    void clipboardContents(std::uint8_t, std::string_view, OscTerminator) override {}
    void mouseShape(MouseShape) override {}
    void kittyClipboardProtocol(const osc::KittyClipboardProtocol&) override {}
    void kittyDndProtocol(const osc::KittyDndProtocol&) override {}
    void apcEnd(bool) override { (void)apc.finish(); }
    void colorOperation(const osc::ColorOperation&) override {}
    void kittyColorReport(const osc::KittyColorProtocol&) override {}
    void showDesktopNotification(std::string_view, std::string_view) override {}
    void progressReport(const osc::ConemuProgressReport&) override {}
    void setMode(ModeTag tag) override { (void)setTerminalMode(tag, true); }
    void resetMode(ModeTag tag) override { (void)setTerminalMode(tag, false); }
    void restoreMode(ModeTag tag) override { (void)setTerminalMode(tag, terminal->modes.restore(tag)); }
    void requestMode(ModeTag) override {}
    void requestModeUnknown(std::uint16_t, bool) override {}
    void deviceStatus(DeviceStatusRequest) override {}
    void deviceAttributes(DeviceAttributesRequest) override {}
    void xtversion() override {}
    void sizeReport(SizeReportKind) override {}
    void kittyKeyboardQuery() override {}
    void fullReset() override { terminal->fullReset(); }

  private:
    void write(std::string_view) override {}
    std::optional<SizeInfo> size() override { return std::nullopt; }
};

// A DCS request split over several inputs reaches the handler once; its failure is logged under the
// handler's own scope by action name, marks the handler, and the text after it still prints.
TEST(TerminalActions, AFailedDcsReplyIsLoggedAndOutputGoesOn) {
    for (const std::size_t split : {std::size_t{0}, std::size_t{3}, std::size_t{6}}) {
        SCOPED_TRACE(split);
        auto terminal = test_support::makeTerminal(10, 2);
        LogOnceSet logOnce;
        Stream<BareTerminalHandler> stream(BareTerminalHandler(*terminal), logOnce);
        stream.handler().dcsError = Error::OutOfMemory;
        LogCapture capture;
        const std::string input = "\x1bP$qm\x1b\\ok";
        stream.nextSlice(std::string_view(input).substr(0, split));
        stream.nextSlice(std::string_view(input).substr(split));
        EXPECT_EQ(stream.handler().dcsRequests, 1);
        EXPECT_TRUE(stream.handler().actionFailed);
        std::vector<std::string> logged;
        for (const LogEntry& entry : capture.entries()) {
            if (entry.scope == BareTerminalHandler::kLog.name()) logged.push_back(entry.message);
        }
        EXPECT_EQ(logged, std::vector<std::string>{"error handling VT action action=.dcs_unhook err=error.OutOfMemory"});
        EXPECT_EQ(test_support::renderRow(terminal->screen(), 0), "ok........");
    }
}

}  // namespace
}  // namespace vessa
