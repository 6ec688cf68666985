/*
 * Tests SshTransport twice: against a shell script installed first on PATH as `ssh`, and against a
 * real OpenSSH server. Each fixture sets up fake fennet servers behind the remote sockets, a
 * private socket directory and a clock the test moves by hand. The tests call prepare repeatedly
 * on one transport and check the returned text, the recorded ssh command lines, ping and
 * connection counts, and whether processes and the socket directory are gone afterwards. The
 * script's behaviour is switched by creating or removing marker files in the temp directory, so
 * each test's order of file changes and clock moves is part of what it checks.
 */
#include "backend/ssh/ssh_transport.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "backend/fennet/call.h"
#include "support/fake_fennet_server.h"
#include "support/fake_fennet_terminal_server.h"
#include "support/process_list.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace wendlow::backend::ssh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for ssh: the bootstrap prints the marker and `status`, the forwarder links each local socket
// to its remote one (which makes it reachable as ssh -L would) and stays until killed. Files in its
// directory make it fail or hang; every call is recorded.
constexpr std::string_view kFakeSsh = R"(#!/bin/sh
dir=$(dirname "$0")/..
printf '%s\0' "$*" >> "$dir/calls"
forward=
for a; do [ "$a" = -N ] && forward=1; done
if [ -z "$forward" ]; then
    if [ -e "$dir/bootstrap-hang" ]; then
        echo 'still connecting' >&2
        sleep 30 &
        echo $$ > "$dir/bootstrap-pid"
        wait
    fi
    if [ -e "$dir/bootstrap-fail" ]; then cat "$dir/bootstrap-fail" >&2; exit 1; fi
    printf '\nWENDLOW_SSH_REMOTE_FENNET_V1\n'
    cat "$dir/status"
    printf '\000\000\000'
    exit 0
fi
if [ -e "$dir/forward-fail" ]; then echo 'bind: Address already in use' >&2; exit 255; fi
if [ -e "$dir/forward-hang" ]; then echo 'stuck' >&2; exec sleep 60; fi
previous=
for a; do
    if [ "$previous" = -L ]; then ln -s "${a#*:}" "${a%%:*}" || exit 254; fi
    previous=$a
done
exec sleep 60
)";

// Processes of this fake ssh's process groups that still run.
// The result of a prepare as one text.
std::string outcome(const std::expected<void, std::string>& result) {
    // Success becomes "ok", so one EXPECT_EQ compares success and every error message alike.
    return result ? "ok" : result.error();
}

// A pid is passed as the group id, so this also finds children that stayed in that process's
// group, such as the sleep the script starts.
bool group_alive(pid_t group) {
    for (const auto& process : test_support::list_processes()) {
        if (process.group == group && process.running()) return true;
    }
    return false;
}

// Polls every 5 ms, at most 2000 times (about 10 s), and returns without complaint if the process
// still runs after that.
void kill_and_wait_until_ended(pid_t pid) {
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 2000; ++i) {
        bool running = false;
        for (const auto& process : test_support::list_processes())
            running |= process.pid == pid && process.running();
        if (!running) return;
        std::this_thread::sleep_for(5ms);
    }
}

// The fake servers behind the "remote" sockets, a fake ssh, and a clock the test moves.
class TransportTest : public ::testing::Test {
  protected:
    // Holds bin/ssh, the status file, the calls log and the marker files; the script finds them as
    // $(dirname "$0")/.. from bin/ssh.
    test_support::TempDir dir;
    test_support::FakeFennetTerminalServer client_server;
    // Declared after client_server because its initializer reads that server's path, and members
    // initialize in declaration order.
    test_support::FakeFennetServer api_server{client_server.api_socket_path()};
    // Starts 1000 hours after the clock's epoch, so a default-constructed time_point compares as
    // long past.
    Clock::time_point now = Clock::time_point() + 1000h;
    std::atomic<bool> stop{false};
    // Optional so a test can rebuild it with another clock, or destroy it to check that the
    // forwarder and socket directory go with it.
    std::optional<SshTransport> transport;
    // Kept as a string because the PrivateDirectory itself is moved into the transport.
    std::string socket_dir;

