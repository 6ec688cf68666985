#include "relay/direct_run.h"

namespace wendlow::relay {

boost::asio::awaitable<RunResult> direct_run(RunInputs) {
    co_return std::unexpected(std::string("Direct mode is not available in this build"));
}

}  // namespace wendlow::relay
