#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "os/errors.h"
#include "screen/page_memory.h"
#include "stream/osc/osc_command.h"

namespace vessa {

// The memory of one inspector event: every block it hands out is freed together by `deinit`.
// Blocks come from the allocator the caller passes; the arena keeps only the list's head, so an
// event holding it can be copied as bytes.
class InspectorArena {
  public:
    void* allocate(PageMemory& memory, std::size_t bytes);
    // A NUL-terminated copy of `text` (the view excludes the NUL), or nothing.
    std::optional<std::string_view> copyText(PageMemory& memory, std::string_view text);
    void deinit(PageMemory& memory);

  private:
    struct Block;
    Block* head_ = nullptr;
};

// Key/value texts describing one recorded OSC command. Keys are constant names, values
// NUL-terminated texts in the event's arena. Entries are kept in insertion order.
class InspectorMetadata {
  public:
    struct Entry {
        std::string_view key;
        std::string_view value;
    };

    std::span<const Entry> entries() const { return {entries_, count_}; }
    std::optional<std::string_view> get(std::string_view key) const;

    // Puts a key whose value already lives in the arena (or is constant); a repeated key
    // replaces its value.
    std::expected<void, Error> put(InspectorArena& arena, PageMemory& memory, std::string_view key,
                                   std::string_view value);
    // Copies `text` into the arena first.
    std::expected<void, Error> putText(InspectorArena& arena, PageMemory& memory, std::string_view key,
                                       std::string_view text);
    std::expected<void, Error> putDecimal(InspectorArena& arena, PageMemory& memory, std::string_view key,
                                          std::uint64_t value);

    // The fields of `command`, one entry each; values already put stay when memory runs out.
    static std::expected<void, Error> encode(InspectorArena& arena, PageMemory& memory, InspectorMetadata& metadata,
                                             const OscCommand& command);

  private:
    Entry* entries_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
};

}  // namespace vessa
