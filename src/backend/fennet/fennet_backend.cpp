/*
 * Runs the Fennet backend on two threads. FennetBackend, on the UI thread, queues commands into a
 * CommandChannel; a Worker thread runs them, polls the server for snapshots and hands events and
 * lookup maps back through a shared LockedUpdate guarded by its mutex. poll drains that update and
 * adopts new terminal and title maps, which terminal_launch then uses to build bridge commands.
 * shutdown sets the shared stop flag and drops the sender so the worker wakes, finishes its pass
 * and exits.
 */
#include "backend/fennet/fennet_backend.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <variant>

#include "backend/fennet/call.h"
#include "backend/fennet/projection.h"
#include "backend/shell_quote.h"
#include "settings/config_dir.h"
#include "text/lossy_utf8.h"

namespace wendlow::backend::fennet {
namespace {

// What one refresh found.
struct Failed {
    std::string error;
};
// The snapshot equals the last projected one, so only the connection state is published.
struct Unchanged {};
struct Changed {
    model::WorkspaceGroup group;
};
using Outcome = std::variant<Failed, Unchanged, Changed>;

// Everything below except update_ and stop_ is touched only on the worker thread; those two are
// shared with FennetBackend through the mutex and the atomic.
class Worker {
public:
    Worker(CommandChannel::Receiver commands, std::string socket, std::string label,
           std::unique_ptr<Transport> transport, std::shared_ptr<LockedUpdate> update,
           std::shared_ptr<std::atomic<bool>> stop, std::chrono::milliseconds wait)
        : commands_(std::move(commands)),
          socket_(std::move(socket)),
          label_(std::move(label)),
          transport_(std::move(transport)),
          update_(std::move(update)),
          stop_(std::move(stop)),
          wait_(wait) {}

    // The first pass refreshes at once; later passes wait up to wait_ for a command, and a timeout
    // falls through to a refresh, so the server is polled at least every wait_. A refresh follows
    // each command so its effect shows up promptly.
    void run() {
        if (stop_->load()) return;
        bool first = true;
        while (true) {
            if (!first) {
                CommandChannel::Received received = commands_.receive_for(wait_);
                // Closed means the sender is gone and no commands are left, which ends the worker.
                if (std::holds_alternative<CommandChannel::Closed>(received)) return;
                if (auto* command = std::get_if<BackendCommand>(&received)) guarded([&] { run_command(std::move(*command)); });
            }
            first = false;
            guarded([&] {
                Outcome outcome = refresh();
                publish(std::move(outcome));
            });
            // Checked after each refresh, so a stop set mid-pass takes effect once that pass has
            // published.
            if (stop_->load()) return;
        }
    }

private:
    CommandChannel::Receiver commands_;
    std::string socket_;
    std::string label_;
    std::unique_ptr<Transport> transport_;
    std::shared_ptr<LockedUpdate> update_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::chrono::milliseconds wait_;
    Projection projection_;
    // Null forces the next snapshot to be projected even if it matches the server's previous one.
    Json last_snapshot_;
    // Whether the last refresh succeeded; gates commands and decides when a reconnection event is
    // sent.
    bool connected_ = false;
    // The terminal id of the last pane a command created, turned into a local focus on the next
    // changed model.
    std::optional<std::string> pending_focus_;

    // A failure inside one pass becomes a status message; the worker goes on.
    template <typename Step>
    void guarded(Step step) {
        // Exceptions end only the current step; run keeps looping.
        try {
            step();
        } catch (const std::exception& error) {
            message(error.what());
        } catch (...) {
            message("Fennet worker failed");
        }
    }

    void message(std::string text) {
        // Events accumulate until poll takes them.
        std::lock_guard lock(update_->mutex);
        update_->update.events.emplace_back(BackendEvent::Message{std::move(text)});
    }

    void run_command(BackendCommand command) {
        // Commands arriving while disconnected are dropped with a message, not held for later.
        if (!connected_) {
            message("Fennet is disconnected; command was not sent");
            return;
        }
        auto outcome = projection_.execute(socket_, std::move(command));
        if (!outcome) {
            message(std::move(outcome.error()));
            return;
        }
        // A command that creates no terminal leaves an earlier pending focus in place.
        if (*outcome) pending_focus_ = std::move(**outcome);
        // The command changed the server: project the next snapshot even if it looks the same.
        last_snapshot_ = nullptr;
    }

