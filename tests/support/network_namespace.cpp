#include "support/network_namespace.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/hang_guard.h"

namespace wendlow::test_support {
namespace {

constexpr const char* kIp = "/usr/sbin/ip";

// Whether eth0 has its IPv4 address and is running: a virtual Ethernet pair reports its carrier some time
// after both ends are up, later still on a busy machine.
bool eth0_running() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool running = false;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const bool ipv4 = entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET;
        if (ipv4 && std::strcmp(entry->ifa_name, "eth0") == 0) running = (entry->ifa_flags & IFF_RUNNING) != 0;
    }
    freeifaddrs(list);
    return running;
}

}  // namespace

int in_network_namespace(const std::function<int()>& body) {
    // A missing tool is this machine's fault, not the kernel's: it must not read as a refusal.
    if (access(kIp, X_OK) != 0) throw std::runtime_error(std::string(kIp) + " is not installed (Debian package iproute2)");
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(kNoNetworkNamespace);
        for (const auto& command : std::vector<std::vector<std::string>>{
                 {kIp, "link", "set", "lo", "up"},
                 {kIp, "link", "add", "eth0", "type", "veth", "peer", "name", "eth1"},
                 {kIp, "addr", "add", "192.0.2.10/24", "dev", "eth0"},
                 {kIp, "link", "set", "eth1", "up"},
                 {kIp, "link", "set", "eth0", "up"}}) {
            if (run_child(command).status != 0) _exit(kNoNetworkNamespace);
        }
        // The body meets a network that is up; one that never comes up shows in what the body reports.
        for (const auto guard = std::chrono::steady_clock::now() + hang_guard;
             !eth0_running() && std::chrono::steady_clock::now() < guard;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace wendlow::test_support
