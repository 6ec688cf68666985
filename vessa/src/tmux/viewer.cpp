/*
 * Follows a tmux control-mode client through its notifications and keeps one terminal per pane in
 * step with what tmux shows. next() moves from waiting out the initial block, to waiting for a
 * session, to running, where each notification may yield actions: a command to send, the window
 * list, or exit. Commands wait in a FIFO queue whose front is the one tmux is answering; a block
 * end or error pops and handles it, and the next front goes out after that or when nothing was
 * queued. Window lists and layout changes rebuild the pane map through syncPanes, and a new pane
 * gets a state query, then its history and screen captures, then the state once more. Returned
 * actions and command text live in a scratch arena that is reset when a session starts and at each
 * running notification.
 */
#include "tmux/viewer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <new>

#include "os/log.h"
#include "tmux/pane_feed.h"

namespace vessa::tmux {

namespace {

constexpr LogScope kViewerLog{"terminal_tmux_viewer"};

// A layout size in cells: cut to 16 bits, and at least 1.
std::uint16_t cells(std::uint64_t size) { return std::max<std::uint16_t>(static_cast<std::uint16_t>(size), 1); }

// A pane terminal: sized to its layout cell, the screen's smallest scrollback, no line limit, the
// viewer's palette, block cursor without blinking.
std::expected<std::unique_ptr<TerminalState>, Error> createPaneTerminal(PageMemory& io, const PaneMap::Entry& cell,
                                                                        const std::array<Rgb, 256>& palette) {
    // The map entry's cols and rows were set through cells() just before this call, so both are at
    // least 1.
    TerminalOptions options;
    options.cols = cell.cols;
    options.rows = cell.rows;
    options.colors.palette = palette;
    options.colors.defaultPalette = options.colors.palette;
    options.maxScrollbackBytes = 10'000;
    options.imageStorageLimit = 320'000'000;
    options.defaultCursorStyle = CursorStyle::Block;
    options.defaultCursorBlink = false;
    return TerminalState::init(io, options);
}

}  // namespace

// Returns the entry for `id` and whether it is new; a repeated id gets its first entry back
// untouched. Room is reserved before the index records the new position, so the push that follows
// cannot reallocate; a returned pointer stays valid only until the next add grows the vector.
std::pair<PaneMap::Entry*, bool> PaneMap::add(std::uint64_t id) {
    if (Entry* entry = find(id)) return {entry, false};
    entries_.reserve(entries_.size() + 1);
    index_.emplace(id, entries_.size());
    entries_.push_back(Entry{id, nullptr});
    return {&entries_.back(), true};
}

// Assigning a fresh map rather than clearing gives back the index's buckets as well, and the
// allocator is kept.
void PaneMap::release() {
    entries_.clear();
    entries_.shrink_to_fit();
    index_ = std::pmr::unordered_map<std::uint64_t, std::size_t>(index_.get_allocator());
}

// Undoes the most recent add only: the index stores positions, so removing any other entry would
// leave the positions after it wrong.
void PaneMap::removeLast() {
    index_.erase(entries_.back().id);
    entries_.pop_back();
}

// The index maps an id to its position in entries_, so the pointer is into the vector and lasts
// until the vector changes.
PaneMap::Entry* PaneMap::find(std::uint64_t id) {
    const auto it = index_.find(id);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

const PaneMap::Entry* PaneMap::find(std::uint64_t id) const {
    const auto it = index_.find(id);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

// The command queue is made first; its error, or a failure to allocate the viewer, comes back as
// an error instead of a viewer.
std::expected<std::unique_ptr<Viewer>, Error> Viewer::create(PageMemory& io, std::pmr::memory_resource& alloc,
                                                             const std::array<Rgb, 256>& paneColors) {
    auto queue = ViewerCommandQueue::create(alloc);
    if (!queue) return std::unexpected(queue.error());
    try {
        return std::unique_ptr<Viewer>(new Viewer(io, alloc, std::move(*queue), paneColors));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

Viewer::Viewer(PageMemory& io, std::pmr::memory_resource& alloc, ViewerCommandQueue queue,
               const std::array<Rgb, 256>& paneColors)
    : io_(&io),
      pane_colors_(paneColors),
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
    resetScratch();
}

void Viewer::resetScratch() {
    // The list's storage is the arena's: drop it before the arena lets go of its memory.
    actions_ = std::pmr::vector<Action>(&scratch_arena_);
    scratch_arena_.release();
}

// A single action goes back through action_buf_ rather than the scratch list, so the span stays
// valid until the next call that builds actions.
std::span<const Viewer::Action> Viewer::one(Action action) {
    action_buf_ = std::move(action);
    return {&action_buf_, 1};
}

// Once defunct, next() only logs and returns no actions.
std::span<const Viewer::Action> Viewer::becomeDefunct() {
    state_ = State::defunct;
    return one({Action::Exit{}});
}

std::span<const Viewer::Action> Viewer::next(const Notification& notification) {
    const auto& payload = notification.payload;
    switch (state_) {
        // Nothing is done before the initial block ends, and a block error counts as its end too.
        case State::awaiting_block:
            // The end of tmux's initial command block.
            if (std::holds_alternative<Notification::BlockEnd>(payload) ||
                std::holds_alternative<Notification::BlockErr>(payload)) {
                state_ = State::awaiting_session;
            } else if (std::holds_alternative<Notification::Exit>(payload)) {
                return becomeDefunct();
            }
            return {};
        // Only a session change starts work; anything else but exit is dropped until one comes.
        case State::awaiting_session:
            if (const auto* session = std::get_if<Notification::SessionChanged>(&payload))
                return startSession(session->id);
            if (std::holds_alternative<Notification::Exit>(payload)) return becomeDefunct();
            return {};
        case State::running: return nextRunning(notification);
        case State::defunct: kViewerLog.info("received notification in defunct state, ignoring"); return {};
    }
    return {};
}

// Queues the version query and the window list but sends only the version; the list goes out once
// the version's block ends. Room for both is made first, so neither push can fail halfway.
std::span<const Viewer::Action> Viewer::startSession(std::uint64_t sessionId) {
    resetScratch();
    session_id_ = sessionId;
    if (!command_queue_.ensureUnusedCapacity(2)) {
        kViewerLog.warning("failed to queue command, becoming defunct");
        return becomeDefunct();
    }
    command_queue_.push({ViewerCommand::Kind::tmux_version});
    command_queue_.push({ViewerCommand::Kind::list_windows});
    state_ = State::running;
    const auto text = frontCommandText();
    if (!text) return becomeDefunct();
    return one({Action::Command{*text}});
}

// The text is copied into the scratch arena, so the view stays valid until the next resetScratch,
// long enough for the caller to send it.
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

// Walks the layout tree depth-first and adds each pane leaf to newPanes with its cell size; a pane
// oldPanes already holds gets no terminal here, which is how syncPanes tells it apart and moves
// its terminal over.
std::expected<void, Error> Viewer::collectLayoutPanes(PageMemory& io, const PaneMap& oldPanes, PaneMap& newPanes,
                                                      const TmuxLayout& node) const {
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
    // A pane named twice keeps its first cell; a known one moves over from the old map.
    if (!added.second) return {};
    // cells() truncates to 16 bits and raises zero to one, so a width of 0 gives 1 column and so
    // does 65537.
    added.first->cols = cells(node.width);
    added.first->rows = cells(node.height);
    if (oldPanes.contains(node.pane)) return {};
    auto terminal = createPaneTerminal(io, *added.first, pane_colors_);
    if (!terminal) {
        // The entry just added goes again, so no entry is left that has neither a terminal nor one
        // waiting in the old map.
        newPanes.removeLast();
        return std::unexpected(terminal.error());
    }
    added.first->terminal = std::move(*terminal);
    return {};
}

// Makes the pane map match the layouts of `windows` and takes those windows over as the viewer's;
// `windows` may be windows_ itself, as changeLayout passes it.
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
    // New panes are captured once their state is known (processPaneStates).
    const bool anyNew = std::ranges::any_of(newPanes.entries(),
                                            [&](const PaneMap::Entry& entry) { return !panes_.contains(entry.id); });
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
        // An entry without a terminal is one collectLayoutPanes found in the old map, so find
        // cannot return null here; `captured` comes along so the pane is not captured a second
        // time.
        if (entry.terminal) continue;
        PaneMap::Entry& old = *panes_.find(entry.id);
        entry.terminal = std::move(old.terminal);
        entry.captured = old.captured;
    }
    panes_ = std::move(newPanes);
    // tmux has resized a pane whose cell changed; what the program writes next is shaped for the
    // new size.
    for (PaneMap::Entry& entry : panes_.entries()) {
        TerminalState& terminal = *entry.terminal;
        // A pane whose size is unchanged is left alone, as is every terminal just created, which
        // already has its cell's size.
        if (terminal.cols == entry.cols && terminal.rows == entry.rows) continue;
        const TerminalState::ResizeOptions size{.cols = entry.cols, .rows = entry.rows, .cellSize = std::nullopt};
        if (auto resized = terminal.resize(*io_, size); !resized) return resized;
    }
    return {};
}

namespace {

constexpr std::string_view kLineBlank = " \t\r";

// The span from the first to the last non-blank byte, e.g. " ab \r" gives "ab"; empty when every
// byte is blank.
std::string_view trim(std::string_view text, std::string_view blank) {
    const std::size_t first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) + 1 - first);
}

// Calls `line` for each line of the block, trimmed, empty ones skipped; stops at its first error.
template <typename Line>
std::expected<void, Error> forEachLine(std::string_view block, Line&& line) {
    // A last line without '\n' is handled like the others, and trimming the '\r' copes with CRLF
    // line ends.
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        const std::string_view text = trim(block.substr(0, end), kLineBlank);
        block = end == std::string_view::npos ? std::string_view{} : block.substr(end + 1);
        if (text.empty()) continue;
        if (auto handled = line(text); !handled) return handled;
    }
    return {};
}

