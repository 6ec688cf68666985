/*
 * Builds a remote fennet window in three steps: it validates the destination, creates a private
 * socket directory and wraps an SshTransport in a fennet backend. One variant holds either the
 * running backend or the message of the first failure. Each later call checks which of the two it
 * holds: a running backend gets the call passed on, and a failure answers with its message, so a
 * failed window keeps reporting why it did not start.
 */
#include "backend/ssh/ssh_remote_backend.h"

#include "backend/ssh/destination.h"

namespace wendlow::backend::ssh {

SshRemoteFennetBackend::SshRemoteFennetBackend(std::string destination, SshRemoteOptions options)
    : destination_(std::move(destination)) {
    // An invalid destination stops setup here, before any directory or ssh process is made.
    if (auto valid = validate_destination(destination_); !valid) {
        state_ = std::move(valid.error());
        return;
    }
    auto directory = PrivateDirectory::create(options.directory_prefix);
    if (!directory) {
        state_ = "Could not create private SSH socket directory: " + directory.error();
        return;
    }
    auto transport =
        std::make_unique<SshTransport>(destination_, std::move(*directory), std::move(options.transport));
    // The socket path is read here because the transport is moved into the call below, and C++
    // leaves the order of that call's arguments unspecified.
    std::string socket = transport->api_socket();
    state_ = fennet::FennetBackend::with_transport(std::move(socket),
                                                   "ssh-remote-fennet-backend (" + destination_ + ")",
                                                   std::move(transport), std::move(options.backend));
}

std::string SshRemoteFennetBackend::window_name() const {
    // Built from the destination alone, so a failed backend gets the same window name.
    return destination_ + " \u2014 ssh-remote-fennet-backend \u2014 Wendlow";
}

const std::string* SshRemoteFennetBackend::socket() const {
    const auto* running = std::get_if<std::unique_ptr<fennet::FennetBackend>>(&state_);
    // Null while the backend has failed, so callers can tell a running backend by this pointer.
    return running != nullptr ? &(*running)->socket() : nullptr;
}

void SshRemoteFennetBackend::shutdown() {
    // A failed backend has nothing to stop.
    if (auto* running = std::get_if<std::unique_ptr<fennet::FennetBackend>>(&state_)) (*running)->shutdown();
}

std::vector<BackendEvent> SshRemoteFennetBackend::poll() {
    if (auto* running = std::get_if<std::unique_ptr<fennet::FennetBackend>>(&state_))
        return (*running)->poll();
    std::vector<BackendEvent> events;
    // Each poll on a failed backend returns the same single Connection event, prefixed with the
    // backend name and destination.
    events.emplace_back(BackendEvent::Connection{"ssh-remote-fennet-backend (" + destination_ +
                                                 "): " + std::get<std::string>(state_)});
    return events;
}

std::expected<void, std::string> SshRemoteFennetBackend::execute(BackendCommand command,
                                                                 model::WorkspaceGroup& group) {
    if (auto* running = std::get_if<std::unique_ptr<fennet::FennetBackend>>(&state_)) {
        return (*running)->execute(std::move(command), group);
    }
    return std::unexpected(std::get<std::string>(state_));
}

std::expected<TerminalLaunch, std::string> SshRemoteFennetBackend::terminal(std::uint64_t pane,
                                                                            const model::WorkspaceGroup&) {
    if (auto* running = std::get_if<std::unique_ptr<fennet::FennetBackend>>(&state_)) {
        // The flag passed to terminal_launch is the only difference from takeover_terminal.
        return (*running)->terminal_launch(pane, false);
    }
    return std::unexpected(std::get<std::string>(state_));
}

std::expected<TerminalLaunch, std::string> SshRemoteFennetBackend::takeover_terminal(
    std::uint64_t pane, const model::WorkspaceGroup&) {
    if (auto* running = std::get_if<std::unique_ptr<fennet::FennetBackend>>(&state_)) {
        return (*running)->terminal_launch(pane, true);
    }
    return std::unexpected(std::get<std::string>(state_));
}

std::optional<std::string_view> SshRemoteFennetBackend::title(std::uint64_t pane) const {
    if (const auto* running = std::get_if<std::unique_ptr<fennet::FennetBackend>>(&state_)) {
        return (*running)->title(pane);
    }
    return std::nullopt;
}

}  // namespace wendlow::backend::ssh
