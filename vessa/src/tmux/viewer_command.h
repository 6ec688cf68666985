#pragma once
// The commands a tmux viewer sends, the queue that keeps exactly its front command in flight,
// and the command lines written to tmux.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory_resource>
#include <span>
#include <string>

#include "os/errors.h"

namespace vessa::tmux {

struct ViewerCommand {
    enum class Kind : std::uint8_t {
        list_windows = 0,  // the session's windows with their sizes and layouts
        pane_history = 1,  // a pane's scrollback, primary or alternate screen
        pane_visible = 2,  // a pane's visible screen, primary or alternate
        pane_state = 3,    // cursor, modes, tab stops and history size of every pane of the session
        tmux_version = 4,
    };
    Kind kind = Kind::list_windows;
    std::uint64_t pane_id = 0;  // the capture kinds only
    bool alternate = false;     // the capture kinds only: tmux's other screen ("-a")
    // The capture kinds only: the pane terminal's screen the capture fills. While a pane shows
    // its alternate screen, tmux captures that screen without "-a" and the primary one with it.
    bool into_alternate = false;

    bool operator==(const ViewerCommand&) const = default;
};

// Appends the command line of `command`, ending in a line feed. The one failure is OutOfMemory
// from `out`'s allocator.
std::expected<void, Error> formatCommand(const ViewerCommand& command, std::pmr::string& out);

// A first-in first-out ring of commands. Its front entry is the command in flight; it grows
// only by what is asked, never by doubling.
class ViewerCommandQueue {
  public:
    static constexpr std::size_t kInitialCapacity = 8;

    // A queue with room for `capacity` entries; OutOfMemory when the buffer cannot be allocated.
    static std::expected<ViewerCommandQueue, Error> create(std::pmr::memory_resource& memory,
                                                           std::size_t capacity = kInitialCapacity);
    ViewerCommandQueue(ViewerCommandQueue&& other) noexcept;
    ViewerCommandQueue& operator=(ViewerCommandQueue&& other) noexcept;
    ViewerCommandQueue(const ViewerCommandQueue&) = delete;
    ViewerCommandQueue& operator=(const ViewerCommandQueue&) = delete;
    ~ViewerCommandQueue();

    // Makes room for `n` more entries. When they do not fit, the live entries are first rotated
    // to the front of the buffer (three in-place reversals) and the buffer becomes exactly
    // live + n entries. On OutOfMemory only the rotation has happened.
    std::expected<void, Error> ensureUnusedCapacity(std::size_t n);
    // Needs room made first: a push never overwrites a live entry.
    void push(const ViewerCommand& command);
    // Meaningful only while count() is not 0.
    const ViewerCommand& front() const { return buffer_[read_]; }
    void pop();
    // Frees the buffer; the queue is then empty with capacity 0.
    void release();

    std::size_t count() const;
    bool empty() const { return count() == 0; }
    std::size_t capacity() const { return capacity_; }
    std::size_t writeIndex() const { return write_; }
    std::size_t readIndex() const { return read_; }
    bool full() const { return full_; }
    // Every slot of the buffer, live or not.
    std::span<const ViewerCommand> slots() const { return {buffer_, capacity_}; }

  private:
    ViewerCommandQueue(std::pmr::memory_resource& memory, ViewerCommand* buffer, std::size_t capacity)
        : memory_(&memory), buffer_(buffer), capacity_(capacity) {}
    void rotateToFront();

    std::pmr::memory_resource* memory_;
    ViewerCommand* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t write_ = 0;
    std::size_t read_ = 0;
    bool full_ = false;
};

}  // namespace vessa::tmux
