#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include "os/errors.h"
#include "simd/control_scan.h"
#include "stream/log_once_set.h"
#include "stream/parser.h"
#include "stream/stream_handler.h"
#include "stream/utf8_decoder.h"
#include "vessa/simd.h"

namespace vessa {

// What an inspecting stream offers each action to before dispatching it. "handled" skips the
// dispatch; an error is logged and the action is not dispatched either.
class ActionHook {
  public:
    enum class Outcome : std::uint8_t { handled, not_handled };
    virtual std::expected<Outcome, Error> handleManually(const Parser::Action& action) = 0;

  protected:
    ~ActionHook() = default;
};

// Everything of a `Stream` but its text path: the parser and the UTF-8 decoder, and the
// sequences, strings and controls, which reach the handler through its interface.
class StreamBase {
  public:
    // Input is taken in chunks of this size, which bounds the code point buffer.
    static constexpr std::size_t kChunkSize = 4096;

    StreamBase(const StreamBase&) = delete;
    StreamBase& operator=(const StreamBase&) = delete;

    const Parser& parser() const { return parser_; }
    // Lets OSC strings use the terminal's allocator: the colour commands need it and bulk
    // payloads grow up to `maxBytes` with it. Set by the stream's creator, before any input.
    void setOscAllocator(PageMemory& memory, std::size_t maxBytes = OscParser::kTerminalMaxBytes) {
        parser_.osc.alloc = &memory;
        parser_.osc.max_bytes = maxBytes;
    }
    const Utf8Decoder& utf8() const { return utf8_; }

    // One byte through the parser, without UTF-8 decoding.
    void next(std::uint8_t byte);
    // The same step for a byte outside the ground state, with each action offered to `hook`
    // first; the ordinary dispatch then gets the actions the hook did not handle.
    void nextInspected(std::uint8_t byte, ActionHook& hook);
    // One C0 or C1 control.
    void execute(std::uint8_t byte);
    void escDispatch(const EscCommand& command);
    void csiDispatch(const CsiCommand& command);
    void oscDispatch(const OscCommand& command);

    // Warns about a C0 control that means nothing here, once per byte value and set.
    void logInvalidC0(std::uint8_t byte);

  protected:
    explicit StreamBase(LogOnceSet& logOnce) : logOnce_(&logOnce) {}
    ~StreamBase() = default;

    // Set once by the owning stream, before any input.
    void bind(StreamHandler& handler) { handler_ = &handler; }
    // Bytes of a sequence or string, until the parser is back in ground or the chunk ends.
    std::size_t nextNonGround(std::span<const std::uint8_t> chunk, std::size_t i);
    // A whole `ESC [ [marker] params final` starting at `i` (the ESC), dispatched without stepping
    // the parser byte by byte. Returns the index past it, or `i` when the chunk does not hold such
    // a sequence there: anything else (intermediates, controls, the chunk's end) takes the byte path.
    std::size_t csiWhole(std::span<const std::uint8_t> chunk, std::size_t i);
    void enterEscape() {
        parser_.state = ParserState::escape;
        parser_.clear();
    }

    Parser parser_;
    Utf8Decoder utf8_;

  private:
    std::size_t apcRun(std::span<const std::uint8_t> chunk, std::size_t i);
    std::size_t oscRun(std::span<const std::uint8_t> chunk, std::size_t i);
    template <typename Emit>
    bool csiFastPath(std::uint8_t byte, Emit&& emit);
    std::size_t dcsRun(std::span<const std::uint8_t> chunk, std::size_t i);
    void dcsDataByte(std::uint8_t byte);
    // One byte through the transition table and its actions.
    void step(std::uint8_t byte);
    void deliver(const Parser::Action& action, std::uint8_t byte);

