/*
 * Tests fennet::call against FakeFennetServer on a socket in a temporary directory. The tests
 * cover the exact request lines written, how a reply is cut at the first line feed or the end of
 * the stream, how it maps to a result or an error text, the 16 MiB reply cap, paths refused before
 * any connect, and one deadline spanning connect, send and receive. Each test starts its own
 * server, and the texts compared are built by call itself.
 */
#include "backend/fennet/call.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "support/fake_fennet_server.h"
#include "support/temp_dir.h"

namespace wendlow::backend::fennet {
namespace {

using std::chrono::milliseconds;


class CallTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    // A socket path inside the temporary directory. Nothing listens on it until a test starts a
    // server there.
    std::string path = dir.file("fennet.sock");
};

TEST_F(CallTest, WritesOneCompactRequestLineAndReturnsTheResult) {
    test_support::FakeFennetServer server(path);
    server.with_session([](test_support::FakeSession& session) { return session.add_workspace(); });  // w1, t2, p3
    // The label's inner quote must come out escaped, and the params' members keep the order they
    // were written in.
    const auto reply = call(path, "tab.rename", OrderedJson{{"tab_id", "t2"}, {"label", "a \"b\""}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, Json::object());
    ASSERT_TRUE(call(path, "session.snapshot", OrderedJson::object()));
    // Two calls give two lines, compact with no spaces, each with the fixed id "wendlow".
    EXPECT_EQ(server.request_lines(),
              (std::vector<std::string>{R"({"id":"wendlow","method":"tab.rename","params":{"tab_id":"t2","label":"a \"b\""}})",
                                        R"({"id":"wendlow","method":"session.snapshot","params":{}})"}));
}

TEST_F(CallTest, RepliesAreReadToTheLineFeedOrTheEnd) {
    test_support::FakeFennetServer server(path);
    struct Case {
        std::string raw;
        std::optional<Json> result;
        std::string error;  // the whole text, or its start when it ends in "…"
    };
    // Only the first line of a reply counts, so the trailing {"result":2} is ignored. "error" is
    // looked at before "result", so even a null error wins. "\xff" is invalid UTF-8 for the
    // parser, and 100000 brackets pass the 256-level nesting limit.
    const Case cases[] = {
        {"{\"result\":{\"a\":1}}\n{\"result\":2}\n", Json{{"a", 1}}, ""},
        {"{\"result\":[1,2]}", Json{1, 2}, ""},  // unterminated, closed by the server
        {"{\"result\":null}\n", Json(nullptr), ""},
        {"{\"error\":null,\"result\":1}\n", std::nullopt, "m: request failed"},
        {"{\"error\":{\"message\":5}}\n", std::nullopt, "m: request failed"},
        {"{\"error\":{\"message\":\"no such tab\"}}\n", std::nullopt, "m: no such tab"},
        {"{\"error\":\"text\"}\n", std::nullopt, "m: request failed"},
        {"[1]\n", std::nullopt, "m: missing result"},
        {"{\"id\":\"wendlow\"}\n", std::nullopt, "m: missing result"},
        {"", std::nullopt, "Invalid Fennet response: …"},
        {"{\"result\":\n", std::nullopt, "Invalid Fennet response: …"},
        {"{\"result\":\"\xff\"}\n", std::nullopt, "Invalid Fennet response: …"},
        {std::string(100000, '[') + "\n", std::nullopt, "Invalid Fennet response: …"},
    };
    for (const Case& c : cases) {
        // Each case sets the raw bytes the server sends back for method "m".
        server.reply_raw("m", c.raw);
        const auto reply = call(path, "m", OrderedJson::object());
        // Only the first 40 bytes are shown, which keeps the bracket case readable.
        const std::string shown = c.raw.substr(0, 40);
        if (c.result) {
            ASSERT_TRUE(reply) << shown << " → " << reply.error();
            EXPECT_EQ(*reply, *c.result) << shown;
        } else if (c.error.ends_with("…")) {
            ASSERT_FALSE(reply) << shown;
            const std::string start = c.error.substr(0, c.error.size() - std::strlen("…"));
            EXPECT_TRUE(reply.error().starts_with(start)) << shown << " → " << reply.error();
            EXPECT_GT(reply.error().size(), start.size());
        } else {
            ASSERT_FALSE(reply) << shown;
            EXPECT_EQ(reply.error(), c.error) << shown;
        }
    }
}

