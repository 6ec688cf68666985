/*
 * Checks the direct relay's address and port choice through choose_address and choose_port, using
 * an Environment backed by a map. The cases cover how interface entries are filtered and ranked,
 * how WENDLOW_DIRECT_IP must name a usable address, and how WENDLOW_DIRECT_PORT text maps to a
 * port or an error. Results are compared as dotted text or as the error string, so a wrong pick
 * shows both addresses.
 */
#include "relay/direct/local_address.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <map>

namespace wendlow::relay::direct {
namespace {

// usable_addresses requires IFF_RUNNING; entries with IFF_UP alone are filtered out.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

// Builds a host-order address, the form InterfaceAddress::address holds.
std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

Environment environment(std::map<std::string, std::string> values) {
    // The lambda holds its own copy of the map, so the Environment outlives the argument.
    return [values](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(DirectAddress, ChoiceFollowsNameThenLinkLocalThenOrder) {
    struct Case {
        std::vector<InterfaceAddress> entries;
        std::uint32_t expected;
    };
    // In order: en0 beats bridge0 (not a preferred name) and en1 (link-local); en1 beats bridge0
    // because the name preference counts before link-local; among preferred names the link-local
    // one loses; eth0 sorts before wlan0 by name; "e", "w" and "et" match no preferred prefix and
    // sort as "e" < "et" < "w"; the same name with two addresses picks the lower address.
    const Case cases[] = {
        {{{"bridge0", kUp, ip(192, 168, 2, 1)}, {"en0", kUp, ip(10, 0, 0, 5)}, {"en1", kUp, ip(169, 254, 3, 3)}},
         ip(10, 0, 0, 5)},
        {{{"bridge0", kUp, ip(192, 168, 2, 1)}, {"en1", kUp, ip(169, 254, 3, 3)}}, ip(169, 254, 3, 3)},
        {{{"en0", kUp, ip(169, 254, 1, 1)}, {"en1", kUp, ip(10, 0, 0, 7)}}, ip(10, 0, 0, 7)},
        {{{"wlan0", kUp, ip(10, 1, 0, 2)}, {"eth0", kUp, ip(10, 2, 0, 2)}}, ip(10, 2, 0, 2)},
        {{{"e", kUp, ip(10, 9, 0, 1)}, {"w", kUp, ip(10, 8, 0, 1)}, {"et", kUp, ip(10, 7, 0, 1)}}, ip(10, 9, 0, 1)},
        {{{"eth0", kUp, ip(10, 0, 0, 9)}, {"eth0", kUp, ip(10, 0, 0, 3)}}, ip(10, 0, 0, 3)},
        // Down, point-to-point, loopback, unspecified, broadcast and multicast entries never count.
        {{{"eth0", IFF_UP, ip(10, 0, 0, 1)},
          {"eth1", kUp | IFF_POINTOPOINT, ip(10, 0, 0, 2)},
          {"eth2", kUp, ip(127, 0, 0, 1)},
          {"eth3", kUp, 0},
          {"eth4", kUp, 0xFFFFFFFF},
          {"eth5", kUp, ip(224, 0, 0, 1)},
          {"eth6", kUp, ip(239, 1, 1, 1)},
          {"zz0", kUp, ip(192, 168, 9, 9)}},
         ip(192, 168, 9, 9)},
    };
    for (const auto& c : cases) {
        const auto chosen = choose_address(c.entries, environment({}));
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ(dotted(*chosen), dotted(c.expected));
    }
}

TEST(DirectAddress, EnvironmentChoiceAndErrors) {
    const std::vector<InterfaceAddress> entries = {{"eth0", kUp, ip(10, 0, 0, 5)},
                                                   {"tun0", kUp | IFF_POINTOPOINT, ip(10, 8, 0, 1)},
                                                   {"eth1", IFF_UP, ip(10, 9, 0, 1)},
                                                   {"eth2", kUp, ip(10, 0, 0, 6)}};
    // tun0 and eth1 are present but point-to-point and not running, so naming them fails as
    // inactive. The empty string fails inet_pton, and "\xff" fails the UTF-8 check, which comes
    // before parsing.
    const std::pair<std::string, std::string> cases[] = {
        {"10.0.0.6", "10.0.0.6"},
        {"10.8.0.1", "WENDLOW_DIRECT_IP is not an active local IPv4 address."},
        {"10.9.0.1", "WENDLOW_DIRECT_IP is not an active local IPv4 address."},
        {"fe80::1", "WENDLOW_DIRECT_IP must be a local IPv4 address."},
        {"10.0.0", "WENDLOW_DIRECT_IP must be a local IPv4 address."},
        {"", "WENDLOW_DIRECT_IP must be a local IPv4 address."},
        {"\xff", "WENDLOW_DIRECT_IP is invalid."},
    };
    for (const auto& [value, expected] : cases) {
        const auto chosen = choose_address(entries, environment({{"WENDLOW_DIRECT_IP", value}}));
        EXPECT_EQ(chosen ? dotted(*chosen) : chosen.error(), expected) << value;
    }
    // The only entry is loopback, which is filtered out and leaves nothing usable.
    EXPECT_EQ(choose_address({{"lo", kUp, ip(127, 0, 0, 1)}}, environment({})).error(),
              "No active IPv4 address found. Connect a network interface, then try again.");
}

TEST(DirectPort, Table) {
    const std::string range = "WENDLOW_DIRECT_PORT must be a port from 1 to 65535.";
    // "+8080" shows that one leading plus is accepted. "-1", " 80" and "80a" fail at their first
    // non-digit, while "" and "+" leave no digits at all.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "10001"}, {"8080", "8080"}, {"+8080", "8080"}, {"65535", "65535"}, {"1", "1"},
        {"0", range},            {"65536", range}, {"-1", range},     {"", range},         {"+", range},
        {"80a", range},          {" 80", range},   {"\xff", "WENDLOW_DIRECT_PORT is invalid."},
    };
    for (const auto& [value, expected] : cases) {
        std::map<std::string, std::string> values;
        if (value) values["WENDLOW_DIRECT_PORT"] = *value;
        const auto port = choose_port(environment(values));
        EXPECT_EQ(port ? std::to_string(*port) : port.error(), expected) << value.value_or("(unset)");
    }
}

}  // namespace
}  // namespace wendlow::relay::direct
