#include "surface/paste.h"

#include <array>
#include <mutex>
#include <new>

#include "io/io_message.h"
#include "os/log.h"
#include "surface/surface.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace {

constexpr LogScope kPasteLog{"surface"};

constexpr std::string_view kBracketedPasteStart = "\x1b[200~";
constexpr std::string_view kBracketedPasteEnd = "\x1b[201~";

// NUL, ^C, ^D, ^E, ^H, ^O, ^Q, ^R, ^S, ^U, ^V, ^W, ^Z, ESC, ^\ and DEL: bytes that interrupt, suspend, erase
// or start sequences in the receiving program. Tab, line feed, carriage return and the rest pass.
constexpr std::array<bool, 256> kUnsafePasteBytes = [] {
    std::array<bool, 256> table{};
    for (unsigned char byte : {0x00, 0x03, 0x04, 0x05, 0x08, 0x0F, 0x11, 0x12, 0x13, 0x15, 0x16, 0x17, 0x1A, 0x1B,
                               0x1C, 0x7F}) {
        table[byte] = true;
    }
    return table;
}();

bool holdsUnsafeByte(std::string_view text) {
    for (char c : text) {
        if (kUnsafePasteBytes[static_cast<unsigned char>(c)]) return true;
    }
    return false;
}

}  // namespace

bool isSafePaste(std::string_view text, bool bracketed, bool bracketedSafe) {
    const bool endsBracket = text.find(kBracketedPasteEnd) != std::string_view::npos;
    if (bracketed) {
        if (endsBracket) return false;
        if (bracketedSafe) return true;
    }
    return text.find('\n') == std::string_view::npos && !endsBracket;
}

bool pasteNeedsSanitizing(std::string_view text, bool bracketed) {
    return holdsUnsafeByte(text) || (!bracketed && text.find('\n') != std::string_view::npos);
}

void sanitizePaste(std::string& text, bool bracketed) {
    for (char& c : text) {
        if (kUnsafePasteBytes[static_cast<unsigned char>(c)]) {
            c = ' ';
        } else if (!bracketed && c == '\n') {
            c = '\r';
        }
    }
}

std::expected<PasteOutcome, Error> Surface::completeClipboardPaste(std::string_view text, bool allowUnsafe) {
    if (text.empty()) return PasteOutcome::written;
    bool bracketed = false;
    {
        std::lock_guard lock(terminalMutex);
        bracketed = terminal->modes.get(mode::bracketedPaste);
        if (config.clipboard_paste_protection && !allowUnsafe &&
            !isSafePaste(text, bracketed, config.clipboard_paste_bracketed_safe)) {
            kPasteLog.info("potentially unsafe paste detected, rejecting until confirmation");
            return PasteOutcome::unsafe;
        }
        if (auto scrolled = scrollToBottom(); !scrolled) {
            kPasteLog.warning("error scrolling to bottom err={}", scrolled.error());
        }
    }

    std::string sanitized;
    if (pasteNeedsSanitizing(text, bracketed)) {
        try {
            sanitized.assign(text);
        } catch (const std::bad_alloc&) {
            return std::unexpected(Error::OutOfMemory);
        }
        sanitizePaste(sanitized, bracketed);
        text = sanitized;
    }

    const std::string_view pieces[] = {bracketed ? kBracketedPasteStart : std::string_view{}, text,
                                       bracketed ? kBracketedPasteEnd : std::string_view{}};
    for (std::string_view piece : pieces) {
        if (piece.empty()) continue;
        // A read-only surface would only drop the copy again.
        if (readOnly) continue;
        auto message = ioWriteMessage(piece);
        if (!message) return std::unexpected(message.error());
        queueIo(std::move(*message), TerminalLock::unlocked);
    }
    return PasteOutcome::written;
}

}  // namespace vessa
