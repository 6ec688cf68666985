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

// What each byte is written as, outside (0) and inside (1) bracketed mode.
constexpr std::array<std::array<char, 256>, 2> kPastedByte = [] {
    std::array<std::array<char, 256>, 2> table{};
    for (int bracketed = 0; bracketed < 2; ++bracketed) {
        for (int byte = 0; byte < 256; ++byte) {
            char out = static_cast<char>(byte);
            if (kUnsafePasteBytes[byte]) {
                out = ' ';
            } else if (bracketed == 0 && byte == '\n') {
                out = '\r';
            }
            table[bracketed][byte] = out;
        }
    }
    return table;
}();

void releasePastedBytes(std::byte* data, std::size_t) { delete[] data; }

// The write message of the pasted text as it is written: sanitised straight into the message, inline or in
// the one buffer the I/O thread frees, so the text is copied once whatever it holds.
std::expected<IoMessage, Error> pastedTextMessage(std::string_view text, bool bracketed) {
    if (text.size() <= io_message::WriteSmall::kCapacity) {
        io_message::WriteSmall small;
        for (std::size_t i = 0; i < text.size(); ++i) {
            small.data[i] = static_cast<std::byte>(sanitizedPasteByte(text[i], bracketed));
        }
        small.len = static_cast<std::uint8_t>(text.size());
        return IoMessage(small);
    }
    auto* data = new (std::nothrow) std::byte[text.size()];
    if (data == nullptr) return std::unexpected(Error::OutOfMemory);
    const std::array<char, 256>& translate = kPastedByte[bracketed ? 1 : 0];
    for (std::size_t i = 0; i < text.size(); ++i) {
        data[i] = static_cast<std::byte>(translate[static_cast<unsigned char>(text[i])]);
    }
    return IoMessage(io_message::WriteAlloc{OwnedBytes(data, text.size(), releasePastedBytes)});
}

}  // namespace

bool isSafePaste(std::string_view text, bool bracketed, bool bracketedSafe) {
    const bool endsBracket = text.find(kBracketedPasteEnd) != std::string_view::npos;
    if (bracketed) {
        if (endsBracket) return false;
        if (bracketedSafe) return true;
    }
    // A carriage return submits a shell line just as a line feed does.
    return text.find_first_of("\n\r") == std::string_view::npos && !endsBracket;
}

char sanitizedPasteByte(char byte, bool bracketed) {
    return kPastedByte[bracketed ? 1 : 0][static_cast<unsigned char>(byte)];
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

    // A read-only surface drops writes: nothing is copied for it.
    if (readOnly) return PasteOutcome::written;
    if (bracketed) {
        auto start = ioWriteMessage(kBracketedPasteStart);
        if (!start) return std::unexpected(start.error());
        queueIo(std::move(*start), TerminalLock::unlocked);
    }
    auto body = pastedTextMessage(text, bracketed);
    if (!body) return std::unexpected(body.error());
    queueIo(std::move(*body), TerminalLock::unlocked);
    if (bracketed) {
        auto end = ioWriteMessage(kBracketedPasteEnd);
        if (!end) return std::unexpected(end.error());
        queueIo(std::move(*end), TerminalLock::unlocked);
    }
    return PasteOutcome::written;
}

}  // namespace vessa
