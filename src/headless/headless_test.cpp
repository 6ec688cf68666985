/*
 * Tests for the windowless relay, from file checks and the reply format up to whole-program runs.
 * Unit tests drive Paths::file, reply_json, parse_reply, request and stop_daemon against temporary
 * directories, a helper thread and forked helper processes. The HeadlessProgram fixture runs the
 * built executable with a fake tunnel program first on PATH and a fake server. It then checks
 * printouts, reuse, replacement, cleanup after a killed daemon and the control socket's handling
 * of silent clients.
 */
#include "headless/headless.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/fake_fennet.h"
#include "support/network_namespace.h"
#include "support/process_list.h"

namespace wendlow::headless {
namespace {

namespace fs = std::filesystem;

fs::path temp_root(const char* name) {
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    // mkdtemp replaces the trailing XXXXXX with a unique suffix and creates the directory.
    return mkdtemp(pattern.data());
}

TEST(HeadlessFiles, PermissionTable) {
    const fs::path root = temp_root("wendlow-headless-files");
    const fs::path config = root / "config/wendlow";
    const auto dir = prepare_headless_dir(config);
    ASSERT_TRUE(dir) << dir.error();
    // The headless directory must come out owner-only.
    EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(Paths::file(*dir, "daemon.lock"));

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string expected;
    };
    // Each case turns a freshly created daemon.lock into one unsafe form and expects Paths::file
    // to refuse it with the given text.
    const Case cases[] = {
        {"hard link", [&] { fs::create_hard_link(*dir / "daemon.lock", *dir / "second-name"); }, "Unsafe headless state file"},
        {"mode 0644", [&] { fs::permissions(*dir / "daemon.lock", static_cast<fs::perms>(0644)); }, "Unsafe headless state file"},
        {"symbolic link",
         [&] {
             // The symbolic-link case expects the system's text for ELOOP rather than the generic
             // refusal.
             fs::rename(*dir / "daemon.lock", root / "elsewhere");
             fs::create_symlink(root / "elsewhere", *dir / "daemon.lock");
         },
         "Too many levels of symbolic links"},
        {"FIFO",
         [&] {
             fs::remove(*dir / "daemon.lock");
             ASSERT_EQ(mkfifo((*dir / "daemon.lock").c_str(), 0600), 0);
         },
         "Unsafe headless state file"},
        {"owned by someone else", [&] { ASSERT_EQ(chown((*dir / "daemon.lock").c_str(), 65534, 65534), 0); },
         "Unsafe headless state file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh, valid file with no extra link.
        for (const auto& name : {"daemon.lock", "second-name"}) fs::remove(*dir / name);
        fs::remove(root / "elsewhere");
        ASSERT_TRUE(Paths::file(*dir, "daemon.lock"));
        // Changing the owner needs root, so without it that case is skipped, after the file has
        // been recreated.
        if (std::string(c.name) == "owned by someone else" && geteuid() != 0) continue;
        c.arrange();
        const auto opened = Paths::file(*dir, "daemon.lock");
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), c.expected);
    }

    // A directory open to others is refused, with its path in the message.
    fs::permissions(*dir, static_cast<fs::perms>(0755));
    EXPECT_EQ(prepare_headless_dir(config).error(), dir->string() + ", must be an owner-only directory (mode 0700)");
    fs::remove_all(root);
}

TEST(HeadlessControl, ReplyJsonRoundTrip) {
    // The third reply's socket path holds quotes, which checks escaping in both directions.
    const Reply replies[] = {
        {7, "/s/fennet.sock", false, state::Starting{}},
        {8, "/s/fennet.sock", true, state::Running{"{\"kind\":\"wendlow-mobile\"}"}},
        {9, "/s/\"x\".sock", false, state::Failed{"Local Fennet sockets are unavailable; start Fennet and retry"}},
        {10, "/s/fennet.sock", false, state::Stopped{}},
    };
    // Exact text pins the key order and the bare-string form of Starting.
    EXPECT_EQ(reply_json(replies[0]), R"({"pid":7,"socket":"/s/fennet.sock","direct":false,"state":"Starting"})");
    EXPECT_EQ(reply_json(replies[2]),
              R"({"pid":9,"socket":"/s/\"x\".sock","direct":false,"state":{"Failed":"Local Fennet sockets are unavailable; start Fennet and retry"}})");
    for (const auto& reply : replies) EXPECT_EQ(parse_reply(reply_json(reply)), reply);
    // Reordered and extra keys still parse.
    EXPECT_EQ(parse_reply(R"({"state":"Stopped","extra":1,"direct":true,"socket":"a","pid":3})"),
              (Reply{3, "a", true, state::Stopped{}}));
    // Empty, truncated, unknown-state, negative-pid and array inputs must all fail.
    for (const char* bad : {"", "{", R"({"pid":1,"socket":"a","direct":false,"state":"Other"})",
                            R"({"pid":-1,"socket":"a","direct":false,"state":"Stopped"})", "[]"}) {
        EXPECT_FALSE(parse_reply(bad).has_value()) << bad;
    }
}

