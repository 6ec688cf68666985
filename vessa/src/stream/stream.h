#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "os/log.h"
#include "simd/control_scan.h"
#include "simd/utf8_validate.h"
#include "stream/csi_dispatch.h"
#include "stream/esc_dispatch.h"
#include "stream/log_once_set.h"
#include "stream/parser.h"
#include "stream/stream_handler.h"
#include "stream/utf8_decoder.h"
#include "vessa/simd.h"

namespace vessa {

namespace detail {
inline constexpr LogScope kStreamLog{"stream"};
}

// Turns terminal output bytes into operations on a handler: text is decoded
// in bulk up to the next ESC, everything else steps through the `Parser`.
// Parser and decoder state carry over between calls, so input may be split
// anywhere.
template <StreamHandler Handler>
class Stream {
public:
    // Input is taken in chunks of this size, which bounds the code point buffer.
    static constexpr std::size_t kChunkSize = 4096;

    explicit Stream(Handler handler, LogOnceSet& logOnce = LogOnceSet::process())
        : handler_(std::move(handler)), logOnce_(&logOnce) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { deinit(); }

    Handler& handler() { return handler_; }
    const Parser& parser() const { return parser_; }
    const Utf8Decoder& utf8() const { return utf8_; }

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

    // One byte through the parser, without UTF-8 decoding.
    void next(std::uint8_t byte);

    // One C0 or C1 control.
    void execute(std::uint8_t byte);

    void escDispatch(const EscCommand& command) {
        if constexpr (requires { handler_.escDispatch(command); }) {
            handler_.escDispatch(command);
        } else {
            dispatchEsc(handler_, command, *logOnce_);
        }
    }
    void csiDispatch(const CsiCommand& command) {
        if constexpr (requires { handler_.csiDispatch(command); }) {
            handler_.csiDispatch(command);
        } else {
            dispatchCsi(handler_, command, *logOnce_);
        }
    }
    void oscDispatch(const OscCommand& command);

    // Releases what the parser and then the handler hold; runs once.
    void deinit() {
        if (deinitialized_) return;
        deinitialized_ = true;
        parser_.deinit();
        if constexpr (requires { handler_.deinit(); }) handler_.deinit();
    }

private:
    void nextChunk(std::span<const std::uint8_t> chunk);
    std::size_t nextNonGround(std::span<const std::uint8_t> chunk, std::size_t i);
    std::size_t apcRun(std::span<const std::uint8_t> chunk, std::size_t i);
    std::size_t paramRun(std::span<const std::uint8_t> chunk, std::size_t i);
    std::size_t decodeText(std::span<const std::uint8_t> chunk, std::size_t i);
    // Feeds one byte to the scalar decoder, repeating it when it ended an
    // invalid sequence and must start the next one.
    void decodeScalar(std::uint8_t byte);
    void deliverCodePoint(std::uint32_t codePoint);
    void enterEscape() {
        parser_.state = ParserState::escape;
        parser_.clear();
    }
    void csiDispatchFast(std::uint8_t final);
    void deliver(const Parser::Action& action, std::uint8_t byte);

    void print(std::uint32_t codePoint) {
        if constexpr (requires { handler_.print(codePoint); }) handler_.print(codePoint);
    }
    void printSlice(std::span<const std::uint32_t> codePoints) {
        if constexpr (requires { handler_.printSlice(codePoints); }) {
            handler_.printSlice(codePoints);
        } else {
            for (const std::uint32_t codePoint : codePoints) print(codePoint);
        }
    }
    void apcPut(std::uint8_t byte) {
        if constexpr (requires { handler_.apcPut(byte); }) handler_.apcPut(byte);
    }
    void apcPutSlice(std::span<const std::uint8_t> bytes) {
        if constexpr (requires { handler_.apcPutSlice(bytes); }) {
            handler_.apcPutSlice(bytes);
        } else {
            for (const std::uint8_t byte : bytes) apcPut(byte);
        }
    }
    void apcEnd(bool terminatedBySt) {
        if constexpr (requires { handler_.apcEnd(terminatedBySt); }) handler_.apcEnd(terminatedBySt);
    }
    void logInvalidC0(std::uint8_t byte) {
        if (logOnce_->claim(byte)) detail::kStreamLog.warning("invalid C0 character, ignoring: 0x{:x}", byte);
    }