    void SetUp() override {
        fs::create_directories(dir.path() / "bin");
        write(dir.file("bin/ssh"), kFakeSsh);
        ::chmod(dir.file("bin/ssh").c_str(), 0755);
        // The remote socket named here is client_server's api socket, so the forwarded fennet.sock
        // reaches api_server's counterpart; protocol 22 is the only one accepted.
        set_status(R"({"running":true,"socket":")" + client_server.api_socket_path() + R"(","protocol":22})");
        // The lambda reads `now` through `this`, so a later `now += ...` in a test moves the
        // transport's clock.
        make_transport([this] { return now; });
    }

    void make_transport(std::function<Clock::time_point()> clock) {
        // Destroys the old transport first, so its forwarder and directory are gone before a new
        // directory is created.
        transport.reset();
        auto directory = PrivateDirectory::create(dir.file("wl-ssh-fennet-"));
        ASSERT_TRUE(directory.has_value());
        socket_dir = directory->path();
        Environment environment = process_environment();
        // Any inherited PATH is dropped and bin is put first, so "ssh" resolves to the script
        // while sh, sleep and ln still come from /usr/bin and /bin.
        std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("PATH="); });
        environment.push_back("PATH=" + dir.file("bin") + ":/usr/bin:/bin");
        transport.emplace("devbox", std::move(*directory),
                          SshTransportOptions{"ssh", std::move(environment), std::move(clock)});
    }

    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // script sees complete contents.
    static void write(const std::string& path, std::string_view text) { std::ofstream(path) << text; }
    void set_status(const std::string& json) { write(dir.file("status"), json + "\n"); }
    // For bootstrap-fail the text is what the script prints on stderr; for the other markers only
    // existence matters.
    void make(const std::string& name, std::string_view text = "") { write(dir.file(name), text); }
    void remove(const std::string& name) { fs::remove(dir.file(name)); }

    // The script appends "$*" and a NUL per run, so each entry is one ssh invocation with its
    // arguments joined by spaces; a missing file yields an empty list.
    std::vector<std::string> calls() {
        std::ifstream in(dir.file("calls"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line, '\0');) lines.push_back(line);
        return lines;
    }
};

// The first prepare runs the bootstrap, then the forwarder, then one probe; later calls only
// re-probe once the interval has passed.
TEST_F(TransportTest, ForwardsBothSocketsAndProbesAtMostEveryFiveSeconds) {
    ASSERT_EQ(outcome(transport->prepare(stop)), "ok");
    const auto lines = calls();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("-T -o BatchMode=yes")) << lines[0];
    EXPECT_NE(lines[0].find(" -o ClearAllForwardings=yes -- devbox sh -c '\nfennet_exe="), std::string::npos);
    const std::string remote_client = client_server.client_socket_path();
    // Each -L pair is local:remote, and the script turns it into a symlink from the local path to
    // the remote socket.
    EXPECT_TRUE(
        lines[1].ends_with(" -o ForwardX11=no -N -o ExitOnForwardFailure=yes -o StreamLocalBindMask=0177 -o "
                           "StreamLocalBindUnlink=no "
                           "-o ClearAllForwardings=no -L " +
                           socket_dir + "/fennet.sock:" + client_server.api_socket_path() + " -L " +
                           socket_dir + "/fennet-client.sock:" + remote_client + " -- devbox"))
        << lines[1];
    EXPECT_EQ(transport->api_socket(), socket_dir + "/fennet.sock");
    EXPECT_EQ(api_server.count("ping"), 1u);
    EXPECT_EQ(client_server.connections(), 1);
    const auto forward = transport->forward_pid();
    ASSERT_TRUE(forward.has_value());

    // At 4999 ms the probe is skipped; at exactly 5000 ms it runs, so the interval check is
    // inclusive.
    now += 4999ms;  // under five whole seconds: no probe
    EXPECT_TRUE(transport->prepare(stop).has_value());
    EXPECT_EQ(api_server.count("ping"), 1u);
    now += 1ms;
    EXPECT_TRUE(transport->prepare(stop).has_value());
    EXPECT_EQ(api_server.count("ping"), 2u);
    EXPECT_EQ(client_server.connections(), 2);
    EXPECT_EQ(transport->forward_pid(), forward);
    // Still two calls: a successful probe starts no new ssh.
    EXPECT_EQ(calls().size(), 2u);

    transport.reset();
    // The forwarder's whole process group is dead once the transport is destroyed, and only then
    // is its directory removed.
    EXPECT_FALSE(group_alive(*forward));
    EXPECT_FALSE(fs::exists(socket_dir));
}

