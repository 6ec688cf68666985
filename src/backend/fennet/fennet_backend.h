#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "backend/backend.h"
#include "backend/fennet/command_channel.h"
#include "backend/fennet/transport.h"

namespace wendlow::backend::fennet {

// What the worker publishes and poll takes, under one mutex.
struct Update {
    std::vector<BackendEvent> events;
    std::unordered_map<std::uint64_t, std::string> titles;
    std::optional<std::unordered_map<std::uint64_t, std::string>> terminals;  // set when not yet taken
};

struct LockedUpdate {
    std::mutex mutex;
    Update update;
};

// What the backend takes from its surroundings; tests replace these.
struct FennetBackendOptions {
    std::chrono::milliseconds wait{500};  // how long the worker waits for a command between refreshes
    std::function<std::expected<std::string, std::string>()> executable;  // default: /proc/self/exe
    std::function<std::optional<std::string>()> home;                    // default: the user's home
};

// A window on a fennet server: commands queue to one worker thread that runs them, refreshes the
// snapshot between them, and publishes models and connection changes for poll.
class FennetBackend final : public WorkspaceGroupBackend {
public:
    static constexpr std::size_t kCommandCapacity = 64;

    FennetBackend(std::string socket, std::string label, std::unique_ptr<Transport> transport,
                  FennetBackendOptions options = {});
    static std::unique_ptr<FennetBackend> with_transport(std::string socket, std::string label,
                                                         std::unique_ptr<Transport> transport,
                                                         FennetBackendOptions options = {});
    ~FennetBackend() override;
    FennetBackend(const FennetBackend&) = delete;
    FennetBackend& operator=(const FennetBackend&) = delete;

    bool external() const override { return true; }
    void shutdown() override;
    std::vector<BackendEvent> poll() override;
    std::expected<void, std::string> execute(BackendCommand command, model::WorkspaceGroup& group) override;
    std::expected<TerminalLaunch, std::string> terminal(std::uint64_t pane, const model::WorkspaceGroup& group) override;
    std::expected<TerminalLaunch, std::string> takeover_terminal(std::uint64_t pane,
                                                                 const model::WorkspaceGroup& group) override;
    std::optional<std::string_view> title(std::uint64_t pane) const override;

    // The terminal-bridge command line for a pane's server terminal.
    std::expected<TerminalLaunch, std::string> terminal_launch(std::uint64_t pane, bool takeover) const;

    const std::string& socket() const { return socket_; }

private:
    std::optional<CommandChannel::Sender> commands_;
    std::string socket_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<LockedUpdate> update_;
    std::unordered_map<std::uint64_t, std::string> terminals_;
    std::unordered_map<std::uint64_t, std::string> titles_;
    FennetBackendOptions options_;
    std::thread worker_;
};

// The path of the running executable.
std::expected<std::string, std::string> current_executable();

}  // namespace wendlow::backend::fennet
