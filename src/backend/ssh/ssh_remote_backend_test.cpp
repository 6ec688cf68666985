/*
 * Tests the SSH remote backend in two ways. A table of start failures shows that a backend that
 * could not start reports the same reason through error, poll, execute, terminal and
 * takeover_terminal, both before and after shutdown. With a local sshd fixture and fake fennet
 * servers, two windows on one destination each get their own private directory and forwarding ssh.
 * Each window receives a model and a terminal launch, recovers after its forwarder is killed, and
 * leaves no directory or ssh client behind once dropped.
 */
#include "backend/ssh/ssh_remote_backend.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/fake_fennet_server.h"
#include "support/fake_fennet_terminal_server.h"
#include "support/sshd_fixture.h"

namespace wendlow::backend::ssh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kInvalid =
    "Invalid SSH destination: use an SSH config alias, user@host, or ssh:// URI (put SSH options in "
    "~/.ssh/config)";

TEST(SshRemoteFennetBackend, AFailedBackendAnswersEveryCallWithItsReason) {
    struct Case {
        std::string destination;
        std::string prefix;
        std::string error;
    };
    // A destination starting with a dash and an empty one both fail validation; the valid alias
    // fails only because the prefix points into a directory that does not exist.
    const Case cases[] = {
        {"-oProxyCommand=sh", "/tmp/wl-ssh-fennet-", std::string(kInvalid)},
        {"", "/tmp/wl-ssh-fennet-", std::string(kInvalid)},
        {"devbox", "/nonexistent-wendlow-dir/wl-ssh-fennet-",
         "Could not create private SSH socket directory: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        SshRemoteOptions options;
        options.directory_prefix = c.prefix;
        SshRemoteFennetBackend backend(c.destination, options);
        ASSERT_NE(backend.error(), nullptr);
        EXPECT_EQ(*backend.error(), c.error);
        EXPECT_TRUE(backend.external());
        // Even a rejected destination appears unchanged in the window name.
        EXPECT_EQ(backend.window_name(), c.destination + " \u2014 ssh-remote-fennet-backend \u2014 Wendlow");
        const std::vector<BackendEvent> expected = {
            BackendEvent::Connection{"ssh-remote-fennet-backend (" + c.destination + "): " + c.error}};
        // A single Connection event holds the prefixed reason, and it is repeated on every poll.
        EXPECT_EQ(backend.poll(), expected);
        EXPECT_EQ(backend.poll(), expected);  // on every call
        model::WorkspaceGroup group;
        EXPECT_EQ(backend.execute(BackendCommand::CloseTab{1}, group), std::unexpected(c.error));
        EXPECT_EQ(backend.terminal(1, group), std::unexpected(c.error));
        EXPECT_EQ(backend.takeover_terminal(1, group), std::unexpected(c.error));
        // A failed backend knows no pane titles.
        EXPECT_EQ(backend.title(1), std::nullopt);
        // Shutting down a failed backend changes nothing, as the following poll shows.
        backend.shutdown();
        EXPECT_EQ(backend.poll(), expected);
    }
}

// Polls until a model arrives; the time limit only guards against a hang.
std::optional<BackendEvent::Model> wait_for_model(SshRemoteFennetBackend& backend,
                                                  std::string& last_connection,
                                                  std::vector<std::string>* connections = nullptr) {
    // Fifteen seconds bound the wait, and the loop polls every 20 ms.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (auto& event : backend.poll()) {
            if (auto* model = std::get_if<BackendEvent::Model>(&event.value)) return std::move(*model);
            if (auto* connection = std::get_if<BackendEvent::Connection>(&event.value)) {
                // A Connection event without text is recorded as "connected".
                last_connection = connection->text.value_or("connected");
                if (connections != nullptr) connections->push_back(last_connection);
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

TEST(SshRemoteFennetBackend, TwoWindowsOnOneRemoteGetTheirOwnDirectoriesAndForwarders) {
    // The test fails, rather than being skipped, when no sshd can be run.
    if (auto reason = test_support::SshdFixture::unavailable()) FAIL() << *reason;
    test_support::SshdFixture sshd;
    test_support::FakeFennetTerminalServer client_server;
    // The API server gets the terminal server's API socket path and a session with one workspace
    // named "remote", which the model checks below look for.
    test_support::FakeFennetServer api_server(client_server.api_socket_path());
    api_server.with_session([](test_support::FakeSession& session) { return session.add_workspace("remote"); });
    // The status given to the fixture names the same fake API socket.
    sshd.set_status(R"({"running":true,"socket":")" + client_server.api_socket_path() +
                    R"(","protocol":22})");

    std::vector<std::string> directories;
    {
        std::vector<std::unique_ptr<SshRemoteFennetBackend>> backends;
        for (int i = 0; i < 2; ++i) {
            SshRemoteOptions options;
            // Each backend runs ssh with the fixture's environment instead of this process's.
            options.transport.environment = sshd.environment();
            backends.push_back(
                std::make_unique<SshRemoteFennetBackend>(sshd.destination(), std::move(options)));
        }
        for (auto& backend : backends) {
            ASSERT_EQ(backend->error(), nullptr);
            ASSERT_NE(backend->socket(), nullptr);
            EXPECT_EQ(backend->window_name(),
                      "wendlow-fixture \u2014 ssh-remote-fennet-backend \u2014 Wendlow");
            const fs::path directory = fs::path(*backend->socket()).parent_path();
            // The API socket sits in the private directory under a fixed name.
            EXPECT_EQ(fs::path(*backend->socket()).filename(), "fennet.sock");
            EXPECT_TRUE(directory.filename().string().starts_with("wl-ssh-fennet-")) << directory;
            EXPECT_EQ(directory.parent_path(), "/tmp");
            // owner_all is mode 0700, so only the owner can enter the directory.
            EXPECT_EQ(fs::status(directory).permissions(), fs::perms::owner_all);
            directories.push_back(directory.string());

            std::string connection;
            const auto model = wait_for_model(*backend, connection);
            ASSERT_TRUE(model.has_value()) << connection << "\n" << sshd.sshd_log();
            ASSERT_EQ(model->model.workspaces.size(), 1u);
            EXPECT_EQ(model->model.workspaces[0].name, "remote");
            ASSERT_EQ(model->model.panes.size(), 1u);
            const auto launch = backend->terminal(model->model.panes[0].id, model->model);
            ASSERT_TRUE(launch.has_value()) << launch.error();
            // The terminal launch command bridges through this backend's forwarded API socket.
            EXPECT_NE(launch->command.find(" --terminal-bridge '" + *backend->socket() + "' 'term-"),
                      std::string::npos)
                << launch->command;
        }
        // Two windows on the same destination must not share a directory.
        EXPECT_NE(directories[0], directories[1]);
        const auto clients = sshd.ssh_clients();
        ASSERT_EQ(clients.size(), 2u);  // one forwarder each, the bootstraps have ended
        // Each forwarder's command line names exactly one of the two directories, so no forwarder
        // serves both windows.
        for (const auto& client : clients) {
            const auto forwarded = std::count_if(directories.begin(), directories.end(),
                                                 [&](const std::string& d) { return client.mentions(d); });
            EXPECT_EQ(forwarded, 1);
        }

        // The first window's forwarder dies: its worker says so, and a new one takes over after the back-off.
        const auto first = std::find_if(clients.begin(), clients.end(),
                                        [&](const auto& client) { return client.mentions(directories[0]); });
        ::kill(first->pid, SIGKILL);
        std::string connection;
        std::vector<std::string> connections;
        // Only the first backend is polled; its transport has to notice the exit, report it and
        // reconnect before a model arrives again.
        const auto model = wait_for_model(*backends[0], connection, &connections);
        ASSERT_TRUE(model.has_value()) << connection;
        // The worker repeats the text on every pass of the back-off.
        connections.erase(std::unique(connections.begin(), connections.end()), connections.end());
        // The diagnostic after the colon is empty here, and the worker appends ". Retrying…" to
        // the transport's message.
        const std::vector<std::string> expected = {
            "Cannot connect to ssh-remote-fennet-backend (wendlow-fixture): SSH tunnel exited (signal: 9 "
            "(SIGKILL)): "
            ". Retrying\u2026",
            "connected"};
        EXPECT_EQ(connections, expected);
        const auto replaced = sshd.ssh_clients();
        ASSERT_EQ(replaced.size(), 2u);
        // Both current clients are new processes, so the killed forwarder has been replaced.
        for (const auto& client : replaced) EXPECT_NE(client.pid, first->pid);
    }
    // Dropping the backends removed their directories and ended their forwarders.
    for (const auto& directory : directories) EXPECT_FALSE(fs::exists(directory)) << directory;
    EXPECT_EQ(sshd.ssh_clients().size(), 0u);
}

}  // namespace
}  // namespace wendlow::backend::ssh
