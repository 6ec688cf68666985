/*
 * Converts between the one-byte clipboard kinds of OSC 52 and ClipboardLocation, and writes the
 * escape header that opens each OSC 52 reply.
 */
#include "protocols/clipboard.h"

namespace vessa {

ClipboardLocation clipboardLocationFromKind(std::uint8_t kind) {
    if (kind == 's') return ClipboardLocation::selection;
    if (kind == 'p') return ClipboardLocation::primary;
    return ClipboardLocation::standard;
}

char clipboardKind(ClipboardLocation location) {
    switch (location) {
        case ClipboardLocation::selection: return 's';
        case ClipboardLocation::primary: return 'p';
        case ClipboardLocation::standard: break;
    }
    // The standard location, and any value outside the enum, map to 'c'.
    return 'c';
}

fmt::appender writeClipboardReplyHeader(fmt::appender out, char kind) {
    return fmt::format_to(out, "\x1b]52;{};", kind);
}

}  // namespace vessa
