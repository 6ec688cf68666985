/*
 * Parses kitty's OSC 21 colour protocol. The ';'-separated key=value items are split, each key is
 * resolved to a named special colour or a palette index, and each value becomes a reset, query or
 * set request appended to a growable RequestList backed by PageMemory. Bad items are logged and
 * skipped, and a failed append only logs, but reaching RequestList::kMaxRequests stops the whole
 * parse with false. Names are found through a length-bucketed table built at compile time, and
 * format turns a key back into its name or number.
 */
#include "stream/osc/kitty_color.h"

#include <array>
#include <algorithm>
#include <cstring>
#include <new>

#include "os/log.h"

namespace vessa::osc::kitty_color {
namespace {

constexpr LogScope kKittyColorLog{"osc_kitty_color"};

struct NamedKey {
    std::string_view name;
    std::uint8_t value;
};

// Ordered by name length, so a key is compared only with the names of its own length.
constexpr std::array<NamedKey, 8> kNames{{
    {"cursor", KittyColorKey::cursor},
    {"foreground", KittyColorKey::foreground},
    {"background", KittyColorKey::background},
    {"cursor_text", KittyColorKey::cursor_text},
    {"visual_bell", KittyColorKey::visual_bell},
    {"selection_foreground", KittyColorKey::selection_foreground},
    {"selection_background", KittyColorKey::selection_background},
    {"second_transparent_background", KittyColorKey::second_transparent_background},
}};
constexpr std::size_t kShortestName = 6;
constexpr std::size_t kLongestName = 29;

// For each length from the shortest to the longest name, the first entry of that length.
constexpr std::array<std::uint8_t, kLongestName - kShortestName + 2> kFirstOfLength = [] {
    std::array<std::uint8_t, kLongestName - kShortestName + 2> first{};
    std::size_t entry = 0;
    for (std::size_t length = kShortestName; length <= kLongestName + 1; ++length) {
        while (entry < kNames.size() && kNames[entry].name.size() < length) ++entry;
        first[length - kShortestName] = static_cast<std::uint8_t>(entry);
    }
    return first;
}();

// A linear scan over the eight names; a value with no name formats as "?" rather than failing.
std::string_view nameOf(std::uint8_t special) {
    for (const NamedKey& key : kNames) {
        if (key.value == special) return key.name;
    }
    return "?";
}

// Decimal digits with '_' between them, 0-255.
std::optional<std::uint8_t> parsePaletteKey(std::string_view text) {
    // The value never exceeds 2559 before the check, so the unsigned sum cannot overflow; unlike
    // parseDecimal, no sign is accepted.
    if (text.empty() || text.front() == '_' || text.back() == '_') return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c == '_') continue;
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::string_view stripSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<KittyColorKey> KittyColorKey::fromName(std::string_view name) {
    if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
    // "background" has length 10, which is slot 4, so only entries 1 and 2 ("foreground" and
    // "background") are compared.
    const std::size_t slot = name.size() - kShortestName;
    for (std::size_t i = kFirstOfLength[slot]; i < kFirstOfLength[slot + 1]; ++i) {
        if (kNames[i].name == name) return KittyColorKey{Kind::special, kNames[i].value};
    }
    return std::nullopt;
}

fmt::appender KittyColorKey::format(fmt::appender out, KittyColorKey key) {
    if (key.kind == Kind::special) return fmt::format_to(out, "{}", nameOf(key.value));
    return fmt::format_to(out, "{}", key.value);
}

bool RequestList::append(PageMemory& memory, const Request& request) {
    // Capacity grows 8, 16, 32, ... and stops at kMaxRequests. Once capacity equals that cap, next
    // is no larger and append fails without touching the list, as it also does when allocation
    // fails.
    if (size_ == capacity_) {
        const std::size_t next = capacity_ == 0 ? 8 : std::min(capacity_ * 2, kMaxRequests);
        if (next <= capacity_) return false;
        auto* grown = static_cast<Request*>(memory.allocate(next * sizeof(Request)));
        if (grown == nullptr) return false;
        static_assert(std::is_trivially_copyable_v<Request>);
        if (items_ != nullptr) {
            // Copies the requests byte-wise into the larger block and frees the old one through
            // the allocator that gave it, before memory_ is switched to the new allocator.
            std::memcpy(static_cast<void*>(grown), items_, size_ * sizeof(Request));
            memory_->deallocate(items_, capacity_ * sizeof(Request));
        }
        items_ = grown;
        capacity_ = next;
        memory_ = &memory;
    }
    new (items_ + size_) Request(request);
    ++size_;
    return true;
}

void RequestList::clear() {
    // Freed with the recorded capacity and allocator; afterwards the list is empty and the next
    // append starts again at 8.
    if (items_ != nullptr) memory_->deallocate(items_, capacity_ * sizeof(Request));
    items_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    memory_ = nullptr;
}

bool parseKittyColorRequests(PageMemory& memory, std::string_view payload, RequestList& requests) {
    while (true) {
        const std::size_t end = payload.find(';');
        const std::string_view item = payload.substr(0, end);
        // The limit is checked before each item is examined. Once kMaxRequests requests are kept,
        // any further item, valid or not, makes the function return false, while items that were
        // skipped never raise size.
        if (requests.size() >= RequestList::kMaxRequests) {
            kKittyColorLog.warning("exceeded limit for number of keys in kitty color protocol, ignoring");
            return false;
        }
        const std::size_t equals = item.find('=');
        const std::string_view keyText = item.substr(0, equals);
        // An item without '=' gets an empty value and therefore becomes a reset, as "cursor_text"
        // does.
        const std::string_view value = equals == std::string_view::npos ? std::string_view{} : item.substr(equals + 1);
        std::optional<KittyColorKey> key;
        if (keyText.empty()) {
            kKittyColorLog.warning("zero length key in kitty color protocol");
        } else {
            key = KittyColorKey::fromName(keyText);
            // Names are tried before numbers, so a numeric key such as "1_0" reaches
            // parsePaletteKey and becomes palette 10.
            if (!key) {
                if (const auto index = parsePaletteKey(keyText)) key = KittyColorKey{KittyColorKey::Kind::palette, *index};
            }
            if (!key) kKittyColorLog.warning("unknown key in kitty color protocol: {}", keyText);
        }
        if (key) {
            const std::string_view stripped = stripSpaces(value);
            std::optional<Request> request;
            if (stripped.empty()) {
                request = Reset{*key};
            } else if (stripped == "?") {
                request = Query{*key};
            } else if (const auto color = Rgb::parse(stripped)) {
                request = Set{*key, *color};
            } else {
                kKittyColorLog.warning("invalid color format in kitty color protocol: {}", stripped);
            }
            // A failed append logs and moves on to the next item; the function still returns true
            // at the end.
            if (request && !requests.append(memory, *request)) {
                kKittyColorLog.warning("unable to append kitty color protocol option: {}", Error::OutOfMemory);
            }
        }
        if (end == std::string_view::npos) return true;
        payload.remove_prefix(end + 1);
    }
}

}  // namespace vessa::osc::kitty_color
