/*
 * Builds and sends the answer to an OSC 52 clipboard read. completeClipboardRead takes the first
 * item whose MIME type exactly matches a plain-text name, or empty data if none does.
 * writeClipboardReply formats the header, the base64 payload and the terminator into a buffer
 * drawn from the context's page memory and passes them to the sink in a single call. The context's
 * replied flag makes a second completion a logged no-op, and it is set only after a write
 * succeeds.
 */
#include "stream/clipboard_reply.h"

#include <array>

#include "simd/base64.h"
#include "stream/reply_allocator.h"

namespace vessa {
namespace {

// Compared byte for byte: the embedder names its types exactly.
constexpr std::array<std::string_view, 5> kTextTypes{"TEXT", "STRING", "UTF8_STRING", "text/plain",
                                                     "text/plain;charset=utf-8"};

// Exact comparison only, so "text/plain; charset=utf-8" with a space, or a different letter case,
// does not count as text.
bool isTextType(std::string_view mimeType) {
    for (const std::string_view type : kTextTypes) {
        if (type == mimeType) return true;
    }
    return false;
}

}  // namespace

std::expected<void, Error> writeClipboardReply(ClipboardReadContext& context, std::string_view data) {
    // With no sink pointer, an empty function or no page memory, nothing is written and success is
    // returned, so the caller still marks the read replied.
    if (context.sink == nullptr || !*context.sink || context.memory == nullptr) return {};
    // The first 256 bytes stay inline; growth beyond that allocates through ReplyAllocator from
    // the page memory.
    fmt::basic_memory_buffer<char, 256, ReplyAllocator> out{ReplyAllocator(*context.memory)};
    try {
        writeClipboardReplyHeader(fmt::appender(out), clipboardKind(context.location));
        const std::size_t start = out.size();
        // Grows by exactly the encoded length, then base64Encode fills that gap in place after the
        // header.
        out.resize(start + base64EncodedLength(data.size()));
        base64Encode(std::as_bytes(std::span(data.data(), data.size())), out.data() + start);
        out.append(oscTerminatorBytes(context.terminator));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::WriteFailed);
    }
    try {
        // The NUL goes into the buffer after the reply but not into the view passed to the sink,
        // which ends at size() - 1; failing to add it is reported as OutOfMemory.
        out.push_back('\0');
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    (*context.sink)(std::string_view(out.data(), out.size() - 1));
    return {};
}

void completeClipboardRead(ClipboardReadContext& context, const ClipboardReadResult& result) {
    // The flag belongs to the shared context, so any later completion of the same read is logged
    // and dropped.
    if (context.replied) {
        context.log.warning("clipboard read replied more than once, ignoring");
        return;
    }
    std::string_view data;
    // Any outcome other than items leaves data empty, and an empty reply is still sent.
    if (result.outcome == ClipboardReadResult::Outcome::items) {
        for (const ClipboardItem& item : result.items) {
            if (isTextType(item.mimeType)) {
                data = item.data;
                break;
            }
        }
    }
    // On failure replied stays false and only a warning is logged.
    if (auto written = writeClipboardReply(context, data); !written) {
        context.log.warning("error replying to clipboard read err={}", written.error());
        return;
    }
    context.replied = true;
}

}  // namespace vessa
