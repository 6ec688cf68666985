#pragma once

// A machine of two cores, both busy, as a build beside the program keeps them: two spinners on two cores of
// this process's set, and what the case runs is held on those two cores alone. Whatever the machine, the case
// meets the load of the smallest machine it must pass on, and costs two cores' time, not every core's. The
// spinners are joined and the calling thread's cores given back when it goes.

#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace wendlow::test_support {

class BusyCores {
public:
    BusyCores() {
        CPU_ZERO(&caller_);
        sched_getaffinity(0, sizeof caller_, &caller_);
        CPU_ZERO(&busy_);
        for (int cpu = 0, chosen = 0; cpu < CPU_SETSIZE && chosen < 2; ++cpu) {
            if (CPU_ISSET(cpu, &caller_)) {
                CPU_SET(cpu, &busy_);
                ++chosen;
            }
        }
        for (int spinner = 0; spinner < 2; ++spinner) {
            spinners_.emplace_back([this] {
                sched_setaffinity(0, sizeof busy_, &busy_);
                volatile std::uint64_t n = 0;
                while (spinning_.load(std::memory_order_relaxed)) n = n + 1;
            });
        }
    }
    ~BusyCores() {
        if (holds_caller_) sched_setaffinity(0, sizeof caller_, &caller_);
        spinning_ = false;
        spinners_.clear();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

    // The calling thread, and the threads and processes it starts from now on.
    void hold_calling_thread() {
        holds_caller_ = sched_setaffinity(0, sizeof busy_, &busy_) == 0;
    }
    // Every thread of a running process; the threads and processes they start inherit the cores.
    void hold_process(pid_t process) {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
            sched_setaffinity(static_cast<pid_t>(std::stol(task.path().filename().string())), sizeof busy_, &busy_);
        }
    }

private:
    cpu_set_t caller_;
    cpu_set_t busy_;
    bool holds_caller_ = false;
    std::atomic<bool> spinning_{true};
    std::vector<std::jthread> spinners_;
};

}  // namespace wendlow::test_support
