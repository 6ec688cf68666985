// Key bindings: resolving key events against the default bindings plus 1,000 user bindings (typed text,
// which mostly finds nothing and so takes every probe, and function keys under modifier mixes), and
// loading configurations of 500 and 5,000 keybind lines through setField.
// Reports nanoseconds and allocations per event, and per line for the loads.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "input/keybinds.h"
#include "support/allocation_counter.h"

namespace {

using vessa::KeyEvent;
using vessa::Mods;
using vessa::PhysicalKey;

// The i-th user binding: single keys, sequences and chains over code points and physical keys.
std::string userBinding(int i) {
    switch (i % 4) {
        case 0: return fmt::format("ctrl+alt+\\u{{{:x}}}=text:binding {}", 0x4E00 + i, i);
        case 1: return fmt::format("super+alt+f{}>ctrl+\\u{{{:x}}}=goto_tab:{}", 1 + i % 24, 0x4E00 + i, i);
        case 2: return fmt::format("performable:shift+ctrl+\\u{{{:x}}}=set_font_size:{}.5", 0x4E00 + i, i);
        default: return fmt::format("alt+\\u{{{:x}}}=csi:{}~", 0x4E00 + i, i);
    }
}

// Escapes are not read by the binding text; a real character is put in place of \u{...}.
std::string withCharacters(std::string line) {
    const std::size_t start = line.find("\\u{");
    if (start == std::string::npos) return line;
    const std::size_t end = line.find('}', start);
    const auto cp = static_cast<std::uint32_t>(std::stoul(line.substr(start + 3, end - start - 3), nullptr, 16));
    std::string utf8;
    // A three-byte UTF-8 sequence, which fits code points 0x800 to 0xFFFF; e.g. 0x4E05 gives E4 B8
    // 85. At 20,000 bindings the largest is 0x4E00 + 19,999 = 0x9C1F, still in range.
    utf8 += static_cast<char>(0xE0 | (cp >> 12));
    utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    return line.substr(0, start) + utf8 + line.substr(end + 1);
}

std::vector<std::string> userBindings(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back(withCharacters(userBinding(i)));
        // A "chain=new_tab" line follows every tenth binding, so 1,000 bindings make 1,100 lines.
        if (i % 10 == 9) lines.push_back("chain=new_tab");
    }
    return lines;
}

const vessa::Keybinds& bigKeybinds() {
    // Built once, on the first call; a line that fails to parse throws with that line in the
    // message.
    static const vessa::Keybinds keybinds = [] {
        vessa::Keybinds out;
        out.initDefault();
        for (const std::string& line : userBindings(1000)) {
            if (out.parseValue(line) != vessa::Error::None) throw std::runtime_error("bad benchmark binding " + line);
        }
        return out;
    }();
    return keybinds;
}

struct Events {
    std::vector<std::string> texts;
    std::vector<KeyEvent> events;
};

Events typedEvents() {
    Events out;
    const std::string_view text = "the quick brown fox jumps over the lazy dog 0123456789";
    // Holds one one-character string per character; the event views are taken only after all of
    // them are in place.
    out.texts.reserve(text.size());
    for (char c : text) out.texts.emplace_back(1, c);
    for (std::size_t i = 0; i < text.size(); ++i) {
        KeyEvent event;
        event.text = out.texts[i];
        event.unshiftedCodepoint = static_cast<unsigned char>(text[i]);
        // Letters map to key_a plus their offset; digits and spaces all become the space key.
        event.key = text[i] >= 'a' && text[i] <= 'z'
                        ? static_cast<PhysicalKey>(static_cast<int>(PhysicalKey::key_a) + (text[i] - 'a'))
                        : PhysicalKey::space;
        // Shift is held on every fifth event (indices 0, 5, 10, ...), with no consumed mods.
        event.mods = Mods{static_cast<std::uint16_t>(i % 5 == 0 ? Mods::kShift : 0)};
        out.events.push_back(event);
    }
    return out;
}

Events functionKeyEvents() {
    Events out;
    // Assumes f1 to f12 are consecutive; 12 keys × 16 mods values gives 192 events.
    for (int f = 0; f < 12; ++f) {
        for (std::uint16_t mods = 0; mods < 16; ++mods) {
            KeyEvent event;
            event.key = static_cast<PhysicalKey>(static_cast<int>(PhysicalKey::f1) + f);
            event.mods = Mods{mods};
            out.events.push_back(event);
        }
    }
    return out;
}

void lookupAll(benchmark::State& state, const Events& events) {
    // Each event is looked up once in the root binding set of the shared keybinds.
    const vessa::BindingSet& root = bigKeybinds().root;
    long count = 0;
    long allocations = 0;
    for (auto _ : state) {
        wendlow::test_support::start_counting_allocations();
        for (const KeyEvent& event : events.events) benchmark::DoNotOptimize(root.lookupKeyEvent(event));
        allocations += wendlow::test_support::stop_counting_allocations();
        count += static_cast<long>(events.events.size());
    }
    // Reports time per event over every iteration.
    state.counters["ns_per_event"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations_per_event"] = static_cast<double>(allocations) / static_cast<double>(count);
}

void BM_LookupTypedText(benchmark::State& state) {
    static const Events events = typedEvents();
    lookupAll(state, events);
}
BENCHMARK(BM_LookupTypedText);

void BM_LookupFunctionKeys(benchmark::State& state) {
    static const Events events = functionKeyEvents();
    lookupAll(state, events);
}
BENCHMARK(BM_LookupFunctionKeys);

// A configuration starting from its defaults, then one setField per keybind line.
void BM_KeybindLines(benchmark::State& state) {
    std::vector<std::string> lines = userBindings(static_cast<int>(state.range(0)));
    // Chain lines are mixed in, so the list is cut to range(0) lines; e.g. 500 keeps 45 full
    // groups of 11 lines plus 5 bindings, i.e. 455 bindings and 45 chain lines.
    lines.resize(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // A fresh configuration on each iteration, so the bindings do not pile up across
        // iterations.
        auto config = vessa::Config::initDefault();
        for (const std::string& line : lines) {
            // A rejected line marks the benchmark as failed, with that line as the message.
            if (config->setField("keybind", line) != vessa::Error::None) state.SkipWithError(line.c_str());
        }
        benchmark::DoNotOptimize(config->keybind.root.size());
    }
    state.counters["ns_per_line"] = benchmark::Counter(
        static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Sets N for the O(N) fit across the 500, 5,000 and 20,000 line runs.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_KeybindLines)->Arg(500)->Arg(5000)->Arg(20000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
