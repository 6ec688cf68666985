#pragma once
// OSC 72: a program's drag-and-drop offers, type lists, queries and data requests. Dragging out
// of the terminal and remote drop data are refused with error replies.

#include <optional>
#include <string_view>

#include "protocols/protocol_host.h"
#include "terminal/terminal_state.h"

namespace vessa {

class DndProtocol {
  public:
    // The keys of the metadata, or nothing when it breaks the grammar.
    static std::optional<DndKeys> parseMetadata(std::string_view metadata);
    // Runs one command against the terminal's state; a failure is logged, never returned.
    static void handleCommand(TerminalState& terminal, const ProtocolHost& host, const ProtocolCallbacks& callbacks,
                              const TransferCommand& command);
};

}  // namespace vessa
