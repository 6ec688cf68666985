// Loads the library named first, has a second thread keep a block through the library's thread_local (or drop
// its only pointer with "drop"), then ends while that thread is still running.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

namespace {

// Overwrites the stack below the caller, so no stale copy of the block's address is found there.
__attribute__((noinline)) void scrub_stack() {
    volatile char area[65536];
    for (auto& byte : area) byte = 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: thread_local_exit MODULE keep|drop\n");
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW);
    if (module == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    const auto keep = reinterpret_cast<void (*)()>(dlsym(module, "keep_block"));
    const auto drop = reinterpret_cast<void (*)()>(dlsym(module, "drop_block"));
    if (keep == nullptr || drop == nullptr) return 2;
    const bool dropping = std::string_view(argv[2]) == "drop";
    std::atomic<bool> ready{false};
    std::thread holder([&] {
        keep();
        if (dropping) drop();
        scrub_stack();
        ready = true;
        while (true) std::this_thread::sleep_for(std::chrono::hours(1));
    });
    while (!ready) std::this_thread::yield();
    holder.detach();
    return 0;
}
