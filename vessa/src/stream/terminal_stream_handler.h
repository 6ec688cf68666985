#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "os/errors.h"
#include "stream/log_once_set.h"
#include "stream/parser.h"
#include "stream/stream_handler.h"
#include "terminal/terminal_state.h"

namespace vessa {

enum class DeviceAttributesRequest : std::uint8_t { Primary = 0, Secondary = 1, Tertiary = 2 };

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

// Applies a `Stream`'s operations to one `TerminalState`. Everything that must leave the
// terminal goes through optional callbacks; an absent callback turns the event into nothing.
class TerminalStreamHandler {
  public:
    explicit TerminalStreamHandler(TerminalState& terminal) : terminal(&terminal) {}

    TerminalState* terminal;
    std::function<void(TerminalStreamHandler&, std::string_view)> write;
    std::function<void(TerminalStreamHandler&)> bellCallback;
    std::function<std::string_view(TerminalStreamHandler&)> enquiryCallback;
    std::function<DeviceAttributes(TerminalStreamHandler&)> deviceAttributesCallback;
    // Unsupported escape sequences are reported once per final byte in this set.
    LogOnceSet* logOnce = &LogOnceSet::process();
    // Set by the first operation that failed; never cleared.
    bool actionFailed = false;

    void print(std::uint32_t codePoint);
    void printSlice(std::span<const std::uint32_t> codePoints);
    void printRepeat(std::size_t count);
    void bell();
    void enquiry();
    void deviceAttributes(DeviceAttributesRequest request);
    void cursorLeft(std::uint16_t count) { terminal->cursorLeft(count); }
    void horizontalTab(std::uint16_t count) { terminal->horizontalTab(count); }
    void linefeed();
    void carriageReturn() { terminal->carriageReturn(); }
    void invokeCharset(CharsetBank bank, CharsetSlot slot, bool singleShift);

    void escDispatch(const EscCommand& command);
    void csiDispatch(const CsiCommand& command);

  private:
    void index();
    void failed(std::string_view action, Error error);
    void cursorColumn(std::size_t column);
    void cursorRow(std::size_t row);
    void eraseDisplay(const CsiCommand& command);
    void eraseLine(const CsiCommand& command);
    void tabControl(const CsiCommand& command);
    void tabClearCommand(const CsiCommand& command);
};

}  // namespace vessa
