#pragma once

// A machine whose cores are busy, as a build beside the program keeps them: spinner threads on the first
// cores of this process's set, and what the case runs held on those cores alone. By default two spinners on
// two cores: whatever the machine, the case meets the load of the smallest machine it must pass on, and costs
// two cores' time, not every core's. One core shared with many spinners leaves a process held there a small
// share of a processor while it stays runnable. `stop` (or the end of the scope) joins the spinners and gives
// the calling thread and the processes held their cores back.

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
    explicit BusyCores(int cores = 2, int spinners = 2) {
        CPU_ZERO(&caller_);
        sched_getaffinity(0, sizeof caller_, &caller_);
        CPU_ZERO(&busy_);
        for (int cpu = 0, chosen = 0; cpu < CPU_SETSIZE && chosen < cores; ++cpu) {
            if (CPU_ISSET(cpu, &caller_)) {
                CPU_SET(cpu, &busy_);
                ++chosen;
            }
        }
        for (int spinner = 0; spinner < spinners; ++spinner) {
            spinners_.emplace_back([this] {
                sched_setaffinity(0, sizeof busy_, &busy_);
                volatile std::uint64_t n = 0;
                while (spinning_.load(std::memory_order_relaxed)) n = n + 1;
            });
        }
    }
    ~BusyCores() { stop(); }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

    // The calling thread, and the threads and processes it starts from now on.
    void hold_calling_thread() {
        holds_caller_ = sched_setaffinity(0, sizeof busy_, &busy_) == 0;
    }
    // Every thread of a running process; the threads and processes they start inherit the cores. False when
    // none of its threads could be held.
    bool hold_process(pid_t process) {
        held_.push_back(process);
        return set_process_cores(process, busy_);
    }
    void stop() {
        if (holds_caller_) sched_setaffinity(0, sizeof caller_, &caller_);
        holds_caller_ = false;
        spinning_ = false;
        spinners_.clear();
        for (const pid_t process : held_) set_process_cores(process, caller_);
        held_.clear();
    }

private:
    static bool set_process_cores(pid_t process, const cpu_set_t& cores) {
        bool set = false;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
            set = sched_setaffinity(static_cast<pid_t>(std::stol(task.path().filename().string())), sizeof cores,
                                    &cores) == 0 ||
                  set;
        }
        return set;
    }

    cpu_set_t caller_;
    cpu_set_t busy_;
    bool holds_caller_ = false;
    std::vector<pid_t> held_;
    std::atomic<bool> spinning_{true};
    std::vector<std::jthread> spinners_;
};

}  // namespace wendlow::test_support
