/*
 * Reports the first of the two server socket paths that is missing or is not a socket, checking
 * the API path before the client path derived from it, with a message telling the user to start
 * the server.
 */
#include "relay/check_sockets.h"

#include <sys/stat.h>

#include "backend/fennet/client_socket.h"
#include "text/lossy_utf8.h"

namespace wendlow::relay {
namespace {

bool is_socket(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link pointing at a socket passes.
    return stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

std::unexpected<std::string> unavailable(std::string_view path) {
    return std::unexpected("Fennet socket is unavailable: " + text::lossy_utf8(path) + ". Start Fennet, then try again.");
}

}  // namespace

std::expected<void, std::string> check_sockets(std::string_view api_socket_path) {
    const std::string api(api_socket_path);
    const std::string client = backend::fennet::client_socket(api_socket_path);
    if (!is_socket(api)) return unavailable(api);
    if (!is_socket(client)) return unavailable(client);
    return {};
}

}  // namespace wendlow::relay
