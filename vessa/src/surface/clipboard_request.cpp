/*
 * Turns an application's clipboard request into a round trip through the host and finishes it when
 * the host answers. startClipboardRequest refuses any request other than a paste while
 * clipboard-read is deny; otherwise it heap-copies the request and hands that pointer to the host.
 * completeClipboardRequest later receives the same pointer with the clipboard text. It then writes
 * the clipboard, answers an OSC 52 read through the I/O queue, or finishes a paste. The request is
 * deleted at the end of completion, unless a confirmation is needed, in which case the host gets
 * it back to complete it again.
 */
#include "surface/clipboard_request.h"

#include <new>

#include "io/io_message.h"
#include "os/log.h"
#include "surface/app_host.h"
#include "simd/base64.h"
#include "surface/surface.h"
#include "surface/surface_messages.h"
#include "surface/surface_selection.h"

namespace vessa {

namespace {

constexpr LogScope kClipboardRequestLog{"surface"};
constexpr LogScope kClipboardRequestEmbeddedLog{"embedded_window"};

// Only the low two bits count: 1 gives s, 2 gives p, and 0 or 3 both give c.
char osc52LocationLetter(std::uint8_t location) {
    switch (location & 3) {
    case 1:
        return 's';
    case 2:
        return 'p';
    default:
        return 'c';
    }
}

}  // namespace

std::expected<std::string, Error> osc52Reply(std::string_view text, std::uint8_t location) {
    std::string reply;
    try {
        // The 9 fixed bytes are the five of ESC ] 52 ;, the letter, the separator and the two of
        // ESC \; for example, 3 bytes of text encode to 4, giving 13 in all.
        reply.resize(9 + base64EncodedLength(text.size()));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    char* out = reply.data();
    for (char c : std::string_view("\x1b]52;")) *out++ = c;
    *out++ = osc52LocationLetter(location);
    *out++ = ';';
    // base64Encode's return value moves the cursor past the encoded bytes, so the terminator
    // follows them directly.
    out += base64Encode(std::as_bytes(std::span(text.data(), text.size())), out);
    *out++ = '\x1b';
    *out++ = '\\';
    return reply;
}

std::expected<bool, Error> Surface::startClipboardRequest(vessa_clipboard_e location, ClipboardRequest request) {
    if (request.kind != ClipboardRequest::Kind::paste && config.clipboard_read == config::ClipboardAccess::deny) {
        kClipboardRequestLog.info("application attempted to read clipboard, but 'clipboard-read' is set to deny");
        return false;
    }
    // The heap copy is the pointer the host carries back to completeClipboardRequest; when
    // readClipboard returns false it is deleted here instead.
    auto* held = new (std::nothrow) ClipboardRequest(request);
    if (held == nullptr) return std::unexpected(Error::OutOfMemory);
    if (host.readClipboard(userdata, location, held)) return true;
    delete held;
    return false;
}

void Surface::completeClipboardRequest(const char* cText, ClipboardRequest* request, bool confirmed) {
    // A null text from the host is treated as empty.
    const std::string_view text = cText == nullptr ? std::string_view{} : std::string_view(cText);
    std::expected<void, Error> result;
    bool confirm = false;
    switch (request->kind) {
    case ClipboardRequest::Kind::osc_52_write: {
        const ClipboardText item{"text/plain", std::string(text)};
        // Only the location's low two bits are passed on, and the third argument is the negation
        // of confirmed.
        result = writeClipboard(static_cast<vessa_clipboard_e>(request->location & 3), std::span(&item, 1),
                                !confirmed);
        break;
    }
    case ClipboardRequest::Kind::osc_52_read: {
        // Under ask, an unconfirmed read is not answered yet; the confirm path below hands it to
        // the host.
        if (config.clipboard_read == config::ClipboardAccess::ask && !confirmed) {
            confirm = true;
            break;
        }
        auto reply = osc52Reply(text, request->location);
        if (!reply) {
            result = std::unexpected(reply.error());
            break;
        }
        // In read-only mode the reply is built but never queued, and the request still completes
        // without an error.
        if (readOnly) break;
        auto message = ioWriteMessage(*reply);
        if (!message) {
            result = std::unexpected(message.error());
            break;
        }
        queueIo(std::move(*message), TerminalLock::unlocked);
        break;
    }
    case ClipboardRequest::Kind::paste:
    default: {
        auto pasted = completeClipboardPaste(text, confirmed);
        if (!pasted) {
            result = std::unexpected(pasted.error());
        } else {
            // Only an unsafe paste needs confirmation; every other outcome finishes the request.
            confirm = *pasted == PasteOutcome::unsafe;
        }
        break;
    }
    }
    // This early return skips the delete, so the request stays alive for its second completion.
    if (confirm) {
        // The host asks the user and completes the same request again.
        host.confirmReadClipboard(userdata, cText == nullptr ? "" : cText, request, static_cast<int>(request->kind));
        return;
    }
    if (!result) {
        kClipboardRequestEmbeddedLog.error("error completing clipboard request err={}", result.error());
    }
    // Every path that needs no confirmation ends here, with or without an error, so the request is
    // freed once.
    delete request;
}

}  // namespace vessa
