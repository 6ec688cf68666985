// Arbitrary bytes through each structured value parser; the first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "config/value_kinds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // With no selector byte there is nothing to dispatch; returning here also keeps size - 1 from
    // wrapping around.
    if (size == 0) return 0;
    using namespace vessa;
    // The parsers take an optional value; this one is always engaged and holds every byte after
    // the selector, possibly none.
    const std::optional<std::string_view> text =
        std::string_view{reinterpret_cast<const char*>(data) + 1, size - 1};
    // Any selector byte maps to one of the twenty cases: for example, 37 % 20 = 17 picks
    // MetricAdjustment, and 255 % 20 = 15 picks QuickTerminalSize.
    switch (data[0] % 20) {
        case 0:
            (void)Theme::parse(text);
            break;
        case 1: {
            MouseScrollMultiplier value;
            value.parse(text);
            break;
        }
        case 2:
            (void)WorkingDirectory::parse(text);
            break;
        case 3: {
            auto command = CommandSpec::parse(text);
            std::string debug;
            // Formatting runs only on a command that parsed, so the debug writer sees only
            // accepted values.
            if (command) command->formatDebug(debug);
            break;
        }
        case 4: {
            EnvironmentMap value;
            value.parse(text);
            // The second parse lands on a map that already holds the first one's entries, which
            // reaches the paths that add to or replace existing keys.
            value.parse(text);
            break;
        }
        case 5: {
            InputList value;
            value.parse(text);
            break;
        }
        case 6: {
            KeyRemapSet value;
            value.parse(text);
            break;
        }
        case 7:
            (void)ColorList::parse(text);
            break;
        case 8: {
            Palette value;
            value.parseEntry(text);
            break;
        }
        case 9: {
            CodepointFontMap value;
            value.parse(text);
            break;
        }
        case 10: {
            CodepointReplacementMap value;
            value.parse(text);
            break;
        }
        case 11:
            (void)WordCharacters::parse(text);
            break;
        case 12: {
            FontVariationList value;
            value.parse(text);
            break;
        }
        case 13:
            (void)FontStyleSetting::parse(text);
            break;
        case 14:
            (void)ColorOrCell::parse(text);
            break;
        case 15:
            (void)QuickTerminalSize::parse(text);
            break;
        case 16: {
            auto duration = Duration::parse(text);
            if (duration) {
                std::string formatted;
                duration->format(formatted);
                // A formatted duration must parse back to the same value. A failed reparse is
                // compared as Duration{1}, so it traps unless the original equals that.
                // Zero-nanosecond durations are exempt from the check.
                if (Duration::parse(formatted).value_or(Duration{1}) != *duration && duration->ns != 0)
                    __builtin_trap();
            }
            break;
        }
        case 17:
            (void)MetricAdjustment::parse(text);
            break;
        case 18:
            (void)parseFlagSet<config::ShellIntegrationFeatures>(text);
            break;
        case 19: {
            RepeatablePath value;
            value.parse(text);
            break;
        }
    }
    return 0;
}
