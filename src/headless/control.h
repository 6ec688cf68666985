#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

// The daemon's control protocol: one request byte ("?" state, "x" stop) and one JSON reply.
namespace wendlow::headless {

namespace state {
struct Starting {
    bool operator==(const Starting&) const = default;
};
struct Running {
    std::string payload;
    bool operator==(const Running&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
struct Stopped {
    bool operator==(const Stopped&) const = default;
};
}  // namespace state

using State = std::variant<state::Starting, state::Running, state::Failed, state::Stopped>;

struct Reply {
    std::uint32_t pid = 0;
    std::string socket;
    bool direct = false;
    State state;
    bool operator==(const Reply&) const = default;
};

inline constexpr std::size_t kMaxReply = 16384;

std::string reply_json(const Reply& reply);
std::expected<Reply, std::string> parse_reply(std::string_view text);

// The error of a request that the daemon did not answer within its half second: a busy daemon, not a dead one.
inline constexpr std::string_view kNoTimelyReply = "The headless daemon did not reply in time";

// One exchange with the daemon of the headless directory.
std::expected<Reply, std::string> request(const std::filesystem::path& dir, char byte);

}  // namespace wendlow::headless
