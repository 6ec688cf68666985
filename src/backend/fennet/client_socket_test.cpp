/*
 * Checks client_socket against a table of API socket paths paired with the client socket path each
 * should give, covering extensions, dotfiles, relative names, trailing slashes, the root, a parent
 * reference and invalid UTF-8.
 */
#include "backend/fennet/client_socket.h"

#include <gtest/gtest.h>

namespace wendlow::backend::fennet {
namespace {

TEST(ClientSocket, DerivesTheNameFromTheApiSocketStem) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/run/fennet/fennet.sock", "/run/fennet/fennet-client.sock"},
        {"/tmp/api", "/tmp/api-client.sock"},
        {"/tmp/a.b.sock", "/tmp/a.b-client.sock"},
        {"/tmp/.sock", "/tmp/.sock-client.sock"},
        {"fennet.sock", "fennet-client.sock"},
        {"/tmp/dir/fennet.sock/", "/tmp/dir/fennet-client.sock"},
        {"/", "/-client.sock"},
        {"/tmp/..", "/tmp/../..-client.sock"},
        {"/tmp/bad\xFF.sock", "/tmp/bad\xEF\xBF\xBD-client.sock"},
    };
    for (const auto& [api, client] : cases) {
        // Streaming the API path names the failing row, since all rows run in one test.
        EXPECT_EQ(client_socket(api), client) << api;
    }
}

}  // namespace
}  // namespace wendlow::backend::fennet
