#pragma once
// The tmux control-mode line parser: turns the data of a control-mode DCS string (ESC P 1000 p)
// into notifications and command-block outputs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "os/errors.h"
#include "os/regex.h"
#include "tmux/control/notification.h"

namespace vessa::tmux {

class ControlParser {
  public:
    enum class State : std::uint8_t {
        idle = 0,          // at the start of a line, expecting "%"
        broken = 1,        // the stream is no longer trusted: every later byte is ignored
        notification = 2,  // reading a notification line
        block = 3,         // reading the output of a command block
    };

    static constexpr std::size_t kInitialCapacity = 128;
    // The notification words that have a pattern.
    static constexpr std::size_t kWordCount = 8;

    // A parser in `idle` with a 128-byte buffer; OutOfMemory when it cannot be allocated.
    static std::expected<ControlParser, Error> create(std::uint64_t maxBytes);

    // One byte. OutOfMemory when the buffer already holds `max_bytes` bytes or cannot grow: the
    // parser is then broken and its buffer released.
    std::expected<std::optional<Notification>, Error> put(std::uint8_t byte);
    // The bytes in order until one of them yields a notification or fails; `consumed` counts the
    // bytes taken, that one included. Text fields stay valid until the next byte is given.
    std::expected<std::optional<Notification>, Error> putRun(std::span<const std::uint8_t> bytes,
                                                             std::size_t& consumed);

    State state() const { return state_; }
    std::uint64_t maxBytes() const { return max_bytes_; }
    // Gives back the buffer and the compiled patterns (at the end of the control-mode string).
    void release();

  private:

    std::expected<void, Error> append(std::span<const std::uint8_t> bytes);
    std::optional<Notification> parseNotificationLine();
    std::optional<Notification> endOfBlockLine();
    std::optional<Notification> matchPattern(std::size_t word, std::string_view command, std::string_view line);
    void dropLine();
    void breakStream();

    std::vector<std::uint8_t> buffer_;
    std::uint64_t max_bytes_ = 0;
    State state_ = State::idle;
    // Where the line being read starts in `buffer_` (in a block, after the output before it).
    std::size_t line_start_ = 0;
    // Compiled on first use and kept for the rest of the control-mode string.
    std::array<std::optional<Regex>, kWordCount> patterns_;
};

// The guard rule: whether a line of a command block ends it ("%end" or "%error" and three
// unsigned numbers), and which of the two it is.
enum class BlockGuard : std::uint8_t { none, end, error };
BlockGuard blockGuard(std::string_view line);

}  // namespace vessa::tmux
