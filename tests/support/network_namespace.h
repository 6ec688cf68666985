#pragma once

#include <functional>

namespace wendlow::test_support {

inline constexpr int kNoNetworkNamespace = 77;

// Runs `body` in a forked child inside a network namespace of its own that holds loopback and a pair of
// virtual Ethernet interfaces, "eth0" at 192.0.2.10/24 and its peer "eth1". Returns the child's exit
// status (the body's result), or kNoNetworkNamespace when the kernel refuses the namespace; throws
// std::runtime_error when the ip tool is not installed.
int in_network_namespace(const std::function<int()>& body);

}  // namespace wendlow::test_support
