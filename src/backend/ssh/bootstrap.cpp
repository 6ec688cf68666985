/*
 * Turns the remote bootstrap's standard output into the two socket paths to forward.
 * parse_bootstrap keeps only what follows the last marker and splits it at NULs into three parts:
 * the status JSON, the FENNET_SOCKET_PATH flag and the client path from the environment. The JSON
 * goes to parse_server_status, which reads an object or a four-value array through the shared
 * status_from_values. parse_bootstrap then requires a running server on kRequiredProtocol, picks
 * the client socket and passes both paths to check_socket_path, which uses quoted to show a
 * refused path.
 */
#include "backend/ssh/bootstrap.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "backend/fennet/client_socket.h"
#include "text/lossy_utf8.h"
#include "text/white_space.h"

namespace wendlow::backend::ssh {
namespace {

using Json = nlohmann::json;

// Code points U+0000–U+001F, U+007F and U+0080–U+009F; callers pass decoded code points, so the
// two-byte U+0085 counts as control.
bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Shared by both JSON forms and returns the first problem, checked in the order running, socket,
// client_socket, protocol. An absent or null client_socket or protocol leaves the optional empty,
// but an absent socket is an error.
std::expected<ServerStatus, std::string> status_from_values(const Json& running, const Json* socket,
                                                            const Json* client_socket, const Json* protocol) {
    ServerStatus status;
    if (!running.is_boolean()) return std::unexpected("invalid type for `running`: expected a boolean");
    status.running = running.get<bool>();
    if (socket == nullptr) return std::unexpected("missing field `socket`");
    if (!socket->is_string()) return std::unexpected("invalid type for `socket`: expected a path");
    status.socket = socket->get<std::string>();
    if (client_socket != nullptr && !client_socket->is_null()) {
        if (!client_socket->is_string())
            return std::unexpected("invalid type for `client_socket`: expected a path");
        status.client_socket = client_socket->get<std::string>();
    }
    if (protocol != nullptr && !protocol->is_null()) {
        // Negative integers fail is_number_unsigned and values above UINT32_MAX, such as
        // 4294967318, fail the range test, so the narrowing get below fits.
        if (!protocol->is_number_unsigned() || protocol->get<std::uint64_t>() > UINT32_MAX) {
            return std::unexpected("invalid value for `protocol`: expected an unsigned 32-bit number");
        }
        status.protocol = protocol->get<std::uint32_t>();
    }
    return status;
}

}  // namespace

std::expected<ServerStatus, std::string> parse_server_status(std::string_view json) {
    Json value;
    try {
        value = Json::parse(json.begin(), json.end());
    } catch (const Json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    // Positional form: running, socket, client_socket, protocol in that order; [true,"/s"] gives
    // "invalid length 2".
    if (value.is_array()) {
        if (value.size() != 4) {
            return std::unexpected(
                fmt::format("invalid length {}, expected an array of 4 values", value.size()));
        }
        return status_from_values(value[0], &value[1], &value[2], &value[3]);
    }
    if (!value.is_object()) return std::unexpected("invalid type: expected an object or an array");
    // Null for an absent member; members other than these four are never read.
    const auto member = [&](const char* name) -> const Json* {
        const auto it = value.find(name);
        return it == value.end() ? nullptr : &*it;
    };
    const Json* running = member("running");
    // running is checked here because status_from_values takes it by reference and cannot report
    // it missing.
    if (running == nullptr) return std::unexpected("missing field `running`");
    return status_from_values(*running, member("socket"), member("client_socket"), member("protocol"));
}

std::string quoted(std::string_view text) {
    const std::string valid = text::lossy_utf8(text);
    std::string result = "\"";
    for (std::size_t i = 0; i < valid.size();) {
        const auto [c, length] = text::decode_utf8(valid, i);
        switch (c) {
            case U'"':
                result += "\\\"";
                break;
            case U'\\':
                result += "\\\\";
                break;
            case U'\n':
                result += "\\n";
                break;
            case U'\r':
                result += "\\r";
                break;
            case U'\t':
                result += "\\t";
                break;
            case U'\0':
                result += "\\0";
                break;
            default:
                if (is_control(c)) {
                    result += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    result.append(valid, i, length);
                }
        }
        i += length;
    }
    return result + "\"";
}

std::expected<void, std::string> check_socket_path(std::string_view path) {
    if (!text::is_valid_utf8(path)) return std::unexpected("Remote socket path is not UTF-8");
    // The path must be absolute, which also refuses the empty path; once usable is false, the loop
    // stops.
    bool usable = path.starts_with('/');
    for (std::size_t i = 0; usable && i < path.size();) {
        const auto [c, length] = text::decode_utf8(path, i);
        if (is_control(c) || c == U':' || c == U'[' || c == U']') usable = false;
        i += length;
    }
    if (!usable) return std::unexpected("Unsupported remote socket path: " + quoted(path));
    return {};
}

std::expected<RemoteSockets, std::string> parse_bootstrap(std::string_view output) {
    if (!text::is_valid_utf8(output)) return std::unexpected("Fennet status was not UTF-8");
    // A login banner may repeat the marker; the script prints the real one last.
    const std::size_t marker = output.rfind(kBootstrapMarker);
    if (marker == std::string_view::npos)
        return std::unexpected("SSH bootstrap did not return Fennet status");
    std::string_view rest = output.substr(marker + kBootstrapMarker.size());

    // Every NUL ends a piece, and whatever follows the last NUL is one more piece. For example,
    // "J\n\0x\0/c\0" splits into "J\n", "x", "/c" and an empty tail.
    std::vector<std::string_view> pieces;
    while (true) {
        const std::size_t nul = rest.find('\0');
        pieces.push_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    // The response needs exactly three NULs, only white space after the last one, and a flag that
    // is empty or the x printed when FENNET_SOCKET_PATH is set.
    if (pieces.size() != 4 || !text::trim_white_space(pieces[3]).empty() ||
        (!pieces[1].empty() && pieces[1] != "x")) {
        return std::unexpected("Incomplete SSH bootstrap response");
    }

    auto status = parse_server_status(pieces[0]);
    if (!status) return std::unexpected("Invalid Fennet status JSON: " + status.error());
    if (!status->running) return std::unexpected("Remote Fennet did not start");
    // An empty optional also compares unequal and is shown as None; a wrong number is shown as
    // Some(n).
    if (status->protocol != kRequiredProtocol) {
        const std::string protocol = status->protocol ? fmt::format("Some({})", *status->protocol) : "None";
        return std::unexpected(fmt::format("Unsupported remote Fennet protocol {}; Wendlow requires {}",
                                           protocol, kRequiredProtocol));
    }

    // The status's own client_socket wins. Otherwise the environment's path is used, but only when
    // FENNET_SOCKET_PATH was unset and the path is non-empty. Otherwise the client socket is
    // derived from the API socket.
    RemoteSockets sockets{status->socket, {}};
    if (status->client_socket) {
        sockets.client = *status->client_socket;
    } else if (pieces[1].empty() && !pieces[2].empty()) {
        sockets.client = std::string(pieces[2]);
    } else {
        sockets.client = fennet::client_socket(sockets.api);
    }
    // Checked after the client socket is chosen, so paths from the environment or from derivation
    // are vetted too; the API path goes first, so its error wins.
    if (auto checked = check_socket_path(sockets.api); !checked) return std::unexpected(checked.error());
    if (auto checked = check_socket_path(sockets.client); !checked) return std::unexpected(checked.error());
    if (sockets.api == sockets.client)
        return std::unexpected("Fennet reported the same API and client socket");
    return sockets;
}

}  // namespace wendlow::backend::ssh
