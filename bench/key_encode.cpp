// Key encoding per event: the text of FILE typed key by key (a built-in paragraph without FILE), and every
// function key under every modifier mix, through the legacy encoder and the extended protocol.
//   key_encode [FILE] [benchmark options]
// Reports nanoseconds and allocations per event.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "input/function_keys.h"
#include "input/key_encoder.h"
#include "unicode/utf8.h"
#include "support/allocation_counter.h"

namespace {

using vessa::KeyEvent;
using vessa::Mods;
using vessa::PhysicalKey;

constexpr std::string_view kDefaultText =
    "The quick brown fox jumps over the lazy dog; THE QUICK BROWN FOX! 0123456789 ~`!@#$%^&*()_+-=[]{}|\\:\";'<>?,./\n"
    "Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich. Съешь же ещё этих мягких французских булок.\n";

// The US key that types an ASCII character, and whether shift is needed.
std::pair<PhysicalKey, bool> usKey(char c) {
    using enum PhysicalKey;
    // Relies on key_a to key_z being consecutive PhysicalKey values in alphabet order; an
    // uppercase letter maps to the same key as its lowercase one but with shift, e.g. 'C' gives
    // key_a + 2 and true.
    if (c >= 'a' && c <= 'z') return {static_cast<PhysicalKey>(static_cast<int>(key_a) + (c - 'a')), false};
    if (c >= 'A' && c <= 'Z') return {static_cast<PhysicalKey>(static_cast<int>(key_a) + (c - 'A')), true};
    // Relies on digit_0 to digit_9 being consecutive in the same way.
    if (c >= '0' && c <= '9') return {static_cast<PhysicalKey>(static_cast<int>(digit_0) + (c - '0')), false};
    switch (c) {
        case ' ': return {space, false};
        case '\n': return {enter, false};
        case '\t': return {tab, false};
        case '-': return {minus, false};
        case '=': return {equal, false};
        case ',': return {comma, false};
        case '.': return {period, false};
        case '/': return {slash, false};
        case ';': return {semicolon, false};
        case '\'': return {quote, false};
        case '[': return {bracket_left, false};
        case ']': return {bracket_right, false};
        case '\\': return {backslash, false};
        case '`': return {backquote, false};
        // Any other character, such as '!' or '"', becomes unidentified with shift reported as
        // needed, and typedEvents then sets shift on that event.
        default: return {unidentified, true};
    }
}

// Owns the texts the events point into.
struct Events {
    // Holds the strings that the KeyEvent::text views in events point into, so events can be used
    // only while the same Events object holds them.
    std::vector<std::string> texts;
    std::vector<KeyEvent> events;
};

// Works in two passes: it first splits the text into spans of one code point each, then copies the
// text once into out.texts and points each event at its span.
Events typedEvents(std::string_view text) {
    Events out;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::string_view rest = text;
    std::size_t offset = 0;
    while (!rest.empty()) {
        const auto decoded = vessa::decodeUtf8(rest);
        // A byte that does not decode counts as a one-byte span, so the scan always advances.
        const std::size_t length = decoded ? decoded->length : 1;
        spans.emplace_back(offset, length);
        rest.remove_prefix(length);
        offset += length;
    }
    // The copy is made once and after the scan, so every view points into the same string.
    out.texts.emplace_back(text);
    const std::string& owned = out.texts.back();
    for (const auto& [start, length] : spans) {
        KeyEvent event;
        event.text = std::string_view(owned).substr(start, length);
        // Only single-byte spans go through usKey; a multi-byte character such as 'ö' becomes
        // unidentified without shift.
        const auto [key, shifted] = length == 1 ? usKey(event.text[0]) : std::pair{PhysicalKey::unidentified, false};
        event.key = key;
        // Enter gets a carriage return as its text instead of the newline; the literal is static,
        // so the view stays valid.
        if (event.text == "\n") event.text = "\r";
        const auto decoded = vessa::decodeUtf8(event.text);
        // Taken from the text after that rewrite, so Enter gets 0x0D; a failed decode gives 0.
        event.unshiftedCodepoint = decoded ? decoded->codePoint : 0;
        // Shift is both held and consumed; an uppercase letter reports its lowercase as the
        // unshifted code point, e.g. 'Q' (0x51) gives 'q' (0x71), while other shifted symbols keep
        // their own.
        if (shifted && length == 1) {
            event.mods = Mods{Mods::kShift};
            event.consumedMods = Mods{Mods::kShift};
            if (event.text[0] >= 'A' && event.text[0] <= 'Z') event.unshiftedCodepoint = event.text[0] - 'A' + 'a';
        }
        out.events.push_back(event);
        // Every fifth character also goes by with ctrl and with alt, as shortcuts in an editor would.
        if (out.events.size() % 5 == 0) {
            KeyEvent ctrl = event;
            // ctrl and alt are added to the mods already there, so a shifted character yields
            // shift+ctrl and shift+alt events.
            ctrl.mods.bits |= Mods::kCtrl;
            out.events.push_back(ctrl);
            KeyEvent alt = event;
            alt.mods.bits |= Mods::kAlt;
            out.events.push_back(alt);
        }
    }
    return out;
}

// Walks every PhysicalKey value below kPhysicalKeyCount and keeps those with function key entries,
// adding 16 events for each, one per mods value 0 to 15, which covers every mix of the four lowest
// bits; these events carry no text, so texts stays empty.
Events functionKeyEvents() {
    Events out;
    for (std::size_t value = 0; value < vessa::kPhysicalKeyCount; ++value) {
        const auto key = static_cast<PhysicalKey>(value);
        if (vessa::functionKeyEntries(key).empty()) continue;
        for (std::uint16_t mods = 0; mods < 16; ++mods) {
            KeyEvent event;
            event.key = key;
            event.mods = Mods{mods};
            out.events.push_back(event);
        }
    }
    return out;
}

// events points at a static Events in main, which outlives every registered benchmark.
void encodeAll(benchmark::State& state, const Events* events, vessa::KeyEncoder::Options options) {
    char buffer[38];
    long allocations = 0;
    for (auto _ : state) {
        // Only the encoder's own allocations count, not the benchmark loop's.
        wendlow::test_support::start_counting_allocations();
        for (const KeyEvent& event : events->events) {
            // A fresh writer per event starts again at the beginning of the 38-byte buffer, so
            // output never accumulates across events.
            vessa::KeyWriter writer(buffer);
            vessa::KeyEncoder::encode(writer, event, options);
            // Keeps the compiler from dropping the encoder's writes as unused.
            benchmark::DoNotOptimize(writer.written().data());
            benchmark::ClobberMemory();
        }
        allocations += wendlow::test_support::stop_counting_allocations();
    }
    // Events encoded across all iterations, e.g. 150 events over 1,000 iterations gives 150,000.
    const double count = static_cast<double>(state.iterations()) * static_cast<double>(events->events.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(count));
    // A rate counter with kInvert reports time per event rather than events per second.
    state.counters["ns_per_event"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate |
                                                                                        benchmark::Counter::kInvert);
    // Allocations summed over every iteration, divided by the same total count.
    state.counters["allocations_per_event"] = static_cast<double>(allocations) / count;
}

}  // namespace

