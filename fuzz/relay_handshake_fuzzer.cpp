// Arbitrary bytes as the phone's side of one relay connection: after a valid upgrade request, the input
// is cut into WebSocket messages (or, when its first byte is odd, sent as raw frame bytes) and fed to the
// handshake. Every input must end in a clean close of the connection.
#include <sys/socket.h>

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/write.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "relay/bridge.h"

namespace {

namespace asio = boost::asio;

std::string masked_frame(std::uint8_t opcode, const std::uint8_t* data, std::size_t size) {
    std::string frame;
    frame += static_cast<char>(0x80 | (opcode & 0x0F));
    if (size < 126) {
        frame += static_cast<char>(0x80 | size);
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xFF);
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < size; ++i) frame += static_cast<char>(data[i] ^ mask[i % 4]);
    return frame;
}

std::string phone_bytes(const std::uint8_t* data, std::size_t size) {
    std::string bytes =
        "GET /v1/fennet HTTP/1.1\r\nHost: relay\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (size == 0) return bytes;
    if (data[0] & 1) return bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    // Each message: one byte of opcode, one byte of length, then that many bytes.
    for (std::size_t at = 1; at + 2 <= size;) {
        const std::uint8_t opcode = data[at] % 3 == 0 ? 0x1 : data[at] % 3 == 1 ? 0x2 : 0x9;
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        bytes += masked_frame(opcode, data + at + 2, length);
        at += 2 + length;
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    asio::io_context io;
    asio::local::stream_protocol::socket relay_end(io), phone_end(io);
    asio::local::connect_pair(relay_end, phone_end);

    wendlow::relay::BridgeInputs inputs;
    inputs.api_socket_path = "/nonexistent/fennet.sock";
    bool ended = false;
    asio::co_spawn(io, wendlow::relay::bridge(std::move(relay_end), inputs),
                   [&](std::exception_ptr, wendlow::relay::BridgeResult) { ended = true; });

    boost::system::error_code ec;
    asio::write(phone_end, asio::buffer(phone_bytes(data, size)), ec);
    phone_end.shutdown(asio::socket_base::shutdown_send, ec);
    // Any input ends the bridge in a fraction of a second of work; the limit is wall time, which a
    // fuzzer at the lowest priority on a busy machine can spend twenty times over (5 s made the empty
    // input "crash" there). A bridge that never ends still stops the run.
    io.run_for(std::chrono::seconds(60));
    if (!ended) __builtin_trap();
    return 0;
}
