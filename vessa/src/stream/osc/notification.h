#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "stream/osc/osc_command.h"

namespace vessa::osc {

// The OSC payloads that ask for notifications and other things outside the screen: OSC 9
// (ConEmu sub-commands), 777 (rxvt notify), 99 (kitty notifications), 66 (kitty text sizing) and
// 3008 (context signals). Each reads the payload after the number's ';', logs what it rejects
// and yields one command whose views point into the payload.

// OSC 9: a ConEmu sub-command, or else a notification whose body is the whole payload.
// `terminated` says whether a NUL could be put after the payload; the forms with a text need it.
std::optional<OscCommand> parseConemu(std::string_view payload, bool terminated);

// OSC 777 "notify;title;body". `text` is followed by a NUL; the ';' after the title is
// overwritten with one.
std::optional<OscCommand> parseRxvtExtension(std::span<char> text);

// OSC 99 "metadata;payload": the payload is checked for size and escape safety only.
std::optional<OscCommand> parseKittyNotification(std::string_view payload, OscTerminator terminator);

// OSC 66 "metadata;text". `payload` is followed by a NUL.
std::optional<OscCommand> parseKittyTextSizing(std::string_view payload);

// OSC 3008 "start=id;metadata" or "end=id;metadata".
std::optional<OscCommand> parseContextSignal(std::string_view payload);

// Whether `bytes` are well-formed UTF-8 holding no control: nothing below U+0020 (tab and line
// feed included), no U+007F and nothing in U+0080-U+009F. Such text can be echoed into a
// terminal without starting or ending a sequence.
bool isEscapeCodeSafeUtf8(std::string_view bytes);

}  // namespace vessa::osc
