/*
 * Finds the IPv4 address and port the direct relay listens on. interface_addresses() lists the
 * IPv4 entries that getifaddrs reports. usable_addresses() drops unusable entries and sorts the
 * rest by the tuple local_address() builds. choose_address() then takes the WENDLOW_DIRECT_IP
 * override or the best entry, and choose_port() parses WENDLOW_DIRECT_PORT. Addresses stay in host
 * byte order throughout, and dotted() turns one into text.
 */
#include "relay/direct/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text/lossy_utf8.h"

namespace wendlow::relay::direct {

std::tuple<bool, bool, std::string, std::uint32_t> local_address(const InterfaceAddress& entry) {
    const std::string& name = entry.interface_name;
    const bool preferred = name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl");
    const bool link_local = (entry.address >> 16) == 0xA9FE;  // 169.254.0.0/16
    return {!preferred, link_local, name, entry.address};
}

std::vector<InterfaceAddress> usable_addresses(std::vector<InterfaceAddress> entries) {
    std::erase_if(entries, [](const InterfaceAddress& entry) {
        const std::uint32_t a = entry.address;
        const unsigned first = a >> 24;
        return !(entry.flags & IFF_RUNNING) || (entry.flags & IFF_POINTOPOINT) || first == 127 || a == 0 ||
               a == 0xFFFFFFFF || (first >= 224 && first <= 239);
    });
    // stable_sort keeps input order only for entries whose whole key, name and address included,
    // is equal.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return local_address(a) < local_address(b); });
    return entries;
}

std::expected<std::vector<InterfaceAddress>, std::string> interface_addresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::unexpected(std::string(std::strerror(errno)));
    std::vector<InterfaceAddress> entries;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Entries with no address or another address family are skipped, and an interface with
        // several IPv4 addresses gives one entry for each. The name is copied into a string before
        // freeifaddrs releases the list.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        entries.push_back({entry->ifa_name, entry->ifa_flags, ntohl(ipv4->sin_addr.s_addr)});
    }
    freeifaddrs(list);
    return entries;
}

std::string dotted(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::expected<std::uint32_t, std::string> choose_address(const std::vector<InterfaceAddress>& entries,
                                                         const Environment& environment) {
    // The usable list is built first, so an override is accepted only when it names one of those
    // addresses.
    const auto usable = usable_addresses(entries);
    if (const auto wanted = environment("WENDLOW_DIRECT_IP")) {
        if (!text::is_valid_utf8(*wanted)) return std::unexpected(std::string("WENDLOW_DIRECT_IP is invalid."));
        in_addr parsed{};
        if (inet_pton(AF_INET, wanted->c_str(), &parsed) != 1 || wanted->find('\0') != std::string::npos) {
            return std::unexpected(std::string("WENDLOW_DIRECT_IP must be a local IPv4 address."));
        }
        const std::uint32_t address = ntohl(parsed.s_addr);
        if (std::none_of(usable.begin(), usable.end(), [&](const auto& entry) { return entry.address == address; })) {
            return std::unexpected(std::string("WENDLOW_DIRECT_IP is not an active local IPv4 address."));
        }
        return address;
    }
    if (usable.empty()) {
        return std::unexpected(std::string("No active IPv4 address found. Connect a network interface, then try again."));
    }
    return usable.front().address;
}

std::expected<std::uint16_t, std::string> choose_port(const Environment& environment) {
    const auto value = environment("WENDLOW_DIRECT_PORT");
    if (!value) return 10001;
    if (!text::is_valid_utf8(*value)) return std::unexpected(std::string("WENDLOW_DIRECT_PORT is invalid."));
    std::string_view digits = *value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const auto out_of_range = std::unexpected(std::string("WENDLOW_DIRECT_PORT must be a port from 1 to 65535."));
    // Trace of "0008080": seven characters, the first significant digit at index 3, 7 - 3 = 4
    // significant digits, so it goes on to the loop and yields 8080. A lone "+" leaves no digits
    // and is out of range.
    if (digits.empty() || digits.size() > 5) {
        // Long runs of leading zeros still name a port.
        const auto significant = digits.find_first_not_of('0');
        if (digits.empty() || significant == std::string_view::npos || digits.size() - significant > 5) return out_of_range;
    }
    unsigned long port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return out_of_range;
        port = port * 10 + static_cast<unsigned>(c - '0');
        // The check after each digit stops the value before it can grow past 655359; zero is
        // rejected after the loop.
        if (port > 65535) return out_of_range;
    }
    if (port == 0) return out_of_range;
    return static_cast<std::uint16_t>(port);
}

}  // namespace wendlow::relay::direct
