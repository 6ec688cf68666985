// Server output through the terminal bridge into a pseudo-terminal that is drained as fast as it fills:
// Output frames of 64 KiB from the fake server, the bridge's session loop, the pty, a reader on the master.
// Run: terminal_bridge_throughput [--benchmark_filter=...]; the argument is the volume in MiB.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "backend/bridge/session.h"
#include "support/fake_fennet_terminal_server.h"

namespace {

using wendlow::test_support::FakeFennetTerminalServer;

class DrainedBridge {
  public:
    DrainedBridge() {
        winsize size{50, 200, 0, 0};
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
            throw std::runtime_error("openpty failed");
        bridge_ = std::thread([this] {
            (void)wendlow::backend::bridge::session(server_.api_socket_path(), "bench", false,
                                                    {slave_, slave_});
        });
        drain_ = std::thread([this] {
            char buffer[65536];
            while (!stop_.load()) {
                pollfd fd{master_, POLLIN, 0};
                if (poll(&fd, 1, 100) <= 0) continue;
                const ssize_t got = read(master_, buffer, sizeof buffer);
                if (got <= 0) return;
                drained_.fetch_add(static_cast<std::size_t>(got), std::memory_order_relaxed);
            }
        });
        if (!server_.wait_until([&] { return server_.attaches().size() == 1; })) {
            throw std::runtime_error("bridge did not attach");
        }
    }

    ~DrainedBridge() {
        // The reader goes first: a read in progress would keep the master open. Then the hang-up ends the
        // session.
        stop_.store(true);
        drain_.join();
        close(master_);
        bridge_.join();
        close(slave_);
    }

    FakeFennetTerminalServer& server() { return server_; }
    std::size_t drained() const { return drained_.load(std::memory_order_relaxed); }

  private:
    FakeFennetTerminalServer server_;
    int master_ = -1;
    int slave_ = -1;
    std::atomic<std::size_t> drained_{0};
    std::atomic<bool> stop_{false};
    std::thread bridge_;
    std::thread drain_;
};

void BM_OutputFramesIntoPty(benchmark::State& state) {
    const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
    const std::size_t frame_size = 64 << 10;
    const std::string chunk(frame_size, 'x');
    const std::string frame = [&] {
        const std::string payload = FakeFennetTerminalServer::output_payload(chunk);
        std::string framed(4, '\0');
        for (int i = 0; i < 4; ++i) framed[i] = static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
        return framed + payload;
    }();

    DrainedBridge bridge;
    for (auto _ : state) {
        const std::size_t start = bridge.drained();
        for (std::size_t sent = 0; sent < total; sent += frame_size) {
            if (!bridge.server().send_raw(frame)) {
                state.SkipWithError("the bridge went away");
                return;
            }
        }
        while (bridge.drained() - start < total) std::this_thread::yield();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_OutputFramesIntoPty)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