TEST(HeadlessControl, OversizedAndMissingReplies) {
    const fs::path root = temp_root("wendlow-headless-control");
    // There is no socket file yet, so the request fails without any daemon.
    EXPECT_FALSE(request(root, '?').has_value()) << "no daemon listening";

    // A daemon stand-in that answers with one byte too many.
    const std::string path = (root / "control.sock").string();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::thread daemon([listener] {
        const int connection = accept(listener, nullptr, nullptr);
        char byte;
        if (read(connection, &byte, 1) == 1) {
            // The answer is kMaxReply + 1 spaces, one byte over the limit.
            const std::string reply(kMaxReply + 1, ' ');
            [[maybe_unused]] auto written = write(connection, reply.data(), reply.size());
        }
        close(connection);
    });
    // The reply is read on this thread while the helper thread writes.
    const auto reply = request(root, '?');
    daemon.join();
    close(listener);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "Oversized daemon reply");
    fs::remove_all(root);
}

// A process that takes the whole-file write lock on "daemon.lock" and holds it until killed.
pid_t lock_holder(const fs::path& dir, bool session_leader, bool ignore_term) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (session_leader) setsid();
        if (ignore_term) signal(SIGTERM, SIG_IGN);
        const int fd = open((dir / "daemon.lock").c_str(), O_RDWR);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        // The child exits with status 2 if it cannot open or lock the file, which leaves
        // wait_locked to time out.
        if (fd < 0 || fcntl(fd, F_SETLK, &whole) != 0) _exit(2);
        // Sleeps until a signal arrives, so only a signal that ends the process stops it.
        for (;;) pause();
    }
    return pid;
}

bool wait_locked(int fd, pid_t pid) {
    // A daemon under a loaded machine takes its time; the limit only guards against a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        const auto holder = owner(fd);
        // Polls every 5 ms until owner names this pid as the holder.
        if (holder && holder->locked && holder->pid == pid) return true;
        usleep(5000);
    }
    return false;
}

TEST(HeadlessStop, HelperProcesses) {
    const fs::path root = temp_root("wendlow-headless-stop");
    const auto dir = prepare_headless_dir(root / "wendlow");
    ASSERT_TRUE(dir);
    auto lock = Paths::file(*dir, "daemon.lock");
    ASSERT_TRUE(lock);
    // With the lock free, stopping succeeds at once.
    EXPECT_TRUE(stop_daemon(*dir, lock->get()).has_value()) << "nobody holds the lock";

    struct Case {
        const char* name;
        bool leader, ignore_term;
        std::optional<std::string> error;
    };
    // The cases cover SIGTERM alone, the group SIGKILL after the 5 s wait, and the refusal for a
    // process that leads no group.
    const Case cases[] = {
        {"stops on SIGTERM", false, false, std::nullopt},
        {"session leader ignoring SIGTERM", true, true, std::nullopt},
        {"not a leader, ignoring SIGTERM", false, true, "Refusing to kill a process that is not a headless session leader"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t helper = lock_holder(*dir, c.leader, c.ignore_term);
        ASSERT_TRUE(wait_locked(lock->get(), helper));
        const auto stopped = stop_daemon(*dir, lock->get());
        // stop_daemon's error, if any, must equal the case's expected text.
        EXPECT_EQ(stopped ? std::nullopt : std::optional(stopped.error()), c.error);
        if (c.error) {
            // kill with signal 0 only checks that the process still exists.
            EXPECT_EQ(kill(helper, 0), 0) << "the helper must never be killed";
            kill(helper, SIGKILL);
        }
        int status = 0;
        // Each helper is reaped so that none is left as a zombie.
        waitpid(helper, &status, 0);
    }
    fs::remove_all(root);
}

class HeadlessProgram : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temp_root("wendlow-headless");
        fs::create_directories(root_ / "bin");
        // bin holds a copy of the fake tunnel program and the plan it follows. bin comes first on
        // PATH below, so the daemon runs this copy.
        fs::copy_file(WENDLOW_FAKE_CLOUDFLARED, root_ / "bin/cloudflared");
        std::ofstream(root_ / "bin/cloudflared.plan")
            << "say INF |  https://quick-test.trycloudflare.com  |\nsay INF Registered tunnel connection\nwait\n";
        fennet_.emplace(root_.string());
        // The headless directory lies under the XDG_CONFIG_HOME handed to every child.
        dir_ = root_ / "config/wendlow/headless";
    }
    void TearDown() override {
        // Stops any daemon the test left, before the fake server and the directory go.
        wendlow("--headless-stop");
        fennet_.reset();
        fs::remove_all(root_);
    }
    test_support::ChildResult wendlow(const std::string& option) {
        return test_support::run_child({WENDLOW_EXECUTABLE, option, "--fennet-socket", fennet_->api_path()},
                                  {{"XDG_CONFIG_HOME", (root_ / "config").string()},
                                   {"PATH", (root_ / "bin").string() + ":/usr/bin:/bin"}});
    }
    static std::string payload_of(const std::string& out) {
        // 17 is the length of "Connection data:\n"; the payload runs to the next newline.
        const auto start = out.find("Connection data:\n") + 17;
        return out.substr(start, out.find('\n', start) - start);
    }

    fs::path root_, dir_;
    std::optional<test_support::FakeFennet> fennet_;
};

