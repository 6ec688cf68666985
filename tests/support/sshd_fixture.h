#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process_list.h"

namespace wendlow::test_support {

// A real OpenSSH server on 127.0.0.1 for one test, with throw-away host and user keys in a private
// directory that also holds the remote user's home. Code under test runs `ssh` from the PATH of
// `environment()`, where a wrapper adds this server's client configuration; the remote home holds a fake
// `fennet` in .local/bin that answers "remote-client-bridge" and prints `set_status`'s JSON for
// "status server --json". Destroying the fixture stops sshd, everything it started and the wrapper's
// clients, and removes the directory.
class SshdFixture {
  public:
    // Why this machine cannot run the fixture (no sshd, ssh or ssh-keygen); none when it can.
    static std::optional<std::string> unavailable();

    // Starts sshd and waits until it accepts connections; throws std::runtime_error when it cannot.
    SshdFixture();
    ~SshdFixture();
    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // A host alias whose key the client knows, and one whose key it has never seen.
    std::string destination() const { return "wendlow-fixture"; }
    std::string unknown_host_destination() const { return "wendlow-stranger"; }
    // This process's environment with the wrapper's directory first in PATH.
    std::vector<std::string> environment() const;

    // The JSON the remote fennet prints as its status.
    void set_status(const std::string& json) const;
    // Makes the remote "remote-client-bridge" wait until released (or the fixture goes).
    void hold_bridge() const;
    void release_bridge() const;
    // Waits (as a hang guard) until the remote fennet has been asked to start its bridge.
    bool wait_for_bridge(std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;

    // The ssh clients started through the wrapper that are still running.
    std::vector<ProcessInfo> ssh_clients() const;

    std::string sshd_log() const;

  private:
    bool start(std::string& failure);
    void stop();

    std::filesystem::path root_;
    pid_t sshd_ = -1;
    int port_ = 0;
};

}  // namespace wendlow::test_support