// Fails at t=0, then at t=1 s and t=2.999 s returns the same stored error without running ssh,
// even though the failure cause was removed; at t=3 s it retries, adding a bootstrap and a forward
// call (1 + 2 = 3).
TEST_F(TransportTest, BacksOffThreeSecondsAfterAFailedAttempt) {
    make("bootstrap-fail", "\r\nPermission denied (publickey).\r\n");
    // The CR/LF around ssh's stderr text does not appear in the message.
    const std::string error = "SSH bootstrap failed (exit status: 1): Permission denied (publickey).";
    EXPECT_EQ(outcome(transport->prepare(stop)), error);
    now += 1s;
    remove("bootstrap-fail");
    EXPECT_EQ(outcome(transport->prepare(stop)), error);
    now += 1999ms;
    EXPECT_EQ(outcome(transport->prepare(stop)), error);
    EXPECT_EQ(calls().size(), 1u);
    now += 1ms;
    EXPECT_TRUE(transport->prepare(stop).has_value());
    EXPECT_EQ(calls().size(), 3u);
}

TEST_F(TransportTest, ADeadForwarderIsReportedAndReplacedAfterTheBackOff) {
    ASSERT_TRUE(transport->prepare(stop).has_value());
    const pid_t first = *transport->forward_pid();
    kill_and_wait_until_ended(first);

    // The dead forwarder shows up on the next prepare, with the signal named and empty stderr
    // after the colon; its pid is then dropped.
    EXPECT_EQ(outcome(transport->prepare(stop)), "SSH tunnel exited (signal: 9 (SIGKILL)): ");
    EXPECT_FALSE(transport->forward_pid().has_value());
    now += 2s;
    // At 2 s the back-off from that failure still holds, so no new ssh runs.
    EXPECT_FALSE(transport->prepare(stop).has_value());
    EXPECT_EQ(calls().size(), 2u);
    now += 1s;
    // The stale links the dead forwarder left are removed before the next one starts.
    ASSERT_EQ(outcome(transport->prepare(stop)), "ok");
    // Four calls: the first bootstrap and forward, then a new bootstrap and forward once 3 s have
    // passed.
    EXPECT_EQ(calls().size(), 4u);
    EXPECT_NE(transport->forward_pid(), first);
}

TEST_F(TransportTest, ARefusedStatusStartsNoForwarder) {
    struct Case {
        std::string status;
        std::string error;
    };
    const Case cases[] = {
        {R"({"running":true,"socket":"/tmp/a:b.sock","protocol":22})",
         "Unsupported remote socket path: \"/tmp/a:b.sock\""},
        {R"({"running":true,"socket":"/tmp/f.sock","protocol":21})",
         "Unsupported remote Fennet protocol Some(21); Wendlow requires 22"},
        {R"({"running":false,"socket":"/tmp/f.sock","protocol":22})", "Remote Fennet did not start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        remove("calls");
        set_status(c.status);
        // Each refusal starts the 3 s back-off, so the clock passes it before the next case; calls
        // is removed so each case counts only its own bootstrap.
        now += 3s;
        EXPECT_EQ(outcome(transport->prepare(stop)), c.error);
        EXPECT_EQ(calls().size(), 1u);
    }
}

TEST_F(TransportTest, AForwardThatFailsOrDoesNotAnswerEndsTheAttempt) {
    make("forward-fail");
    // The script's bind error and exit status 255 come back as the forwarder's failure.
    EXPECT_EQ(outcome(transport->prepare(stop)),
              "SSH tunnel exited (exit status: 255): bind: Address already in use");
    remove("forward-fail");

    // A forward that starts but whose probe fails also ends the attempt; the ping error is carried
    // into the message.
    api_server.fail("ping", "server is shutting down");
    now += 3s;
    const auto refused = transport->prepare(stop);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "SSH socket forwarding failed: ping: server is shutting down. ");
    api_server.clear_script();

    // A client socket that answers hello with protocol 21 fails the probe on the client side.
    client_server.set_hello_answer({21, std::nullopt, std::nullopt});
    now += 3s;
    const auto handshake = transport->prepare(stop);
    ASSERT_FALSE(handshake.has_value());
    EXPECT_TRUE(handshake.error().starts_with("SSH socket forwarding failed: Fennet client socket: "))
        << handshake.error();
    // After a failed probe no forwarder pid remains.
    EXPECT_FALSE(transport->forward_pid().has_value());
    // Three attempts, each a bootstrap and a forward: 3 × 2 = 6.
    EXPECT_EQ(calls().size(), 6u);
}

