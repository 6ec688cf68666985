#pragma once
// The viewer: the library's mirror of one tmux session reached through control mode. It follows
// the session's start-up, queues the tmux commands it needs (exactly the front one in flight)
// and keeps one terminal for each pane that the windows' layouts name.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "os/errors.h"
#include "screen/page_memory.h"
#include "terminal/terminal_state.h"
#include "tmux/control/notification.h"
#include "tmux/control/tmux_layout.h"
#include "tmux/viewer_command.h"

namespace vessa::tmux {

struct PaneStateLine;

// tmux pane ids to their terminals, in insertion order. Adding may throw std::bad_alloc.
class PaneMap {
  public:
    struct Entry {
        std::uint64_t id = 0;
        std::unique_ptr<TerminalState> terminal;
        // The size of the pane's layout cell (its first cell when a layout names it twice).
        std::uint16_t cols = 0;
        std::uint16_t rows = 0;
        // Its screens have been asked for. A new pane's captures wait for its state, which tells
        // which screen tmux shows and whether there is any history.
        bool captured = false;
    };

    explicit PaneMap(std::pmr::memory_resource& memory) : entries_(&memory), index_(&memory) {}

    // The entry of `id`, added empty when absent; the flag says whether it was added.
    std::pair<Entry*, bool> add(std::uint64_t id);
    // Takes back the entry that the last add created.
    void removeLast();
    // Frees every terminal and the map's storage.
    void release();
    Entry* find(std::uint64_t id);
    const Entry* find(std::uint64_t id) const;
    bool contains(std::uint64_t id) const { return index_.contains(id); }
    std::size_t size() const { return entries_.size(); }
    std::span<Entry> entries() { return entries_; }
    std::span<const Entry> entries() const { return entries_; }

  private:
    std::pmr::vector<Entry> entries_;
    std::pmr::unordered_map<std::uint64_t, std::size_t> index_;
};

class Viewer {
  public:
    enum class State : std::uint8_t { awaiting_block = 0, awaiting_session = 1, defunct = 2, running = 3 };

    struct Window {
        std::uint64_t id = 0;
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        // Owns every node of `layout`; runs over the viewer's allocator.
        std::unique_ptr<std::pmr::monotonic_buffer_resource> layout_arena;
        TmuxLayout layout;

        Window() = default;
        Window(std::uint64_t id, std::uint64_t width, std::uint64_t height,
               std::unique_ptr<std::pmr::monotonic_buffer_resource> arena, TmuxLayout tree)
            : id(id), width(width), height(height), layout_arena(std::move(arena)), layout(std::move(tree)) {}
        Window(Window&&) noexcept = default;
        // Takes the other window's arena with its tree. (A member-wise move would free this
        // window's arena first and then copy the tree into it.)
        Window& operator=(Window&& other) noexcept {
            if (this != &other) {
                this->~Window();
                new (this) Window(std::move(other));
            }
            return *this;
        }
        ~Window() = default;
    };

    struct Action {
        // The session is over for this viewer.
        struct Exit {
            bool operator==(const Exit&) const = default;
        };
        // One tmux command line ending in a line feed; valid until the next notification.
        struct Command {
            std::string_view text;
            bool operator==(const Command&) const = default;
        };
        // The current windows; valid until the next notification.
        struct Windows {
            std::span<const Window> windows;
        };
        std::variant<Exit, Command, Windows> value;

        // The log form: "terminal.tmux.viewer.Viewer.Action{ .command = "list-windows ..." }".
        void format(fmt::memory_buffer& out) const;
    };

    // A viewer awaiting tmux's initial command block. `io` gives the pane terminals their memory;
    // everything else the viewer owns comes from `alloc`. OutOfMemory when the command queue
    // cannot be allocated.
    // `paneColors` is the palette every pane terminal starts with (the library's defaults, which live in a
    // layer above this one).
    static std::expected<std::unique_ptr<Viewer>, Error> create(PageMemory& io, std::pmr::memory_resource& alloc,
                                                                const std::array<Rgb, 256>& paneColors);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Feeds one notification; the actions stay valid until the next one is fed. A running
    // viewer that fails becomes defunct and returns one exit action.
    std::span<const Action> next(const Notification& notification);

    // Applies the output block of the command in flight, which it removes from the queue.
    // `actions` grows in the scratch arena; only a window list adds to it. `error` (the block
    // ended with %error) only shows in the log line of a block that nothing asked for.
    std::expected<void, Error> processCommandOutput(std::pmr::vector<Action>& actions, std::string_view block,
                                                    bool error);

    // Brings the pane terminals in line with the panes of `windows`' layouts and makes them the
    // viewer's windows (taking their arenas over, unless `windows` is the viewer's own list).
    // A new pane gets a state query queued (its captures follow the answer); a known one is
    // resized to its cell. On failure nothing changes but commands already queued, except when a
    // resize fails, which leaves the new panes in place.
    std::expected<void, Error> syncPanes(std::pmr::vector<Window>& windows);
    // Adds the leaf panes of `node` to `newPanes` with their cell sizes: a pane of `oldPanes` is
    // marked for moving over (its terminal changes map when the synchronisation is done), an
    // unknown one gets a fresh terminal sized to its cell.
    std::expected<void, Error> collectLayoutPanes(PageMemory& io, const PaneMap& oldPanes, PaneMap& newPanes,
                                                  const TmuxLayout& node) const;

    State state() const { return state_; }
    std::uint64_t sessionId() const { return session_id_; }
    std::string_view tmuxVersion() const { return tmux_version_; }
    const ViewerCommandQueue& commandQueue() const { return command_queue_; }
    ViewerCommandQueue& commandQueue() { return command_queue_; }
    std::pmr::vector<Window>& windows() { return windows_; }
    const PaneMap& panes() const { return panes_; }
    std::pmr::memory_resource& allocator() const { return *alloc_; }

  private:
    Viewer(PageMemory& io, std::pmr::memory_resource& alloc, ViewerCommandQueue queue,
           const std::array<Rgb, 256>& paneColors);

    void resetScratch();
    std::span<const Action> one(Action action);
    std::span<const Action> becomeDefunct();
    std::span<const Action> startSession(std::uint64_t sessionId);
    // The command line of the front command, in the scratch arena.
    std::expected<std::string_view, Error> frontCommandText();
    std::span<const Action> nextRunning(const Notification& notification);
    std::expected<void, Error> changeSession(std::uint64_t sessionId);
    std::expected<void, Error> changeLayout(const Notification::LayoutChange& change);
    std::expected<void, Error> addAction(Action action);
    std::expected<void, Error> processWindowList(std::pmr::vector<Action>& actions, std::string_view block);
    std::expected<void, Error> processPaneStates(std::string_view block);
    // The captures of a new pane, chosen by its state.
    std::expected<void, Error> queueCaptures(std::uint64_t id, const PaneStateLine& state);
    std::expected<void, Error> processVersion(std::string_view block);

    PageMemory* io_;
    std::array<Rgb, 256> pane_colors_;
    std::pmr::memory_resource* alloc_;
    std::uint64_t session_id_ = 0;
    std::pmr::string tmux_version_;
    ViewerCommandQueue command_queue_;
    std::pmr::vector<Window> windows_;
    PaneMap panes_;
    // Reset by every notification of a running session and by the start-up session change.
    std::pmr::monotonic_buffer_resource scratch_arena_;
    Action action_buf_{Action::Exit{}};
    // The actions of the notification being handled; storage in the scratch arena.
    std::pmr::vector<Action> actions_{&scratch_arena_};
    State state_ = State::awaiting_block;
};

}  // namespace vessa::tmux