TEST_F(HeadlessProgram, StartReuseControlAndStop) {
    const auto started = wendlow("--headless");
    ASSERT_EQ(started.status, 0) << started.out << started.err;
    EXPECT_EQ(started.err, "Starting headless mobile relay (Cloudflare can take up to 90 seconds)\u2026\n");
    const auto reply = request(dir_, '?');
    ASSERT_TRUE(reply) << reply.error();
    // The running daemon's pid must appear in the printout's first line.
    const std::string pid = std::to_string(reply->pid);
    ASSERT_TRUE(started.out.starts_with("Started headless mobile relay (PID " + pid + ").\nScan with fennet-mobile to pair:\n\n"));
    // Output to a pipe must carry no escape sequences.
    EXPECT_EQ(started.out.find('\x1b'), std::string::npos) << "no colour when standard output is not a terminal";

    const std::string payload = payload_of(started.out);
    const auto json = nlohmann::json::parse(payload);
    const std::string tail =
        "Computer: " + json["hostname"].get<std::string>() + "\nOperating system: linux\n"
        "Public endpoint: wss://quick-test.trycloudflare.com\nAPI stream: /v1/fennet\nTerminal stream: /v1/fennet-client\n"
        "Noise protocol: Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s\nPairing key: " + json["psk"].get<std::string>() + "\n"
        "Local API: " + fennet_->api_path() + "\nLocal terminal: " + fennet_->client_path() + "\n"
        "\nConnection data:\n" + payload + "\n\n"
        "Keep this QR code and key private: they grant access to this Fennet server.\n"
        "The relay keeps running after this terminal closes.\n"
        "Run wendlow --headless again to show this code; --headless-stop revokes it.\n"
        "Daemon log: " + (dir_ / "daemon.log").string() + "\n";
    // The whole printout after the QR code is compared, with the hostname and key taken from the
    // payload.
    EXPECT_TRUE(started.out.ends_with(tail)) << started.out;
    // The pairing key never reaches the daemon's log.
    std::ifstream log(dir_ / "daemon.log");
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(logged.find(json["psk"].get<std::string>()), std::string::npos);

    // A second start finds the same daemon and prints the same pairing.
    const auto reused = wendlow("--headless");
    ASSERT_EQ(reused.status, 0) << reused.err;
    EXPECT_TRUE(reused.out.starts_with("Reusing headless mobile relay (PID " + pid + ")."));
    EXPECT_EQ(payload_of(reused.out), payload);

    // On a terminal the code is drawn black on white.
    const auto on_terminal = test_support::run_child(
        {"/usr/bin/script", "--quiet", "--return", "--command",
         std::string(WENDLOW_EXECUTABLE) + " --headless --fennet-socket '" + fennet_->api_path() + "'", "/dev/null"},
        {{"XDG_CONFIG_HOME", (root_ / "config").string()}, {"PATH", (root_ / "bin").string() + ":/usr/bin:/bin"}});
    // script gives the command a pseudo-terminal, so isatty is true for it.
    EXPECT_EQ(on_terminal.status, 0) << on_terminal.out;
    EXPECT_NE(on_terminal.out.find("\x1b[0;30;47m"), std::string::npos);

    // Junk and silence get no reply and do not hold the daemon up.
    for (const char* junk : {"z", ""}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (dir_ / "control.sock").c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The entry "z" sends a junk byte; the empty entry stays silent.
        if (*junk) {
            ASSERT_EQ(write(fd, junk, 1), 1);
            char byte;
            EXPECT_EQ(read(fd, &byte, 1), 0) << "a junk request gets no reply";
        }
        // A silent client holds the daemon up for its half-second time-out at most.
        std::expected<Reply, std::string> meanwhile = std::unexpected(std::string("not asked"));
        // Up to 20 requests, each ending within half a second, are made while the other connection
        // stays open.
        for (int attempt = 0; attempt < 20 && !meanwhile; ++attempt) meanwhile = request(dir_, '?');
        EXPECT_TRUE(meanwhile && std::holds_alternative<state::Running>(meanwhile->state));
        close(fd);
    }

    // The server's sockets going away turn the state to failed.
    fennet_->stop();
    // Stopping the fake server makes the daemon's socket check fail.
    const auto failed = request(dir_, '?');
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->state, State(state::Failed{"Local Fennet sockets are unavailable; start Fennet and retry"}));

    const auto stopped = wendlow("--headless-stop");
    EXPECT_EQ(stopped.status, 0);
    EXPECT_EQ(stopped.out, "Headless relay stopped. Fennet sessions keep running.\n");
    auto lock = Paths::file(dir_, "daemon.lock");
    ASSERT_TRUE(lock);
    // The lock is free once the daemon has exited.
    EXPECT_FALSE(owner(lock->get())->locked) << "the daemon has ended";
    EXPECT_FALSE(fs::exists(dir_ / "control.sock"));
    // Stopping again, with no daemon left, still succeeds with the same message.
    EXPECT_EQ(wendlow("--headless-stop").out, "Headless relay stopped. Fennet sessions keep running.\n");
}

