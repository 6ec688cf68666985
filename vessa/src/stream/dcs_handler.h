#pragma once
// Every stream owns one `DcsHandler`: it tells from a DCS string's introducer which request the
// string carries (DECRQSS, XTGETTCAP or tmux control mode), collects what that request needs
// within a byte limit and hands the request back at the string's end. Every other DCS string is
// dropped.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "os/errors.h"
#include "stream/parser.h"
#include "tmux/control/control_parser.h"

namespace vessa {


enum class DecrqssSetting : std::uint8_t { None = 0, Sgr = 1, Decscusr = 2, Decstbm = 3, Decslrm = 4 };

// An XTGETTCAP request: the capability names, hex-encoded, upper case and separated by ';'.
struct XtgettcapRequest {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;

    // The next name, or nothing once every name was read. Names may be empty.
    std::optional<std::string_view> next();
};

using DcsRequest = std::variant<XtgettcapRequest, DecrqssSetting, tmux::Notification>;

enum class DcsHandlerState : std::uint8_t { Inactive = 0, Ignore = 1, Xtgettcap = 2, Decrqss = 3, Tmux = 4 };

class DcsHandler {
  public:
    static constexpr std::size_t kDefaultMaxBytes = 1'048'576;
    static constexpr std::size_t kReserveBytes = 128;

    // Most bytes an XTGETTCAP request, a control-mode line or a command block may hold.
    std::size_t maxBytes = kDefaultMaxBytes;

    std::optional<DcsRequest> hook(const DcsCommand& command);
    std::optional<DcsRequest> put(std::uint8_t byte);
    // The bytes in order until one of them yields a request; `consumed` counts the bytes taken,
    // that one included. A notification's text lasts only until the next byte is put.
    std::optional<DcsRequest> putRun(std::span<const std::uint8_t> bytes, std::size_t& consumed);
    std::optional<DcsRequest> unhook();
    // Frees what an unfinished string holds; the handler becomes inactive.
    void reset();

    DcsHandlerState state() const { return state_; }
    // While a control-mode string's parser trusts its input, every byte of the string is data but
    // the ones that end it (ESC \, CAN, SUB): tmux writes pane output as raw UTF-8 and coloured
    // captures with raw ESC sequences.
    bool takesEveryByte() const {
        return state_ == DcsHandlerState::Tmux && tmux_->state() != tmux::ControlParser::State::broken;
    }

  private:
    void fail(Error error);

    DcsHandlerState state_ = DcsHandlerState::Inactive;
    std::vector<std::uint8_t> xtgettcap_;
    std::uint8_t decrqss_[2]{};
    std::uint8_t decrqssCount_ = 0;
    std::optional<tmux::ControlParser> tmux_;
};

}  // namespace vessa