TEST_F(TransportTest, StopEndsTheBootstrapAndItsChildren) {
    make("bootstrap-hang");
    std::thread stopper([&] {
        // The shell creates the file before it writes the pid: wait for the pid itself.
        std::error_code error;
        while (fs::file_size(dir.file("bootstrap-pid"), error) == 0 || error) std::this_thread::sleep_for(5ms);
        // Set only after the pid is on disk, so the bootstrap is surely running when it is
        // cancelled.
        stop = true;
    });
    EXPECT_EQ(outcome(transport->prepare(stop)), "SSH connection cancelled");
    stopper.join();
    // The fake ssh and the sleep it started share the group that was killed.
    std::ifstream pid_file(dir.file("bootstrap-pid"));
    pid_t bootstrap = 0;
    pid_file >> bootstrap;
    ASSERT_GT(bootstrap, 0);
    // Killed at once, but gone only once reaped: on a loaded machine that may take a while.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (group_alive(bootstrap) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    // The pid read back names the script's process group, which holds the sleep as well.
    EXPECT_FALSE(group_alive(bootstrap));

    now += 3s;  // a set stop flag refuses at once
    // With stop still set, prepare returns at once after the back-off, and no ssh runs (calls
    // stays 1).
    EXPECT_EQ(outcome(transport->prepare(stop)), "SSH connection cancelled");
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(TransportTest, SetupThatCannotFinishEndsWithItsReason) {
    struct Case {
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {"bootstrap-hang", "SSH bootstrap timed out: still connecting"},
        {"forward-hang", "SSH tunnel setup timed out: stuck"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case builds a new transport, so the previous case's failure and back-off do not
        // carry over.
        make(c.file);
        // Each look at the clock moves it a second, so a 30-second deadline passes at once.
        make_transport([this] { return now += 1s; });
        // The timeout message ends with the last stderr text the hanging process wrote.
        EXPECT_EQ(outcome(transport->prepare(stop)), c.error);
        remove(c.file);
    }

    // Something that is not a socket where the local socket goes is not ours to clear away.
    make_transport([this] { return now; });
    fs::create_directories(socket_dir + "/fennet.sock/inside");
    // The OS error text follows the fixed prefix; the directory is left in place.
    EXPECT_EQ(outcome(transport->prepare(stop)), "Could not remove owned SSH socket: Is a directory");
}

}  // namespace
}  // namespace wendlow::backend::ssh

namespace wendlow::backend::ssh {
namespace {

// The transport against a real OpenSSH server on 127.0.0.1, with fake fennet servers behind the remote
// sockets and the clock moved by the test.
class TransportOverSshd : public ::testing::Test {
  protected:
    // Optional so SetUp can fail before starting sshd, and TearDown checks clients only if it was
    // started.
    std::optional<test_support::SshdFixture> sshd;
    test_support::TempDir dir;
    test_support::FakeFennetTerminalServer client_server;
    test_support::FakeFennetServer api_server{client_server.api_socket_path()};
    Clock::time_point now = Clock::time_point() + 1000h;
    std::atomic<bool> stop{false};
    std::optional<SshTransport> transport;
    std::string socket_dir;

    void SetUp() override {
        // FAIL() returns from SetUp, so the test is reported failed rather than skipped when no
        // sshd can run.
        if (auto reason = test_support::SshdFixture::unavailable()) FAIL() << *reason;
        sshd.emplace();
        sshd->set_status(R"({"running":true,"socket":")" + client_server.api_socket_path() +
                         R"(","protocol":22})");
        // The workspace labelled "remote" is read back through the forwarded socket to show the
        // call reached this server.
        api_server.with_session(
            [](test_support::FakeSession& session) { return session.add_workspace("remote"); });
    }

    void TearDown() override {
        // Destroyed before the check so the transport's ssh processes have ended; every test must
        // leave sshd with no clients.
        transport.reset();
        if (sshd) {
            EXPECT_EQ(sshd->ssh_clients().size(), 0u);
        }
    }

    void connect_to(const std::string& destination) {
        auto directory = PrivateDirectory::create(dir.file("wl-ssh-fennet-"));
        ASSERT_TRUE(directory.has_value());
        socket_dir = directory->path();
        transport.emplace(destination, std::move(*directory),
                          SshTransportOptions{"ssh", sshd->environment(), [this] { return now; }});
    }
};

