#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// Which of the computer's IPv4 addresses and which port the direct relay listens on.
namespace wendlow::relay::direct {

using Environment = std::function<std::optional<std::string>(const std::string&)>;

struct InterfaceAddress {
    std::string interface_name;
    unsigned flags = 0;          // IFF_* of the interface
    std::uint32_t address = 0;   // IPv4, host byte order
};

// The ordering key: wired and wireless interfaces ("en", "eth", "wl") first, link-local addresses
// last, then the interface name bytewise, then the address.
std::tuple<bool, bool, std::string, std::uint32_t> local_address(const InterfaceAddress& entry);

// The running, non-point-to-point entries with a usable unicast address, best first.
std::vector<InterfaceAddress> usable_addresses(std::vector<InterfaceAddress> entries);

std::expected<std::vector<InterfaceAddress>, std::string> interface_addresses();

// The address to listen on: WENDLOW_DIRECT_IP when set (it must be one of the usable ones), else the first.
std::expected<std::uint32_t, std::string> choose_address(const std::vector<InterfaceAddress>& entries,
                                                         const Environment& environment);

// WENDLOW_DIRECT_PORT, or 10001.
std::expected<std::uint16_t, std::string> choose_port(const Environment& environment);

std::string dotted(std::uint32_t address);

}  // namespace wendlow::relay::direct
