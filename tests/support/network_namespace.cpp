#include "support/network_namespace.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/child_process.h"

namespace wendlow::testing {

int in_network_namespace(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(kNoNetworkNamespace);
        for (const auto& command : std::vector<std::vector<std::string>>{
                 {"/usr/sbin/ip", "link", "set", "lo", "up"},
                 {"/usr/sbin/ip", "link", "add", "eth0", "type", "veth", "peer", "name", "eth1"},
                 {"/usr/sbin/ip", "addr", "add", "192.0.2.10/24", "dev", "eth0"},
                 {"/usr/sbin/ip", "link", "set", "eth1", "up"},
                 {"/usr/sbin/ip", "link", "set", "eth0", "up"}}) {
            if (run_child(command).status != 0) _exit(kNoNetworkNamespace);
        }
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace wendlow::testing
