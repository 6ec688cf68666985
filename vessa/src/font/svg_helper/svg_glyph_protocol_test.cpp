/*
 * Tests the wire format on its own, with no helper process. An encoded request decodes to the same
 * fields, both with its document and with the key alone. Every cut of a request and one extra byte
 * are refused, each flipped byte is decoded without crashing, and a NaN transform and a too-wide
 * canvas are refused. Replies are checked against draw and measure requests, each within
 * maxReplyPayload, and error text comes out as printable ASCII.
 */
#include "font/svg_helper/svg_glyph_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vessa::font::svg_protocol {
namespace {

// Checks that the length prefix counts exactly the rest of the frame. The returned view points
// into the frame, which must outlive it.
std::span<const std::uint8_t> payloadOf(const std::vector<std::uint8_t>& frame) {
    std::uint32_t length = 0;
    std::memcpy(&length, frame.data(), sizeof length);
    EXPECT_EQ(length, frame.size() - kLengthBytes);
    return std::span(frame).subspan(kLengthBytes);
}

// A negative skew and a fractional offset show that doubles cross bit for bit, since EXPECT_EQ
// compares them exactly. The 3 × 2 canvas needs 24 bytes.
Request drawRequest(std::span<const std::uint8_t> document) {
    Request request;
    request.kind = RequestKind::draw;
    request.document_key = 0x1234'5678'9ABC'DEF0;
    request.document = document;
    request.glyph = 7;
    request.units_per_em = 1000;
    request.transform = {.xx = 0.02, .yx = 0, .xy = -0.004, .yy = 0.02, .x0 = 1.5, .y0 = 20};
    request.width = 3;
    request.height = 2;
    return request;
}

TEST(SvgGlyphProtocol, RequestsCrossUnchanged) {
    const std::string text = "<svg/>";
    const std::span document(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (const bool withDocument : {true, false}) {
        SCOPED_TRACE(withDocument);
        const Request sent = drawRequest(withDocument ? document : std::span<const std::uint8_t>{});
        const std::vector<std::uint8_t> frame = encodeRequest(sent);
        const auto got = decodeRequest(payloadOf(frame));
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(got->kind, sent.kind);
        EXPECT_EQ(got->document_key, sent.document_key);
        EXPECT_EQ(std::string(got->document.begin(), got->document.end()), withDocument ? text : "");
        EXPECT_EQ(got->glyph, 7);
        EXPECT_EQ(got->units_per_em, 1000);
        EXPECT_EQ(got->transform.xy, -0.004);
        EXPECT_EQ(got->transform.x0, 1.5);
        EXPECT_EQ(got->width, 3u);
        EXPECT_EQ(got->height, 2u);
    }
}

// Every cut and every changed byte of a request is refused or read without reading past it.
TEST(SvgGlyphProtocol, RequestsCutOrChangedAreRefusedOrReadSafely) {
    const std::string text = "<svg/>";
    const std::vector<std::uint8_t> frame =
        encodeRequest(drawRequest({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    const std::vector<std::uint8_t> payload(frame.begin() + kLengthBytes, frame.end());
    // Every prefix shorter than the whole payload, from empty upward, must be refused.
    for (std::size_t length = 0; length < payload.size(); ++length)
        EXPECT_FALSE(decodeRequest(std::span(payload).first(length)).has_value()) << length;
    std::vector<std::uint8_t> longer = payload;
    longer.push_back(0);
    EXPECT_FALSE(decodeRequest(longer).has_value());
    // A flipped byte may still decode, for example in the glyph or the transform, so the result is
    // ignored. The test only needs decodeRequest to return without reading past the buffer.
    for (std::size_t at = 0; at < payload.size(); ++at) {
        std::vector<std::uint8_t> changed = payload;
        changed[at] ^= 0xFF;
        (void)decodeRequest(changed);
    }
    Request nan = drawRequest({});
    nan.transform.yy = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(decodeRequest(payloadOf(encodeRequest(nan))).has_value());
    Request huge = drawRequest({});
    // 2049 is one pixel past the largest side.
    huge.width = kMaxCanvasSide + 1;
    EXPECT_FALSE(decodeRequest(payloadOf(encodeRequest(huge))).has_value());
}

TEST(SvgGlyphProtocol, RepliesAreCheckedAgainstTheirRequest) {
    const Request draw = drawRequest({});
    // A measure request must carry a zero canvas, or decodeRequest would refuse it.
    Request measure = draw;
    measure.kind = RequestKind::measure;
    measure.width = measure.height = 0;
    const std::vector<std::uint8_t> canvas(3 * 2 * 4, 0x7F);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> frame;
        // Binds to the draw and measure locals, which outlive the case table.
        const Request& request;
        bool accepted;
    };
    // A canvas one pixel short is 20 bytes against the 24 asked for; one a byte long is 25. A
    // lost-document reply is accepted only because draw carries no document.
    const Case cases[] = {
        {"the canvas asked for", encodeDrawn(canvas), draw, true},
        {"a canvas a pixel short", encodeDrawn(std::span(canvas).first(canvas.size() - 4)), draw, false},
        {"a canvas a byte long", encodeDrawn(std::vector<std::uint8_t>(canvas.size() + 1)), draw, false},
        {"a canvas for a measure request", encodeDrawn(canvas), measure, false},
        {"a box", encodeMeasured({1, -2, 3, 4}), measure, true},
        {"a box for a draw request", encodeMeasured({1, -2, 3, 4}), draw, false},
        {"a box that is not finite", encodeMeasured({1, -2, std::numeric_limits<double>::infinity(), 4}), measure, false},
        {"an error", encodeFailed("no such glyph"), draw, true},
        {"a lost document the request did not carry", encodeDocumentUnknown(), draw, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto payload = payloadOf(c.frame);
        // Every frame, even a refused one, fits the bound the client would use: 1025 for both
        // kinds here.
        EXPECT_LE(payload.size(), maxReplyPayload(c.request));
        EXPECT_EQ(decodeReply(payload, c.request).has_value(), c.accepted);
    }
    const auto drawn = decodeReply(payloadOf(encodeDrawn(canvas)), draw);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(drawn->pixels, canvas);
    // Error texts reach the log as printable ASCII.
    const auto failed = decodeReply(payloadOf(encodeFailed("bad\n\x1b[31m\xff")), draw);
    ASSERT_TRUE(failed.has_value());
    // The newline, the escape byte and 0xFF each become '?', while "[31m" is printable and stays.
    EXPECT_EQ(failed->error, "bad??[31m?");
    // A status no helper sends.
    const std::vector<std::uint8_t> unknown = {0x7E};
    // 0x7E is not a status, and an empty payload has no status at all.
    EXPECT_FALSE(decodeReply(unknown, draw).has_value());
    EXPECT_FALSE(decodeReply({}, draw).has_value());
}

}  // namespace
}  // namespace vessa::font::svg_protocol
