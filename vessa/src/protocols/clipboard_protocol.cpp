/*
 * Implements the kitty clipboard protocol: it parses each command's colon-separated key=value
 * metadata, dispatches reads and writes to the embedder's callbacks, and encodes replies as ESC ]
 * 5522 sequences. A read decodes a whitespace-separated list of MIME types and passes the embedder
 * a ClipboardReadRequest whose completion reaches readReply through a shared context. readReply
 * then sends OK, an optional type list, the data in pieces and DONE from one buffer. A write is a
 * sequence on the host: type=write opens a PendingClipboardWrite, wdata chunks fill items per MIME
 * type, walias adds alias names, and a wdata without mime commits it and replies. Write data and
 * read reply buffers are recycled through the host's spare fields, and out-of-memory is logged,
 * answered with EIO where a reply is still possible.
 */
#include "protocols/clipboard_protocol.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

#include "simd/base64.h"
#include "unicode/utf8.h"
#include "vessa/simd.h"

namespace vessa {
namespace {

constexpr LogScope kClipboardLog{"kitty_clipboard"};
// The six ASCII white-space bytes that separate tokens in read and alias payloads.
constexpr std::string_view kWhiteSpace = "\t\n\v\f\r ";

// The truncation warning is once per process unless the host brings its own flag.
std::atomic<bool> processTruncationWarned{false};

std::string_view typeText(ClipboardRequestType type) {
    switch (type) {
        case ClipboardRequestType::read: return "read";
        case ClipboardRequestType::walias: return "walias";
        case ClipboardRequestType::wdata: return "wdata";
        case ClipboardRequestType::write: return "write";
    }
    // Reached only for a value outside the enum, which is then written as "read".
    return "read";
}

std::string_view statusText(ClipboardStatus status) {
    switch (status) {
        case ClipboardStatus::data: return "DATA";
        case ClipboardStatus::done: return "DONE";
        case ClipboardStatus::ebusy: return "EBUSY";
        case ClipboardStatus::einval: return "EINVAL";
        case ClipboardStatus::eio: return "EIO";
        case ClipboardStatus::enosys: return "ENOSYS";
        case ClipboardStatus::eperm: return "EPERM";
        case ClipboardStatus::ok: return "OK";
    }
    // Reached only for a value outside the enum, which is then reported as EIO.
    return "EIO";
}

// The read reply grows in a vector the host keeps between reads; this gives it the interface
// of the reply buffer. Growing leaves the new bytes unwritten (see PageAllocator).
struct ReplyBytes {
    // Referenced, not owned: the vector must outlive the adapter, and every call changes it
    // directly.
    ProtocolData& bytes;
    void append(std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
    void push_back(char c) { bytes.push_back(c); }
    std::size_t size() const { return bytes.size(); }
    void resize(std::size_t size) { bytes.resize(size); }
    void reserve(std::size_t size) { bytes.reserve(size); }
    char* data() { return bytes.data(); }
};

// Grows the buffer by exactly the encoded length and encodes in place after the bytes already
// there; any buffer with size, resize and data works, so both the reply buffer and ReplyBytes use
// it.
template <typename Out>
void appendBase64(Out& out, std::string_view bytes) {
    const std::size_t start = out.size();
    out.resize(start + base64EncodedLength(bytes.size()));
    base64Encode(std::as_bytes(std::span(bytes.data(), bytes.size())), out.data() + start);
}

// Sends one reply alone; an encoding failure drops it.
void sendReply(const ProtocolHost& host, const ProtocolCallbacks& callbacks, const ClipboardReply& reply) {
    // With no reply callback, or an empty one, the reply is dropped without being encoded.
    if (!callbacks.reply || !*callbacks.reply) return;
    try {
        // The buffer draws from the host's page memory and lives only for this one reply.
        ClipboardReplyBuffer out{PageAllocator<char>(*host.memory)};
        appendClipboardReply(out, reply);
        // A NUL is appended after the reply, but the view passed on excludes it by taking size -
        // 1.
        out.push_back('\0');
        (*callbacks.reply)(std::string_view(out.data(), out.size() - 1));
    } catch (const std::bad_alloc&) {
    }
}

// Runs of white space separate the tokens.
template <typename Visit>
void forEachToken(std::string_view text, Visit&& visit) {
    std::size_t position = text.find_first_not_of(kWhiteSpace);
    while (position != std::string_view::npos) {
        // The last token has no white space after it; find_first_of then returns npos, which min
        // clamps to the text's end.
        const std::size_t end = std::min(text.find_first_of(kWhiteSpace, position), text.size());
        // The visitor returns false to stop early. Empty or all-white-space text never calls it.
        if (!visit(text.substr(position, end - position))) return;
        position = text.find_first_not_of(kWhiteSpace, end);
    }
}

// The fields of one command's metadata; the four byte strings allocate from the host's page
// memory.
struct Request {
    ClipboardRequestType type = ClipboardRequestType::read;
    ProtocolBytes id;
    ProtocolBytes password;
    ProtocolBytes name;
    ProtocolBytes mime;
    ClipboardLocation location = ClipboardLocation::standard;

