// Encoding runs for every key press on the UI thread and must never allocate.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/function_keys.h"
#include "input/key_encoder.h"
#include "support/allocation_counter.h"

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
    wendlow::test_support::start_counting_allocations();
    auto* probe = new std::string(100, 'x');
    ASSERT_GT(wendlow::test_support::stop_counting_allocations(), 0);
    delete probe;

    long encoded = 0;
    wendlow::test_support::start_counting_allocations();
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
    EXPECT_EQ(wendlow::test_support::stop_counting_allocations(), 0) << "over " << encoded << " encodings";
}

}  // namespace
}  // namespace vessa
