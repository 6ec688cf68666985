// The kitty clipboard protocol at size: a 32 MiB write sent as OSC 5522 strings of 4,096 data
// bytes each through a stream, committed to a host that only counts, and a 32 MiB read whose
// reply sequence is built and handed over in one piece. The write is also measured without the
// stream, string by string, to separate the protocol from the VT parser's byte path, and once
// into a fresh terminal, whose buffers have not yet grown. Reports bytes of clipboard data per
// second. A file argument (clipboard_bench FILE) is taken as the clipboard content instead of
// the generated one.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "simd/base64.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"

namespace {

constexpr std::size_t kTotal = 32 << 20;
constexpr std::size_t kChunkBytes = 4096;

std::string& content() {
    static std::string text;
    return text;
}

std::unique_ptr<vessa::TerminalState> makeTerminal() {
    vessa::TerminalOptions options;
    options.cols = 80;
    options.rows = 24;
    return std::move(*vessa::TerminalState::init(vessa::PageMemory::system(), options));
}

// The whole write as the program sends it.
std::string writeStrings(std::string_view data) {
    std::string out = "\x1b]5522;type=write:id=w\x1b\\";
    std::string encoded(vessa::base64EncodedLength(kChunkBytes), '\0');
    for (std::size_t offset = 0; offset < data.size(); offset += kChunkBytes) {
        const std::string_view piece = data.substr(offset, kChunkBytes);
        const std::size_t length =
            vessa::base64Encode(std::as_bytes(std::span(piece.data(), piece.size())), encoded.data());
        out += "\x1b]5522;type=wdata:mime=dGV4dC9wbGFpbg==;";
        out.append(encoded, 0, length);
        out += "\x1b\\";
    }
    out += "\x1b]5522;type=wdata\x1b\\";
    return out;
}

void chunked_write(benchmark::State& state) {
    const std::string bytes = writeStrings(content());
    auto terminal = makeTerminal();
    vessa::LogOnceSet logOnce;
    std::size_t replies = 0;
    vessa::Stream<vessa::TerminalStreamHandler> stream(
        vessa::TerminalStreamHandler(*terminal, [&](std::string_view) { ++replies; }), logOnce);
    stream.setOscAllocator(vessa::PageMemory::system());
    std::size_t written = 0;
    stream.handler().callbacks.clipboardWrite = [&](const vessa::ClipboardWriteRequest& request) {
        written += request.items.empty() ? 0 : request.items[0].data.size();
        return vessa::ClipboardWriteResult::done;
    };
    for (auto _ : state) stream.nextSlice(bytes);
    if (written != state.iterations() * content().size() || replies != static_cast<std::size_t>(state.iterations())) {
        state.SkipWithError("the write did not arrive whole");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content().size()));
}

// One write into a terminal that has made none before, so that its buffers start from nothing
// (the terminal is set up outside the timing).
void chunked_write_fresh(benchmark::State& state) {
    const std::string bytes = writeStrings(content());
    std::size_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto terminal = makeTerminal();
        vessa::LogOnceSet logOnce;
        auto stream = std::make_unique<vessa::Stream<vessa::TerminalStreamHandler>>(
            vessa::TerminalStreamHandler(*terminal, [](std::string_view) {}), logOnce);
        stream->setOscAllocator(vessa::PageMemory::system());
        stream->handler().callbacks.clipboardWrite = [&](const vessa::ClipboardWriteRequest& request) {
            written += request.items.empty() ? 0 : request.items[0].data.size();
            return vessa::ClipboardWriteResult::done;
        };
        state.ResumeTiming();
        stream->nextSlice(bytes);
        state.PauseTiming();
        stream.reset();
        terminal.reset();
        state.ResumeTiming();
    }
    if (written != state.iterations() * content().size()) state.SkipWithError("the write did not arrive whole");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content().size()));
}

// The same write handed to the handler string by string, without the VT parser's byte path.
void chunked_write_commands(benchmark::State& state) {
    const std::string_view data = content();
    std::vector<std::string> payloads;
    for (std::size_t offset = 0; offset < data.size(); offset += kChunkBytes) {
        const std::string_view piece = data.substr(offset, kChunkBytes);
        std::string encoded(vessa::base64EncodedLength(piece.size()), '\0');
        vessa::base64Encode(std::as_bytes(std::span(piece.data(), piece.size())), encoded.data());
        payloads.push_back(std::move(encoded));
    }
    auto terminal = makeTerminal();
    vessa::TerminalStreamHandler handler(*terminal, [](std::string_view) {});
    std::size_t written = 0;
    handler.callbacks.clipboardWrite = [&](const vessa::ClipboardWriteRequest& request) {
        written += request.items.empty() ? 0 : request.items[0].data.size();
        return vessa::ClipboardWriteResult::done;
    };
    const auto command = [](std::string_view metadata, std::string_view payload) {
        return vessa::osc::KittyClipboardProtocol{metadata, payload, vessa::OscTerminator::st};
    };
    for (auto _ : state) {
        handler.kittyClipboardProtocol(command("type=write:id=w", {}));
        for (const std::string& payload : payloads) {
            handler.kittyClipboardProtocol(command("type=wdata:mime=dGV4dC9wbGFpbg==", payload));
        }
        handler.kittyClipboardProtocol(command("type=wdata", {}));
    }
    if (written != state.iterations() * content().size()) state.SkipWithError("the write did not arrive whole");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content().size()));
}

void read_reply(benchmark::State& state) {
    auto terminal = makeTerminal();
    vessa::LogOnceSet logOnce;
    std::size_t replied = 0;
    vessa::Stream<vessa::TerminalStreamHandler> stream(
        vessa::TerminalStreamHandler(*terminal, [&](std::string_view bytes) { replied += bytes.size(); }), logOnce);
    stream.setOscAllocator(vessa::PageMemory::system());
    const vessa::ClipboardItem item{"text/plain", content()};
    stream.handler().callbacks.clipboardRead = [&](const vessa::ClipboardReadRequest& request) {
        request.complete({vessa::ClipboardReadResult::Outcome::items, std::span(&item, 1)});
    };
    const std::string_view read = "\x1b]5522;type=read:id=r;dGV4dC9wbGFpbg==\x1b\\";
    for (auto _ : state) stream.nextSlice(read);
    if (replied < state.iterations() * vessa::base64EncodedLength(content().size())) {
        state.SkipWithError("the read reply is short");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content().size()));
}

BENCHMARK(chunked_write)->Unit(benchmark::kMillisecond);
BENCHMARK(chunked_write_fresh)->Unit(benchmark::kMillisecond);
BENCHMARK(chunked_write_commands)->Unit(benchmark::kMillisecond);
BENCHMARK(read_reply)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string& text = content();
    if (argc > 1) {
        std::ifstream file(argv[1], std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(file), {});
        // The write keeps at most this much.
        if (text.size() > kTotal) text.resize(kTotal);
    } else {
        text.resize(kTotal);
        std::uint32_t seed = 1;
        for (char& c : text) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