    explicit Request(PageMemory& memory)
        : id(PageAllocator<char>(memory)),
          password(PageAllocator<char>(memory)),
          name(PageAllocator<char>(memory)),
          mime(PageAllocator<char>(memory)) {}
};

enum class Decoded : std::uint8_t { ok, overflow, invalid };

// Base64 text that decodes to valid UTF-8 of at most `limit` bytes; longer text is refused
// before any decoding.
Decoded decodeValue(std::string_view text, std::size_t limit, ProtocolBytes& value) {
    // Text longer than the encoding of `limit` bytes cannot decode to within the limit, so it is
    // refused before any allocation.
    if (text.size() > base64EncodedLength(limit)) return Decoded::overflow;
    value.resize(vessa_simd_base64_max_length(text.data(), text.size()));
    const std::ptrdiff_t length = vessa_simd_base64_decode(text.data(), text.size(), value.data());
    if (length < 0) return Decoded::invalid;
    value.resize(static_cast<std::size_t>(length));
    if (!isValidUtf8(value)) return Decoded::invalid;
    // The text bound alone does not fix the decoded size, so it is checked again; bytes that are
    // not UTF-8 are reported as invalid before any overflow.
    if (value.size() > limit) return Decoded::overflow;
    return Decoded::ok;
}

// The request, or nothing when the command is to be ignored.
std::optional<Request> parseRequest(PageMemory& memory, std::string_view metadata) {
    Request request(memory);
    std::optional<std::string_view> type;
    std::size_t start = 0;
    while (true) {
        // The last field has no ':' after it, so npos is clamped to the end of the metadata.
        const std::size_t end = std::min(metadata.find(':', start), metadata.size());
        const std::string_view field = metadata.substr(start, end - start);
        const std::size_t equals = field.find('=');
        // A field without '=' drops the whole command. This includes empty metadata and a trailing
        // ':', both of which yield an empty field.
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = field.substr(0, equals);
        const std::string_view value = field.substr(equals + 1);
        // Unknown keys are skipped, and a repeated key replaces the earlier value; for id that is
        // why the bytes are cleared first.
        if (key == "type") {
            type = value;
        } else if (key == "id") {
            // Only letters, digits and "+-._" are kept, other bytes are silently dropped, and
            // copying stops once kMaxIdBytes bytes are kept.
            request.id.clear();
            for (const char c : value) {
                if (request.id.size() == ClipboardProtocol::kMaxIdBytes) break;
                const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                     c == '+' || c == '-' || c == '.' || c == '_';
                if (allowed) request.id.push_back(c);
            }
        } else if (key == "pw") {
            const Decoded decoded = decodeValue(value, ClipboardProtocol::kMaxPasswordBytes, request.password);
            if (decoded == Decoded::invalid) return std::nullopt;
            // An overlong password is discarded while the command goes on; bad base64 or
            // non-UTF-8, by contrast, drops the command.
            if (decoded == Decoded::overflow) request.password.clear();
        } else if (key == "loc") {
            // Any loc value other than "primary", including an unknown one, selects the standard
            // clipboard.
            request.location = value == "primary" ? ClipboardLocation::primary : ClipboardLocation::standard;
        } else if (key == "name" || key == "mime") {
            ProtocolBytes& target = key == "name" ? request.name : request.mime;
            // Here an overlong name or mime drops the whole command, unlike an overlong password.
            if (decodeValue(value, ClipboardProtocol::kMaxNameBytes, target) != Decoded::ok) return std::nullopt;
        }
        if (end == metadata.size()) break;
        start = end + 1;
    }
    // A missing type compares unequal to every literal, so a command without one, like one with an
    // unknown type, is ignored.
    if (type == "read") {
        request.type = ClipboardRequestType::read;
    } else if (type == "write") {
        request.type = ClipboardRequestType::write;
    } else if (type == "wdata") {
        request.type = ClipboardRequestType::wdata;
    } else if (type == "walias") {
        request.type = ClipboardRequestType::walias;
    } else {
        return std::nullopt;
    }
    return request;
}

// The payload decoded into the terminal's memory; nothing when it is not base64.
std::optional<ProtocolBytes> decodePayload(PageMemory& memory, std::string_view payload) {
    ProtocolBytes decoded{PageAllocator<char>(memory)};
    decoded.resize(vessa_simd_base64_max_length(payload.data(), payload.size()));
    const std::ptrdiff_t length = vessa_simd_base64_decode(payload.data(), payload.size(), decoded.data());
    if (length < 0) return std::nullopt;
    decoded.resize(static_cast<std::size_t>(length));
    return decoded;
}

// A view into the bytes without copying, valid until they are changed or freed.
std::string_view view(const ProtocolBytes& bytes) { return {bytes.data(), bytes.size()}; }

void handleRead(ProtocolHost& host, const ProtocolCallbacks& callbacks, const TransferCommand& command,
                const Request& request) {
    // A payload that is not base64 ends the read with no reply at all.
    const auto decoded = decodePayload(*host.memory, command.payload);
    if (!decoded) return;
    // The EPERM reply sent when there is no read callback, or when the callback returns without
    // answering.
    const ClipboardReply refusal{view(request.id), std::nullopt, {}, ClipboardRequestType::read, ClipboardStatus::eperm,
                                 false, command.bel};
    if (!callbacks.clipboardRead || !*callbacks.clipboardRead) {
        sendReply(host, callbacks, refusal);
        return;
    }
    // Shared between this call and the completion lambda, so the embedder may keep `complete`
    // beyond this call without it dangling.
    auto context = std::make_shared<ClipboardProtocolReadContext>();
    context->host = &host;
    context->reply = callbacks.reply;
    context->log = host.log;
    // "." asks for the type list and does not count toward kMaxReadTypes; types past that cap are
    // dropped silently, and a repeated type is kept each time, so its data is sent once per
    // mention.
    forEachToken(view(*decoded), [&](std::string_view token) {
        if (token == ".") {
            context->wantsTypeList = true;
        } else if (context->mimeTypes.size() < ClipboardProtocol::kMaxReadTypes) {
            context->mimeTypes.emplace_back(token);
        }
        return true;
    });
    // The password counts only for a reader that named itself.
    if (!request.name.empty()) context->password.assign(view(request.password));
    bool granted = false;
    // An empty password is never granted; otherwise the read counts as granted when the password
    // equals a stored grant.
    if (!context->password.empty()) {
        granted = std::any_of(host.clipboardReadGrants.begin(), host.clipboardReadGrants.end(),
                              [&](const ClipboardGrant& grant) { return view(grant.password) == context->password; });
    }
    context->id.assign(view(request.id));
    context->primary = request.location == ClipboardLocation::primary;
    context->bel = command.bel;

    // The request's span points at this local vector, so its type names are valid only until
    // handleRead returns.
    std::vector<std::string_view> types(context->mimeTypes.begin(), context->mimeTypes.end());
    ClipboardReadRequest readRequest;
    readRequest.mimeTypes = types;
    readRequest.auxiliary = view(request.name);
    // The lambda holds the shared_ptr, keeping the context alive for as long as the embedder keeps
    // `complete`.
    readRequest.complete = [context](const ClipboardReadResult& result) {
        ClipboardProtocol::readReply(*context, result);
    };
    readRequest.location = request.location;
    readRequest.flags[ClipboardReadRequest::kWantsTypeList] = context->wantsTypeList;
    readRequest.flags[ClipboardReadRequest::kGranted] = granted;
    readRequest.flags[ClipboardReadRequest::kHasPassword] = !context->password.empty();
    (*callbacks.clipboardRead)(readRequest);
    // An embedder that did not answer before returning gets EPERM here. Marking the context
    // answered turns any later completion into a logged no-op.
    if (!context->answered) {
        context->answered = true;
        sendReply(host, callbacks, refusal);
    }
    // The read is over: a later completion must not reach this handler.
    context->host = nullptr;
    // readReply checks host; clearing reply as well keeps the callback from being reached through
    // the stored context.
    context->reply = nullptr;
}

// A write-type reply with neither mime nor payload, carrying only status and id.
ClipboardReply writeReply(std::string_view id, ClipboardStatus status, bool bel) {
    return ClipboardReply{id, std::nullopt, {}, ClipboardRequestType::write, status, false, bel};
}

// Fixes the open item's length as the bytes appended to data since its offset, e.g. offset 10 and
// data size 25 give length 15; with no item open it does nothing.
void closeItem(PendingClipboardWrite& write) {
    if (!write.open) return;
    PendingClipboardWrite::Item& item = write.items[write.current];
    item.length = write.data.size() - item.offset;
    write.open = false;
}

void warnInvalidChunk() { kClipboardLog.warning("clipboard write chunk has invalid base64, ignoring chunk"); }

// Appends one chunk to the open item, or opens (or restarts) the item of `mime` first.
void handleData(ProtocolHost& host, PendingClipboardWrite& write, const Request& request, std::string_view payload) {
    const std::string_view mime = view(request.mime);
    // A chunk with the open item's mime continues that item; any other mime closes it before a new
    // or earlier item is opened.
    if (!write.open || view(write.items[write.current].mime) != mime) {
        closeItem(write);
        auto found = std::find_if(write.items.begin(), write.items.end(),
                                  [&](const PendingClipboardWrite::Item& item) { return view(item.mime) == mime; });
        // Coming back to a mime seen before restarts that item at the end of data, so only its new
        // chunks end up in the result.
        if (found != write.items.end()) {
            // Its earlier bytes stay in `data`, unreferenced.
            found->offset = write.data.size();
            found->length = 0;
        } else if (write.items.size() == PendingClipboardWrite::kMaxItems) {
            kClipboardLog.warning("clipboard write has too many MIME types, ignoring mime={}", mime);
            return;
        } else {
            write.items.push_back({ProtocolBytes(mime, PageAllocator<char>(*host.memory)), write.data.size(), 0});
            found = write.items.end() - 1;
        }
        // current is the item's index in items; open marks that later chunks extend it.
        write.current = static_cast<std::uint64_t>(found - write.items.begin());
        write.open = true;
    }
    const std::size_t start = write.data.size();
    // data never grows past kMaxDataBytes (both paths below cap it), so this subtraction cannot
    // wrap.
    const std::size_t room = PendingClipboardWrite::kMaxDataBytes - start;
    std::size_t decoded = 0;
    // max_length is an upper bound on the decoded size, so when it fits in room the chunk can be
    // decoded in place.
    if (vessa_simd_base64_max_length(payload.data(), payload.size()) <= room) {
        // The common case: decoded straight into the data, without a copy.
        write.data.resize(start + vessa_simd_base64_max_length(payload.data(), payload.size()));
        const std::ptrdiff_t length =
            vessa_simd_base64_decode(payload.data(), payload.size(), write.data.data() + start);
        // Shrinks to the real length, or back to start when decoding failed, so an invalid chunk
        // leaves data as it was.
        write.data.resize(start + static_cast<std::size_t>(std::max<std::ptrdiff_t>(length, 0)));
        if (length < 0) return warnInvalidChunk();
        decoded = static_cast<std::size_t>(length);
    } else {
        // Near the limit the chunk is decoded aside, so that the data never grows past it.
        const auto bytes = decodePayload(*host.memory, payload);
        if (!bytes) return warnInvalidChunk();
        decoded = bytes->size();
        // Only the part that fits is kept, e.g. with room 100 a chunk decoding to 150 bytes adds
        // 100 and drops 50.
        write.data.insert(write.data.end(), bytes->data(), bytes->data() + std::min(room, decoded));
    }
    // Only the path above can exceed room, since in place decoding requires the bound to fit.
    if (decoded > room) {
        // A host flag, when given, tracks the warning per host, otherwise the process-wide atomic
        // does; exchange returns the old value, so only the first truncation logs.
        const bool alreadyWarned =
            host.truncationWarned ? std::exchange(*host.truncationWarned, true) : processTruncationWarned.exchange(true);
        if (!alreadyWarned) {
            kClipboardLog.warning("clipboard write exceeds {} bytes, truncating", PendingClipboardWrite::kMaxDataBytes);
        }
    }
}

// False when the payload is not base64: the write is then refused.
bool handleAlias(ProtocolHost& host, PendingClipboardWrite& write, const Request& request, std::string_view payload) {
    const auto decoded = decodePayload(*host.memory, payload);
    if (!decoded) return false;
    // The walias mime is the target, and each token of the decoded payload becomes an alias name
    // for it.
    const ProtocolBytes target(view(request.mime), PageAllocator<char>(*host.memory));
    forEachToken(view(*decoded), [&](std::string_view token) {
        // A token longer than kMaxNameBytes is skipped, and the remaining tokens are still read.
        if (token.size() > ClipboardProtocol::kMaxNameBytes) return true;
        auto found = std::find_if(write.aliases.begin(), write.aliases.end(),
                                  [&](const PendingClipboardWrite::Alias& alias) { return view(alias.alias) == token; });
        // An alias that already exists is pointed at the new target, so the last walias for a name
        // wins.
        if (found != write.aliases.end()) {
            found->target = target;
            return true;
        }
        if (write.aliases.size() == PendingClipboardWrite::kMaxAliases) {
            kClipboardLog.warning("clipboard write has too many aliases, ignoring");
            // Returning false stops the remaining tokens, yet handleAlias still returns true, so
            // the write stays pending.
            return false;
        }
        write.aliases.push_back({ProtocolBytes(token, PageAllocator<char>(*host.memory)), target});
        return true;
    });
    return true;
}

ClipboardStatus writeStatus(ClipboardWriteResult result) {
    switch (result) {
        case ClipboardWriteResult::done: return ClipboardStatus::done;
        case ClipboardWriteResult::denied: return ClipboardStatus::eperm;
        case ClipboardWriteResult::unsupported: return ClipboardStatus::enosys;
        case ClipboardWriteResult::busy: return ClipboardStatus::ebusy;
        case ClipboardWriteResult::invalid: return ClipboardStatus::einval;
    }
    // Any value outside the enum counts as an I/O failure.
    return ClipboardStatus::eio;
}

// The items, then every alias that finds its target among the entries before it.
ClipboardStatus commit(ProtocolHost& host, const ProtocolCallbacks& callbacks, PendingClipboardWrite& write) {
    // Closes the last open item so that its length counts in the list below.
    closeItem(write);
    // The entries are views into the write's items and data, which stay alive until runCommand
    // frees the write after this returns.
    std::vector<ClipboardItem, PageAllocator<ClipboardItem>> list{PageAllocator<ClipboardItem>(*host.memory)};
    list.reserve(write.items.size() + write.aliases.size());
    for (const PendingClipboardWrite::Item& item : write.items) {
        list.push_back({view(item.mime), std::string_view(write.data.data() + item.offset, item.length)});
    }
    for (const PendingClipboardWrite::Alias& alias : write.aliases) {
        // Aliases resolve in the order they arrived, against items and aliases already in the
        // list; an alias whose target only appears later is skipped.
        const auto target = std::find_if(list.begin(), list.end(),
                                         [&](const ClipboardItem& entry) { return entry.mimeType == view(alias.target); });
        if (target == list.end()) continue;
        const std::string_view data = target->data;
        const auto named = std::find_if(list.begin(), list.end(),
                                        [&](const ClipboardItem& entry) { return entry.mimeType == view(alias.alias); });
        // An alias whose name matches an existing entry replaces that entry's data instead of
        // adding a second entry.
        if (named != list.end()) {
            named->data = data;
        } else {
            list.push_back({view(alias.alias), data});
        }
    }
    // Callbacks arrive with each command, so the one present when the write began may be gone now.
    if (!callbacks.clipboardWrite || !*callbacks.clipboardWrite) return ClipboardStatus::enosys;
    return writeStatus((*callbacks.clipboardWrite)(ClipboardWriteRequest{std::span(list.data(), list.size()), write.location}));
}

void runCommand(ProtocolHost& host, const ProtocolCallbacks& callbacks, const TransferCommand& command) {
    const auto request = parseRequest(*host.memory, command.metadata);
    // Metadata that does not parse is ignored without a reply.
    if (!request) return;
    switch (request->type) {
        case ClipboardRequestType::read: handleRead(host, callbacks, command, *request); return;
        case ClipboardRequestType::write: {
            // A new write drops any pending one without replying to it.
            ClipboardProtocol::freePendingWrite(host);
            // Without a write callback the write is refused at once with ENOSYS, and nothing is
            // left pending.
            if (!callbacks.clipboardWrite || !*callbacks.clipboardWrite) {
                sendReply(host, callbacks, writeReply(view(request->id), ClipboardStatus::enosys, command.bel));
                return;
            }
            auto write = std::make_unique<PendingClipboardWrite>(*host.memory);
            // Reuses the capacity kept from an earlier write; freePendingWrite leaves that buffer
            // empty.
            write->data = std::move(host.spareWriteData);
            write->id.assign(view(request->id));
            write->location = request->location;
            host.pendingWrite = std::move(write);
            return;
        }
        case ClipboardRequestType::wdata:
        case ClipboardRequestType::walias: break;
    }
    // wdata and walias with no write pending are ignored.
    if (!host.pendingWrite) return;
    PendingClipboardWrite& write = *host.pendingWrite;
    try {
        if (request->type == ClipboardRequestType::walias) {
            // A walias without a mime has no target and is ignored.
            if (request->mime.empty()) return;
            if (!handleAlias(host, write, *request, command.payload)) {
                sendReply(host, callbacks, writeReply(view(write.id), ClipboardStatus::einval, command.bel));
                ClipboardProtocol::freePendingWrite(host);
            }
        } else if (request->mime.empty()) {
            const ClipboardStatus status = commit(host, callbacks, write);
            sendReply(host, callbacks, writeReply(view(write.id), status, command.bel));
            ClipboardProtocol::freePendingWrite(host);
        } else {
            handleData(host, write, *request, command.payload);
        }
    } catch (const std::bad_alloc&) {
        sendReply(host, callbacks, writeReply(view(write.id), ClipboardStatus::eio, command.bel));
        ClipboardProtocol::freePendingWrite(host);
        throw;
    }
}

// Needs context.host set; readReply calls this only after checking it.
void recordGrant(ClipboardProtocolReadContext& context) {
    ProtocolHost& host = *context.host;
    auto& grants = host.clipboardReadGrants;
    const bool known = std::any_of(grants.begin(), grants.end(),
                                   [&](const ClipboardGrant& grant) { return view(grant.password) == context.password; });
    // A password already stored is not added twice.
    if (known) return;
    try {
        ClipboardGrant grant{ProtocolBytes(context.password, PageAllocator<char>(*host.memory))};
        // The grant is built before any eviction, so a failed allocation leaves the list
        // unchanged; at kMaxGrants the oldest, at the front, is removed.
        if (grants.size() == ProtocolHost::kMaxGrants) grants.erase(grants.begin());
        grants.push_back(std::move(grant));
    } catch (const std::bad_alloc&) {
        context.log.warning("error recording clipboard grant err={}", Error::OutOfMemory);
    }
}

// Writes ESC ] 5522 ; type and status, then optional loc, id, base64 mime and ';' with a base64
// payload, ending in BEL or ESC \.
template <typename Out>
void appendReply(Out& out, const ClipboardReply& reply) {
    out.append(std::string_view("\x1b]5522;type="));
    out.append(typeText(reply.type));
    out.append(std::string_view(":status="));
    out.append(statusText(reply.status));
    if (reply.primary) out.append(std::string_view(":loc=primary"));
    if (!reply.id.empty()) {
        out.append(std::string_view(":id="));
        out.append(reply.id);
    }
    // mime is optional, so a present but empty mime is still written, while an empty id is left
    // out.
    if (reply.mime) {
        out.append(std::string_view(":mime="));
        appendBase64(out, *reply.mime);
    }
    if (!reply.payload.empty()) {
        out.push_back(';');
        appendBase64(out, reply.payload);
    }
    out.append(reply.bel ? std::string_view("\x07") : std::string_view("\x1b\\"));
}

// OK, the type list, the selected items in pieces and DONE, in one buffer.
template <typename Out>
void appendReadReplies(Out& out, const ClipboardProtocolReadContext& context,
                       const ClipboardReadResult& result) {
    ClipboardReply reply{context.id, std::nullopt, {}, ClipboardRequestType::read, ClipboardStatus::ok,
                         context.primary, context.bel};
    appendReply(out, reply);
    // Only the opening OK carries loc=primary.
    reply.primary = false;
    if (context.wantsTypeList) {
        // Types are joined by spaces until the next would pass kMaxTypeListBytes, e.g. with a
        // limit of 12 "text/plain" (10) fits and " html" (15) stops the list; a newline follows
        // whenever any type was offered.
        std::string list;
        for (const std::string_view type : result.availableTypes) {
            const std::size_t grown = list.size() + (list.empty() ? 0 : 1) + type.size();
            if (grown > ClipboardProtocol::kMaxTypeListBytes) break;
            if (!list.empty()) list.push_back(' ');
            list.append(type);
        }
        if (!result.availableTypes.empty()) list.push_back('\n');
        reply.status = ClipboardStatus::data;
        // The mime "." marks this reply as the type list.
        reply.mime = ".";
        reply.payload = list;
        appendReply(out, reply);
    }
    // The whole sequence is sized first, so that a large read is copied once, not at every growth.
    std::size_t total = out.size();
    // An estimate for the fixed fields of one reply, used only to size the buffer.
    constexpr std::size_t kFieldBytes = 64;
    for (const std::string& type : context.mimeTypes) {
        const auto item = std::find_if(result.items.begin(), result.items.end(),
                                       [&](const ClipboardItem& candidate) { return candidate.mimeType == type; });
        if (item == result.items.end()) continue;
        // Rounds up, so data of two and a half pieces makes three pieces, each with its own reply
        // and fields.
        const std::size_t pieces = (item->data.size() + ClipboardProtocol::kDataPieceBytes - 1) /
                                   ClipboardProtocol::kDataPieceBytes;
        total += base64EncodedLength(item->data.size()) +
                 pieces * (kFieldBytes + context.id.size() + base64EncodedLength(item->mimeType.size()));
    }
    // The extra room covers the closing DONE reply; an estimate that falls short only means the
    // buffer grows again.
    out.reserve(total + kFieldBytes + context.id.size());
    reply.status = ClipboardStatus::data;
    // Items go in the order the reader asked for them; requested types the embedder did not supply
    // are skipped, and items it supplied unasked are not sent.
    for (const std::string& type : context.mimeTypes) {
        const auto item = std::find_if(result.items.begin(), result.items.end(),
                                       [&](const ClipboardItem& candidate) { return candidate.mimeType == type; });
        if (item == result.items.end()) continue;
        reply.mime = item->mimeType;
        // Each piece of at most kDataPieceBytes raw bytes is base64-encoded in its own DATA reply;
        // an empty item sends no DATA reply.
        for (std::size_t offset = 0; offset < item->data.size(); offset += ClipboardProtocol::kDataPieceBytes) {
            reply.payload = item->data.substr(offset, ClipboardProtocol::kDataPieceBytes);
            appendReply(out, reply);
        }
    }
    // DONE closes the sequence even when no requested item was found.
    reply.status = ClipboardStatus::done;
    reply.mime.reset();
    reply.payload = {};
    appendReply(out, reply);
}

}  // namespace

// Writes one reply into a buffer from the host's page memory.
void appendClipboardReply(ClipboardReplyBuffer& out, const ClipboardReply& reply) { appendReply(out, reply); }

// Every allocation failure while handling a command ends here and is logged.
void ClipboardProtocol::handleCommand(ProtocolHost& host, const ProtocolCallbacks& callbacks,
                                      const TransferCommand& command) {
    try {
        runCommand(host, callbacks, command);
    } catch (const std::bad_alloc&) {
        host.log.warning("error handling kitty clipboard err={}", Error::OutOfMemory);
    }
}

// Keeps the larger of the write's data buffer and the spare one, emptied, so that the next write
// reuses its capacity.
void ClipboardProtocol::freePendingWrite(ProtocolHost& host) {
    if (!host.pendingWrite) return;
    ProtocolData& data = host.pendingWrite->data;
    if (data.capacity() > host.spareWriteData.capacity()) {
        data.clear();
        host.spareWriteData = std::move(data);
    }
    host.pendingWrite.reset();
}

void ClipboardProtocol::readReply(ClipboardProtocolReadContext& context, const ClipboardReadResult& result) {
    // host is null once handleRead has returned, so a late answer is dropped here just like a
    // second one.
    if (context.answered || context.host == nullptr) {
        context.log.warning("clipboard read replied more than once, ignoring");
        return;
    }
    context.answered = true;
    // Only the reply callback is filled in, so refusals sent below go through the callback the
    // read started with.
    const ProtocolCallbacks callbacks{context.reply};
    const auto refuse = [&](ClipboardStatus status) {
        sendReply(*context.host, callbacks,
                  ClipboardReply{context.id, std::nullopt, {}, ClipboardRequestType::read, status, false, context.bel});
    };
    switch (result.outcome) {
        case ClipboardReadResult::Outcome::denied: refuse(ClipboardStatus::eperm); return;
        case ClipboardReadResult::Outcome::unavailable: refuse(ClipboardStatus::enosys); return;
        case ClipboardReadResult::Outcome::busy: refuse(ClipboardStatus::ebusy); return;
        case ClipboardReadResult::Outcome::failed: refuse(ClipboardStatus::eio); return;
        default: break;  // items, empty and anything newer carry content
    }
    // The grant is recorded only when asked for and the password is non-empty and within its
    // limit, for both items and empty results, and before any reply, even if there is no reply
    // callback.
    if (result.remember && !context.password.empty() && context.password.size() <= kMaxPasswordBytes) {
        recordGrant(context);
    }
    if (context.reply == nullptr || !*context.reply) return;
    try {
        // Taken out of the host while in use, so that a read answered from inside the reply
        // callback builds in a buffer of its own.
        ProtocolHost& host = *context.host;
        ProtocolData bytes = std::move(host.spareReadReply);
        bytes.clear();
        ReplyBytes out{bytes};
        appendReadReplies(out, context, result);
        // A NUL is appended after the replies but left out of the view passed on.
        bytes.push_back('\0');
        (*context.reply)(std::string_view(bytes.data(), bytes.size() - 1));
        // Keeps whichever buffer has the larger capacity for the next read.
        if (bytes.capacity() > host.spareReadReply.capacity()) {
            bytes.clear();
            host.spareReadReply = std::move(bytes);
        }
    } catch (const std::bad_alloc&) {
        context.log.warning("error replying to clipboard read err={}", Error::OutOfMemory);
        // answered is already set, so this EIO reply is the read's only answer from here.
        refuse(ClipboardStatus::eio);
    }
}

}  // namespace vessa
