#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "input/binding_action.h"
#include "os/errors.h"
#include "screen/screen_formatter.h"
#include "vessa.h"

namespace vessa {

// One item for the host's clipboard: a MIME type and its text, both handed over zero-terminated.
struct ClipboardText {
    std::string mime;
    std::string data;
};

// The plain text of `selection` on `screen`: soft-wrapped rows joined, trailing spaces trimmed with `trim`,
// nothing replaced or coloured; with `pinMap`, the cell of every byte. Any failure is OutOfMemory.
std::expected<std::string, Error> selectionString(Screen& screen, const Selection& selection, bool trim,
                                                  PinMap* pinMap = nullptr);

// The name a log line gives a clipboard location.
std::string_view clipboardLocationName(vessa_clipboard_e location);

}  // namespace vessa
