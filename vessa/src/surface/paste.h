#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vessa {

// What a paste did: its text went to the terminal (or a read-only surface dropped it), or it waits for the
// user's confirmation and nothing was written.
enum class PasteOutcome : std::uint8_t { written, unsafe };

// Whether `text` may reach the terminal without the user's confirmation: it must not be able to end a
// bracketed paste early, and, unless the application reads pastes bracketed and `bracketedSafe` trusts
// that, it must not hold a line feed that would run a command.
bool isSafePaste(std::string_view text, bool bracketed, bool bracketedSafe);

// Whether the text must be changed before it is written: it holds a control byte a pasted text may not
// send, or a line feed that outside bracketed mode becomes a carriage return.
bool pasteNeedsSanitizing(std::string_view text, bool bracketed);

// The written form: those control bytes become spaces, and outside bracketed mode line feeds become
// carriage returns (what a typed Enter sends).
void sanitizePaste(std::string& text, bool bracketed);

}  // namespace vessa
