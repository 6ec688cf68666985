// A stand-in for vessa-svg-glyph in the client's tests: it speaks the protocol, but on chosen glyphs it hangs,
// crashes, spins or answers with a canvas of the wrong size. Every other glyph is drawn opaque green (and
// measured as the box (0, -800) 800 × 800), so a test sees which helper answered.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <vector>

#include "font/svg_helper/svg_glyph_protocol.h"

namespace {

using namespace vessa::font;

enum Glyph : std::uint16_t { kHangs = 1, kCrashes = 2, kWrongSize = 3, kSpins = 4 };

bool readAll(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(STDIN_FILENO, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got, size -= static_cast<std::size_t>(got);
    }
    return true;
}

void writeAll(const std::vector<std::uint8_t>& frame) {
    std::size_t at = 0;
    while (at < frame.size()) {
        const ssize_t put = ::write(STDOUT_FILENO, frame.data() + at, frame.size() - at);
        if (put <= 0) _exit(0);
        at += static_cast<std::size_t>(put);
    }
}

}  // namespace

int main() {
    std::vector<std::uint8_t> payload;
    while (true) {
        std::uint32_t length = 0;
        if (!readAll(reinterpret_cast<std::uint8_t*>(&length), sizeof length)) return 0;
        payload.resize(length);
        if (!readAll(payload.data(), length)) return 0;
        auto request = svg_protocol::decodeRequest(payload);
        if (!request) {
            writeAll(svg_protocol::encodeFailed(request.error()));
            continue;
        }
        switch (request->glyph) {
        case kHangs:
            while (true) ::pause();
        case kCrashes:
            std::raise(SIGSEGV);
            return 1;
        case kSpins: {
            volatile std::uint64_t n = 0;
            while (true) n = n + 1;
        }
        case kWrongSize: {
            std::vector<std::uint8_t> pixels(std::size_t{request->width} * (request->height - 1) * 4, 0xFF);
            writeAll(svg_protocol::encodeDrawn(pixels));
            continue;
        }
        default:
            break;
        }
        if (request->kind == svg_protocol::RequestKind::measure) {
            writeAll(svg_protocol::encodeMeasured({0, -800, 800, 800}));
            continue;
        }
        std::vector<std::uint8_t> pixels(std::size_t{request->width} * request->height * 4);
        for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i + 1] = pixels[i + 3] = 0xFF;
        writeAll(svg_protocol::encodeDrawn(pixels));
    }
}