TEST_F(HeadlessProgram, DirectReplacesTunnelInANetworkNamespace) {
    fennet_.reset();  // the namespace's child brings its own
    // The lambda runs in a separate network namespace and returns 0 on success; its messages go to
    // standard error.
    const int status = test_support::in_network_namespace([&]() -> int {
        fennet_.emplace(root_.string());
        const auto check = [](bool ok, const std::string& what) {
            if (!ok) std::cerr << "headless direct: " << what << std::endl;
            return ok;
        };
        const auto tunnel = wendlow("--headless");
        if (!check(tunnel.status == 0, "tunnel start: " + tunnel.err)) return 1;
        const auto direct = wendlow("--headless-direct");
        // The replacement line must come before the direct start line on standard error.
        const bool ok =
            check(direct.status == 0, "direct start: " + direct.err) &&
            check(direct.err == "Replacing the previous headless relay\u2026\nStarting headless direct mobile relay\u2026\n",
                  "progress lines: " + direct.err) &&
            check(direct.out.find("\nDirect endpoint: wss://192.0.2.10:10001\n") != std::string::npos, direct.out) &&
            check(direct.out.find("\nTLS certificate SHA-256: ") != std::string::npos, direct.out) &&
            check(direct.out.ends_with("The relay keeps running after this terminal closes.\n"
                                       "Run wendlow --headless-direct again to show this code; --headless-stop stops sharing.\n"
                                       "Direct pairing is saved for reconnecting after restart, as in the GUI.\n"
                                       "Daemon log: " + (dir_ / "daemon.log").string() + "\n"),
                  direct.out);
        // A second direct start reuses the daemon with the same pairing.
        const auto again = wendlow("--headless-direct");
        const bool reused = check(again.out.starts_with("Reusing headless mobile relay (PID "), again.out) &&
                            check(payload_of(again.out) == payload_of(direct.out), "same pairing when reused");
        wendlow("--headless-stop");
        fennet_.reset();
        return ok && reused ? 0 : 1;
    });
    // The fixture's server is recreated so that TearDown has a socket path for its stop.
    fennet_.emplace(root_.string());
    // kNoNetworkNamespace marks a kernel that refuses the namespace, and the test is then skipped.
    if (status == test_support::kNoNetworkNamespace) GTEST_SKIP() << "this kernel refuses a network namespace";
    EXPECT_EQ(status, 0);
}

bool process_running(pid_t pid) {
    // Looks the pid up in the process list; a pid that is not listed counts as not running.
    for (const auto& process : test_support::list_processes()) {
        if (process.pid == pid) return process.running();
    }
    return false;
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Polls every 10 ms until the process stops running or the limit passes.
    while (process_running(pid)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        usleep(10000);
    }
    return true;
}

