#pragma once

#include <memory>
#include <string>
#include <variant>

#include "backend/backend.h"
#include "backend/fennet/fennet_backend.h"
#include "backend/ssh/ssh_transport.h"

namespace wendlow::backend::ssh {

// What the backend takes from its surroundings; tests replace these.
struct SshRemoteOptions {
    SshTransportOptions transport;
    fennet::FennetBackendOptions backend;
    std::string directory_prefix = "/tmp/wl-ssh-fennet-";
};

// A window on a fennet server on another machine: a fennet backend whose sockets are forwarded by ssh
// into a private directory. When it cannot even be set up it stays failed and answers every call with
// the reason, so the window still opens and says why.
class SshRemoteFennetBackend final : public WorkspaceGroupBackend {
  public:
    explicit SshRemoteFennetBackend(std::string destination, SshRemoteOptions options = {});

    bool external() const override { return true; }
    std::string window_name() const override;
    void shutdown() override;
    std::vector<BackendEvent> poll() override;
    std::expected<void, std::string> execute(BackendCommand command, model::WorkspaceGroup& group) override;
    std::expected<TerminalLaunch, std::string> terminal(std::uint64_t pane,
                                                        const model::WorkspaceGroup& group) override;
    std::expected<TerminalLaunch, std::string> takeover_terminal(std::uint64_t pane,
                                                                 const model::WorkspaceGroup& group) override;
    std::optional<std::string_view> title(std::uint64_t pane) const override;

    // The failure that keeps the backend from running, if any.
    const std::string* error() const { return std::get_if<std::string>(&state_); }
    // The local API socket of a running backend.
    const std::string* socket() const;

  private:
    std::variant<std::unique_ptr<fennet::FennetBackend>, std::string> state_;
    std::string destination_;
};

}  // namespace wendlow::backend::ssh
