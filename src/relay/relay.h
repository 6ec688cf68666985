#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relay/run_context.h"

// The handle through which the program runs the mobile relay: one "mobile-relay" worker thread at a
// time runs one tunnel-mode or direct-mode run; the owner starts, stops, switches and polls it.
// Not synchronised inside: an owner that shares it holds a mutex around every call.
namespace wendlow::relay {

// What tests replace; the program uses the defaults.
struct RelayOptions {
    std::optional<std::filesystem::path> config_dir;     // default: settings::config_dir()
    std::optional<std::filesystem::path> home_dir;       // default: the user's home, else "/"
    std::optional<std::vector<std::filesystem::path>> cloudflared_candidates;
    std::chrono::milliseconds tunnel_limit{std::chrono::seconds(90)};
    ConnectionLimits limits;
    RunFunction tunnel_run;   // default: the tunnel-mode run
    RunFunction direct_run;   // default: the direct-mode run
    std::function<std::optional<std::string>(const std::string&)> environment;  // default: getenv
};

class Relay {
public:
    explicit Relay(std::string api_socket_path, RelayOptions options = {});
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    void start();
    // Takes over the worker's statuses, collects an ended worker, performs a pending restart. Never waits.
    bool poll();
    void stop();
    // Stops the run, waits for the worker and closes the handle for good. The only blocking call.
    void shutdown();
    void switch_mode();

    const Status& status() const { return status_; }
    const RelayCounters& counters() const { return counters_; }
    const std::vector<std::filesystem::path>& cloudflared_candidates() const { return candidates_; }
    const std::filesystem::path& storage_dir() const { return storage_dir_; }
    const std::string& api_socket_path() const { return api_socket_path_; }
    bool has_worker() const { return worker_.has_value(); }

    bool direct = false;
    bool restart_pending = false;
    bool reset_pairing = false;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
        std::shared_ptr<std::atomic<bool>> abnormal;
    };
    bool take(Status status, bool filtered);

    std::string api_socket_path_;
    std::filesystem::path storage_dir_;
    std::vector<std::filesystem::path> candidates_;
    RelayOptions options_;
    RelayCounters counters_;
    Status status_ = status::Stopped{};
    std::shared_ptr<StatusChannel> receiver_;
    std::shared_ptr<StopSignal> stop_sender_;
    std::optional<Worker> worker_;
};

// The default candidates for `cloudflared`, in the order they are tried.
std::vector<std::filesystem::path> cloudflared_candidates(const std::filesystem::path& home);

}  // namespace wendlow::relay