pid_t recorded_pid(const fs::path& file) {
    std::ifstream in(file);
    // Reads the first integer in the file, or 0 if there is none.
    pid_t pid = 0;
    in >> pid;
    return pid;
}

TEST_F(HeadlessProgram, KilledDaemonLeavesNoTunnelBehind) {
    // The plan now starts with an orphan line, and the test later reads pids that the fake program
    // records in bin.
    std::ofstream(root_ / "bin/cloudflared.plan")
        << "orphan\nsay INF |  https://quick-test.trycloudflare.com  |\nsay INF Registered tunnel connection\nwait\n";
    ASSERT_EQ(wendlow("--headless").status, 0);
    const auto reply = request(dir_, '?');
    ASSERT_TRUE(reply) << reply.error();
    const auto daemon = static_cast<pid_t>(reply->pid);
    const pid_t tunnel = recorded_pid(root_ / "bin/cloudflared.pid");
    const pid_t orphan = recorded_pid(root_ / "bin/cloudflared.orphan");
    ASSERT_TRUE(process_running(tunnel));
    ASSERT_TRUE(process_running(orphan));

    // SIGKILL gives the daemon no chance to clean up, so only end_dead_daemon_session, run at the
    // next start, can end the orphan.
    ASSERT_EQ(kill(daemon, SIGKILL), 0);
    EXPECT_TRUE(ends_within(tunnel, std::chrono::seconds(20))) << "the tunnel process dies with the daemon";
    EXPECT_TRUE(process_running(orphan)) << "a process the tunnel started is not told";

    // The next start ends what is left of the dead daemon's session before starting anew.
    const auto restarted = wendlow("--headless");
    ASSERT_EQ(restarted.status, 0) << restarted.err;
    EXPECT_TRUE(restarted.out.starts_with("Started headless mobile relay")) << restarted.out;
    EXPECT_TRUE(ends_within(orphan, std::chrono::seconds(20)));
    // Cleanup in case the orphan outlived the check.
    if (process_running(orphan)) kill(orphan, SIGKILL);
}

TEST_F(HeadlessProgram, HeldControlConnectionsDoNotReplaceTheDaemon) {
    ASSERT_EQ(wendlow("--headless").status, 0);
    const auto before = request(dir_, '?');
    ASSERT_TRUE(before) << before.error();
    // Other processes of the user connect and never say a word.
    std::vector<int> held;
    // Twenty connections that never send a byte.
    for (int i = 0; i < 20; ++i) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (dir_ / "control.sock").c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        held.push_back(fd);
    }
    // The new start must still reuse the daemon: silent clients do not hold up its answers, and a
    // slow answer is retried rather than taken as death.
    const auto again = wendlow("--headless");
    for (int fd : held) close(fd);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(again.out.starts_with("Reusing headless mobile relay (PID " + std::to_string(before->pid) + ")."))
        << again.out << again.err;
    // The printed pairing must stay the same across reuses.
    EXPECT_EQ(payload_of(again.out), payload_of(wendlow("--headless").out)) << "the pairing key stays";
}

TEST_F(HeadlessProgram, StopRequestIsAnsweredBeforeTheDaemonExits) {
    ASSERT_EQ(wendlow("--headless").status, 0);
    // The 'x' request still gets a reply, and that reply says Stopped.
    const auto reply = request(dir_, 'x');
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->state, State(state::Stopped{}));
    auto lock = Paths::file(dir_, "daemon.lock");
    ASSERT_TRUE(lock);
    bool released = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 50 ms, for up to 20 s, until the daemon has released the lock.
    while (!released && std::chrono::steady_clock::now() < until) {
        const auto holder = owner(lock->get());
        released = holder && !holder->locked;
        if (!released) usleep(50000);
    }
    EXPECT_TRUE(released);
}

TEST_F(HeadlessProgram, InternalDaemonOptionsRefuseToRunByHand) {
    const auto result = wendlow("--headless-daemon");
    // run_child's process is no session leader, as a shell's command is not.
    EXPECT_EQ(result.status, 1);
    // The exit status is 1, and the message carries the program's prefix.
    EXPECT_EQ(result.err, "Wendlow headless: --headless-daemon is internal; use --headless\n");
    EXPECT_EQ(wendlow("--headless-direct-daemon").err,
              "Wendlow headless: --headless-direct-daemon is internal; use --headless-direct\n");
}

}  // namespace
}  // namespace wendlow::headless