    Handler handler_;
    Parser parser_;
    Utf8Decoder utf8_;
    LogOnceSet* logOnce_;
    bool deinitialized_ = false;
};

template <StreamHandler Handler>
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
            enterEscape();
            ++i;
            continue;
        }
        i = decodeText(chunk, i);
    }
}

// Bytes of a sequence or string, until the parser is back in ground or the
// chunk ends.
template <StreamHandler Handler>
std::size_t Stream<Handler>::nextNonGround(std::span<const std::uint8_t> chunk, std::size_t i) {
    while (i < chunk.size() && parser_.state != ParserState::ground) {
        const std::uint8_t byte = chunk[i];
        switch (parser_.state) {
            case ParserState::csi_param:
                // Parameters in one loop, with the limits of the param action.
                i = paramRun(chunk, i);
                if (i < chunk.size()) next(chunk[i++]);
                break;
            case ParserState::sos_pm_apc_string: i = apcRun(chunk, i); break;
            default:
                next(byte);
                ++i;
                break;
        }
    }
    return i;
}

// A run of CSI parameter bytes, with the limits of the param action; the
// parameter being read stays in registers until the run ends.
template <StreamHandler Handler>
std::size_t Stream<Handler>::paramRun(std::span<const std::uint8_t> chunk, std::size_t i) {
    Parser& p = parser_;
    std::uint32_t acc = p.param_acc;
    bool used = p.param_acc_used;
    for (; i < chunk.size(); ++i) {
        const std::uint8_t b = chunk[i];
        if (b >= '0' && b <= '9') {
            // Digits past the 24th parameter are dropped with the sequence.
            if (p.params_len < Parser::kMaxParams) {
                acc = std::min<std::uint32_t>(acc * 10 + (b - '0'), 65535);
                used = true;
            }
        } else if (b == ';' || b == ':') {
            if (p.params_len < Parser::kMaxParams) {
                p.params[p.params_len] = static_cast<std::uint16_t>(acc);
                if (b == ':') p.params_sep |= 1u << p.params_len;
                ++p.params_len;
                acc = 0;
                used = false;
            }
        } else {
            break;
        }
    }
    p.param_acc = static_cast<std::uint16_t>(acc);
    p.param_acc_used = used;
    return i;
}

// The data of an SOS, PM or APC string in bulk, then the byte that stopped it.
template <StreamHandler Handler>
std::size_t Stream<Handler>::apcRun(std::span<const std::uint8_t> chunk, std::size_t i) {
    const std::size_t end = i + findStringDataStop(chunk.subspan(i));
    if (end > i) apcPutSlice(chunk.subspan(i, end - i));
    if (end == chunk.size()) return end;
    const std::uint8_t byte = chunk[end];
    if (byte == 0x9C) {
        parser_.state = ParserState::ground;
        apcEnd(true);
    } else if (byte == 0x1B) {
        enterEscape();
        apcEnd(true);
    } else {
        next(byte);
    }
    return end + 1;
}

