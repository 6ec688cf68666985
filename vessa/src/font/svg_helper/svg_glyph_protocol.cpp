/*
 * Builds and checks the frames that pass between the terminal and the helper, and moves them over
 * blocking descriptors. Writer reserves the four length bytes first and fills them in once the
 * payload is complete. Reader walks a payload, and every read first checks how many bytes remain.
 * encodeRequest and decodeRequest must agree field by field. decodeReply needs the request it
 * answers, because which statuses and sizes are allowed depends on it. readRequestFrame and
 * writeFrame loop over short reads and writes and retry on EINTR.
 */
#include "font/svg_helper/svg_glyph_protocol.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace vessa::font::svg_protocol {
namespace {

// Numbers are copied with memcpy in the machine's own order, so the frames match the little-endian
// format only on such machines; this stops the build elsewhere.
static_assert(std::endian::native == std::endian::little, "frames are written in the machine's byte order");

class Writer {
  public:
    // A placeholder for the payload length, which frame() overwrites.
    Writer() { bytes_.resize(kLengthBytes); }
    template <typename T>
    void put(T value) {
        // Appends the raw bytes of a number. The caller picks the width through T, so each field
        // must be cast to its wire type, as the kind and flag bytes are.
        const auto at = bytes_.size();
        bytes_.resize(at + sizeof(T));
        std::memcpy(bytes_.data() + at, &value, sizeof(T));
    }
    void put(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    // The length leaves out the four prefix bytes; for example, encodeDocumentUnknown gives a
    // 5-byte frame whose length says 1. It is rvalue-qualified because the buffer is moved out.
    std::vector<std::uint8_t> frame() && {
        const auto length = static_cast<std::uint32_t>(bytes_.size() - kLengthBytes);
        std::memcpy(bytes_.data(), &length, kLengthBytes);
        return std::move(bytes_);
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    template <typename T>
    bool get(T& value) {
        // It compares the bytes left rather than computing at_ + sizeof(T), so a large count
        // cannot wrap, and at_ never passes the end.
        if (bytes_.size() - at_ < sizeof(T)) return false;
        std::memcpy(&value, bytes_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return true;
    }
    bool get(std::size_t count, std::span<const std::uint8_t>& data) {
        if (bytes_.size() - at_ < count) return false;
        // The span views the caller's bytes without copying them.
        data = bytes_.subspan(at_, count);
        at_ += count;
        return true;
    }
    bool done() const { return at_ == bytes_.size(); }
    std::size_t left() const { return bytes_.size() - at_; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

constexpr std::size_t kRequestFixedBytes = 1 + 8 + 1 + 4 + 2 + 8 + 6 * 8 + 4 + 4;

bool finite(const SvgCanvasTransform& t) {
    return std::isfinite(t.xx) && std::isfinite(t.yx) && std::isfinite(t.xy) && std::isfinite(t.yy) &&
           std::isfinite(t.x0) && std::isfinite(t.y0);
}

}  // namespace

// The flag byte repeats what the length already says, so decodeRequest can refuse a frame where
// the two disagree.
std::vector<std::uint8_t> encodeRequest(const Request& request) {
    Writer out;
    out.put(static_cast<std::uint8_t>(request.kind));
    out.put(request.document_key);
    out.put(static_cast<std::uint8_t>(request.document.empty() ? 0 : 1));
    out.put(static_cast<std::uint32_t>(request.document.size()));
    out.put(request.document);
    out.put(request.glyph);
    out.put(request.units_per_em);
    for (double v : {request.transform.xx, request.transform.yx, request.transform.xy, request.transform.yy,
                     request.transform.x0, request.transform.y0})
        out.put(v);
    out.put(request.width);
    out.put(request.height);
    return std::move(out).frame();
}

std::expected<Request, std::string> decodeRequest(std::span<const std::uint8_t> payload) {
    Reader in(payload);
    Request request;
    std::uint8_t kind = 0, hasDocument = 0;
    std::uint32_t documentBytes = 0;
    if (!in.get(kind) || !in.get(request.document_key) || !in.get(hasDocument) || !in.get(documentBytes))
        return std::unexpected("the request is cut short");
    if (kind != static_cast<std::uint8_t>(RequestKind::draw) && kind != static_cast<std::uint8_t>(RequestKind::measure))
        return std::unexpected("unknown request");
    request.kind = static_cast<RequestKind>(kind);
    // The flag must be 0 or 1 and agree with the length. The length is bounded before the span is
    // taken, so a flag of 1 with a length of 0, or a length above 8 MiB, is refused.
    if (hasDocument > 1 || (hasDocument == 0) != (documentBytes == 0) || documentBytes > kMaxDocumentBytes)
        return std::unexpected("the request's document length is wrong");
    // The document views the payload, so the request must be used before that buffer is read into
    // again.
    if (!in.get(documentBytes, request.document)) return std::unexpected("the request is cut short");
    SvgCanvasTransform& t = request.transform;
    if (!in.get(request.glyph) || !in.get(request.units_per_em) || !in.get(t.xx) || !in.get(t.yx) || !in.get(t.xy) ||
        !in.get(t.yy) || !in.get(t.x0) || !in.get(t.y0) || !in.get(request.width) || !in.get(request.height))
        return std::unexpected("the request is cut short");
    // Trailing bytes are refused too, so only a frame of exactly the encoded size passes.
    if (!in.done()) return std::unexpected("the request is too long");
    // It is written as a negation so that NaN, infinity, zero and negative values all fail.
    if (!(std::isfinite(request.units_per_em) && request.units_per_em > 0)) return std::unexpected("bad units per em");
    // Only draw requests use the transform and canvas. The side bound caps a canvas at 2048 × 2048
    // × 4 bytes, which is 16 MiB. Measure requests must send a zero size.
    if (request.kind == RequestKind::draw) {
        if (!finite(t)) return std::unexpected("the transform is not finite");
        if (request.width == 0 || request.height == 0 || request.width > kMaxCanvasSide ||
            request.height > kMaxCanvasSide)
            return std::unexpected("bad canvas size");
    } else if (request.width != 0 || request.height != 0) {
        return std::unexpected("a measure request has no canvas");
    }
    return request;
}

std::vector<std::uint8_t> encodeDrawn(std::span<const std::uint8_t> pixels) {
    Writer out;
    out.put(static_cast<std::uint8_t>(ReplyStatus::drawn));
    // The pixel count is not checked here; decodeReply compares it with the request.
    out.put(pixels);
    return std::move(out).frame();
}

std::vector<std::uint8_t> encodeMeasured(const SvgRect& ink) {
    Writer out;
    out.put(static_cast<std::uint8_t>(ReplyStatus::measured));
    for (double v : {ink.x, ink.y, ink.width, ink.height}) out.put(v);
    return std::move(out).frame();
}

std::vector<std::uint8_t> encodeFailed(std::string_view error) {
    Writer out;
    out.put(static_cast<std::uint8_t>(ReplyStatus::failed));
    // The text is cut at a byte count, so it can split a multibyte character. The reader turns
    // every non-ASCII byte into '?' anyway.
    const auto text = error.substr(0, kMaxErrorBytes);
    out.put(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return std::move(out).frame();
}

std::vector<std::uint8_t> encodeDocumentUnknown() {
    Writer out;
    out.put(static_cast<std::uint8_t>(ReplyStatus::document_unknown));
    return std::move(out).frame();
}

// The leading 1 is the status byte. A measure reply's box is 33 bytes, so the error size of 1025
// bounds it. A 3 × 2 canvas needs 25 bytes, so the bound is still 1025. A 2048 × 2048 canvas needs
// 16,777,217.
std::uint32_t maxReplyPayload(const Request& request) {
    const std::uint32_t error = 1 + kMaxErrorBytes;
    if (request.kind == RequestKind::measure) return std::max<std::uint32_t>(error, 1 + 4 * 8);
    return std::max<std::uint32_t>(error, 1 + request.width * request.height * 4);
}

std::expected<Reply, std::string> decodeReply(std::span<const std::uint8_t> payload, const Request& request) {
    Reader in(payload);
    std::uint8_t status = 0;
    if (!in.get(status)) return std::unexpected("the reply is empty");
    Reply reply;
    switch (static_cast<ReplyStatus>(status)) {
    case ReplyStatus::drawn: {
        if (request.kind != RequestKind::draw) return std::unexpected("a canvas answers a measure request");
        const std::size_t expected = std::size_t{request.width} * request.height * 4;
        std::span<const std::uint8_t> pixels;
        // The bytes left must equal the canvas size exactly, so both short and long canvases are
        // refused.
        if (in.left() != expected || !in.get(expected, pixels))
            return std::unexpected("the canvas is not the size asked for");
        reply.pixels.assign(pixels.begin(), pixels.end());
        break;
    }
    case ReplyStatus::measured: {
        if (request.kind != RequestKind::measure) return std::unexpected("a box answers a draw request");
        SvgRect& ink = reply.ink;
        if (!in.get(ink.x) || !in.get(ink.y) || !in.get(ink.width) || !in.get(ink.height) || !in.done())
            return std::unexpected("the box is not four numbers");
        if (!(std::isfinite(ink.x) && std::isfinite(ink.y) && std::isfinite(ink.width) && std::isfinite(ink.height)))
            return std::unexpected("the glyph's box is not finite");
        break;
    }
    case ReplyStatus::failed: {
        std::span<const std::uint8_t> text;
        // Every remaining byte is the text, and it may not exceed the bound that encodeFailed cuts
        // to.
        if (in.left() > kMaxErrorBytes || !in.get(in.left(), text)) return std::unexpected("the error is too long");
        // Only printable ASCII reaches the log.
        for (const std::uint8_t c : text) reply.error.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
        if (reply.error.empty()) reply.error = "the helper gave no reason";
        break;
    }
    case ReplyStatus::document_unknown:
        if (!in.done()) return std::unexpected("the reply is too long");
        // The helper adds any document it is sent, so "unknown" is an answer only to a request
        // that sent the key alone.
        if (!request.document.empty()) return std::unexpected("the helper lost the document it was sent");
        break;
    default:
        return std::unexpected("unknown reply");
    }
    // The status is stored only once its body has passed its checks, and unknown values have
    // already left through the default case.
    reply.status = static_cast<ReplyStatus>(status);
    return reply;
}

namespace {

// Returns false on end of file or an error, even partway through. The caller treats both as the
// client being gone.
bool readAll(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got, size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

FrameRead readRequestFrame(int fd, std::vector<std::uint8_t>& payload) {
    // The fixed fields take 80 bytes, so 128 above the largest document covers any valid request.
    constexpr std::uint32_t kMaxRequest = 128 + kMaxDocumentBytes;
    std::uint32_t length = 0;
    if (!readAll(fd, reinterpret_cast<std::uint8_t*>(&length), sizeof length)) return FrameRead::ended;
    // The length is checked before the resize, so a hostile length cannot make the helper allocate
    // gigabytes.
    if (length > kMaxRequest) return FrameRead::too_long;
    payload.resize(length);
    // A frame cut off in its payload also counts as ended.
    return readAll(fd, payload.data(), length) ? FrameRead::read : FrameRead::ended;
}

bool writeFrame(int fd, std::span<const std::uint8_t> frame) {
    const std::uint8_t* data = frame.data();
    std::size_t size = frame.size();
    // Loops because a pipe can take fewer bytes than offered. A zero or failed write means the
    // reader is gone.
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put, size -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace vessa::font::svg_protocol
