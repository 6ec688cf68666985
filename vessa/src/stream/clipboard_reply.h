#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "os/errors.h"
#include "os/log.h"
#include "protocols/clipboard.h"
#include "screen/page_memory.h"
#include "stream/osc/osc_command.h"

namespace vessa {

// One OSC 52 read: where the answer goes and whether it went. The handler and every copy of
// the completion share it, so an embedder that answers late finds it still there; the handler
// marks it replied (and lets go of its sink) when the read callback returns.
struct ClipboardReadContext {
    const std::function<void(std::string_view)>* sink = nullptr;
    PageMemory* memory = nullptr;
    LogScope log;
    ClipboardLocation location = ClipboardLocation::standard;
    OscTerminator terminator = OscTerminator::st;
    bool replied = false;
};

// The embedder's answer: the first item of a plain-text type is sent, else an empty reply.
void completeClipboardRead(ClipboardReadContext& context, const ClipboardReadResult& result);

// ESC ] 52 ; kind ; base64 data, the terminator: sent in one write. Succeeds without a sink.
std::expected<void, Error> writeClipboardReply(ClipboardReadContext& context, std::string_view data);

}  // namespace vessa
