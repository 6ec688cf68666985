// Throughput of the text path: the UTF-8 kernel alone, and Stream::nextSlice
// with a handler that only counts what it receives, on
// ASCII, SGR-dense, CJK and image-upload (APC) output.
//
//   stream_bench [--file=PATH] [benchmark flags]
//
// With --file the output recorded in PATH is parsed as well, in 64 KiB reads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "simd/utf8_targets.h"
#include "stream/stream.h"
#include "vessa/simd.h"

namespace {

// An 8 MiB target per corpus; each generator stops at the first append that reaches it, so a
// corpus can run slightly over.
constexpr std::size_t kCorpusSize = 8 << 20;
// Bytes handed to each nextSlice call, 64 KiB.
constexpr std::size_t kReadSize = 64 << 10;

// A fixed seed, here and in the other generators, gives the same corpus on every run. Lines of
// random lowercase words, each 1 to 10 letters followed by a space, end with CRLF once the column
// reaches 100, so a line holds 100 to 110 characters.
std::string asciiCorpus() {
    std::string out;
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<int> wordLength(1, 10);
    while (out.size() < kCorpusSize) {
        for (int column = 0; column < 100;) {
            const int n = wordLength(rng);
            for (int i = 0; i < n; ++i) out += static_cast<char>(letter(rng));
            out += ' ';
            column += n + 1;
        }
        out += "\r\n";
    }
    return out;
}

// Each unit is a 256-colour foreground, a reset, and bold with a 24-bit background, so nearly
// every word is wrapped in CSI sequences; a CRLF follows only when the length happens to be a
// multiple of 7.
std::string sgrCorpus() {
    std::string out;
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> colour(0, 255);
    while (out.size() < kCorpusSize) {
        out += "\x1b[38;5;" + std::to_string(colour(rng)) + "mword\x1b[0m \x1b[1;48;2;" + std::to_string(colour(rng)) +
               ";" + std::to_string(colour(rng)) + ";10mbold\x1b[m ";
        if (out.size() % 7 == 0) out += "\r\n";
    }
    return out;
}

// Three-byte UTF-8 is written by hand, since every code point from 0x4E00 to 0x9FFF lies in the
// three-byte range: 0x4E00 becomes E4 B8 80. Each line holds 60 characters, 180 bytes, then CRLF.
std::string cjkCorpus() {
    std::string out;
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::uint32_t> han(0x4E00, 0x9FFF);
    while (out.size() < kCorpusSize) {
        for (int i = 0; i < 60; ++i) {
            const std::uint32_t cp = han(rng);
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        out += "\r\n";
    }
    return out;
}

// Latin text with accents and an emoji now and then.
std::string mixedCorpus() {
    std::string out;
    // Words with multi-byte sequences of two to four bytes mixed with plain ASCII ones, each
    // followed by a space; this corpus has no line breaks or other controls.
    const std::string words[] = {"caf\xc3\xa9 ", "na\xc3\xafve ", "plain ", "text ", "\xf0\x9f\x98\x80 ",
                                 "\xe2\x82\xac" "5 ", "stra\xc3\x9f" "e "};
    std::mt19937 rng(4);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    while (out.size() < kCorpusSize) out += words[pick(rng)];
    return out;
}

// Image uploads: APC strings of base64 payload in 4 KiB pieces.
std::string apcCorpus() {
    std::string out;
    std::mt19937 rng(5);
    // Random characters from the base64 alphabet, so the payload decodes to no particular image.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::uniform_int_distribution<int> pick(0, 63);
    while (out.size() < kCorpusSize) {
        // Each piece opens an APC with ESC _, carries the control keys before the semicolon and
        // then 4096 payload characters, and ends with the ESC backslash string terminator.
        out += "\x1b_Ga=t,f=100,m=1;";
        for (int i = 0; i < 4096; ++i) out += alphabet[pick(rng)];
        out += "\x1b\\";
    }
    return out;
}

// Counts what it receives; everything else it is given is dropped.
struct CountingHandler final : vessa::StreamHandler {
    std::size_t codePoints = 0;
    std::size_t operations = 0;
    void print(std::uint32_t) override { ++codePoints; }
    void printSlice(std::span<const std::uint32_t> run) override { codePoints += run.size(); }
    void linefeed() override { ++operations; }
    void carriageReturn() override { ++operations; }
    void csiDispatch(const vessa::CsiCommand&, vessa::LogOnceSet&) override { ++operations; }
    void escDispatch(const vessa::EscCommand&, vessa::LogOnceSet&) override { ++operations; }
    // Counts bytes rather than calls, so operations for the APC corpus grow with payload size
    // whatever slice sizes the stream uses.
    void apcPutSlice(std::span<const std::uint8_t> bytes) override { operations += bytes.size(); }
    void bell() override {}
    void cursorLeft(std::uint16_t) override {}
    void horizontalTab(std::uint16_t) override {}
    void enquiry() override {}
    void invokeCharset(vessa::CharsetBank, vessa::CharsetSlot, bool) override {}
    void windowTitle(std::string_view) override {}
    void dcsHook(const vessa::DcsCommand&) override {}
    void dcsPut(std::uint8_t) override {}
    void dcsUnhook() override {}
    void apcStart() override {}
    // Bytes delivered one at a time are not counted; only apcPutSlice adds APC bytes.
    void apcPut(std::uint8_t) override {}
    void apcEnd(bool) override {}
    void colorOperation(const vessa::osc::ColorOperation&) override {}
    void kittyColorReport(const vessa::osc::KittyColorProtocol&) override {}
    void reportPwd(std::string_view) override {}
    void semanticPrompt(const vessa::SemanticPromptCommand&) override {}
    void clipboardContents(std::uint8_t, std::string_view, vessa::OscTerminator) override {}
    void mouseShape(vessa::MouseShape) override {}
    void startHyperlink(std::string_view, std::optional<std::string_view>) override {}
    void endHyperlink() override {}
    void kittyClipboardProtocol(const vessa::osc::KittyClipboardProtocol&) override {}
    void kittyDndProtocol(const vessa::osc::KittyDndProtocol&) override {}
    void showDesktopNotification(std::string_view, std::string_view) override {}
    void progressReport(const vessa::osc::ConemuProgressReport&) override {}
};

// Pins the UTF-8 decoder to one target, decodes the whole corpus in chunks of the stream's chunk
// size, and sets the target back to 0 after the run.
void decodeBenchmark(benchmark::State& state, const std::string& corpus, std::int64_t target) {
    vessa::forceUtf8DecodeTarget(target);
    std::vector<std::uint32_t> out(vessa::Stream<CountingHandler>::kChunkSize);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(corpus.data());
    for (auto _ : state) {
        for (std::size_t i = 0; i < corpus.size();) {
            // Each input byte yields at most one code point, so a chunk no longer than out cannot
            // overflow it.
            const std::size_t length = std::min(out.size(), corpus.size() - i);
            std::size_t count = 0;
            const std::size_t consumed = vessa_simd_decode_utf8_until_control_seq(bytes + i, length, out.data(), &count);
            benchmark::DoNotOptimize(out.data());
            // Stepping past one byte when nothing was consumed keeps the loop advancing.
            i += consumed == 0 ? 1 : consumed;
        }
    }
    // Bytes processed count the whole corpus for every iteration, including any bytes stepped
    // over.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
    vessa::forceUtf8DecodeTarget(0);
}

void streamBenchmark(benchmark::State& state, const std::string& corpus) {
    for (auto _ : state) {
        // A new stream and handler each iteration, so no parser state or counts carry across.
        vessa::Stream<CountingHandler> stream{CountingHandler{}};
        for (std::size_t i = 0; i < corpus.size(); i += kReadSize) {
            // Slices are cut at fixed 64 KiB offsets, which can fall inside an escape sequence or
            // a UTF-8 sequence; the last slice is shorter, as substr clamps to the end.
            stream.nextSlice(std::string_view(corpus).substr(i, kReadSize));
        }
        benchmark::DoNotOptimize(stream.handler().codePoints);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}

}  // namespace

// Takes --file=PATH out of the arguments before Google Benchmark sees them; everything else,
// argv[0] included, goes on to Initialize.
int main(int argc, char** argv) {
    std::string file;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--file=", 7) == 0) file = argv[i] + 7;
        else args.push_back(argv[i]);
    }
    // The corpora are generated once, before registration, so building them is outside every
    // measurement.
    static const std::string ascii = asciiCorpus();
    static const std::string mixed = mixedCorpus();
    static const std::string sgr = sgrCorpus();
    static const std::string cjk = cjkCorpus();
    static const std::string apc = apcCorpus();
    static std::string recorded;

    // One decode benchmark per target that utf8DecodeTargets lists, for the ascii, mixed and cjk
    // corpora; sgr and apc are run only through the stream.
    for (const std::int64_t target : vessa::utf8DecodeTargets()) {
        const std::string name(vessa::utf8DecodeTargetName(target));
        benchmark::RegisterBenchmark(("utf8_decode/ascii/" + name).c_str(), decodeBenchmark, ascii, target);
        benchmark::RegisterBenchmark(("utf8_decode/mixed/" + name).c_str(), decodeBenchmark, mixed, target);
        benchmark::RegisterBenchmark(("utf8_decode/cjk/" + name).c_str(), decodeBenchmark, cjk, target);
    }
    benchmark::RegisterBenchmark("next_slice/ascii", streamBenchmark, ascii);
    benchmark::RegisterBenchmark("next_slice/sgr", streamBenchmark, sgr);
    benchmark::RegisterBenchmark("next_slice/cjk", streamBenchmark, cjk);
    benchmark::RegisterBenchmark("next_slice/apc", streamBenchmark, apc);
    if (!file.empty()) {
        // The recorded file is read whole; an unreadable file ends the program with 1 before any
        // benchmark runs.
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "stream_bench: cannot read %s\n", file.c_str());
            return 1;
        }
        recorded.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        benchmark::RegisterBenchmark("next_slice/file", streamBenchmark, recorded);
    }

    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // An unrecognised flag ends the program with 1 instead of being ignored.
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
