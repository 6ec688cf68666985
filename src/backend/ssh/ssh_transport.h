#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "backend/fennet/transport.h"
#include "backend/ssh/private_directory.h"
#include "backend/ssh/ssh_process.h"

namespace wendlow::backend::ssh {

using Clock = std::chrono::steady_clock;

// What the transport takes from its surroundings; tests replace these.
struct SshTransportOptions {
    std::string program = "ssh";
    std::optional<Environment> environment;  // default: this process's
    std::function<Clock::time_point()> now;  // default: the steady clock
};

// Reaches a remote fennet server through ssh: a bootstrap finds the server's two sockets, a second ssh
// forwards them into `socket_dir`, and every refresh checks that forwarding and rebuilds it after a
// failure, no sooner than 3 s later.
class SshTransport final : public fennet::Transport {
  public:
    static constexpr std::chrono::seconds kRetryDelay{3};
    static constexpr std::chrono::seconds kVerifyInterval{5};
    static constexpr std::chrono::seconds kSetupDeadline{30};
    static constexpr std::chrono::milliseconds kPollStep{50};

    SshTransport(std::string destination, PrivateDirectory socket_dir, SshTransportOptions options = {});

    std::expected<void, std::string> prepare(const std::atomic<bool>& stop) override;

    // The local ends of the forwarding.
    std::string api_socket() const;
    std::string client_socket() const;
    // The forwarding ssh while there is one.
    std::optional<pid_t> forward_pid() const;

  private:
    std::expected<void, std::string> connect(const std::atomic<bool>& stop);
    std::expected<void, std::string> probe() const;
    std::expected<void, std::string> check_forward();

    // Declared first so it is removed last, once the forwarding process that serves it is dead.
    PrivateDirectory socket_dir_;
    std::string destination_;
    std::string program_;
    Environment environment_;
    std::function<Clock::time_point()> now_;
    std::string last_error_;
    std::optional<SshProcess> forward_;
    Clock::time_point retry_at_;
    std::optional<Clock::time_point> verified_at_;
};

}  // namespace wendlow::backend::ssh
