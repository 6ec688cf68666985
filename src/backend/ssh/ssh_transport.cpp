/*
 * Keeps a pair of local Unix sockets, inside a private directory, forwarded over ssh to a remote
 * fennet server. prepare is the entry point. With no forwarder it runs connect, which first runs a
 * bootstrap ssh to learn the remote socket paths, then starts a forwarding ssh with two -L
 * forwards and waits until the local sockets answer. With a forwarder it runs check_forward, which
 * notices an exit and probes again at most once per kVerifyInterval. Any failure drops the
 * forwarder, and prepare then returns that same error until kRetryDelay has passed; the stop flag
 * is checked between steps so that stopping cancels a setup in progress.
 */
#include "backend/ssh/ssh_transport.h"

#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "backend/bridge/handshake.h"
#include "backend/fennet/call.h"
#include "backend/fennet/client_socket.h"
#include "backend/ssh/bootstrap.h"
#include "backend/ssh/ssh_command.h"

namespace wendlow::backend::ssh {
namespace {

constexpr std::string_view kCancelled = "SSH connection cancelled";

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

std::expected<void, std::string> remove_socket(const std::string& path) {
    // A socket that is already gone counts as removed.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return std::unexpected("Could not remove owned SSH socket: " + std::string(::strerror(errno)));
}

}  // namespace

SshTransport::SshTransport(std::string destination, PrivateDirectory socket_dir, SshTransportOptions options)
    : socket_dir_(std::move(socket_dir)),
      destination_(std::move(destination)),
      program_(std::move(options.program)),
      environment_(options.environment ? std::move(*options.environment) : process_environment()),
      now_(options.now ? std::move(options.now) : [] { return Clock::now(); }),
      retry_at_(now_()) {}

std::string SshTransport::api_socket() const {
    return socket_dir_.file("fennet.sock");
}

std::string SshTransport::client_socket() const {
    return fennet::client_socket(api_socket());
}

std::optional<pid_t> SshTransport::forward_pid() const {
    if (!forward_) return std::nullopt;
    return forward_->pid();
}

std::expected<void, std::string> SshTransport::prepare(const std::atomic<bool>& stop) {
    // Within the back-off, the last failure is returned without any new attempt.
    if (now_() < retry_at_) return std::unexpected(last_error_);
    std::expected<void, std::string> result;
    if (stop.load()) {
        result = std::unexpected(std::string(kCancelled));
    } else if (!forward_) {
        result = connect(stop);
    } else {
        result = check_forward();
    }
    if (result) return result;
    forward_.reset();  // kills the forwarding group
    // Cleared so that a new forwarder is probed from scratch.
    verified_at_.reset();
    // Example: after a failure at time t, every call before t + kRetryDelay returns the same
    // message, and the first call after that tries again.
    retry_at_ = now_() + kRetryDelay;
    last_error_ = result.error();
    return result;
}

std::expected<void, std::string> SshTransport::check_forward() {
    auto state = forward_->try_wait();
    if (!state) return std::unexpected("Could not monitor SSH: " + state.error());
    if (*state) {
        return std::unexpected("SSH tunnel exited (" + exit_status_text(**state) +
                               "): " + forward_->diagnostic());
    }
    const auto now = now_();
    // A probe is skipped while the last successful one is younger than kVerifyInterval, so
    // frequent prepare calls do not ping the server each time.
    if (verified_at_ &&
        std::chrono::duration_cast<std::chrono::seconds>(now - *verified_at_) < kVerifyInterval) {
        return {};
    }
    if (auto probed = probe(); !probed) return probed;
    verified_at_ = now_();
    return {};
}

std::expected<void, std::string> SshTransport::connect(const std::atomic<bool>& stop) {
    RemoteSockets remote;
    {
        Command command = ssh_command(program_);
        // The bootstrap tells ssh to clear all forwardings, including any from the user's ssh
        // configuration, so it neither binds them nor fails on them; "--" ends the options before
        // the destination.
        command.arguments.insert(command.arguments.end(), {"-o", "ClearAllForwardings=yes", "--",
                                                           destination_, bootstrap_remote_command()});
        auto bootstrap = SshProcess::spawn(command, environment_);
        if (!bootstrap) return std::unexpected(bootstrap.error());

        const auto deadline = now_() + kSetupDeadline;
        std::optional<int> status;
        // Polls every kPollStep until the bootstrap ends, stop is set or kSetupDeadline passes;
        // each early return drops the bootstrap, and dropping a running SshProcess kills its
        // group.
        while (true) {
            if (stop.load()) return std::unexpected(std::string(kCancelled));
            auto state = bootstrap->try_wait();
            if (!state) return std::unexpected("Could not monitor SSH: " + state.error());
            if (*state) {
                status = *state;
                break;
            }
            if (now_() >= deadline)
                return std::unexpected("SSH bootstrap timed out: " + bootstrap->diagnostic());
            std::this_thread::sleep_for(kPollStep);
        }
        // Only a normal exit with status 0 counts as success; a signal or a nonzero code becomes
        // an error that carries ssh's standard error.
        if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            return std::unexpected("SSH bootstrap failed (" + exit_status_text(*status) +
                                   "): " + bootstrap->diagnostic());
        }
        auto output = bootstrap->output();
        if (!output) return std::unexpected(output.error());
        auto sockets = parse_bootstrap(*output);
        if (!sockets) return std::unexpected(sockets.error());
        // The braces end the bootstrap's lifetime here, before the forwarder starts.
        remote = std::move(*sockets);
    }
    if (stop.load()) return std::unexpected(std::string(kCancelled));