TEST_F(CallTest, RepliesAreCappedAt16MiB) {
    test_support::FakeFennetServer server(path);
    // The prefix is 11 bytes and the closing quote, brace and line feed 3, so the 14 leaves
    // exactly kMaxReplyBytes in all, which is still accepted.
    std::string reply = R"({"result":")" + std::string(kMaxReplyBytes - 14, 'x') + "\"}\n";
    ASSERT_EQ(reply.size(), kMaxReplyBytes);
    server.reply_raw("m", reply);
    // 16 MiB through a sanitizer build on a busy machine can outlast the 3 s deadline; the cap is under test here.
    const std::chrono::seconds roomy{60};
    const auto accepted = call(path, "m", OrderedJson::object(), roomy);
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->get_ref<const std::string&>().size(), kMaxReplyBytes - 14);

    // A space before the line feed makes the reply one byte longer. call reads at most cap plus
    // one bytes, never reaches the line feed, and reports the cap.
    reply.insert(reply.size() - 1, " ");
    server.reply_raw("m", std::move(reply));
    EXPECT_EQ(call(path, "m", OrderedJson::object(), roomy).error(), "Fennet reply exceeds 16 MiB");
}

TEST_F(CallTest, UnusablePathsFailBeforeConnecting) {
    // 103 bytes is the longest path that is tried.
    const std::string base = dir.file("");
    // The directory path is padded with 'a' to exactly 103 bytes, the longest that call tries.
    const std::string longest = base + std::string(103 - base.size(), 'a');
    ASSERT_EQ(longest.size(), 103u);
    {
        test_support::FakeFennetServer server(longest);
        EXPECT_TRUE(call(longest, "ping", OrderedJson::object()));
    }
    const std::string too_long = longest + "b";
    EXPECT_EQ(call(too_long, "ping", OrderedJson::object()).error(), too_long + ": path must be shorter than 104 bytes");

    const std::string with_nul = std::string("/tmp/a\0b", 8);
    EXPECT_EQ(call(with_nul, "ping", OrderedJson::object()).error(),
              with_nul + ": paths must not contain interior null bytes");

    // No server was ever started at `path`, so connect fails with ENOENT's text.
    EXPECT_EQ(call(path, "ping", OrderedJson::object()).error(), path + ": No such file or directory");

    // A socket file nobody listens on.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    // bind left the socket file behind after the close, so connect finds a file with no listener.
    EXPECT_EQ(call(path, "ping", OrderedJson::object()).error(), path + ": Connection refused");
}

TEST_F(CallTest, OneDeadlineCoversTheWholeCall) {
    {
        test_support::FakeFennetServer server(path);
        server.set_delay(milliseconds(50));
        // A 50 ms delay fits easily into 3000 ms. A 1000 ms delay against 200 ms must give the
        // time-out text, where 200 ms shows as 0.2 s.
        EXPECT_TRUE(call(path, "ping", OrderedJson::object(), milliseconds(3000)));
        server.set_delay(milliseconds(1000));
        EXPECT_EQ(call(path, "ping", OrderedJson::object(), milliseconds(200)).error(),
                  "Fennet did not answer ping within 0.2 s");
    }
    {
        test_support::FakeFennetServer server(path);
        server.never_answer("session.snapshot");
        // The server accepts but never replies, so it is the wait for the reply that runs out.
        EXPECT_EQ(call(path, "session.snapshot", OrderedJson::object(), milliseconds(200)).error(),
                  "Fennet did not answer session.snapshot within 0.2 s");
    }
    {
        // A server that never accepts: once its backlog is full a connect cannot finish.
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 0), 0);
        std::vector<int> pending;
        // Non-blocking connects fill the zero-length backlog, and the loop stops at the first one
        // refused.
        for (int i = 0; i < 64; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            pending.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
        }
        // call then keeps getting EAGAIN and retries every 10 ms until the deadline, so the
        // time-out text appears rather than an errno.
        EXPECT_EQ(call(path, "ping", OrderedJson::object(), milliseconds(200)).error(),
                  "Fennet did not answer ping within 0.2 s");
        for (int fd : pending) ::close(fd);
        ::close(listener);
        ::unlink(path.c_str());
    }
}

TEST_F(CallTest, ParamsThatCannotBeWrittenAreAnError) {
    test_support::FakeFennetServer server(path);
    // Dumping "\xff" under the strict error handler throws, and the message mentions UTF-8.
    const auto reply = call(path, "tab.rename", OrderedJson{{"label", "\xff"}});
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find("UTF-8"), std::string::npos) << reply.error();
    // The dump failed before anything was sent, so the server logged no request line for the
    // method.
    EXPECT_EQ(server.count("tab.rename"), 0u);
}

}  // namespace
}  // namespace wendlow::backend::fennet
