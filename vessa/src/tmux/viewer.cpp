#include "tmux/viewer.h"

#include <cstring>
#include <new>

#include "os/log.h"

namespace vessa::tmux {

namespace {

constexpr LogScope kLog{"terminal_tmux_viewer"};

// A pane terminal: sized to its layout cell (a size cut to 16 bits, and at least 1), the screen's
// smallest scrollback, no line limit, block cursor without blinking.
std::expected<std::unique_ptr<TerminalState>, Error> createPaneTerminal(PageMemory& io, const TmuxLayout& node) {
    const auto cells = [](std::uint64_t size) { return std::max<std::uint16_t>(static_cast<std::uint16_t>(size), 1); };
    TerminalOptions options;
    options.cols = cells(node.width);
    options.rows = cells(node.height);
    options.maxScrollbackBytes = 10'000;
    options.defaultCursorStyle = CursorStyle::Block;
    options.defaultCursorBlink = false;
    return TerminalState::init(io, options);
}

}  // namespace

std::pair<PaneMap::Entry*, bool> PaneMap::add(std::uint64_t id) {
    if (Entry* entry = find(id)) return {entry, false};
    entries_.reserve(entries_.size() + 1);
    index_.emplace(id, entries_.size());
    entries_.push_back(Entry{id, nullptr});
    return {&entries_.back(), true};
}

void PaneMap::release() {
    entries_.clear();
    entries_.shrink_to_fit();
    index_ = std::pmr::unordered_map<std::uint64_t, std::size_t>(index_.get_allocator());
}

void PaneMap::removeLast() {
    index_.erase(entries_.back().id);
    entries_.pop_back();
}

PaneMap::Entry* PaneMap::find(std::uint64_t id) {
    const auto it = index_.find(id);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

const PaneMap::Entry* PaneMap::find(std::uint64_t id) const {
    const auto it = index_.find(id);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

std::expected<std::unique_ptr<Viewer>, Error> Viewer::create(PageMemory& io, std::pmr::memory_resource& alloc) {
    auto queue = ViewerCommandQueue::create(alloc);
    if (!queue) return std::unexpected(queue.error());
    try {
        return std::unique_ptr<Viewer>(new Viewer(io, alloc, std::move(*queue)));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

Viewer::Viewer(PageMemory& io, std::pmr::memory_resource& alloc, ViewerCommandQueue queue)
    : io_(&io),
      alloc_(&alloc),
      tmux_version_(&alloc),
      command_queue_(std::move(queue)),
      windows_(&alloc),
      panes_(alloc),
      scratch_arena_(&alloc) {}

Viewer::~Viewer() {
    // Windows and their layouts first, then the queue, the pane terminals, the version and the
    // scratch arena.
    windows_.clear();
    windows_.shrink_to_fit();
    command_queue_.release();
    panes_.release();
    tmux_version_.clear();
    tmux_version_.shrink_to_fit();
    scratch_arena_.release();
}

std::span<const Viewer::Action> Viewer::one(Action action) {
    action_buf_ = std::move(action);
    return {&action_buf_, 1};
}

std::span<const Viewer::Action> Viewer::becomeDefunct() {
    state_ = State::defunct;
    return one({Action::Exit{}});
}

std::span<const Viewer::Action> Viewer::next(const Notification& notification) {
    const auto& payload = notification.payload;
    switch (state_) {
        case State::awaiting_block:
            // The end of tmux's initial command block.
            if (std::holds_alternative<Notification::BlockEnd>(payload) ||
                std::holds_alternative<Notification::BlockErr>(payload)) {
                state_ = State::awaiting_session;
            } else if (std::holds_alternative<Notification::Exit>(payload)) {
                return becomeDefunct();
            }
            return {};
        case State::awaiting_session:
            if (const auto* session = std::get_if<Notification::SessionChanged>(&payload))
                return startSession(session->id);
            if (std::holds_alternative<Notification::Exit>(payload)) return becomeDefunct();
            return {};
        case State::running:
            // Notifications of a running session are applied by the notification handling
            // that builds on this state; nothing is sent until then.
            scratch_arena_.release();
            return {};
        case State::defunct: kLog.info("received notification in defunct state, ignoring"); return {};
    }
    return {};
}

std::span<const Viewer::Action> Viewer::startSession(std::uint64_t sessionId) {
    scratch_arena_.release();
    session_id_ = sessionId;
    if (!command_queue_.ensureUnusedCapacity(2)) {
        kLog.warning("failed to queue command, becoming defunct");
        return becomeDefunct();
    }
    command_queue_.push({ViewerCommand::Kind::tmux_version});
    command_queue_.push({ViewerCommand::Kind::list_windows});
    state_ = State::running;
    const auto text = frontCommandText();
    if (!text) return becomeDefunct();
    return one({Action::Command{*text}});
}

std::expected<std::string_view, Error> Viewer::frontCommandText() {
    try {
        std::pmr::string text(&scratch_arena_);
        if (auto formatted = formatCommand(command_queue_.front(), text); !formatted)
            return std::unexpected(formatted.error());
        // A copy of its own in the arena, so that the view outlives the string object.
        auto* bytes = static_cast<char*>(scratch_arena_.allocate(text.size(), 1));
        std::memcpy(bytes, text.data(), text.size());
        return std::string_view(bytes, text.size());
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

std::expected<void, Error> Viewer::collectLayoutPanes(PageMemory& io, const PaneMap& oldPanes, PaneMap& newPanes,
                                                      const TmuxLayout& node) {
    if (node.content != TmuxLayout::Content::pane) {
        for (const TmuxLayout& child : node.children) {
            if (auto collected = collectLayoutPanes(io, oldPanes, newPanes, child); !collected) return collected;
        }
        return {};
    }
    std::pair<PaneMap::Entry*, bool> added;
    try {
        added = newPanes.add(node.pane);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    // A pane named twice, or one whose terminal moves over from the old map.
    if (!added.second || oldPanes.contains(node.pane)) return {};
    auto terminal = createPaneTerminal(io, node);
    if (!terminal) {
        newPanes.removeLast();
        return std::unexpected(terminal.error());
    }
    added.first->terminal = std::move(*terminal);
    return {};
}

std::expected<void, Error> Viewer::syncPanes(std::pmr::vector<Window>& windows) {
    // Until the new map is installed, the old one keeps every terminal it had: an early return
    // frees only the terminals created here.
    PaneMap newPanes(*alloc_);
    try {
        // 1. The panes of every layout, in walk order.
        for (const Window& window : windows) {
            if (auto collected = collectLayoutPanes(*io_, panes_, newPanes, window.layout); !collected)
                return collected;
        }
        // Room for the windows, so that taking them over cannot fail.
        windows_.reserve(windows.size());
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return std::unexpected(Error::OutOfMemory);
    }
    // Captures of both screens for every new pane, then one state query for all of them.
    bool anyNew = false;
    for (const PaneMap::Entry& entry : newPanes.entries()) {
        if (panes_.contains(entry.id)) continue;
        if (auto room = command_queue_.ensureUnusedCapacity(4); !room) return room;
        for (const bool alternate : {false, true}) {
            command_queue_.push({ViewerCommand::Kind::pane_history, entry.id, alternate});
            command_queue_.push({ViewerCommand::Kind::pane_visible, entry.id, alternate});
        }
        anyNew = true;
    }
    if (anyNew) {
        if (auto room = command_queue_.ensureUnusedCapacity(1); !room) return room;
        command_queue_.push({ViewerCommand::Kind::pane_state});
    }
    // The given windows become the viewer's; the room is made.
    if (&windows != &windows_) {
        windows_.clear();
        for (Window& window : windows) windows_.push_back(std::move(window));
        windows.clear();
    }
    // Terminals of panes that stay move over; those of panes no layout names go with the old map.
    for (PaneMap::Entry& entry : newPanes.entries()) {
        if (!entry.terminal) entry.terminal = std::move(panes_.find(entry.id)->terminal);
    }
    panes_ = std::move(newPanes);
    return {};
}

}  // namespace vessa::tmux
