#include "support/network_namespace.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace wendlow::test_support {
namespace {

constexpr const char* kIp = "/usr/sbin/ip";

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
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace wendlow::test_support
