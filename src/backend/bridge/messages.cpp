/*
 * Builds the bridge's outgoing payloads with CompactWriter, each a tag followed by its fields.
 * Server payloads are decoded field by field through TupleReader over a CompactReader. Every
 * decode reads all of its message's fields, even ones the bridge discards, so a malformed field
 * still fails, and then requires the payload to end. decode_server_message picks the decoder from
 * the payload's first byte.
 */
#include "backend/bridge/messages.h"

#include <fmt/format.h>

#include "backend/bridge/compact_encoding.h"

namespace wendlow::backend::bridge {
namespace {

enum ClientTag : std::uint8_t { kHello = 0, kResize = 3, kAttachReadOnly = 7, kAttach = 8 };
enum ServerTag : std::uint8_t { kHelloReply = 0, kOutput = 1, kClosed = 3, kMouseMode = 8 };

// Field order is columns, rows, cell width, cell height, then a trailing zero byte, shared by
// hello and resize.
CompactWriter& window_size(CompactWriter& writer, const WindowSize& size) {
    return writer.unsigned_integer(size.columns)
        .unsigned_integer(size.rows)
        .unsigned_integer(size.cell_width)
        .unsigned_integer(size.cell_height)
        .byte(0);
}

// Reads one field of a message of `size` fields; a payload that ends early names the expected shape,
// and every other decoding error is passed on as it is.
class TupleReader {
  public:
    TupleReader(std::string_view payload, int size) : reader_(payload), size_(size) {}

    template <class Read>
    auto field(Read read) -> decltype(read(std::declval<CompactReader&>())) {
        auto value = read(reader_);
        // Only an early end is rewritten, using the count of fields read so far: a hello reply
        // that stops after three fields gives invalid length 3, expected a tuple of size 4.
        if (!value && value.error() == kEndOfPayload) {
            return std::unexpected(
                fmt::format("invalid length {}, expected a tuple of size {}", read_, size_));
        }
        if (value) ++read_;
        return value;
    }

    std::expected<void, std::string> finish() const { return reader_.finish(); }

  private:
    CompactReader reader_;
    int size_;
    int read_ = 0;
};

constexpr auto kU16 = [](CompactReader& r) { return r.u16(); };
constexpr auto kU32 = [](CompactReader& r) { return r.u32(); };
constexpr auto kU64 = [](CompactReader& r) { return r.u64(); };
constexpr auto kBool = [](CompactReader& r) { return r.boolean(); };
constexpr auto kBytes = [](CompactReader& r) { return r.bytes(); };
// The option marker comes first; the text is read only when the marker says it is present.
constexpr auto kOptionalText =
    [](CompactReader& r) -> std::expected<std::optional<std::string>, std::string> {
    const auto present = r.option();
    if (!present) return std::unexpected(present.error());
    if (!*present) return std::optional<std::string>{};
    return r.text();
};

// Declares `name` in the calling function and returns its error early; the macro is undefined at
// the end of the file.
#define WENDLOW_TRY(name, expression) \
    auto name = (expression);         \
    if (!name) return std::unexpected(std::move(name).error())

}  // namespace

std::string encode_hello(const WindowSize& size) {
    CompactWriter writer;
    writer.unsigned_integer(kHello).unsigned_integer(kProtocol);
    return window_size(writer, size).take();
}

std::string encode_resize(const WindowSize& size) {
    CompactWriter writer;
    writer.unsigned_integer(kResize);
    return window_size(writer, size).take();
}

std::string encode_attach(std::string_view terminal_id, bool takeover) {
    // Takeover is the last field; the read-only attach carries no such flag.
    return CompactWriter().unsigned_integer(kAttach).bytes(terminal_id).boolean(takeover).take();
}

std::string encode_attach_read_only(std::string_view terminal_id) {
    return CompactWriter().unsigned_integer(kAttachReadOnly).bytes(terminal_id).take();
}

template <>
std::expected<HelloReply, std::string> decode<HelloReply>(std::string_view payload) {
    // The tag counts as the first of the four fields.
    TupleReader tuple(payload, 4);
    WENDLOW_TRY(tag, tuple.field(kU32));
    WENDLOW_TRY(protocol, tuple.field(kU32));
    WENDLOW_TRY(accepted, tuple.field(kU32));
    WENDLOW_TRY(refusal, tuple.field(kOptionalText));
    WENDLOW_TRY(end, tuple.finish());
    return HelloReply{*tag, *protocol, *accepted, std::move(*refusal)};
}

template <>
std::expected<Output, std::string> decode<Output>(std::string_view payload) {
    TupleReader tuple(payload, 6);
    WENDLOW_TRY(tag, tuple.field(kU32));
    // Sequence and the three fields after it are read only to validate the shape; only the bytes
    // are kept.
    WENDLOW_TRY(sequence, tuple.field(kU64));
    WENDLOW_TRY(first, tuple.field(kU16));
    WENDLOW_TRY(second, tuple.field(kU16));
    WENDLOW_TRY(flag, tuple.field(kBool));
    WENDLOW_TRY(bytes, tuple.field(kBytes));
    WENDLOW_TRY(end, tuple.finish());
    return Output{*bytes};
}

template <>
std::expected<Closed, std::string> decode<Closed>(std::string_view payload) {
    TupleReader tuple(payload, 2);
    WENDLOW_TRY(tag, tuple.field(kU32));
    WENDLOW_TRY(reason, tuple.field(kOptionalText));
    WENDLOW_TRY(end, tuple.finish());
    return Closed{std::move(*reason)};
}

template <>
std::expected<MouseMode, std::string> decode<MouseMode>(std::string_view payload) {
    TupleReader tuple(payload, 3);
    WENDLOW_TRY(tag, tuple.field(kU32));
    WENDLOW_TRY(wants_reports, tuple.field(kBool));
    // The second boolean is checked but discarded.
    WENDLOW_TRY(other, tuple.field(kBool));
    WENDLOW_TRY(end, tuple.finish());
    return MouseMode{*wants_reports};
}

std::expected<ServerMessage, std::string> decode_server_message(std::string_view payload) {
    // An empty payload has no tag to read and is skipped rather than treated as an error.
    if (payload.empty()) return Ignored{};
    // Only the raw first byte is examined here; the chosen decoder then reads the tag again as its
    // first field.
    const auto tag = static_cast<std::uint8_t>(payload.front());
    switch (tag) {
        case kOutput:
            return decode<Output>(payload);
        case kClosed:
            return decode<Closed>(payload);
        case kMouseMode:
            return decode<MouseMode>(payload);
        default:
            // Any other byte, the hello reply's 0 included, is skipped without reading further, so
            // unknown messages never fail.
            return Ignored{tag};
    }
}

}  // namespace wendlow::backend::bridge

#undef WENDLOW_TRY
