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
// that, it must not hold a line feed or carriage return that would run a command.
bool isSafePaste(std::string_view text, bool bracketed, bool bracketedSafe);

// The byte a pasted byte is written as: control bytes that interrupt, suspend, erase or start sequences in
// the receiving program become spaces, and outside bracketed mode a line feed becomes a carriage return
// (what a typed Enter sends).
char sanitizedPasteByte(char byte, bool bracketed);

}  // namespace vessa
