#pragma once
// Every stream owns one `DcsHandler`: it tells from a DCS string's introducer which request the
// string carries (DECRQSS, XTGETTCAP or tmux control mode), collects what that request needs
// within a byte limit and hands the request back at the string's end. Every other DCS string is
// dropped.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "os/errors.h"
#include "stream/parser.h"

namespace vessa {

namespace tmux {

// What tmux control mode tells its viewer. Only entering and leaving the mode exist so far.
enum class NotificationKind : std::uint8_t { Enter = 0, Exit = 1 };

struct Notification {
    NotificationKind kind = NotificationKind::Enter;
    bool operator==(const Notification&) const = default;
};

// Splits a control-mode string into lines. Until the control protocol is parsed, a completed
// line is dropped; the buffer only keeps one line within the handler's limit.
class ControlParser {
  public:
    static std::expected<ControlParser, Error> create(std::size_t maxBytes);

    // A line longer than the limit, or a failed allocation, is OutOfMemory.
    std::expected<std::optional<Notification>, Error> put(std::uint8_t byte);

  private:
    std::vector<std::uint8_t> line_;
    std::size_t maxBytes_ = 0;
};

}  // namespace tmux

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

    // Most bytes an XTGETTCAP request or one control-mode line may hold.
    std::size_t maxBytes = kDefaultMaxBytes;

    std::optional<DcsRequest> hook(const DcsCommand& command);
    std::optional<DcsRequest> put(std::uint8_t byte);
    std::optional<DcsRequest> unhook();
    // Frees what an unfinished string holds; the handler becomes inactive.
    void reset();

    DcsHandlerState state() const { return state_; }

  private:
    void fail(Error error);

    DcsHandlerState state_ = DcsHandlerState::Inactive;
    std::vector<std::uint8_t> xtgettcap_;
    std::uint8_t decrqss_[2]{};
    std::uint8_t decrqssCount_ = 0;
    std::optional<tmux::ControlParser> tmux_;
};

}  // namespace vessa
