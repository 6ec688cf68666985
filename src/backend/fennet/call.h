#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace wendlow::backend::fennet {

// Replies are values whose member order does not matter; requests keep their members in order.
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kCallDeadline{3000};

// One request on a connection of its own: writes {"id":"wendlow","method":…,"params":…} and a line feed,
// reads one reply line, and returns its "result" or an error text. The whole call, connect included,
// ends by `deadline`.
std::expected<Json, std::string> call(std::string_view socket_path, std::string_view method, OrderedJson params,
                                      std::chrono::milliseconds deadline = kCallDeadline);

}  // namespace wendlow::backend::fennet
