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

// The embedder's answer to a finished write. Any other value counts as an I/O failure.
enum class ClipboardWriteResult : std::uint8_t { done = 0, denied = 1, unsupported = 2, busy = 3, invalid = 4 };

// What the embedder answers a read with: items, or one of the outcomes that carry no data. A
// value outside the enum counts as `items`.
struct ClipboardReadResult {
    enum class Outcome : std::uint8_t { items = 0, empty = 1, denied = 2, unavailable = 3, failed = 4, busy = 5 };
    Outcome outcome = Outcome::empty;
    std::span<const ClipboardItem> items;
    // Every type the embedder could deliver, for a reader that asked for the list.
    std::span<const std::string_view> availableTypes = {};
    // Remember a grant for the request's password.
    bool remember = false;
};

// A read for the embedder. `complete` may be kept and called after the callback returned: it
// owns what the answer needs, and a late or second answer is logged and dropped.
struct ClipboardReadRequest {
    std::span<const std::string_view> mimeTypes;
    // The reader's name, when it gave one.
    std::string_view auxiliary;
    std::function<void(const ClipboardReadResult&)> complete;
    ClipboardLocation location = ClipboardLocation::standard;
    // Indexed by kWantsTypeList, kGranted and kHasPassword.
    bool flags[3] = {false, false, false};
    static constexpr std::size_t kWantsTypeList = 0;
    static constexpr std::size_t kGranted = 1;
    static constexpr std::size_t kHasPassword = 2;
};

// ESC ] 52 ; kind ; — the start of every OSC 52 reply.
fmt::appender writeClipboardReplyHeader(fmt::appender out, char kind);

}  // namespace vessa
