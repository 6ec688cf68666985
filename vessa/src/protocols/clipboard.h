#pragma once
// The records that clipboard requests reach the embedder with, shared by the OSC 52 and the
// kitty clipboard protocols.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include <fmt/format.h>

namespace vessa {

enum class ClipboardLocation : std::uint8_t { standard = 0, selection = 1, primary = 2 };

// 's' is the selection, 'p' the primary clipboard, any other byte the standard one.
ClipboardLocation clipboardLocationFromKind(std::uint8_t kind);
// 'c', 's' or 'p'.
char clipboardKind(ClipboardLocation location);

struct ClipboardItem {
    std::string_view mimeType;
    std::string_view data;
};

// Valid only during the callback.
struct ClipboardWriteRequest {
    std::span<const ClipboardItem> items;
    ClipboardLocation location = ClipboardLocation::standard;
};

// What the embedder answers a read with: items, or one of the outcomes that carry no data.
struct ClipboardReadResult {
    enum class Outcome : std::uint8_t { items = 0, empty = 1, denied = 2, unavailable = 3, failed = 4 };
    Outcome outcome = Outcome::empty;
    std::span<const ClipboardItem> items;
};

// A read for the embedder. `complete` may be kept and called after the callback returned: it
// owns what the answer needs, and a late or second answer is logged and dropped.
struct ClipboardReadRequest {
    std::span<const std::string_view> mimeTypes;
    std::string_view auxiliary;
    std::function<void(const ClipboardReadResult&)> complete;
    ClipboardLocation location = ClipboardLocation::standard;
    bool flags[3] = {false, false, false};
};

// ESC ] 52 ; kind ; — the start of every OSC 52 reply.
fmt::appender writeClipboardReplyHeader(fmt::appender out, char kind);

}  // namespace vessa
