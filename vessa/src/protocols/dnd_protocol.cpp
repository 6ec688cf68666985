/*
 * Parses OSC 72 metadata of the form key=value:key=value into DndKeys, then runs the command its t
 * names against the terminal's optional DndState. Incoming offers and type lists are built up
 * there, and drop items are read from there. handleCommand first merges chunked commands: when a
 * chunk has m≠0, its keys are saved in the state, and each later chunk takes its i, o, x, y, Y and
 * t from the saved keys until one arrives with m=0. run writes its replies into a page-allocated
 * buffer, which goes out NUL-terminated through callbacks.reply, and may return a notification for
 * callbacks.dragAndDrop.
 */
#include "protocols/dnd_protocol.h"

#include <array>
#include <new>

#include <fmt/format.h>

#include "simd/base64.h"

namespace vessa {
namespace {

// The letters accepted as t; any other value, or a value longer than one character, makes
// parseMetadata reject the whole metadata.
constexpr std::string_view kCommands = "AEMPRaekmopqr";
// Item data goes out in pieces whose base64 is 4096 characters.
constexpr std::size_t kDataChunk = 3072;

enum class DndError : std::uint8_t { eperm = 1, enoent = 2, einval = 4 };

std::string_view errorText(DndError error) {
    switch (error) {
        case DndError::eperm: return "EPERM";
        case DndError::enoent: return "ENOENT";
        case DndError::einval: return "EINVAL";
    }
    // Reached only for a value outside the three named enumerators.
    return "EUNKNOWN";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// 1 to 10 digits below 2^32, the whole of `text`.
std::optional<std::uint32_t> parseUnsigned(std::string_view text) {
    // Ten digits is the most a 32-bit value needs, and leading zeros count toward that limit:
    // "0000000007" parses, but "00000000007" is rejected. Ten digits stay below 10^10, so the
    // 64-bit accumulator cannot overflow before the range check.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xffffffffULL) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// An optional '-' and the digits of parseUnsigned, kept as 32-bit two's complement, so
// 4294967295 reads as -1.
std::optional<std::int32_t> parseSigned(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const auto magnitude = parseUnsigned(negative ? text.substr(1) : text);
    if (!magnitude) return std::nullopt;
    // Unsigned negation wraps modulo 2^32. "-5" becomes 4294967291, which the cast turns back into
    // -5. "-0" stays 0. "2147483648" becomes -2147483648.
    const std::uint32_t bits = negative ? 0U - *magnitude : *magnitude;
    return static_cast<std::int32_t>(bits);
}

using Replies = fmt::basic_memory_buffer<char, 512, PageAllocator<char>>;

std::string_view terminator(bool bel) { return bel ? std::string_view("\x07") : std::string_view("\x1b\\"); }

// One reply: ESC ] 72 ; head, the id, the chunk (when there is one) and the terminator.
void appendReply(Replies& out, std::string_view head, std::uint32_t id, std::optional<std::string_view> chunk,
                 bool more, bool bel) {
    // With no chunk there is no ';' and no payload. For example, head "t=q", id 7 and no chunk
    // give ESC ]72;t=q:i=7 ESC \.
    out.append(std::string_view("\x1b]72;"));
    out.append(head);
    if (id != 0) fmt::format_to(fmt::appender(out), ":i={}", id);
    if (chunk) {
        out.append(std::string_view(more ? ":m=1;" : ":m=0;"));
        out.append(*chunk);
    }
    out.append(terminator(bel));
}

// "t=E" or "t=R" with the position fields that are not 0, and the code's text and message
// raw in one chunk.
void appendError(Replies& out, char kind, std::int32_t x, std::int32_t y, std::int32_t Y, DndError code,
                 std::string_view message, std::uint32_t id, bool bel) {
    // Zero coordinates are left out of the head. For example, kind 'R', x=2, id 3 and ENOENT with
    // "no drop data available" give ESC ]72;t=R:x=2:i=3:m=0;ENOENT:no drop data available ESC \.
    fmt::basic_memory_buffer<char, 64> head;
    fmt::format_to(fmt::appender(head), "t={}", kind);
    if (x != 0) fmt::format_to(fmt::appender(head), ":x={}", x);
    if (y != 0) fmt::format_to(fmt::appender(head), ":y={}", y);
    if (Y != 0) fmt::format_to(fmt::appender(head), ":Y={}", Y);
    fmt::basic_memory_buffer<char, 256> text;
    fmt::format_to(fmt::appender(text), "{}:{}", errorText(code), message);
    appendReply(out, {head.data(), head.size()}, id, std::string_view(text.data(), text.size()), false, bel);
}

// Item data base64-encoded in chunks, then one reply with the same head and no data.
void appendData(Replies& out, std::string_view head, std::uint32_t id, std::string_view data, bool bel) {
    // Sized for one full piece. For 5000 bytes of data, the loop sends 3072 bytes with m=1, then
    // 1928 bytes with m=0, then the closing reply. For empty data, only the closing reply is sent.
    std::array<char, base64EncodedLength(kDataChunk)> encoded;
    for (std::size_t offset = 0; offset < data.size(); offset += kDataChunk) {
        const std::string_view piece = data.substr(offset, kDataChunk);
        const std::size_t length = base64Encode(std::as_bytes(std::span(piece.data(), piece.size())), encoded.data());
        appendReply(out, head, id, std::string_view(encoded.data(), length), offset + kDataChunk < data.size(), bel);
    }
    appendReply(out, head, id, std::nullopt, false, bel);
}

constexpr std::string_view kDragOutRefused = "drag out is not supported by this terminal";

// Runs the command by its t; the notification it produced, if any.
std::optional<DndNotification> run(TerminalState& terminal, const DndKeys& keys, bool continued,
                                   std::string_view payload, bool bel, Replies& out) {
    switch (keys.t) {
        // A query is answered by echoing t=q with the id and no payload.
        case 'q': appendReply(out, "t=q", keys.i, std::nullopt, false, bel); return std::nullopt;
        case 'P':
        case 'p':
            appendError(out, 'E', 0, 0, 0, DndError::eperm, kDragOutRefused, keys.i, bel);
            return std::nullopt;
        case 'o':
            // With x other than 0, the command is accepted silently.
            if (keys.x == 0) appendError(out, 'E', 0, 0, 0, DndError::eperm, kDragOutRefused, keys.i, bel);
            return std::nullopt;
        case 'a': {
            // An offer with x=1 is ignored. Otherwise the state is created on the first offer.
            if (keys.x == 1) return std::nullopt;
            if (!terminal.dnd) terminal.dnd = std::make_unique<DndState>();
            DndState& state = *terminal.dnd;
            state.id = keys.i;
            // The first chunk of an offer replaces the old text, and later chunks append to it. A
            // chunk that would pass kMaxOfferBytes is dropped, keeping what came before, and then
            // no notification follows even when m=0.
            if (!continued) state.offer.clear();
            if (state.offer.size() + payload.size() > DndState::kMaxOfferBytes) return std::nullopt;
            state.offer.append(payload);
            if (keys.m == 0) return DndNotification::state_changed;
            return std::nullopt;
        }
        case 'm': {
            if (!terminal.dnd) return std::nullopt;
            DndState& state = *terminal.dnd;
            if (!state.typeListInProgress) {
                state.typeList.clear();
                // Only o values 1 and 2 are kept; any other value becomes 0. Both the operation
                // and the clearing of the list are taken from the first chunk only.
                state.operation = keys.o == 1 || keys.o == 2 ? static_cast<std::uint8_t>(keys.o) : 0;
                state.typeListInProgress = true;
            }
            if (state.typeList.size() + payload.size() > DndState::kMaxTypeListBytes) return std::nullopt;
            state.typeList.append(payload);
            if (keys.m != 0) return std::nullopt;
            state.typeListInProgress = false;
            // Each space becomes a NUL, and one more NUL is appended. For example, "text/plain
            // text/uri-list" becomes "text/plain\0text/uri-list\0".
            for (char& c : state.typeList) {
                if (c == ' ') c = '\0';
            }
            state.typeList.push_back('\0');
            return DndNotification::type_list_ready;
        }
        case 'A':
            if (!terminal.dnd) return std::nullopt;
            // Drops the whole state. A notification is sent only if there was a state to drop.
            terminal.dnd.reset();
            return DndNotification::state_changed;
        case 'r': {
            DndState* state = terminal.dnd.get();
            // Replies carry the id of the current offer, or no id when there is no state.
            const std::uint32_t id = state ? state->id : 0;
            constexpr std::string_view kRemote = "remote drop data is not supported";
            if (keys.Y != 0) {
                appendError(out, 'R', keys.x, 0, keys.Y, DndError::einval, kRemote, id, bel);
            } else if (keys.y != 0) {
                appendError(out, 'R', keys.x, keys.y, 0, DndError::einval, kRemote, id, bel);
            } else if (keys.x == 0) {
                // With x, y and Y all 0, the drop state is cleared without any reply.
                if (state) {
                    state->reset();
                    state->typeList = std::string();
                    state->operation = 0;
                    state->typeListInProgress = false;
                }
            } else if (!state || state->items.empty()) {
                appendError(out, 'R', keys.x, 0, 0, DndError::enoent, "no drop data available", id, bel);
            } else if (keys.x < 1 || static_cast<std::size_t>(keys.x) > state->items.size()) {
                appendError(out, 'R', keys.x, 0, 0, DndError::enoent, "drop data request index out of bounds", id,
                            bel);
            } else {
                const std::string head = fmt::format("t=r:x={}", keys.x);
                appendData(out, head, id, state->items[static_cast<std::size_t>(keys.x) - 1].data, bel);
            }
            return std::nullopt;
        }
        default: return std::nullopt;  // E, M, R, e, k: accepted, nothing to do here
    }
}

}  // namespace

// Each field is a key letter, '=', and a value running up to the next ':' or to the end of the
// metadata. Empty metadata yields default keys with tGiven false. When a key repeats, the later
// value wins.
std::optional<DndKeys> DndProtocol::parseMetadata(std::string_view metadata) {
    DndKeys keys;
    std::size_t position = 0;
    while (position < metadata.size()) {
        // Needs at least a key and '=', so ":t=q", "tt=q" and a doubled ':' are all rejected.
        if (position + 1 >= metadata.size() || metadata[position + 1] != '=') return std::nullopt;
        const char key = metadata[position];
        const std::size_t start = position + 2;
        const std::size_t end = std::min(metadata.find(':', start), metadata.size());
        const std::string_view value = metadata.substr(start, end - start);
        switch (key) {
            case 't':
                if (value.size() != 1 || kCommands.find(value[0]) == std::string_view::npos) return std::nullopt;
                keys.t = value[0];
                keys.tGiven = true;
                break;
            case 'i':
            case 'm':
            case 'o': {
                const auto parsed = parseUnsigned(value);
                if (!parsed) return std::nullopt;
                (key == 'i' ? keys.i : key == 'm' ? keys.m : keys.o) = *parsed;
                break;
            }
            case 'x':
            case 'y':
            case 'X':
            case 'Y': {
                const auto parsed = parseSigned(value);
                if (!parsed) return std::nullopt;
                (key == 'x' ? keys.x : key == 'y' ? keys.y : key == 'X' ? keys.X : keys.Y) = *parsed;
                break;
            }
            default: return std::nullopt;
        }
        // Past the ':' that ends the field; a trailing one ends the metadata.
        position = end + 1;
    }
    return keys;
}

void DndProtocol::handleCommand(TerminalState& terminal, const ProtocolHost& host, const ProtocolCallbacks& callbacks,
                                const TransferCommand& command) {
    // Malformed metadata is dropped with no reply and no log entry.
    auto parsed = parseMetadata(command.metadata);
    if (!parsed) return;
    DndKeys keys = *parsed;
    bool continued = false;
    if (DndState* state = terminal.dnd.get()) {
        // During a run of chunks, only this chunk's m and payload are used; every other key except
        // X comes from the saved first chunk. A chunk with m=0 ends the run.
        if (state->continuing) {
            const DndKeys& saved = state->saved;
            keys.i = saved.i;
            keys.o = saved.o;
            keys.x = saved.x;
            keys.y = saved.y;
            keys.Y = saved.Y;
            keys.t = saved.t;
            keys.tGiven = saved.tGiven;
            state->continuing = keys.m != 0;
            continued = true;
        } else if (keys.m != 0) {
            state->saved = keys;
            state->continuing = true;
        }
    }
    // Checked after the merge, so a continuation chunk with no t still runs under the saved t.
    if (!keys.tGiven) return;
    try {
        // Computed before run, because run creates the state for an offer.
        const bool created = keys.t == 'a' && keys.x != 1 && !terminal.dnd;
        Replies out{PageAllocator<char>(*host.memory)};
        const std::optional<DndNotification> notification =
            run(terminal, keys, continued, command.payload, command.bel, out);
        // An offer that creates the state starts its chunking there too.
        if (created && terminal.dnd && keys.m != 0) {
            terminal.dnd->saved = keys;
            terminal.dnd->continuing = true;
        }
        // Sent only when something was written and a reply callback is set. The appended NUL
        // follows the text in memory, but the view passed on excludes it.
        if (out.size() != 0 && callbacks.reply && *callbacks.reply) {
            out.push_back('\0');
            (*callbacks.reply)(std::string_view(out.data(), out.size() - 1));
        }
        if (notification && callbacks.dragAndDrop && *callbacks.dragAndDrop) (*callbacks.dragAndDrop)(*notification);
    } catch (const std::bad_alloc&) {
        // Thrown by buffer growth or by creating the state. Nothing is sent once the throw happens
        // before the reply call.
        host.log.warning("error handling kitty dnd err={}", Error::OutOfMemory);
    }
}

}  // namespace vessa