TEST_F(TransportOverSshd, ForwardsTheRemoteSocketsPrivatelyAndReplacesAKilledForwarder) {
    connect_to(sshd->destination());
    ASSERT_EQ(outcome(transport->prepare(stop)), "ok") << sshd->sshd_log();
    EXPECT_EQ(api_server.count("ping"), 1u);
    EXPECT_EQ(client_server.connections(), 1);
    for (const auto& socket : {transport->api_socket(), transport->client_socket()}) {
        struct stat info {};
        ASSERT_EQ(::stat(socket.c_str(), &info), 0) << socket;
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        // StreamLocalBindMask=0177 masks 0777 down to 0600, so only the owner can use the local
        // sockets.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << socket;
    }
    const auto reply =
        fennet::call(transport->api_socket(), "session.snapshot", fennet::OrderedJson::object());
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ((*reply)["snapshot"]["workspaces"][0]["label"], "remote");
    // One client is left: the forwarder, since the bootstrap's connection has closed.
    ASSERT_EQ(sshd->ssh_clients().size(), 1u);  // the bootstrap has ended

    const pid_t first = *transport->forward_pid();
    kill_and_wait_until_ended(first);
    const auto lost = transport->prepare(stop);
    ASSERT_FALSE(lost.has_value());
    EXPECT_TRUE(lost.error().starts_with("SSH tunnel exited (signal: 9 (SIGKILL)): ")) << lost.error();
    // Killing the local forwarder also ends its session on sshd.
    EXPECT_EQ(sshd->ssh_clients().size(), 0u);

    // The 3 s back-off has to pass before a new forwarder is started.
    now += 3s;
    ASSERT_EQ(outcome(transport->prepare(stop)), "ok");
    EXPECT_NE(transport->forward_pid(), first);
    EXPECT_EQ(api_server.count("ping"), 2u);

    transport.reset();
    EXPECT_EQ(sshd->ssh_clients().size(), 0u);
    EXPECT_FALSE(fs::exists(socket_dir));
}

TEST_F(TransportOverSshd, RefusesAnUnusableRemoteBeforeForwarding) {
    connect_to(sshd->destination());
    struct Case {
        std::string status;
        std::string error;
    };
    const std::string api = client_server.api_socket_path();
    const Case cases[] = {
        {R"({"running":true,"socket":")" + api + R"(","protocol":21})",
         "Unsupported remote Fennet protocol Some(21); Wendlow requires 22"},
        {R"({"running":true,"socket":")" + api + R"("})",
         "Unsupported remote Fennet protocol None; Wendlow requires 22"},
        {R"({"running":true,"socket":")" + api + R"(:x","protocol":22})",
         "Unsupported remote socket path: \"" + api + ":x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        sshd->set_status(c.status);
        now += 3s;
        EXPECT_EQ(outcome(transport->prepare(stop)), c.error);
        // A refused status ends with the bootstrap's connection closed and no forwarder started.
        EXPECT_EQ(sshd->ssh_clients().size(), 0u);
    }
    // No case reached a forwarder, so the api server was never pinged.
    EXPECT_EQ(api_server.count("ping"), 0u);
}

TEST_F(TransportOverSshd, AnUnknownHostKeyFailsUnderBatchModeWithSshsDiagnostic) {
    connect_to(sshd->unknown_host_destination());
    const std::string error = outcome(transport->prepare(stop));
    // BatchMode=yes makes ssh fail instead of asking about the unknown host, and its own
    // diagnostic ends the message.
    EXPECT_TRUE(error.starts_with("SSH bootstrap failed (exit status: 255): ")) << error;
    EXPECT_TRUE(error.ends_with("Host key verification failed.")) << error;
}

TEST_F(TransportOverSshd, StoppingDuringTheBootstrapEndsEverySshChild) {
    connect_to(sshd->destination());
    // The bootstrap is held on the server side until stop is set, so cancellation happens while a
    // connection is open.
    sshd->hold_bridge();
    std::thread stopper([&] {
        sshd->wait_for_bridge();
        stop = true;
    });
    EXPECT_EQ(outcome(transport->prepare(stop)), "SSH connection cancelled");
    stopper.join();
    // Cancelling leaves sshd with no client of this transport.
    EXPECT_EQ(sshd->ssh_clients().size(), 0u);
}

}  // namespace
}  // namespace wendlow::backend::ssh
