#pragma once
// What the clipboard and drag-and-drop protocols need of the stream handler that carries them:
// the state they keep between commands, and the callbacks of one command.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/log.h"
#include "protocols/clipboard.h"
#include "protocols/page_allocator.h"
#include "screen/page_memory.h"

namespace vessa {

// One OSC 5522 or OSC 72 string: its metadata, its payload (empty when absent) and whether it
// ended with BEL, which every reply repeats.
struct TransferCommand {
    std::string_view metadata;
    std::string_view payload;
    bool bel = false;
};

enum class DndNotification : std::uint8_t { state_changed = 0, type_list_ready = 1 };

using ProtocolBytes = std::basic_string<char, std::char_traits<char>, PageAllocator<char>>;
using ProtocolData = std::vector<char, PageAllocator<char>>;

// One remembered read grant: the password of a read the embedder allowed for good.
struct ClipboardGrant {
    ProtocolBytes password;
};

// A write being assembled across commands. Item data lives back to back in one buffer.
struct PendingClipboardWrite {
    struct Item {
        ProtocolBytes mime;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    struct Alias {
        ProtocolBytes alias;
        ProtocolBytes target;
    };
    static constexpr std::size_t kMaxDataBytes = 0x2000000;
    static constexpr std::size_t kMaxItems = 64;
    static constexpr std::size_t kMaxAliases = 64;

    explicit PendingClipboardWrite(PageMemory& memory)
        : id(PageAllocator<char>(memory)),
          data(PageAllocator<char>(memory)),
          items(PageAllocator<Item>(memory)),
          aliases(PageAllocator<Alias>(memory)) {}

    ProtocolBytes id;
    ProtocolData data;
    std::vector<Item, PageAllocator<Item>> items;
    std::vector<Alias, PageAllocator<Alias>> aliases;
    std::uint64_t current = 0;
    bool open = false;
    ClipboardLocation location = ClipboardLocation::standard;
};

// The callbacks of one command, each optional (null or empty).
struct ProtocolCallbacks {
    const std::function<void(std::string_view)>* reply = nullptr;
    const std::function<void(DndNotification)>* dragAndDrop = nullptr;
    const std::function<void(const ClipboardReadRequest&)>* clipboardRead = nullptr;
    const std::function<ClipboardWriteResult(const ClipboardWriteRequest&)>* clipboardWrite = nullptr;
};

// Owned by the stream handler; moves with it.
struct ProtocolHost {
    static constexpr std::size_t kMaxGrants = 32;

    explicit ProtocolHost(PageMemory& memory, LogScope log)
        : memory(&memory), log(log), spareWriteData(PageAllocator<char>(memory)), spareReadReply(PageAllocator<char>(memory)) {}

    PageMemory* memory;
    LogScope log;
    std::unique_ptr<PendingClipboardWrite> pendingWrite;
    std::vector<ClipboardGrant> clipboardReadGrants;
    // The warning about a write cut at its size limit is written once per process; tests
    // point this at a flag of their own.
    bool* truncationWarned = nullptr;
    // The data buffer of the last write and the reply of the last read, emptied but kept, so
    // that a program moving large clipboards again and again does not fault in fresh pages and
    // grow a buffer from nothing each time. A transfer takes its buffer out while it runs.
    ProtocolData spareWriteData;
    ProtocolData spareReadReply;
};

}  // namespace vessa