// Ground-state text up to the next ESC, decoded in bulk.
template <StreamHandler Handler>
std::size_t Stream<Handler>::decodeText(std::span<const std::uint8_t> chunk, std::size_t i) {
    std::array<std::uint32_t, kChunkSize> codePoints;
    std::size_t count = 0;
    const std::size_t consumed =
        vessa_simd_decode_utf8_until_control_seq(chunk.data() + i, chunk.size() - i, codePoints.data(), &count);
    // Controls are executed here exactly as the parser executes them, so the
    // screen never depends on how the input was split into reads.
    const std::span<const std::uint32_t> decoded(codePoints.data(), count);
    for (std::size_t k = 0; k < count;) {
        const std::size_t control = k + findControlCodePoint(decoded.subspan(k));
        if (control > k) printSlice(decoded.subspan(k, control - k));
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

template <StreamHandler Handler>
void Stream<Handler>::decodeScalar(std::uint8_t byte) {
    for (;;) {
        const Utf8Decoder::Result result = utf8_.next(byte);
        if (result.codePoint) deliverCodePoint(*result.codePoint);
        if (result.consumed) return;
    }
}

template <StreamHandler Handler>
void Stream<Handler>::deliverCodePoint(std::uint32_t codePoint) {
    if (codePoint == 0x1B) {
        enterEscape();
    } else if (codePoint < 0x20) {
        execute(static_cast<std::uint8_t>(codePoint));
    } else if (codePoint != 0x7F) {
        print(codePoint);
    }
}

template <StreamHandler Handler>
void Stream<Handler>::next(std::uint8_t byte) {
    const auto isDigit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };
    const auto isFinal = [](std::uint8_t b) { return b >= 0x40 && b <= 0x7E; };
    switch (parser_.state) {
        case ParserState::escape:
            if (byte == '[') {
                parser_.state = ParserState::csi_entry;
                return;
            }
            break;
        case ParserState::csi_entry:
            if (byte == ';') {
                parser_.state = ParserState::csi_param;
                parser_.params[0] = 0;
                parser_.params_len = 1;
                return;
            }
            if (isDigit(byte)) {
                parser_.state = ParserState::csi_param;
                parser_.param_acc = byte - '0';
                parser_.param_acc_used = true;
                return;
            }
            if (byte >= '<' && byte <= '?') {
                parser_.state = ParserState::csi_param;
                parser_.collect(byte);
                return;
            }
            if (isFinal(byte)) {
                csiDispatchFast(byte);
                return;
            }
            break;
        case ParserState::csi_param:
            if (isDigit(byte)) {
                if (parser_.params_len < Parser::kMaxParams) parser_.param(byte);
                return;
            }
            if (byte == ';' || byte == ':') {
                parser_.param(byte);
                return;
            }
            if (isFinal(byte)) {
                csiDispatchFast(byte);
                return;
            }
            if (byte == 0x7F || byte == 0x19 || (byte >= 0x10 && byte <= 0x17) || (byte >= 0x1C && byte <= 0x1F)) {
                return;
            }
            if (byte == 0x18 || byte == 0x1A) {
                parser_.state = ParserState::ground;
                return;
            }
            if (byte < 0x10) {
                execute(byte);
                return;
            }
            break;
        default: break;
    }
    const Parser::Actions actions = parser_.next(byte);
    if (actions.exit) deliver(*actions.exit, byte);
    if (actions.transition) deliver(*actions.transition, byte);
    if (actions.entry) deliver(*actions.entry, byte);
}

template <StreamHandler Handler>
void Stream<Handler>::csiDispatchFast(std::uint8_t final) {
    parser_.state = ParserState::ground;
    if (parser_.params_len >= Parser::kMaxParams) return;
    parser_.completePendingParam();
    const CsiCommand command = parser_.csiCommand(final);
    if (final != 'm' && parser_.params_sep != 0) {
        detail::kStreamLog.warning("CSI colon or mixed separators only allowed for 'm' command, got: {}", command);
        return;
    }
    csiDispatch(command);
}

template <StreamHandler Handler>
void Stream<Handler>::deliver(const Parser::Action& action, std::uint8_t byte) {
    Handler& h = handler_;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Parser::Print>) {
                print(value.code_point);
            } else if constexpr (std::is_same_v<T, Parser::Execute>) {
                execute(value.byte);
            } else if constexpr (std::is_same_v<T, CsiCommand>) {
                csiDispatch(value);
            } else if constexpr (std::is_same_v<T, EscCommand>) {
                escDispatch(value);
            } else if constexpr (std::is_same_v<T, Parser::OscDispatch>) {
                oscDispatch(*value.command);
            } else if constexpr (std::is_same_v<T, Parser::DcsHook>) {
                if constexpr (requires { h.dcsHook(value.command); }) h.dcsHook(value.command);
            } else if constexpr (std::is_same_v<T, Parser::DcsPut>) {
                if constexpr (requires { h.dcsPut(value.byte); }) h.dcsPut(value.byte);
            } else if constexpr (std::is_same_v<T, Parser::DcsUnhook>) {
                if constexpr (requires { h.dcsUnhook(); }) h.dcsUnhook();
            } else if constexpr (std::is_same_v<T, Parser::ApcStart>) {
                if constexpr (requires { h.apcStart(); }) h.apcStart();
            } else if constexpr (std::is_same_v<T, Parser::ApcPut>) {
                apcPut(value.byte);
            } else if constexpr (std::is_same_v<T, Parser::ApcEnd>) {
                apcEnd(byte == 0x1B || byte == 0x9C);
            }
        },
        action);
}

