/*
 * Tests parse_bootstrap against a table of outputs, each expecting exact sockets or an exact error
 * string. It also tests check_socket_path against paths that are accepted or refused with a set
 * message. The response helper builds output in the bootstrap script's layout, so cases can vary
 * one part at a time: the marker, the piece count, the flag, the client path, the JSON shape and
 * values, and the socket paths.
 */
#include "backend/ssh/bootstrap.h"

#include <gtest/gtest.h>

namespace wendlow::backend::ssh {
namespace {

using namespace std::string_literals;

// Carries the line feed the script prints before the marker; kBootstrapMarker has none, so rfind
// still finds it inside this text.
const std::string kMarker = "\nWENDLOW_SSH_REMOTE_FENNET_V1\n";

// What a bootstrap prints: the marker, the status JSON and the three NUL-ended fields.
std::string response(const std::string& status, const std::string& flag = "",
                     const std::string& client_env = "") {
    // The NULs are added as char values so they stay in the std::string; a "\0" string literal
    // would end the text there.
    return kMarker + status + "\n" + '\0' + flag + '\0' + client_env + '\0';
}

// result is compared as a whole, so both the sockets and the error text must match exactly.
struct BootstrapCase {
    std::string name;
    std::string output;
    std::expected<RemoteSockets, std::string> result;
};

std::expected<RemoteSockets, std::string> sockets(std::string api, std::string client) {
    return RemoteSockets{std::move(api), std::move(client)};
}
std::expected<RemoteSockets, std::string> error(std::string text) {
    return std::unexpected(std::move(text));
}

// Left without its closing brace so cases can add members before closing it with "}".
const std::string kRunning = R"({"running":true,"socket":"/run/f/fennet.sock","protocol":22)";

TEST(ParseBootstrap, FindsTheSocketsOrExplainsWhatIsWrong) {
    // Literals holding NULs carry the s suffix to keep their full length. The banner case puts a
    // bogus response after an earlier marker to show only the last marker is read. The "api socket
    // variable set" case shows that the flag x makes the environment's client path be ignored.
    // "five pieces" and "text after the last field" break the piece count or the blank tail. "two
    // values" fails inside the JSON parser because a second value follows the object.
    const BootstrapCase cases[] = {
        {"plain", response(kRunning + "}"), sockets("/run/f/fennet.sock", "/run/f/fennet-client.sock")},
        {"banner before, last marker wins",
         "Welcome\nWENDLOW_SSH_REMOTE_FENNET_V1\nfake\0\0\0\0"s + response(kRunning + "}"),
         sockets("/run/f/fennet.sock", "/run/f/fennet-client.sock")},
        {"client socket from the status",
         response(kRunning + R"(,"client_socket":"/run/f/c.sock"})", "", "/env/c.sock"),
         sockets("/run/f/fennet.sock", "/run/f/c.sock")},
        {"client socket from the environment",
         response(kRunning + R"(,"client_socket":null})", "", "/env/c.sock"),
         sockets("/run/f/fennet.sock", "/env/c.sock")},
        {"api socket variable set: derived", response(kRunning + "}", "x", "/env/c.sock"),
         sockets("/run/f/fennet.sock", "/run/f/fennet-client.sock")},
        {"array form", response(R"([true,"/a/api.sock","/a/cl.sock",22])"),
         sockets("/a/api.sock", "/a/cl.sock")},
        {"unknown members and white space",
         response(" \n{\"extra\":[1],\"running\":true,\"socket\":\"/s\","
                  "\"protocol\":22}\t") +
             " \r\n",
         sockets("/s", "/s-client.sock")},
        {"not UTF-8", response(kRunning + "}") + "\xff", error("Fennet status was not UTF-8")},
        {"no marker", "{}\0\0\0"s, error("SSH bootstrap did not return Fennet status")},
        {"marker without line feed", "\nWENDLOW_SSH_REMOTE_FENNET_V1",
         error("SSH bootstrap did not return Fennet status")},
        {"empty", "", error("SSH bootstrap did not return Fennet status")},
        {"three pieces", kMarker + kRunning + "}\0\0"s, error("Incomplete SSH bootstrap response")},
        {"five pieces", response(kRunning + "}") + '\0', error("Incomplete SSH bootstrap response")},
        {"flag other than x", response(kRunning + "}", "1"), error("Incomplete SSH bootstrap response")},
        {"text after the last field", response(kRunning + "}") + "more",
         error("Incomplete SSH bootstrap response")},
        {"nothing after the marker", kMarker, error("Incomplete SSH bootstrap response")},
        {"bad JSON", response("{\"running\":"),
         error(
             "Invalid Fennet status JSON: [json.exception.parse_error.101] parse error at line 2, column 1: "
             "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal")},
        {"no running", response(R"({"socket":"/s","protocol":22})"),
         error("Invalid Fennet status JSON: missing field `running`")},
        {"no socket", response(R"({"running":true,"protocol":22})"),
         error("Invalid Fennet status JSON: missing field `socket`")},
        {"running as text", response(R"({"running":"yes","socket":"/s"})"),
         error("Invalid Fennet status JSON: invalid type for `running`: expected a boolean")},
        {"negative protocol", response(R"({"running":true,"socket":"/s","protocol":-22})"),
         error(
             "Invalid Fennet status JSON: invalid value for `protocol`: expected an unsigned 32-bit number")},
        {"protocol too large", response(R"({"running":true,"socket":"/s","protocol":4294967318})"),
         error(
             "Invalid Fennet status JSON: invalid value for `protocol`: expected an unsigned 32-bit number")},
        {"short array", response(R"([true,"/s"])"),
         error("Invalid Fennet status JSON: invalid length 2, expected an array of 4 values")},
        {"two values", response(kRunning + "} {}"),
         error("Invalid Fennet status JSON: [json.exception.parse_error.101] "
               "parse error at line 1, column 62: syntax error while parsing "
               "value - unexpected '{'; expected end of input")},
        {"not running", response(R"({"running":false,"socket":"/s","protocol":22})"),
         error("Remote Fennet did not start")},
        {"protocol 21", response(R"({"running":true,"socket":"/s","protocol":21})"),
         error("Unsupported remote Fennet protocol Some(21); Wendlow requires 22")},
        {"no protocol", response(R"({"running":true,"socket":"/s"})"),
         error("Unsupported remote Fennet protocol None; Wendlow requires 22")},
        {"null protocol", response(R"({"running":true,"socket":"/s","protocol":null})"),
         error("Unsupported remote Fennet protocol None; Wendlow requires 22")},
        {"colon in the api socket", response(R"({"running":true,"socket":"/tmp/a:b.sock","protocol":22})"),
         error("Unsupported remote socket path: \"/tmp/a:b.sock\"")},
        {"relative client socket from the environment", response(kRunning + "}", "", "c.sock"),
         error("Unsupported remote socket path: \"c.sock\"")},
        {"same sockets", response(kRunning + R"(,"client_socket":"/run/f/fennet.sock"})"),
         error("Fennet reported the same API and client socket")},
    };
    for (const auto& c : cases) {
        // Labels any failure with the case name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_bootstrap(c.output), c.result);
    }
}

TEST(CheckSocketPath, RefusesWhatSshForwardingWouldMisread) {
    struct PathCase {
        std::string path;
        std::string refusal;  // empty: accepted
    };
    const PathCase cases[] = {
        {"/tmp/fennet.sock", ""},
        {"/home/\xc3\xa9l\xc3\xa8ve/.fennet/s p a c e.sock", ""},
        {"", "Unsupported remote socket path: \"\""},
        {"relative.sock", "Unsupported remote socket path: \"relative.sock\""},
        {"/a:b", "Unsupported remote socket path: \"/a:b\""},
        {"/a[1]", "Unsupported remote socket path: \"/a[1]\""},
        {"/a\nb", "Unsupported remote socket path: \"/a\\nb\""},
        {"/a\x01\x7f", "Unsupported remote socket path: \"/a\\u{1}\\u{7f}\""},
        {"/a\xc2\x85", "Unsupported remote socket path: \"/a\\u{85}\""},
        {"/\"q\"\\:", "Unsupported remote socket path: \"/\\\"q\\\"\\\\:\""},
        {"/a\xff", "Remote socket path is not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto checked = check_socket_path(c.path);
        // Acceptance must match first; only a refusal's text is compared afterwards.
        EXPECT_EQ(checked.has_value(), c.refusal.empty());
        if (!checked) {
            EXPECT_EQ(checked.error(), c.refusal);
        }
    }
}

}  // namespace
}  // namespace wendlow::backend::ssh
