/*
 * Formats the viewer's tmux commands as command lines and keeps them in a ring buffer allocated
 * from a polymorphic memory resource. formatCommand appends one line, ending in a line feed, for
 * each command kind. The queue pushes at write_ and pops at read_, and full_ tells a full ring
 * from an empty one, since write_ equals read_ in both. push and pop never allocate, so a caller
 * reserves room with ensureUnusedCapacity before pushing and pops only when a command is live.
 */
#include "tmux/viewer_command.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include <fmt/format.h>

namespace vessa::tmux {

namespace {

// The pane formats of `pane_state`, in the order its output is read.
constexpr std::string_view kPaneStateFormats =
    "#{pane_id};#{cursor_x};#{cursor_y};#{cursor_flag};#{cursor_shape};#{cursor_colour};#{cursor_blinking};"
    "#{alternate_on};#{alternate_saved_x};#{alternate_saved_y};#{insert_flag};#{wrap_flag};#{keypad_flag};"
    "#{keypad_cursor_flag};#{origin_flag};#{mouse_all_flag};#{mouse_any_flag};#{mouse_button_flag};"
    "#{mouse_standard_flag};#{mouse_utf8_flag};#{mouse_sgr_flag};#{focus_flag};#{bracketed_paste};"
    "#{scroll_region_upper};#{scroll_region_lower};#{pane_tabs};#{history_size}";

}  // namespace

// Appends to `out` without clearing it, and reports both allocation failures from the string or
// fmt as OutOfMemory.
std::expected<void, Error> formatCommand(const ViewerCommand& command, std::pmr::string& out) {
    try {
        auto it = std::back_inserter(out);
        // The flag sits just before -S or -t. An alternate visible capture of pane 5 gives
        // "capture-pane -p -e -q -a -t %5\n".
        const std::string_view alternate = command.alternate ? "-a " : "";
        switch (command.kind) {
            case ViewerCommand::Kind::list_windows:
                out += "list-windows -F '#{session_id} #{window_id} #{window_width} #{window_height} #{window_layout}'\n";
                break;
            case ViewerCommand::Kind::pane_history:
                // "-S - -E -1" runs from the start of the history to the line just above the
                // visible screen.
                fmt::format_to(it, "capture-pane -p -e -q {}-S - -E -1 -t %{}\n", alternate, command.pane_id);
                break;
            case ViewerCommand::Kind::pane_visible:
                fmt::format_to(it, "capture-pane -p -e -q {}-t %{}\n", alternate, command.pane_id);
                break;
            case ViewerCommand::Kind::pane_state:
                // -s lists every pane in the session, one line each, in the field order of
                // kPaneStateFormats.
                fmt::format_to(it, "list-panes -s -F '{}'\n", kPaneStateFormats);
                break;
            case ViewerCommand::Kind::tmux_version: out += "display-message -p '#{version}'\n"; break;
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

std::expected<ViewerCommandQueue, Error> ViewerCommandQueue::create(std::pmr::memory_resource& memory,
                                                                    std::size_t capacity) {
    // A zero capacity keeps a null buffer, and count then reports zero.
    ViewerCommand* buffer = nullptr;
    if (capacity > 0) {
        try {
            buffer = static_cast<ViewerCommand*>(
                memory.allocate(capacity * sizeof(ViewerCommand), alignof(ViewerCommand)));
        } catch (const std::bad_alloc&) {
            return std::unexpected(Error::OutOfMemory);
        }
        // Slots are constructed up front so that push can assign into them.
        std::uninitialized_default_construct_n(buffer, capacity);
    }
    return ViewerCommandQueue(memory, buffer, capacity);
}

// Leaves `other` empty, so its destructor frees nothing.
ViewerCommandQueue::ViewerCommandQueue(ViewerCommandQueue&& other) noexcept
    : memory_(other.memory_),
      buffer_(std::exchange(other.buffer_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      write_(std::exchange(other.write_, 0)),
      read_(std::exchange(other.read_, 0)),
      full_(std::exchange(other.full_, false)) {}

ViewerCommandQueue& ViewerCommandQueue::operator=(ViewerCommandQueue&& other) noexcept {
    if (this != &other) {
        // Frees this queue's own buffer before taking over the other's.
        release();
        memory_ = other.memory_;
        buffer_ = std::exchange(other.buffer_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        write_ = std::exchange(other.write_, 0);
        read_ = std::exchange(other.read_, 0);
        full_ = std::exchange(other.full_, false);
    }
    return *this;
}

ViewerCommandQueue::~ViewerCommandQueue() { release(); }

void ViewerCommandQueue::release() {
    // The size passed back must match the allocation, which is capacity_ elements.
    if (buffer_ != nullptr) memory_->deallocate(buffer_, capacity_ * sizeof(ViewerCommand), alignof(ViewerCommand));
    buffer_ = nullptr;
    capacity_ = 0;
    write_ = 0;
    read_ = 0;
    full_ = false;
}

std::size_t ViewerCommandQueue::count() const {
    if (full_) return capacity_;
    if (capacity_ == 0) return 0;
    // With capacity 4, read_ 3 and write_ 1, this gives (1 + 4 - 3) % 4 = 2 live slots, namely 3
    // and 0.
    return (write_ + capacity_ - read_) % capacity_;
}

void ViewerCommandQueue::push(const ViewerCommand& command) {
    buffer_[write_] = command;
    write_ = (write_ + 1) % capacity_;
    full_ = write_ == read_;
}

void ViewerCommandQueue::pop() {
    read_ = (read_ + 1) % capacity_;
    full_ = false;
}

void ViewerCommandQueue::rotateToFront() {
    const std::size_t live = count();
    // The three reversals rotate the ring left by read_ and keep the order. With [a,b,c,d] and
    // read_ 3, the steps give [c,b,a,d], then [c,b,a,d], then [d,a,b,c].
    std::reverse(buffer_, buffer_ + read_);
    std::reverse(buffer_ + read_, buffer_ + capacity_);
    std::reverse(buffer_, buffer_ + capacity_);
    // When the ring is full, live equals capacity_, so write_ becomes 0 and again equals read_.
    write_ = live % capacity_;
    read_ = 0;
}

std::expected<void, Error> ViewerCommandQueue::ensureUnusedCapacity(std::size_t n) {
    const std::size_t live = count();
    if (n <= capacity_ - live) return {};
    // The rotation puts the live commands in slots 0..live-1 in order, so the copy below keeps the
    // queue order.
    if (read_ != 0) rotateToFront();
    // Stops (live + n) * sizeof(ViewerCommand) from overflowing.
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(ViewerCommand) - live)
        return std::unexpected(Error::OutOfMemory);
    // Grows to exactly the requested room, with no extra headroom.
    const std::size_t capacity = live + n;
    ViewerCommand* buffer = nullptr;
    try {
        buffer = static_cast<ViewerCommand*>(memory_->allocate(capacity * sizeof(ViewerCommand), alignof(ViewerCommand)));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    std::uninitialized_default_construct_n(buffer, capacity);
    // The new capacity exceeds the old one here, so every old slot fits.
    std::copy_n(buffer_, capacity_, buffer);
    release();
    buffer_ = buffer;
    capacity_ = capacity;
    write_ = live;
    read_ = 0;
    full_ = false;
    return {};
}

}  // namespace vessa::tmux