template <StreamHandler Handler>
void Stream<Handler>::execute(std::uint8_t byte) {
    Handler& h = handler_;
    if (byte >= 0x80) {
        // A C1 control is its 7-bit ESC form.
        detail::kStreamLog.info("executing C1 0x{:x} as ESC {}", byte, static_cast<char>(byte - 0x40));
        escDispatch(EscCommand{{}, static_cast<std::uint8_t>(byte - 0x40)});
        return;
    }
    switch (byte) {
        case 0x00:
        case 0x01:
        case 0x02: break;
        case 0x05:
            if constexpr (requires { h.enquiry(); }) h.enquiry();
            break;
        case 0x07:
            if constexpr (requires { h.bell(); }) h.bell();
            break;
        case 0x08:
            if constexpr (requires { h.cursorLeft(std::uint16_t{1}); }) h.cursorLeft(1);
            break;
        case 0x09:
            if constexpr (requires { h.horizontalTab(std::uint16_t{1}); }) h.horizontalTab(1);
            break;
        case 0x0A:
        case 0x0B:
        case 0x0C:
            if constexpr (requires { h.linefeed(); }) h.linefeed();
            break;
        case 0x0D:
            if constexpr (requires { h.carriageReturn(); }) h.carriageReturn();
            break;
        case 0x0E:
            if constexpr (requires { h.invokeCharset(CharsetBank::GL, CharsetSlot::G1, false); })
                h.invokeCharset(CharsetBank::GL, CharsetSlot::G1, false);
            break;
        case 0x0F:
            if constexpr (requires { h.invokeCharset(CharsetBank::GL, CharsetSlot::G0, false); })
                h.invokeCharset(CharsetBank::GL, CharsetSlot::G0, false);
            break;
        case 0x1B: break;  // never executed: it starts a sequence
        default: logInvalidC0(byte); break;
    }
}

template <StreamHandler Handler>
void Stream<Handler>::oscDispatch(const OscCommand& command) {
    Handler& h = handler_;
    switch (command.kind) {
        case OscCommand::Kind::change_window_title:
            if (!isValidUtf8(command.text)) {
                detail::kStreamLog.warning("change title request: invalid utf-8, ignoring request");
                return;
            }
            if constexpr (requires { h.windowTitle(command.text); }) h.windowTitle(command.text);
            return;
        case OscCommand::Kind::change_window_icon:
            if (logOnce_->claim(0)) {
                detail::kStreamLog.warning("OSC 1 (change icon) received and ignored icon={}", command.text);
            }
            return;
        case OscCommand::Kind::invalid: detail::kStreamLog.warning("invalid OSC, should never happen"); return;
    }
}

}  // namespace vessa
