/*
 * Tests Unix socket paths and connections. It checks which paths unix_address refuses, and that a
 * listener accepts both blocking and non-blocking clients. It also checks the errors for a taken
 * path and for connecting where no socket exists.
 */
#include "files/unix_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace wendlow::files {
namespace {

TEST(UnixSocket, AddressRefusesPathsTheKernelWouldReadDifferently) {
    // The size of sun_path on this platform; the boundary cases derive from it.
    constexpr std::size_t kRoom = sizeof(sockaddr_un{}.sun_path);
    // kRoom - 1 bytes fit with the NUL, kRoom bytes fail as TooLong, and an embedded NUL fails as
    // InteriorNul.
    const struct {
        std::string path;
        std::optional<SocketPathProblem> problem;
    } cases[] = {
        {"/run/a.sock", std::nullopt},
        {std::string(kRoom - 1, 'p'), std::nullopt},  // the NUL still fits
        {std::string(kRoom, 'p'), SocketPathProblem::TooLong},
        {std::string("/run/a\0b.sock", 13), SocketPathProblem::InteriorNul},
    };
    for (const auto& c : cases) {
        const auto address = unix_address(c.path);
        EXPECT_EQ(address ? std::nullopt : std::optional(address.error()), c.problem) << c.path.size();
        if (address) {
            EXPECT_EQ(address->sun_family, AF_UNIX);
            // Reading sun_path as a C string gives back the whole path, showing the NUL terminator
            // is in place.
            EXPECT_EQ(std::string(address->sun_path), c.path);
        }
    }
}

TEST(UnixSocket, ListensAndConnectsBlockingAndNot) {
    test_support::TempDir dir;
    const auto address = unix_address(dir.file("s.sock"));
    ASSERT_TRUE(address);
    auto listener = listen_unix(*address, Blocking::No);
    ASSERT_TRUE(listener) << std::strerror(listener.error());
    // A second listener at a taken path is refused.
    const auto taken = listen_unix(*address, Blocking::Yes);
    // The socket file from the first listener already exists, so bind fails with EADDRINUSE.
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), EADDRINUSE);

    for (const Blocking blocking : {Blocking::Yes, Blocking::No}) {
        auto client = unix_stream_socket(blocking);
        ASSERT_TRUE(client);
        int error = connect_unix(client->fd(), *address);
        // A non-blocking connect may report EINPROGRESS or EAGAIN, so the client waits up to five
        // seconds for it to finish.
        if (blocking == Blocking::No && (error == EINPROGRESS || error == EAGAIN)) {
            error = wait_connected(client->fd(), std::chrono::seconds(5));
        }
        EXPECT_EQ(error, 0) << std::strerror(error);
        // The listener is non-blocking, but the finished connection is already queued, so accept
        // returns it at once.
        const Descriptor accepted(::accept(listener->fd(), nullptr, nullptr));
        ASSERT_TRUE(accepted.is_open());
        // One byte from client to accepted socket shows the two are joined.
        ASSERT_EQ(::write(client->fd(), "x", 1), 1);
        char byte = 0;
        EXPECT_EQ(::read(accepted.fd(), &byte, 1), 1);
        EXPECT_EQ(byte, 'x');
    }
}

TEST(UnixSocket, ConnectingToNothingGivesTheSystemError) {
    test_support::TempDir dir;
    const auto address = unix_address(dir.file("absent.sock"));
    ASSERT_TRUE(address);
    auto client = unix_stream_socket(Blocking::Yes);
    ASSERT_TRUE(client);
    // No socket file at the path, so connect reports ENOENT unchanged.
    EXPECT_EQ(connect_unix(client->fd(), *address), ENOENT);
}

}  // namespace
}  // namespace wendlow::files