// The field up to the next space; MissingEntry when the line has ended.
std::expected<std::string_view, Error> takeField(std::string_view& line, bool last) {
    // The last field takes the rest of the line and may hold no space, so a line with a field too
    // many fails with ExtraEntry; two spaces in a row yield an empty field, left to the caller's
    // checks.
    if (last) {
        const std::string_view field = line;
        line = {};
        if (field.find(' ') != std::string_view::npos) return std::unexpected(Error::ExtraEntry);
        return field;
    }
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::unexpected(Error::MissingEntry);
    const std::string_view field = line.substr(0, space);
    line = line.substr(space + 1);
    return field;
}

// Needs the prefix and at least one byte after it, e.g. "@12" gives 12 while "@" or "12" give
// FormatError.
std::expected<std::uint64_t, Error> prefixedNumber(std::string_view field, char prefix) {
    if (field.size() < 2 || field.front() != prefix) return std::unexpected(Error::FormatError);
    return parseTmuxNumber(field.substr(1));
}

struct WindowLine {
    std::uint64_t id = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string_view layout;
};

// Five space-separated fields: session ('$'), window ('@'), width, height and layout. All are
// split before any is parsed, so a short line fails with MissingEntry before a bad number is seen;
// the session id is checked but not kept.
std::expected<WindowLine, Error> parseWindowLine(std::string_view line) {
    WindowLine window;
    std::string_view rest = line;
    auto session = takeField(rest, false);
    if (!session) return std::unexpected(session.error());
    auto windowId = takeField(rest, false);
    if (!windowId) return std::unexpected(windowId.error());
    auto width = takeField(rest, false);
    if (!width) return std::unexpected(width.error());
    auto height = takeField(rest, false);
    if (!height) return std::unexpected(height.error());
    auto layout = takeField(rest, true);
    if (!layout) return std::unexpected(layout.error());
    if (auto value = prefixedNumber(*session, '$'); !value) return std::unexpected(value.error());
    auto id = prefixedNumber(*windowId, '@');
    if (!id) return std::unexpected(id.error());
    auto w = parseTmuxNumber(*width);
    if (!w) return std::unexpected(w.error());
    auto h = parseTmuxNumber(*height);
    if (!h) return std::unexpected(h.error());
    return WindowLine{*id, *w, *h, *layout};
}

}  // namespace

