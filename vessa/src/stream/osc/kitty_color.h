#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "screen/page_memory.h"
#include "color/rgb.h"

namespace vessa::osc::kitty_color {

// A colour of the kitty colour protocol: a palette index, or one of eight named colours.
struct KittyColorKey {
    enum class Kind : std::uint8_t { palette = 0, special = 1 };
    enum Special : std::uint8_t {
        foreground = 0, background = 1, selection_foreground = 2, selection_background = 3, cursor = 4,
        cursor_text = 5, visual_bell = 6, second_transparent_background = 7,
    };
    Kind kind = Kind::palette;
    std::uint8_t value = 0;

    // A name exactly as written (case matters), or nothing.
    static std::optional<KittyColorKey> fromName(std::string_view name);
    // The name of a special colour, a palette index in decimal.
    static fmt::appender format(fmt::appender out, KittyColorKey key);

    friend bool operator==(KittyColorKey, KittyColorKey) = default;
};

struct Query {
    KittyColorKey key;
    friend bool operator==(const Query&, const Query&) = default;
};
struct Set {
    KittyColorKey key;
    Rgb color;
    friend bool operator==(const Set&, const Set&) = default;
};
struct Reset {
    KittyColorKey key;
    friend bool operator==(const Reset&, const Reset&) = default;
};

// The alternative's index is the request's tag.
using Request = std::variant<Query, Set, Reset>;

// The requests of one OSC 21 string, in a growable array on the parser's memory.
class RequestList {
  public:
    // More keys than this drop the whole string.
    static constexpr std::size_t kMaxRequests = 526;

    RequestList() = default;
    RequestList(const RequestList&) = delete;
    RequestList& operator=(const RequestList&) = delete;
    ~RequestList() { clear(); }

    bool append(PageMemory& memory, const Request& request);
    void clear();
    std::span<const Request> items() const { return {items_, size_}; }
    std::size_t size() const { return size_; }

  private:
    Request* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    PageMemory* memory_ = nullptr;
};

// Reads the items of an OSC 21 payload ("key=value" separated by ';') into `requests`. False
// when the string is dropped for having too many keys; bad items are logged and skipped.
bool parseKittyColorRequests(PageMemory& memory, std::string_view payload, RequestList& requests);

}  // namespace vessa::osc::kitty_color