    const std::string local_api = api_socket();
    const std::string local_client = client_socket();
    // Socket files left from an earlier forwarder are removed first, because
    // StreamLocalBindUnlink=no keeps ssh from replacing them and ExitOnForwardFailure=yes would
    // make it exit instead.
    if (auto removed = remove_socket(local_api); !removed) return removed;
    if (auto removed = remove_socket(local_client); !removed) return removed;

    Command command = ssh_command(program_);
    // -N runs no remote command, StreamLocalBindMask=0177 makes the local sockets readable and
    // writable by the owner only, and ClearAllForwardings=no keeps the two -L forwards, each
    // mapping a local socket path to a remote one.
    command.arguments.insert(
        command.arguments.end(),
        {"-N", "-o", "ExitOnForwardFailure=yes", "-o", "StreamLocalBindMask=0177", "-o",
         "StreamLocalBindUnlink=no", "-o", "ClearAllForwardings=no", "-L", local_api + ":" + remote.api, "-L",
         local_client + ":" + remote.client, "--", destination_});
    auto forward = SshProcess::spawn(command, environment_);
    if (!forward) return std::unexpected(forward.error());

    const auto deadline = now_() + kSetupDeadline;
    while (true) {
        if (stop.load()) return std::unexpected(std::string(kCancelled));
        auto state = forward->try_wait();
        if (!state) return std::unexpected("Could not monitor SSH: " + state.error());
        if (*state) {
            return std::unexpected("SSH tunnel exited (" + exit_status_text(**state) +
                                   "): " + forward->diagnostic());
        }
        // Once both socket files exist, ssh has bound them; the probe then checks that the server
        // answers through them.
        if (exists(local_api) && exists(local_client)) {
            if (auto probed = probe(); !probed) {
                return std::unexpected("SSH socket forwarding failed: " + probed.error() + ". " +
                                       forward->diagnostic());
            }
            // The forwarder is kept only after a successful probe; every other return drops it and
            // kills its group.
            forward_ = std::move(*forward);
            verified_at_ = now_();
            return {};
        }
        if (now_() >= deadline)
            return std::unexpected("SSH tunnel setup timed out: " + forward->diagnostic());
        std::this_thread::sleep_for(kPollStep);
    }
}

std::expected<void, std::string> SshTransport::probe() const {
    const std::string local_api = api_socket();
    // A ping call on the API socket must succeed, and then a bridge handshake with an 80 by 24
    // window must succeed too; a handshake failure is labelled as coming from the client socket.
    if (auto reply = fennet::call(local_api, "ping", fennet::OrderedJson::object()); !reply) {
        return std::unexpected(reply.error());
    }
    auto connection = bridge::handshake(local_api, bridge::WindowSize{80, 24, 0, 0});
    if (!connection) return std::unexpected("Fennet client socket: " + connection.error());
    return {};
}

}  // namespace wendlow::backend::ssh
