#pragma once

#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange

#include <boost/asio/awaitable.hpp>

#include "relay/run_context.h"

namespace wendlow::relay {

// One direct-mode run: TLS on a local IPv4 address with the saved self-signed identity.
boost::asio::awaitable<RunResult> direct_run(RunInputs inputs);

}  // namespace wendlow::relay
