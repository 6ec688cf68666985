// Bytes from the server's client socket: cut into frames and decoded as the bridge decodes them. Any input
// must end in a value or an error text, never a crash or an allocation beyond the claim budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/bridge/compact_encoding.h"
#include "backend/bridge/frame.h"
#include "backend/bridge/messages.h"

using namespace wendlow::backend::bridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.empty()) return 0;

    // The whole input as one payload, in every shape the bridge reads.
    const std::string_view payload = bytes.substr(1);
    (void)decode<HelloReply>(payload);
    (void)decode<Closed>(payload);
    (void)decode<MouseMode>(payload);
    if (const auto output = decode<Output>(payload); output && output->bytes.size() > payload.size())
        std::abort();

    // The input as a stream of frames, arriving in pieces whose size the first byte picks.
    const std::size_t piece = 1 + static_cast<std::uint8_t>(bytes[0]);
    FrameBuffer frames;
    bool ended = false;  // an oversized frame ends the connection
    for (std::size_t at = 1; at < bytes.size() && !ended; at += piece) {
        frames.append(bytes.substr(at, piece));
        while (true) {
            const auto next = frames.next();
            if (!next) ended = true;
            if (!next || !*next) break;
            if ((*next)->size() > kMaxFramePayload) std::abort();
            (void)decode_server_message(**next);
        }
    }
    return 0;
}
