#pragma once
// OSC 5522: clipboard reads by MIME type with the list of available types, writes assembled
// from chunks with aliases, and read grants remembered by password.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "protocols/protocol_host.h"

namespace vessa {

enum class ClipboardRequestType : std::uint8_t { read = 0, walias = 1, wdata = 2, write = 3 };

enum class ClipboardStatus : std::uint8_t {
    data = 0,
    done = 1,
    ebusy = 2,
    einval = 3,
    eio = 4,
    enosys = 5,
    eperm = 6,
    ok = 7,
};

// One reply string.
struct ClipboardReply {
    std::string_view id;
    std::optional<std::string_view> mime;
    std::string_view payload;
    ClipboardRequestType type = ClipboardRequestType::read;
    ClipboardStatus status = ClipboardStatus::ok;
    bool primary = false;
    bool bel = false;
};

// Grows on the stack up to 1024 bytes, then in the terminal's memory.
using ClipboardReplyBuffer = fmt::basic_memory_buffer<char, 1024, PageAllocator<char>>;

// Appends one encoded reply; throws std::bad_alloc when the buffer cannot grow.
void appendClipboardReply(ClipboardReplyBuffer& out, const ClipboardReply& reply);

// One read in flight. The embedder's completion shares it, so a completion that comes after
// the read callback returned finds it marked answered instead of a dead stack frame.
struct ClipboardProtocolReadContext {
    ProtocolHost* host = nullptr;
    const std::function<void(std::string_view)>* reply = nullptr;
    LogScope log;
    std::string id;
    std::string password;
    std::vector<std::string> mimeTypes;
    bool primary = false;
    bool wantsTypeList = false;
    bool bel = false;
    bool answered = false;
};

class ClipboardProtocol {
  public:
    static constexpr std::size_t kMaxIdBytes = 512;
    static constexpr std::size_t kMaxPasswordBytes = 128;
    static constexpr std::size_t kMaxNameBytes = 256;
    static constexpr std::size_t kMaxReadTypes = 4;
    static constexpr std::size_t kMaxTypeListBytes = 4095;
    static constexpr std::size_t kDataPieceBytes = 4096;

    // Runs one command; a failure is logged, never returned.
    static void handleCommand(ProtocolHost& host, const ProtocolCallbacks& callbacks, const TransferCommand& command);
    // The completion of a read: answered once, later calls are logged and dropped.
    static void readReply(ClipboardProtocolReadContext& context, const ClipboardReadResult& result);
    // Drops the pending write without a reply; its data buffer is kept for the next write.
    static void freePendingWrite(ProtocolHost& host);
};

}  // namespace vessa
