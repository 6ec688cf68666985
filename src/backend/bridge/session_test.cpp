#include "backend/bridge/session.h"

#include <gtest/gtest.h>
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
        close(fd_);
        fs::remove_all(dir_);
    }
    const std::string& api_socket_path() const { return api_; }

  private:
    fs::path dir_;
    std::string api_;
    int fd_ = -1;
};

TEST(BridgeSession, HangUpDuringTheHandshakeEndsTheSessionAtOnce) {
    SilentServer server;
    int master = -1, pane = -1;
    ASSERT_EQ(openpty(&master, &pane, nullptr, nullptr, nullptr), 0);
    auto ended = std::async(std::launch::async, [&] {
        return session(server.api_socket_path(), "terminal-1", false, SessionChannels{pane, pane});
    });
    // The hello is on its way and the reply is awaited; then the pane goes away.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
