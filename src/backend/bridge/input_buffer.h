#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendlow::backend::bridge {

// Cuts the bridge's raw terminal input into whole units for the server: runs of keys, each complete SGR
// mouse report and each complete bracketed paste. An incomplete escape sequence is held back until it
// completes or the caller decides it is stale and calls flush_key.
class InputBuffer {
  public:
    static constexpr std::size_t kMaxPending = 1'048'576;
    static constexpr std::size_t kMaxMouseReport = 32;

    // Appends the bytes and returns the complete chunks in order, or "Paste exceeds 1 MiB" when more than
    // kMaxPending bytes would be waiting.
    std::expected<std::vector<std::string>, std::string> feed(std::string_view bytes);

    // Releases stale pending input as one key chunk; none while a paste or a mouse report is pending.
    std::optional<std::string> flush_key();

    bool has_pending() const { return !pending_.empty(); }

  private:
    enum class HeldOutcome { Completed, NeedMore, Broken };
    HeldOutcome continue_held_report();
    // Emits at most one chunk from the unprocessed part of pending_; false when it must wait for more input.
    bool emit_next(std::vector<std::string>& chunks);
    void emit_front(std::vector<std::string>& chunks, std::size_t length);

    std::string pending_;
    std::size_t front_ = 0;  // within feed: where the unprocessed part of pending_ starts
    // The start of a mouse report that a flush already let go of (or kept back): the bytes that later
    // complete that report must not reach the server as typed keys.
    std::string held_;
};

}  // namespace wendlow::backend::bridge
