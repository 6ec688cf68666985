// Arbitrary pasted bytes under every paste setting: whatever the text, the program behind the terminal
// never receives a control byte a paste may not send, and the bracketed-paste markers only ever come from
// the surface itself, around the whole text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "surface/bare_surface.h"

namespace {

constexpr std::string_view kStart = "\x1b[200~";
constexpr std::string_view kEnd = "\x1b[201~";

bool forbiddenInPaste(unsigned char byte) {
    switch (byte) {
    case 0x00: case 0x03: case 0x04: case 0x05: case 0x08: case 0x0F: case 0x11: case 0x12: case 0x13:
    case 0x15: case 0x16: case 0x17: case 0x1A: case 0x1B: case 0x1C: case 0x7F:
        return true;
    default:
        return false;
    }
}

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vessa;
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    BareSurface f(20, 5);
    f.surface.config.clipboard_paste_protection = (flags & 1) != 0;
    f.surface.config.clipboard_paste_bracketed_safe = (flags & 2) != 0;
    const bool bracketed = (flags & 4) != 0;
    const bool allowUnsafe = (flags & 8) != 0;
    f.feed(bracketed ? "\x1b[?2004h" : "\x1b[?2004l");

    auto outcome = f.surface.completeClipboardPaste(text, allowUnsafe);
    require(outcome.has_value());
    const std::string written = f.takeWrites();
    if (*outcome == PasteOutcome::unsafe || text.empty()) {
        require(written.empty());
        return 0;
    }
    std::string_view body = written;
    if (bracketed) {
        require(body.starts_with(kStart) && body.ends_with(kEnd));
        body = body.substr(kStart.size(), body.size() - kStart.size() - kEnd.size());
    }
    require(body.size() == text.size());
    // A protected paste that nobody confirmed never ends a line, unless bracketed pastes are trusted.
    const bool protectedPaste = f.surface.config.clipboard_paste_protection && !allowUnsafe;
    if (protectedPaste && !(bracketed && f.surface.config.clipboard_paste_bracketed_safe)) {
        require(body.find_first_of("\r\n") == std::string_view::npos);
    }
    for (char c : body) {
        require(!forbiddenInPaste(static_cast<unsigned char>(c)));
        if (!bracketed) require(c != '\n');
    }
    return 0;
}
