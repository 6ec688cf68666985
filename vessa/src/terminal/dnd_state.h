#pragma once
// What a program announced for drag and drop: its offer, its MIME type list and the keys of a
// command that arrives in chunks. A terminal owns at most one, from the first offer on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vessa {

// The keys of one drag-and-drop command; a key not given is 0.
struct DndKeys {
    std::uint32_t i = 0;
    std::uint32_t m = 0;
    std::uint32_t o = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t X = 0;
    std::int32_t Y = 0;
    char t = 0;
    bool tGiven = false;
};

struct DndItem {
    std::string mimeType;
    std::string data;
};

struct DndRequest {
    std::vector<std::string_view> views;
    std::string buffer;
};

struct DndState {
    static constexpr std::size_t kMaxOfferBytes = 0x100000;
    static constexpr std::size_t kMaxTypeListBytes = 0x100000;

    std::string offer;
    // NUL-separated MIME types once complete.
    std::string typeList;
    std::optional<DndRequest> request;
    std::vector<DndItem> items;
    std::uint32_t id = 0;
    std::uint8_t operation = 0;
    bool typeListInProgress = false;
    // The keys of the first chunk of the command that is still arriving.
    DndKeys saved;
    bool continuing = false;

    // Drops the pending request and every item.
    void reset();
    // A full reset abandons a half-received chunked command; the rest stays.
    void abandonChunks();
};

}  // namespace vessa