int main(int argc, char** argv) {
    std::string text(kDefaultText);
    // Only a first argument not starting with '-' is taken as the file; anything starting with '-'
    // is left for Google Benchmark.
    if (argc > 1 && argv[1][0] != '-') {
        // Binary mode passes the bytes to decodeUtf8 unchanged.
        std::ifstream file(argv[1], std::ios::binary);
        if (!file) {
            std::cerr << "key_encode: cannot read " << argv[1] << "\n";
            return 1;
        }
        std::ostringstream contents;
        contents << file.rdbuf();
        text = contents.str();
        // Shifts the later arguments down one place and drops the count, so benchmark::Initialize
        // never sees the file name.
        for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
        --argc;
    }
    // Static so the Events outlive main's registrations and stay alive for the pointers handed to
    // RegisterBenchmark.
    static const Events typed = typedEvents(text);
    static const Events functionKeys = functionKeyEvents();

    vessa::KeyEncoder::Options legacy;
    legacy.optionAsAlt = vessa::OptionAsAlt::true_;
    legacy.altEscPrefix = true;
    // extended and everything copy legacy and change only kittyFlags, to 1 and 31.
    vessa::KeyEncoder::Options extended = legacy;
    extended.kittyFlags = 1;
    vessa::KeyEncoder::Options everything = legacy;
    everything.kittyFlags = 31;

    benchmark::RegisterBenchmark("key_encode/typed/legacy", encodeAll, &typed, legacy);
    benchmark::RegisterBenchmark("key_encode/typed/extended_1", encodeAll, &typed, extended);
    benchmark::RegisterBenchmark("key_encode/typed/extended_31", encodeAll, &typed, everything);
    benchmark::RegisterBenchmark("key_encode/function_keys/legacy", encodeAll, &functionKeys, legacy);
    benchmark::RegisterBenchmark("key_encode/function_keys/extended_1", encodeAll, &functionKeys, extended);
    benchmark::RegisterBenchmark("key_encode/function_keys/extended_31", encodeAll, &functionKeys, everything);
    benchmark::Initialize(&argc, argv);
    // An argument Google Benchmark did not recognise ends the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