    Outcome refresh() {
        if (transport_) {
            // The transport gets the stop flag, so it can observe shutdown while preparing.
            if (auto prepared = transport_->prepare(*stop_); !prepared) return Failed{std::move(prepared.error())};
        }
        // A stop that arrived during prepare is reported before any request goes out.
        if (stop_->load()) return Failed{"Fennet backend is closed"};
        auto reply = call(socket_, "session.snapshot", OrderedJson::object());
        if (!reply) return Failed{std::move(reply.error())};
        const auto snapshot = reply->is_object() ? reply->find("snapshot") : reply->end();
        if (!reply->is_object() || snapshot == reply->end()) return Failed{"Missing Fennet snapshot"};
        // Skipped while disconnected, so the first snapshot after a reconnect is always projected
        // and published.
        if (connected_ && *snapshot == last_snapshot_) return Unchanged{};
        auto group = projection_.snapshot(socket_, *snapshot);
        // On failure last_snapshot_ keeps its value; the Failed outcome then clears it in publish.
        if (!group) return Failed{std::move(group.error())};
        last_snapshot_ = std::move(*snapshot);
        return Changed{std::move(*group)};
    }

    void publish(Outcome outcome) {
        std::lock_guard lock(update_->mutex);
        auto& events = update_->update.events;
        if (auto* failed = std::get_if<Failed>(&outcome)) {
            // Clearing both makes the next successful refresh project its snapshot and announce
            // the reconnection.
            connected_ = false;
            last_snapshot_ = nullptr;
            // Only the newest connection text matters to the window.
            std::erase_if(events, [](const BackendEvent& event) {
                return std::holds_alternative<BackendEvent::Connection>(event.value);
            });
            events.emplace_back(
                BackendEvent::Connection{"Cannot connect to " + label_ + ": " + failed->error + ". Retrying\u2026"});
            return;
        }
        // Connection without text is sent once, on the change from disconnected to connected.
        if (!connected_) events.emplace_back(BackendEvent::Connection{std::nullopt});
        connected_ = true;
        auto* changed = std::get_if<Changed>(&outcome);
        if (changed == nullptr) return;

        std::optional<std::uint64_t> focus;
        if (pending_focus_) {
            // Terminals are keyed as "terminal:" plus the server id; a terminal the new projection
            // lacks gives no focus.
            if (const auto it = projection_.ids.find("terminal:" + *pending_focus_); it != projection_.ids.end()) {
                focus = it->second;
            }
        }
        // A focus the window has not taken yet survives a newer model that brings none.
        std::optional<std::uint64_t> queued_focus;
        // Finds the first queued model that carries a focus before older models are removed below.
        for (const BackendEvent& event : events) {
            const auto* model = std::get_if<BackendEvent::Model>(&event.value);
            if (model != nullptr && model->focus) {
                queued_focus = model->focus;
                break;
            }
        }
        // Only the newest model stays queued, since it replaces whatever older ones described.
        std::erase_if(events, [](const BackendEvent& event) {
            return std::holds_alternative<BackendEvent::Model>(event.value);
        });
        // Setting terminals marks the maps as new; poll adopts titles and terminals only when
        // terminals holds a value.
        update_->update.titles = projection_.titles;
        update_->update.terminals = projection_.terminals;
        // A focus from this pass wins over one carried from a dropped model; with neither the
        // model has no focus.
        events.emplace_back(BackendEvent::Model{std::move(changed->group), focus ? focus : queued_focus});
        // A pending focus is used once, even when its terminal was not found.
        pending_focus_.reset();
    }
};

}  // namespace

// readlink writes no terminator and returns the byte count, so the buffer is cut to that length;
// failure gives the errno text.
std::expected<std::string, std::string> current_executable() {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return std::unexpected(std::strerror(errno));
    path.resize(static_cast<std::size_t>(length));
    return path;
}

FennetBackend::FennetBackend(std::string socket, std::string label, std::unique_ptr<Transport> transport,
                             FennetBackendOptions options)
    : socket_(std::move(socket)),
      stop_(std::make_shared<std::atomic<bool>>(false)),
      update_(std::make_shared<LockedUpdate>()),
      options_(std::move(options)) {
    // Missing hooks fall back to this process's executable and the settings' home directory.
    if (!options_.executable) options_.executable = current_executable;
    if (!options_.home) options_.home = [] { return settings::home_dir(); };
    // At most kCommandCapacity commands can wait; beyond that execute fails instead of blocking
    // the UI.
    auto [sender, receiver] = CommandChannel::bounded(kCommandCapacity);
    commands_.emplace(std::move(sender));
    auto worker = std::make_shared<Worker>(std::move(receiver), socket_, std::move(label), std::move(transport),
                                           update_, stop_, options_.wait);
    try {
        // The thread holds its own reference to the worker, keeping it alive for the whole run.
        worker_ = std::thread([worker = std::move(worker)] { worker->run(); });
    } catch (const std::system_error& error) {
        // Without a worker nothing can reach the server: say so once and refuse commands.
        commands_.reset();
        // No lock is needed: the worker thread never started.
        update_->update.events.emplace_back(
            BackendEvent::Message{std::string("Could not start the Fennet worker: ") + error.what()});
    }
}

std::unique_ptr<FennetBackend> FennetBackend::with_transport(std::string socket, std::string label,
                                                             std::unique_ptr<Transport> transport,
                                                             FennetBackendOptions options) {
    return std::make_unique<FennetBackend>(std::move(socket), std::move(label), std::move(transport),
                                           std::move(options));
}

FennetBackend::~FennetBackend() { shutdown(); }

void FennetBackend::shutdown() {
    // The flag is set before dropping the sender so a worker woken mid-wait sees it, and the join
    // waits for the current pass to finish.
    stop_->store(true);
    commands_.reset();  // wakes a worker that waits for a command
    if (worker_.joinable()) worker_.join();
}

std::vector<BackendEvent> FennetBackend::poll() {
    std::lock_guard lock(update_->mutex);
    Update& update = update_->update;
    // New terminal and title maps arrive together with a changed model; without one the current
    // maps stay.
    if (update.terminals) {
        terminals_ = std::move(*update.terminals);
        update.terminals.reset();
        titles_ = std::move(update.titles);
        update.titles.clear();
    }
    // Hands over every queued event and leaves the queue empty for the worker.
    return std::exchange(update.events, {});
}

// The command is only queued; server failures later appear as Message events from poll.
std::expected<void, std::string> FennetBackend::execute(BackendCommand command, model::WorkspaceGroup& /*group*/) {
    if (!commands_) return std::unexpected("Fennet backend is closed");
    auto sent = commands_->try_send(std::move(command));
    if (!sent) return std::unexpected("Fennet command queue: " + sent.error());
    return {};
}

std::expected<TerminalLaunch, std::string> FennetBackend::terminal(std::uint64_t pane, const model::WorkspaceGroup&) {
    return terminal_launch(pane, false);
}

std::expected<TerminalLaunch, std::string> FennetBackend::takeover_terminal(std::uint64_t pane,
                                                                            const model::WorkspaceGroup&) {
    return terminal_launch(pane, true);
}

// The view stays valid until a later poll replaces titles_.
std::optional<std::string_view> FennetBackend::title(std::uint64_t pane) const {
    const auto it = titles_.find(pane);
    if (it == titles_.end()) return std::nullopt;
    return std::string_view(it->second);
}

// Builds "<executable> --terminal-bridge <socket> <terminal>" with each part shell-quoted, plus
// --takeover when asked, run from the home directory or "/" when none is known.
std::expected<TerminalLaunch, std::string> FennetBackend::terminal_launch(std::uint64_t pane, bool takeover) const {
    const auto terminal = terminals_.find(pane);
    if (terminal == terminals_.end()) return std::unexpected("Fennet terminal is no longer available");
    auto executable = options_.executable();
    if (!executable) return std::unexpected(std::move(executable.error()));
    std::string command = shell_quote(*executable) + " --terminal-bridge " + shell_quote(socket_) + " " +
                          shell_quote(terminal->second);
    if (takeover) command += " --takeover";
    return TerminalLaunch{std::move(command), options_.home().value_or("/")};
}

}  // namespace wendlow::backend::fennet
