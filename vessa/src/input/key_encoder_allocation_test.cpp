// Encoding runs for every key press on the UI thread and must never allocate: this test program counts every
// allocation made through operator new or malloc while a check is running.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/function_keys.h"
#include "input/key_encoder.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vessa {
namespace {

TEST(KeyEncoder, NeverAllocates) {
    // Events that reach every row of the function-key table, and the common typing keys, with and without
    // text, under every flag set of the extended protocol and every legacy mode.
    struct Probe {
        PhysicalKey key;
        std::uint16_t mods;
        std::string_view text;
        std::uint32_t unshifted;
    };
    std::vector<Probe> probes;
    for (std::size_t value = 0; value < kPhysicalKeyCount; ++value) {
        const auto key = static_cast<PhysicalKey>(value);
        for (const FunctionKeyEntry& row : functionKeyEntries(key)) {
            probes.push_back({key, row.requiredMods, "", 0});
            probes.push_back({key, row.requiredMods, row.sequence.substr(0, 1), 0});
        }
    }
    for (auto [key, text] : {std::pair{PhysicalKey::key_a, "a"}, {PhysicalKey::key_a, "A"},
                             {PhysicalKey::digit_2, "@"}, {PhysicalKey::key_e, "\xC3\xA9"},
                             {PhysicalKey::shift_left, ""}, {PhysicalKey::unidentified, "word"},
                             {PhysicalKey::key_c, "\x03"}}) {
        for (std::uint16_t mods = 0; mods < 0x40; ++mods) probes.push_back({key, mods, text, 'a'});
    }

    // Every legacy mode with option-as-alt true and left; every flag set of the extended protocol with
    // option-as-alt true and false.
    std::vector<KeyEncoder::Options> optionSets;
    for (std::uint32_t modes = 0; modes < 128; ++modes) {
        KeyEncoder::Options options;
        options.cursorKeyApplication = modes & 1;
        options.keypadKeyApplication = modes & 2;
        options.backarrowKeyMode = modes & 4;
        options.ignoreKeypadWithNumlock = modes & 8;
        options.altEscPrefix = modes & 16;
        options.modifyOtherKeysState2 = modes & 32;
        options.optionAsAlt = modes & 64 ? OptionAsAlt::left : OptionAsAlt::true_;
        optionSets.push_back(options);
    }
    for (std::uint8_t flags = 1; flags < 32; ++flags) {
        for (OptionAsAlt optionAsAlt : {OptionAsAlt::true_, OptionAsAlt::false_}) {
            KeyEncoder::Options options;
            options.kittyFlags = flags;
            options.optionAsAlt = optionAsAlt;
            optionSets.push_back(options);
        }
    }

    // The count sees allocations at all.
    counting = true;
    auto* probe = new std::string(100, 'x');
    counting = false;
    delete probe;
    ASSERT_GT(allocations.exchange(0), 0);

    long encoded = 0;
    counting = true;
    for (const Probe& probe : probes) {
        for (const KeyEncoder::Options& options : optionSets) {
            for (KeyAction action : {KeyAction::press, KeyAction::repeat, KeyAction::release}) {
                KeyEvent event;
                event.key = probe.key;
                event.mods = Mods{probe.mods};
                event.text = probe.text;
                event.unshiftedCodepoint = probe.unshifted;
                event.action = action;
                char buffer[38];
                KeyWriter writer(buffer);
                KeyEncoder::encode(writer, event, options);
                ++encoded;
            }
        }
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0) << "over " << encoded << " encodings";
}

}  // namespace
}  // namespace vessa
