// A stand-in for vessa-svg-glyph in the client's tests: it speaks the protocol, but on chosen glyphs it hangs,
// crashes, spins or answers with a canvas of the wrong size, or draws it only once it has had a little of the
// processor, which a busy core gives it slowly. Every other glyph is drawn opaque green (and
// measured as the box (0, -800) 800 × 800), so a test sees which helper answered. A request it has not
// answered within kEndsItselfAfter ends it on SIGALRM: a client that waited so long, past the deadlines the
// tests give it, reads that signal rather than its own time-out.

#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <vector>

#include "font/svg_helper/svg_glyph_protocol.h"

namespace {

using namespace vessa::font;

// Glyph 13 is one of the green glyphs of the tests' fixture font, which the grid's tests draw too.
enum Glyph : std::uint16_t { kHangs = 1, kCrashes = 2, kWrongSize = 3, kSpins = 4, kWorks = 13 };
constexpr unsigned kEndsItselfAfter = 5;  // seconds
// The processor time the working glyph takes: a moment on a core of its own, seconds on one shared many ways.
constexpr std::int64_t kWorkNanoseconds = 60'000'000;

std::int64_t processorTime() {
    timespec time{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// The client is gone: nothing more to misbehave for.
void writeAll(const std::vector<std::uint8_t>& frame) {
    if (!svg_protocol::writeFrame(STDOUT_FILENO, frame)) _exit(0);
}

}  // namespace

int main() {
    std::vector<std::uint8_t> payload;
    while (true) {
        ::alarm(0);
        if (svg_protocol::readRequestFrame(STDIN_FILENO, payload) != svg_protocol::FrameRead::read) return 0;
        ::alarm(kEndsItselfAfter);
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
        case kWorks: {
            const std::int64_t until = processorTime() + kWorkNanoseconds;
            volatile std::uint64_t n = 0;
            while (processorTime() < until) n = n + 1;
            break;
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
