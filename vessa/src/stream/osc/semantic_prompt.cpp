/*
 * Turns an OSC 133 payload into a semantic prompt command. The first byte picks the action, and
 * anything after it must start with ';'. The rest of the payload is then kept as options without
 * being read.
 */
#include "stream/osc/semantic_prompt.h"

namespace vessa::osc {

std::optional<OscCommand> parseSemanticPrompt(std::string_view payload) {
    if (payload.empty()) return std::nullopt;
    SemanticPromptAction action;
    switch (payload[0]) {
        case 'A': action = SemanticPromptAction::fresh_line_new_prompt; break;
        case 'B': action = SemanticPromptAction::end_prompt_start_input; break;
        case 'C': action = SemanticPromptAction::end_input_start_output; break;
        case 'D': action = SemanticPromptAction::end_command; break;
        case 'I': action = SemanticPromptAction::end_prompt_start_input_terminate_eol; break;
        case 'N': action = SemanticPromptAction::new_command; break;
        case 'P': action = SemanticPromptAction::prompt_start; break;
        case 'L':
            // A fresh line takes no options.
            if (payload.size() != 1) return std::nullopt;
            action = SemanticPromptAction::fresh_line;
            break;
        default: return std::nullopt;
    }
    if (payload.size() == 1) return OscCommand{SemanticPromptCommand{action, {}}};
    // So A;k=i gives the options k=i, a bare A; gives empty options, and Ax gives no command.
    if (payload[1] != ';') return std::nullopt;
    return OscCommand{SemanticPromptCommand{action, payload.substr(2)}};
}

}  // namespace vessa::osc
