// Collecting and building graphics commands: 16 MiB of base64 in APC strings of 4,096 payload
// bytes, each taken by an APC handler in one run and built into a command (the payload decoded
// in place). Reports the bytes per second and the allocations per string. A file argument
// (apc_bench FILE) is taken as the payload text instead of the generated one.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "protocols/apc_handler.h"
#include "support/allocation_counter.h"

namespace {

constexpr std::size_t kTotal = 16 << 20;
constexpr std::size_t kPayloadBytes = 4096;

std::string& payloadText() {
    static std::string text;
    return text;
}

void collect_and_build(benchmark::State& state) {
    const std::string& text = payloadText();
    const std::string control = "a=t,f=32,s=32,v=32,i=1,q=2;";
    vessa::ApcHandler handler;
    long allocations = 0;
    std::size_t strings = 0;
    for (auto _ : state) {
        wendlow::test_support::start_counting_allocations();
        for (std::size_t i = 0; i + kPayloadBytes <= text.size(); i += kPayloadBytes) {
            handler.start();
            handler.putByte('G');
            handler.feed(std::span(reinterpret_cast<const std::uint8_t*>(control.data()), control.size()));
            handler.feed(std::span(reinterpret_cast<const std::uint8_t*>(text.data() + i), kPayloadBytes));
            auto command = handler.finish();
            benchmark::DoNotOptimize(command);
            ++strings;
        }
        allocations += wendlow::test_support::stop_counting_allocations();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (text.size() / kPayloadBytes) *
                                                      (1 + control.size() + kPayloadBytes)));
    state.counters["allocations_per_string"] = static_cast<double>(allocations) / static_cast<double>(strings);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string& text = payloadText();
    if (argc > 1) {
        std::ifstream file(argv[1], std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(file), {});
    } else {
        static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        text.resize(kTotal);
        std::uint32_t seed = 1;
        for (char& c : text) {
            seed = seed * 1664525u + 1013904223u;
            c = kAlphabet[seed >> 26];
        }
    }
    benchmark::RegisterBenchmark("apc/collect_and_build", collect_and_build)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
