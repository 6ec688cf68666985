#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vessa {

// What a shell's OSC 133 mark says about the text around the cursor.
enum class SemanticPromptAction : std::uint8_t {
    fresh_line = 0,                            // L
    fresh_line_new_prompt = 1,                 // A
    new_command = 2,                           // N
    prompt_start = 3,                          // P
    end_prompt_start_input = 4,                // B
    end_prompt_start_input_terminate_eol = 5,  // I
    end_input_start_output = 6,                // C
    end_command = 7,                           // D
};

// One mark: its action and the option text after it, read only when the mark is applied.
struct SemanticPromptCommand {
    SemanticPromptAction action = SemanticPromptAction::fresh_line;
    std::string_view options_unvalidated;

    bool operator==(const SemanticPromptCommand&) const = default;
};

// The `k` option: which kind of prompt starts here.
enum class PromptKind : std::uint8_t { initial = 0, right = 1, continuation = 2, secondary = 3 };

// Reads a mark's options: `;`-separated items of key=value, keys and values compared byte for
// byte; for each key only its first item counts, and an item without `=` has no key.
struct SemanticPromptOptions {
    // The value of the first item whose key is `key`, or nothing when no item has that key.
    static std::optional<std::string_view> first(std::string_view options, std::string_view key);
    // The first `k` item's kind; nothing when there is none or its value is not one of i, r, c, s.
    static std::optional<PromptKind> readKind(std::string_view options);
};

}  // namespace vessa
