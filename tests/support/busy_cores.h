#pragma once

// Keeps every core of the machine busy for as long as it lives, as a build beside the program would: a test
// that must hold on a loaded machine makes one for its case alone. Its threads are joined when it goes.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace wendlow::test_support {

class BusyCores {
public:
    BusyCores() {
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
            spinners_.emplace_back([this] {
                volatile std::uint64_t n = 0;
                while (spinning_.load(std::memory_order_relaxed)) n = n + 1;
            });
        }
    }
    ~BusyCores() {
        spinning_ = false;
        spinners_.clear();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> spinning_{true};
    std::vector<std::jthread> spinners_;
};

}  // namespace wendlow::test_support
