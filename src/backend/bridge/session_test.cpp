#include "backend/bridge/session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "backend/fennet/client_socket.h"

namespace wendlow::backend::bridge {
namespace {

namespace fs = std::filesystem;

// A server that takes connections into its backlog and never answers the hello.
class SilentServer {
  public:
    SilentServer() {
        std::string pattern = (fs::temp_directory_path() / "wendlow-bridge-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        api_ = (dir_ / "fennet.sock").string();
        const std::string path = fennet::client_socket(api_);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd_, 8), 0);
    }
    ~SilentServer() {
        if (client_ >= 0) close(client_);
        close(fd_);
        fs::remove_all(dir_);
    }
    const std::string& api_socket_path() const { return api_; }
    // Takes the bridge's connection, once its first bytes (the hello) have arrived, and keeps it unanswered.
    bool wait_for_hello(std::chrono::milliseconds limit) {
        pollfd listening{fd_, POLLIN, 0};
        if (poll(&listening, 1, static_cast<int>(limit.count())) != 1) return false;
        client_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        pollfd hello{client_, POLLIN, 0};
        return client_ >= 0 && poll(&hello, 1, static_cast<int>(limit.count())) == 1;
    }

  private:
    fs::path dir_;
    std::string api_;
    int fd_ = -1;
    int client_ = -1;
};

TEST(BridgeSession, HangUpDuringTheHandshakeEndsTheSessionAtOnce) {
    SilentServer server;
    int master = -1, pane = -1;
    ASSERT_EQ(openpty(&master, &pane, nullptr, nullptr, nullptr), 0);
    auto ended = std::async(std::launch::async, [&] {
        return session(server.api_socket_path(), "terminal-1", false, SessionChannels{pane, pane});
    });
    // The hello has arrived and the reply is awaited; then the pane goes away.
    ASSERT_TRUE(server.wait_for_hello(std::chrono::seconds(20)));
    close(master);
    // Well inside the handshake's 3-second limit.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(2)), std::future_status::ready)
        << "still waiting for the server's reply";
    const auto result = ended.get();
    EXPECT_TRUE(result.has_value()) << result.error();
    close(pane);
}

}  // namespace
}  // namespace wendlow::backend::bridge