// Actions are built in the scratch list, so a failed push leaves the ones before it in place;
// nextRunning's failure path empties the list.
std::expected<void, Error> Viewer::addAction(Action action) {
    try {
        actions_.push_back(std::move(action));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

// Handles one notification while running and returns the actions it produced, valid until the next
// call resets the scratch arena.
std::span<const Viewer::Action> Viewer::nextRunning(const Notification& notification) {
    resetScratch();
    // An empty queue means tmux is answering nothing, so a command this notification queues can go
    // out at once; otherwise it waits for the block that answers the command in flight.
    bool send = command_queue_.empty();
    const auto& payload = notification.payload;
    const auto fail = [this](std::string_view warning) {
        if (!warning.empty()) kViewerLog.warning("{}", warning);
        // On failure only the exit action is returned, from action_buf_; the half-built list is
        // dropped.
        actions_ = std::pmr::vector<Action>(&scratch_arena_);
        return becomeDefunct();
    };

    if (std::holds_alternative<Notification::Exit>(payload)) return becomeDefunct();
    // A block answers the front command; once it is handled, the next front, if any, is sent.
    if (const auto* block = std::get_if<Notification::BlockEnd>(&payload)) {
        if (!processCommandOutput(actions_, block->text, false))
            return fail("failed to process command output, becoming defunct");
        send = true;
    } else if (const auto* errBlock = std::get_if<Notification::BlockErr>(&payload)) {
        if (!processCommandOutput(actions_, errBlock->text, true))
            return fail("failed to process command output, becoming defunct");
        send = true;
    } else if (const auto* output = std::get_if<Notification::Output>(&payload)) {
        if (PaneMap::Entry* pane = panes_.find(output->pane_id)) {
            replayPaneOutput(*pane->terminal, output->data);
        } else {
            kViewerLog.info("received output for untracked pane id={}", output->pane_id);
        }
    } else if (const auto* session = std::get_if<Notification::SessionChanged>(&payload)) {
        if (!changeSession(session->id)) return fail("failed to handle session change, becoming defunct");
        send = true;
    } else if (const auto* layout = std::get_if<Notification::LayoutChange>(&payload)) {
        // A layout change may queue a state query but sets no send: the query goes out now only if
        // the queue was empty on arrival.
        if (!changeLayout(*layout)) return fail("failed to handle layout change, becoming defunct");
    } else if (std::holds_alternative<Notification::WindowAdd>(payload)) {
        if (!command_queue_.ensureUnusedCapacity(1)) return fail("failed to handle window add, becoming defunct");
        command_queue_.push({ViewerCommand::Kind::list_windows});
    }

    if (send && !command_queue_.empty()) {
        const auto text = frontCommandText();
        if (!text || !addAction({Action::Command{*text}})) return fail({});
    }
    return actions_;
}

// Replaces the queue with one holding only a window list, drops every pane terminal and window,
// and adds an empty Windows action. The steps that can fail (the queue, the version copy, the
// action) come first, so a failure leaves the old session whole.
std::expected<void, Error> Viewer::changeSession(std::uint64_t sessionId) {
    // The new content is built aside; the old one stays until nothing can fail any more.
    auto queue = ViewerCommandQueue::create(*alloc_);
    if (!queue) return std::unexpected(queue.error());
    queue->push({ViewerCommand::Kind::list_windows});
    std::optional<std::pmr::string> version;
    try {
        version.emplace(tmux_version_, alloc_);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    if (auto added = addAction({Action::Windows{}}); !added) return added;

    windows_.clear();
    windows_.shrink_to_fit();
    command_queue_ = std::move(*queue);
    panes_.release();
    tmux_version_ = std::move(*version);
    session_id_ = sessionId;
    return {};
}

std::expected<void, Error> Viewer::changeLayout(const Notification::LayoutChange& change) {
    const auto window = std::find_if(windows_.begin(), windows_.end(),
                                     [&](const Window& w) { return w.id == change.window_id; });
    if (window == windows_.end()) {
        kViewerLog.info("layout change for unknown window id={}", change.window_id);
        return {};
    }
    // Parsed into an arena of its own: the old tree stays whole until the new one replaces it.
    std::unique_ptr<std::pmr::monotonic_buffer_resource> arena;
    try {
        arena = std::make_unique<std::pmr::monotonic_buffer_resource>(alloc_);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    auto layout = TmuxLayout::parse(*arena, change.layout);
    if (!layout) {
        kViewerLog.info("failed to parse window layout id={} layout={}", change.window_id, change.layout);
        return std::unexpected(layout.error());
    }
    *window = Window(window->id, window->width, window->height, std::move(arena), std::move(*layout));
    if (auto added = addAction({Action::Windows{windows_}}); !added) return added;
    return syncPanes(windows_);
}

// Pops the front command before handling the block, so a block that fails to process still moves
// the queue on; `error` reaches only the log, and an error block is handled as that command's
// output.
std::expected<void, Error> Viewer::processCommandOutput(std::pmr::vector<Action>& actions, std::string_view block,
                                                        bool error) {
    if (command_queue_.empty()) {
        kViewerLog.info("unexpected block output err={}", error);
        return {};
    }
    const ViewerCommand command = command_queue_.front();
    command_queue_.pop();
    switch (command.kind) {
        case ViewerCommand::Kind::tmux_version: return processVersion(block);
        case ViewerCommand::Kind::list_windows: return processWindowList(actions, block);
        case ViewerCommand::Kind::pane_state: return processPaneStates(block);
        // Both kinds name a pane and the screen the captured block goes to.
        case ViewerCommand::Kind::pane_history:
        case ViewerCommand::Kind::pane_visible: {
            const bool history = command.kind == ViewerCommand::Kind::pane_history;
            PaneMap::Entry* pane = panes_.find(command.pane_id);
            if (!pane) {
                kViewerLog.info("received pane {} for untracked pane id={}", history ? "history" : "visible", command.pane_id);
                return {};
            }
            return history ? applyPaneHistory(*pane->terminal, block, command.into_alternate)
                           : applyPaneVisible(*pane->terminal, block, command.into_alternate);
        }
    }
    return {};
}

// Keeps the version when the block is blank, takes it when it is a single word, and fails with
// ExtraEntry when it holds a space.
std::expected<void, Error> Viewer::processVersion(std::string_view block) {
    const std::string_view version = trim(block, " \t\r\n");
    if (version.empty()) return {};
    if (version.find(' ') != std::string_view::npos) {
        kViewerLog.info("failed to parse tmux version: {}", version);
        return std::unexpected(Error::ExtraEntry);
    }
    try {
        tmux_version_.assign(version);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

// Parses every line into a window with its own layout arena, then hands the list to syncPanes,
// which moves it into windows_; the Windows action reports the result.
std::expected<void, Error> Viewer::processWindowList(std::pmr::vector<Action>& actions, std::string_view block) {
    // Discarded with its layouts on any failure: the viewer's windows and panes stay as they are.
    std::pmr::vector<Window> list(alloc_);
    auto parsed = forEachLine(block, [&](std::string_view line) -> std::expected<void, Error> {
        const auto window = parseWindowLine(line);
        if (!window) {
            kViewerLog.info("failed to parse list-windows line: {}", line);
            return std::unexpected(window.error());
        }
        try {
            auto arena = std::make_unique<std::pmr::monotonic_buffer_resource>(alloc_);
            auto layout = TmuxLayout::parse(*arena, window->layout);
            if (!layout) {
                kViewerLog.info("failed to parse window layout id={} layout={}", window->id, window->layout);
                return std::unexpected(layout.error());
            }
            list.emplace_back(window->id, window->width, window->height, std::move(arena), std::move(*layout));
        } catch (const std::bad_alloc&) {
            return std::unexpected(Error::OutOfMemory);
        } catch (const std::length_error&) {
            return std::unexpected(Error::OutOfMemory);
        }
        return {};
    });
    if (!parsed) return parsed;
    if (auto synced = syncPanes(list); !synced) return synced;
    try {
        actions.push_back({Action::Windows{windows_}});
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

// Room for up to three commands is made first, so none of the pushes can fail; e.g. a pane on its
// primary screen with no history gets one visible capture, and one on its alternate screen with
// history gets three commands.
std::expected<void, Error> Viewer::queueCaptures(std::uint64_t id, const PaneStateLine& state) {
    if (auto room = command_queue_.ensureUnusedCapacity(3); !room) return room;
    // tmux keeps a pane's history with its primary screen whichever screen it shows, and answers
    // for an empty history with the top visible row.
    if (state.history_size > 0) command_queue_.push({ViewerCommand::Kind::pane_history, id, false, false});
    // Without -a tmux captures the screen it shows; with -a the primary screen hidden behind the
    // alternate one. A pane on its primary screen has nothing behind it, and its alternate screen
    // is blank whenever a program enters it.
    command_queue_.push({ViewerCommand::Kind::pane_visible, id, false, state.alternate_on});
    if (state.alternate_on) command_queue_.push({ViewerCommand::Kind::pane_visible, id, true, false});
    return {};
}

// Applies each reported state to its pane's terminal; a pane seen here for the first time is
// marked captured before its captures are queued, so a later state line for it queues none.
std::expected<void, Error> Viewer::processPaneStates(std::string_view block) {
    bool anyCaptured = false;
    auto applied = forEachLine(block, [&](std::string_view line) -> std::expected<void, Error> {
        const auto state = PaneStateLine::parse(line);
        if (!state) {
            kViewerLog.info("failed to parse list-panes line: {}", line);
            return std::unexpected(state.error());
        }
        PaneMap::Entry* pane = panes_.find(state->pane_id);
        if (!pane) {
            kViewerLog.info("received pane state for untracked pane id={}", state->pane_id);
            return {};
        }
        if (auto result = applyPaneState(*pane->terminal, *state); !result) return result;
        if (pane->captured) return {};
        pane->captured = true;
        anyCaptured = true;
        return queueCaptures(pane->id, *state);
    });
    if (!applied) return applied;
    // The captures leave the cursors where their text ended: the state once more after them.
    if (anyCaptured) {
        if (auto room = command_queue_.ensureUnusedCapacity(1); !room) return room;
        command_queue_.push({ViewerCommand::Kind::pane_state});
    }
    return {};
}

namespace {

// Prints a layout node's size and position only; its content is elided.
void formatLayout(fmt::memory_buffer& out, const TmuxLayout& layout) {
    fmt::format_to(std::back_inserter(out), ".{{ .width = {}, .height = {}, .x = {}, .y = {}, .content = .{{ ... }} }}",
                   layout.width, layout.height, layout.x, layout.y);
}

}  // namespace

// Renders an action as text: the exit, a command with its surrounding blanks trimmed, or each
// window with its id, size and top layout node.
void Viewer::Action::format(fmt::memory_buffer& out) const {
    const auto append = [&out](std::string_view text) { out.append(text); };
    append("terminal.tmux.viewer.Viewer.Action{ .");
    if (std::holds_alternative<Exit>(value)) {
        append("exit = void");
    } else if (const auto* command = std::get_if<Command>(&value)) {
        fmt::format_to(std::back_inserter(out), "command = \"{}\"", trim(command->text, " \t\r\n"));
    } else if (const auto* windows = std::get_if<Windows>(&value)) {
        append("windows = { ");
        for (std::size_t i = 0; i < windows->windows.size(); ++i) {
            const Window& window = windows->windows[i];
            if (i > 0) append(", ");
            fmt::format_to(std::back_inserter(out), ".{{ .id = {}, .width = {}, .height = {}, ", window.id,
                           window.width, window.height);
            append(".layout_arena = .{ .used_list = .{ ... }, .free_list = null }, .layout = ");
            formatLayout(out, window.layout);
            append(" }");
        }
        append(" }");
    }
    append(" }");
}

}  // namespace vessa::tmux
