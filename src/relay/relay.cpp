/*
 * Runs the relay on its own thread while the owner follows it without blocking. start copies the
 * handle's settings into RunInputs and launches worker_main, which drives the chosen run function
 * on a one-thread io_context; statuses come back through a StatusChannel that poll drains, and a
 * StopSignal carries the stop request to the run. Two atomic flags tell poll that the thread has
 * ended and whether by an exception; poll then joins it, takes its last statuses and performs any
 * restart that stop or switch_mode left pending.
 */
#include "relay/relay.h"

#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <system_error>

#include "relay/direct_run.h"
#include "relay/tunnel.h"
#include "settings/config_dir.h"

namespace wendlow::relay {
namespace {

void worker_main(RunFunction run, RunInputs inputs, std::shared_ptr<std::atomic<bool>> ended,
                 std::shared_ptr<std::atomic<bool>> abnormal) {
    pthread_setname_np(pthread_self(), "mobile-relay");
    try {
        // Copied before inputs is moved into the run, so the final status and the detach can still
        // reach them.
        const auto channel = inputs.status;
        const auto stop = inputs.stop;
        RunResult result = std::unexpected(std::string("Relay run did not finish"));
        std::exception_ptr run_error;
        {
            boost::asio::io_context runtime(1);
            boost::asio::co_spawn(runtime, run(std::move(inputs)),
                                  [&](std::exception_ptr error, RunResult outcome) {
                                      run_error = error;
                                      result = outcome;
                                      // Stopping the loop once the run completes keeps leftover
                                      // work of the run from holding runtime.run open.
                                      runtime.stop();
                                  });
            runtime.run();
            // Done after the loop has returned, so a later fire posts nothing to this io_context.
            stop->detach();
            // Dropping the runtime here cancels every connection of the run before the final status goes out.
        }
        // A run that threw is an abnormal end of the worker, like a throw outside the run.
        if (run_error) std::rethrow_exception(run_error);
        channel->send(result ? Status(status::Stopped{}) : Status(status::Failed{result.error()}));
    } catch (...) {
        abnormal->store(true);
    }
    // Set last, after the final status is queued, so the poll that sees it finds that status
    // waiting.
    ended->store(true);
}

}  // namespace

std::vector<std::filesystem::path> cloudflared_candidates(const std::filesystem::path& home) {
    return {"cloudflared",
            home / ".local/bin/cloudflared",
            home / ".cargo/bin/cloudflared",
            "/opt/homebrew/bin/cloudflared",
            "/usr/local/bin/cloudflared",
            "/usr/bin/cloudflared"};
}

Relay::Relay(std::string api_socket_path, RelayOptions options)
    : api_socket_path_(std::move(api_socket_path)), options_(std::move(options)) {
    storage_dir_ = options_.config_dir.value_or(settings::config_dir()) / "direct-pairing";
    const std::filesystem::path home =
        options_.home_dir ? *options_.home_dir : std::filesystem::path(settings::home_dir().value_or("/"));
    candidates_ = options_.cloudflared_candidates.value_or(relay::cloudflared_candidates(home));
    if (!options_.tunnel_run) options_.tunnel_run = tunnel_run;
    if (!options_.direct_run) options_.direct_run = direct_run;
    if (!options_.environment) {
        options_.environment = [](const std::string& name) -> std::optional<std::string> {
            const char* value = std::getenv(name.c_str());
            if (value == nullptr) return std::nullopt;
            return std::string(value);
        };
    }
}

Relay::~Relay() { shutdown(); }

void Relay::start() {
    poll();
    // The poll first collects a worker that has already ended, so start after a finished run
    // launches a new one; a running worker or a closed handle makes start do nothing.
    if (worker_ || std::holds_alternative<status::Closed>(status_)) return;
    auto channel = std::make_shared<StatusChannel>();
    auto stop = std::make_shared<StopSignal>();
    counters_.paired->store(false);

    RunInputs inputs;
    inputs.api_socket_path = api_socket_path_;
    inputs.cloudflared_candidates = candidates_;
    inputs.storage_dir = storage_dir_;
    inputs.reset_pairing = reset_pairing;
    inputs.tunnel_limit = options_.tunnel_limit;
    inputs.counters = counters_;
    inputs.limits = options_.limits;
    inputs.direct = direct;
    inputs.status = channel;
    inputs.stop = stop;
    inputs.environment = options_.environment;

    // Starting is set before the thread exists; if thread creation fails it becomes Failed and no
    // worker, signal or channel is kept.
    status_ = status::Starting{};
    Worker worker{{}, std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
    try {
        worker.thread = std::thread(worker_main, direct ? options_.direct_run : options_.tunnel_run, std::move(inputs),
                                    worker.ended, worker.abnormal);
    } catch (const std::system_error& error) {
        status_ = status::Failed{"Could not start relay: " + error.code().message()};
        return;
    }
    worker_ = std::move(worker);
    stop_sender_ = std::move(stop);
    receiver_ = std::move(channel);
}

// poll's first drain filters: while stopping or closed, only Stopped or Failed get through;
// statuses drained after the join are taken unfiltered. A Ready clears reset_pairing, so the reset
// goes to each run started until one reports ready.
bool Relay::take(Status status, bool filtered) {
    const bool winding_down =
        std::holds_alternative<status::Stopping>(status_) || std::holds_alternative<status::Closed>(status_);
    const bool final_status =
        std::holds_alternative<status::Stopped>(status) || std::holds_alternative<status::Failed>(status);
    // A Ready sent before the run saw the stop request is stale.
    if (filtered && winding_down && !final_status) return false;
    if (std::holds_alternative<status::Ready>(status)) reset_pairing = false;
    status_ = std::move(status);
    return true;
}

bool Relay::poll() {
    bool changed = false;
    if (receiver_) {
        while (auto status = receiver_->try_receive()) changed |= take(std::move(*status), true);
    }
    if (!worker_) {
        // nothing to collect
    } else if (!worker_->ended->load()) {
        return changed;
    } else {
        worker_->thread.join();
        // After an abnormal end the queue is not read; close_receiver discards it and Failed
        // stays.
        if (worker_->abnormal->load()) {
            status_ = status::Failed{"Relay worker stopped unexpectedly."};
        } else if (receiver_) {
            while (auto status = receiver_->try_receive()) take(std::move(*status), false);
        }
        worker_.reset();
        stop_sender_.reset();
        if (receiver_) receiver_->close_receiver();
        receiver_.reset();
        changed = true;
    }
    // Only once no worker is left, so the old run has fully ended before the new one starts.
    if (restart_pending && !worker_) {
        restart_pending = false;
        start();
        return true;
    }
    return changed;
}

void Relay::stop() {
    // Cleared even without a worker to stop; switch_mode sets it again after this call.
    restart_pending = false;
    if (!stop_sender_) return;
    stop_sender_->fire();
    stop_sender_.reset();
    status_ = status::Stopping{};
}

void Relay::shutdown() {
    stop();
    if (worker_) {
        worker_->thread.join();
        worker_.reset();
    }
    if (receiver_) receiver_->close_receiver();
    receiver_.reset();
    status_ = status::Closed{};
}

// Only from tunnel mode: the poll at the end starts the direct run at once when no worker was
// running, otherwise a later poll does once the tunnel worker is collected.
void Relay::switch_mode() {
    if (direct || std::holds_alternative<status::Closed>(status_)) return;
    stop();
    direct = true;
    restart_pending = true;
    poll();
}

}  // namespace wendlow::relay
