#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "relay/relay.h"

namespace wendlow::app {

// A window's relay handle with the mutex every user holds around each call: the workspace window and its
// mobile-connection window share it.
struct SharedRelay {
    SharedRelay(std::string api_socket_path, relay::RelayOptions options)
        : relay(std::move(api_socket_path), std::move(options)) {}

    std::mutex mutex;
    relay::Relay relay;
};

}  // namespace wendlow::app
