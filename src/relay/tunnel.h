#pragma once

#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "relay/run_context.h"

// Tunnel mode: a loopback listener published by a `cloudflared` quick tunnel, a fresh key every run.
namespace wendlow::relay {

inline constexpr std::string_view kQuickTunnelDomain = "trycloudflare.com";
inline constexpr std::size_t kMaxLogLine = 16384;

// The "wss://" endpoint named by a `cloudflared` log line, if it names a quick-tunnel host.
std::optional<std::string> tunnel_endpoint(std::string_view line);

// One tunnel-mode run, from the socket check to the stop request or the first failure.
boost::asio::awaitable<RunResult> tunnel_run(RunInputs inputs);

}  // namespace wendlow::relay
