// Terminal input as the bridge reads it: arbitrary bytes in arbitrary pieces, with flushes in between.
// Every chunk must encode, no chunk may be empty, and nothing may come out that was not put in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/bridge/encode_input.h"
#include "backend/bridge/input_buffer.h"
#include "backend/bridge/mouse_report.h"

using namespace wendlow::backend::bridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    InputBuffer buffer;
    std::size_t fed = 0;
    std::size_t emitted = 0;
    auto check = [&](const std::string& chunk) {
        if (chunk.empty() || !encode_input(chunk)) std::abort();
        (void)MouseReport::parse(chunk);
        emitted += chunk.size();
    };
    // Control bytes pick the next step: 0xFE flushes, 0xFF ends a piece; everything else is input.
    std::string piece;
    for (const char c : bytes) {
        if (static_cast<std::uint8_t>(c) == 0xFE) {
            if (const auto chunk = buffer.flush_key()) check(*chunk);
            continue;
        }
        if (static_cast<std::uint8_t>(c) != 0xFF) {
            piece.push_back(c);
            continue;
        }
        const auto chunks = buffer.feed(piece);
        if (!chunks) return 0;
        fed += piece.size();
        piece.clear();
        for (const auto& chunk : *chunks) check(chunk);
    }
    if (const auto chunks = buffer.feed(piece)) {
        fed += piece.size();
        for (const auto& chunk : *chunks) check(chunk);
    }
    if (emitted > fed) std::abort();
    return 0;
}