    StreamHandler* handler_ = nullptr;
    LogOnceSet* logOnce_;
    // An ESC inside a DCS string whose every byte is data: it ends the string only when '\' follows.
    bool dcsEscapePending_ = false;
};

// Turns terminal output bytes into operations on a handler: text is decoded in bulk up to the
// next ESC, everything else steps through the `Parser`. Parser and decoder state carry over
// between calls, so input may be split anywhere. The handler is held by value, so the text
// operations are direct calls.
template <typename Handler>
class Stream final : public StreamBase {
    static_assert(std::derived_from<Handler, StreamHandler>, "a stream's handler implements StreamHandler");

  public:
    explicit Stream(Handler handler, LogOnceSet& logOnce = LogOnceSet::process())
        : StreamBase(logOnce), handler_(std::move(handler)) {
        bind(handler_);
    }

    Handler& handler() { return handler_; }

    // One byte of an inspecting stream, whose handler records the actions.
    void nextInspected(std::uint8_t byte)
        requires std::derived_from<Handler, ActionHook>
    {
        StreamBase::nextInspected(byte, handler_);
    }

    void nextSlice(std::span<const std::uint8_t> input) {
        while (!input.empty()) {
            const std::size_t length = std::min(input.size(), kChunkSize);
            nextChunk(input.first(length));
            input = input.subspan(length);
        }
    }
    void nextSlice(std::string_view input) {
        nextSlice(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    }

  private:
    void nextChunk(std::span<const std::uint8_t> chunk);
    std::size_t decodeText(std::span<const std::uint8_t> chunk, std::size_t i);
    // Feeds one byte to the scalar decoder, repeating it when it ended an invalid sequence and
    // must start the next one.
    void decodeScalar(std::uint8_t byte);
    void deliverCodePoint(std::uint32_t codePoint);

    Handler handler_;
};

template <typename Handler>
void Stream<Handler>::nextChunk(std::span<const std::uint8_t> chunk) {
    std::size_t i = 0;
    // 1. Finish a sequence that an earlier call left open.
    while (i < chunk.size() && !utf8_.accepting()) decodeScalar(chunk[i++]);
    while (i < chunk.size()) {
        if (parser_.state != ParserState::ground) {
            i = nextNonGround(chunk, i);
            continue;
        }
        if (chunk[i] == 0x1B) {
            if (const std::size_t end = csiWhole(chunk, i); end != i) {
                i = end;
                continue;
            }
            enterEscape();
            ++i;
            continue;
        }
        i = decodeText(chunk, i);
    }
}

// Text as short as a styled word or a line end is widened here: the bulk decoder's and the control
// scan's set-up cost more than such a run.
inline constexpr std::size_t kShortAsciiText = 16;

// Widens the ASCII bytes up to the next ESC or the end into `out` (which has room for
// kShortAsciiText code points) and returns how many there were, with `controls` telling whether a
// C0 control or DEL is among them. Returns 0 when the text is longer than kShortAsciiText or holds
// a byte of 0x80 or above: the bulk decoder takes it then.
inline std::size_t widenShortAscii(std::span<const std::uint8_t> bytes, std::uint32_t* out, bool& controls) {
    static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
    using Bytes8 = std::uint8_t __attribute__((vector_size(8)));
    using Lanes8 = std::uint32_t __attribute__((vector_size(32)));
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::size_t kWords = kShortAsciiText / 8;
    if (bytes.size() >= kShortAsciiText) {
        std::uint64_t words[kWords];
        std::memcpy(words, bytes.data(), sizeof words);
        // Where the ESC is, first, so that longer text costs only this look. ESC bytes are the zero
        // bytes of word ^ 0x1B..; in each mask a byte's high bit says whether it is of that kind,
        // and on the low seven bits no sum carries into the next byte.
        std::size_t length = kShortAsciiText;
        for (std::size_t w = 0; w < kWords; ++w) {
            const std::uint64_t fromEsc = words[w] ^ (0x1B * kOnes);
            const std::uint64_t esc = ~(((fromEsc & kLow7) + kLow7) | fromEsc) & kHigh;
            if (esc != 0) {
                length = w * 8 + static_cast<std::size_t>(std::countr_zero(esc)) / 8;
                break;
            }
        }
        // Sixteen bytes without an ESC are short text only when the ESC or the read's end follows.
        if (length == kShortAsciiText && bytes.size() > length && bytes[length] != 0x1B) return 0;
        std::uint64_t unprintable = 0;
        for (std::size_t w = 0; w * 8 < length; ++w) {
            const std::uint64_t word = words[w];
            const std::size_t inWord = std::min<std::size_t>(length - w * 8, 8);
            const std::uint64_t text = inWord == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (inWord * 8)) - 1;
            if ((word & kHigh & text) != 0) return 0;
            // Below 0x20, or 0x7F.
            const std::uint64_t low = word & kLow7;
            unprintable |= (~(low + 0x60 * kOnes) | (low + kOnes)) & kHigh & text;
            Bytes8 eight;
            std::memcpy(&eight, &word, sizeof eight);
            const Lanes8 wide = __builtin_convertvector(eight, Lanes8);
            std::memcpy(out + w * 8, &wide, sizeof wide);
        }
        controls = unprintable != 0;
        return length;
    }
    // The end of a read.
    std::uint32_t unprintable = 0;
    std::size_t n = 0;
    for (; n < bytes.size(); ++n) {
        const std::uint8_t byte = bytes[n];
        if (byte == 0x1B) break;
        if (byte >= 0x80) return 0;
        out[n] = byte;
        unprintable |= static_cast<std::uint32_t>(byte - 0x20) >= 0x5F ? 1u : 0u;
    }
    controls = unprintable != 0;
    return n;
}

// Ground-state text up to the next ESC, decoded in bulk.
template <typename Handler>
std::size_t Stream<Handler>::decodeText(std::span<const std::uint8_t> chunk, std::size_t i) {
    std::array<std::uint32_t, kChunkSize> codePoints;
    std::size_t count = 0;
    bool controls = true;
    // Short text mostly follows an SGR sequence (styled words, the reset before a line end); text
    // after other sequences (cursor-addressed rows) is mostly longer and goes to the bulk decoder
    // without the look.
    const bool afterSgr = i > 0 && chunk[i - 1] == 'm';
    std::size_t consumed = afterSgr ? widenShortAscii(chunk.subspan(i), codePoints.data(), controls) : 0;
    if (consumed != 0) {
        count = consumed;
        if (!controls) {
            handler_.printSlice(std::span<const std::uint32_t>(codePoints.data(), count));
            return i + consumed;
        }
    } else {
        consumed = vessa_simd_decode_utf8_until_control_seq(chunk.data() + i, chunk.size() - i, codePoints.data(),
                                                            &count);
    }
    // Controls are executed here exactly as the parser executes them, so the screen never
    // depends on how the input was split into reads.
    const std::span<const std::uint32_t> decoded(codePoints.data(), count);
    for (std::size_t k = 0; k < count;) {
        const std::size_t control = k + findControlCodePoint(decoded.subspan(k));
        if (control > k) handler_.printSlice(decoded.subspan(k, control - k));
        if (control == count) break;
        if (decoded[control] != 0x7F) execute(static_cast<std::uint8_t>(decoded[control]));
        k = control + 1;
    }
    i += consumed;
    // An unfinished sequence at the chunk's end stays open in the scalar decoder.
    if (i < chunk.size() && chunk[i] != 0x1B) {
        while (i < chunk.size()) decodeScalar(chunk[i++]);
    }
    return i;
}

template <typename Handler>
void Stream<Handler>::decodeScalar(std::uint8_t byte) {
    for (;;) {
        const Utf8Decoder::Result result = utf8_.next(byte);
        if (result.codePoint) deliverCodePoint(*result.codePoint);
        if (result.consumed) return;
    }
}

template <typename Handler>
void Stream<Handler>::deliverCodePoint(std::uint32_t codePoint) {
    if (codePoint == 0x1B) {
        enterEscape();
    } else if (codePoint < 0x20) {
        execute(static_cast<std::uint8_t>(codePoint));
    } else if (codePoint != 0x7F) {
        handler_.print(codePoint);
    }
}

}  // namespace vessa
