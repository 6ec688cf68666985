#pragma once

// What crosses between the terminal and its SVG glyph helper, one frame each way per request: a frame is a
// 32-bit little-endian payload length and the payload. Requests carry a document (or the key of one the
// helper already holds), the glyph and how to draw it; replies carry the canvas's premultiplied BGRA pixels,
// the glyph's ink box, or an error text. Either side treats every byte of the other's frames as hostile.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "font/grid/svg_glyph.h"

namespace vessa::font::svg_protocol {

// The largest document that crosses, as stored in the font (gzip-compressed or not).
constexpr std::uint32_t kMaxDocumentBytes = 8u << 20;
// The largest canvas: a colour glyph is fitted to at most two cells, so this only bounds nonsense.
constexpr std::uint32_t kMaxCanvasSide = 2048;
// The longest error text a reply carries.
constexpr std::uint32_t kMaxErrorBytes = 1024;
constexpr std::uint32_t kLengthBytes = 4;

enum class RequestKind : std::uint8_t { draw = 1, measure = 2 };

struct Request {
    RequestKind kind = RequestKind::draw;
    // Names the document for the helper's cache; unique per face and document record.
    std::uint64_t document_key = 0;
    // Empty when the helper is expected to hold the document already.
    std::span<const std::uint8_t> document;
    std::uint16_t glyph = 0;
    double units_per_em = 0.0;
    // Draw requests only.
    SvgCanvasTransform transform;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class ReplyStatus : std::uint8_t {
    drawn = 1,             // the canvas follows
    measured = 2,          // the ink box follows
    failed = 3,            // an error text follows: the document or glyph was refused or could not be drawn
    document_unknown = 4,  // the helper does not hold the document: send it again with its bytes
};

struct Reply {
    ReplyStatus status = ReplyStatus::failed;
    std::vector<std::uint8_t> pixels;  // drawn: width × height × 4 bytes of the request
    SvgRect ink;                       // measured
    std::string error;                 // failed: printable ASCII only
};

// A whole frame, length first.
std::vector<std::uint8_t> encodeRequest(const Request& request);
// A request payload (without its length); the document span views `payload`. Refuses what a client never sends.
std::expected<Request, std::string> decodeRequest(std::span<const std::uint8_t> payload);

// Whole frames, length first.
std::vector<std::uint8_t> encodeDrawn(std::span<const std::uint8_t> pixels);
std::vector<std::uint8_t> encodeMeasured(const SvgRect& ink);
std::vector<std::uint8_t> encodeFailed(std::string_view error);
std::vector<std::uint8_t> encodeDocumentUnknown();

// The largest reply payload a request can be answered with: a longer length is refused before it is read.
std::uint32_t maxReplyPayload(const Request& request);
// A reply payload checked against the request it answers: a canvas of another size, a non-finite box, a
// status the request cannot get or a byte too many are errors.
std::expected<Reply, std::string> decodeReply(std::span<const std::uint8_t> payload, const Request& request);

// The helper's side of the socket, blocking. The next request's payload (without its length) into `payload`;
// a frame longer than any request a client sends is refused unread.
enum class FrameRead { read, ended, too_long };
FrameRead readRequestFrame(int fd, std::vector<std::uint8_t>& payload);
// A whole frame; false once the client is gone.
bool writeFrame(int fd, std::span<const std::uint8_t> frame);

}  // namespace vessa::font::svg_protocol
