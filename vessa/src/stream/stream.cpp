#include "stream/stream.h"

#include <cstring>
#include <new>
#include <type_traits>
#include <variant>

#include "os/log.h"
#include "unicode/utf8.h"

namespace vessa {

namespace {
constexpr LogScope kStreamLog{"stream"};

// Index of the first byte below 0x20 for which `isStop` holds, or the size. Eight bytes at a
// time: a word without a byte below 0x20 is skipped whole.
template <typename IsStop>
std::size_t findControlStop(std::span<const std::uint8_t> bytes, IsStop isStop) {
    constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if (((word - kSpaces) & ~word & kHighBits) == 0) continue;
        for (std::size_t k = i; k < i + 8; ++k)
            if (isStop(bytes[k])) return k;
    }
    for (; i < bytes.size(); ++i)
        if (isStop(bytes[i])) return i;
    return bytes.size();
}

// Index of the first ESC, CAN or SUB (the bytes that end or cancel a string whose every byte is
// data), or the size.
std::size_t findDataStringStop(std::span<const std::uint8_t> bytes) {
    return findControlStop(bytes, [](std::uint8_t byte) { return byte == 0x1B || byte == 0x18 || byte == 0x1A; });
}

// Index of the first byte an OSC string does not simply collect (any C0 control: the ones that
// end or cancel it, and the ones it ignores), or the size.
std::size_t findOscDataStop(std::span<const std::uint8_t> bytes) {
    return findControlStop(bytes, [](std::uint8_t byte) { return byte < 0x20; });
}
}  // namespace

std::size_t StreamBase::nextNonGround(std::span<const std::uint8_t> chunk, std::size_t i) {
    while (i < chunk.size() && parser_.state != ParserState::ground) {
        const std::uint8_t byte = chunk[i];
        switch (parser_.state) {
            case ParserState::csi_param:
                // Parameters in one loop, then the byte that ended them.
                i += parser_.paramRun(chunk.subspan(i));
                if (i < chunk.size()) next(chunk[i++]);
                break;
            case ParserState::osc_string: i = oscRun(chunk, i); break;
            case ParserState::sos_pm_apc_string: i = apcRun(chunk, i); break;
            case ParserState::dcs_passthrough: i = dcsRun(chunk, i); break;
            default:
                next(byte);
                ++i;
                break;
        }
    }
    return i;
}

std::size_t StreamBase::csiWhole(std::span<const std::uint8_t> chunk, std::size_t i) {
    const std::size_t size = chunk.size();
    std::size_t k = i + 2;
    if (k >= size || chunk[i + 1] != '[') return i;
    // A leading ':' is left to the transition table; after a marker it is an ordinary parameter byte.
    const std::uint8_t first = chunk[k];
    const bool marker = first >= '<' && first <= '?';
    if (marker) {
        ++k;
    } else if (first == ':') {
        return i;
    }
    // The parameters go straight into the parser, as its parameter steps would leave them. On the
    // way back to the byte path, the ESC clears them again.
    Parser& p = parser_;
    std::uint8_t count = 0;
    std::uint32_t separators = 0;
    std::uint32_t acc = 0;
    bool used = false;
    for (;; ++k) {
        if (k == size) return i;
        const std::uint8_t byte = chunk[k];
        const std::uint32_t digit = byte - std::uint32_t{'0'};
        if (digit <= 9) {
            // Saturate rather than wrap, as the parser does.
            acc = std::min<std::uint32_t>(acc * 10 + digit, 65535);
            used = true;
            continue;
        }
        if (byte != ';' && byte != ':') break;
        // A separator past the last slot: the byte path refuses the sequence.
        if (count == Parser::kMaxParams) return i;
        p.params[count] = static_cast<std::uint16_t>(acc);
        if (byte == ':') separators |= 1u << count;
        ++count;
        acc = 0;
        used = false;
    }
    const std::uint8_t final = chunk[k];
    if (final < 0x40 || final > 0x7E) return i;
    p.clear();
    if (marker) p.collect(first);
    p.params_len = count;
    p.params_sep = separators;
    p.param_acc = static_cast<std::uint16_t>(acc);
    p.param_acc_used = used;
    p.state = ParserState::ground;
    if (final == 'm' && !marker) {
        // What completeCsi does for SGR: refused past 24 parameters, ':' allowed.
        if (p.params_len < Parser::kMaxParams) {
            p.completePendingParam();
            handler_->csiSgr({p.params.data(), p.params_len}, p.params_sep, *logOnce_);
        }
        return k + 1;
    }
    if (const std::optional<CsiCommand> command = p.completeCsi(final, kStreamLog)) csiDispatch(*command);
    return k + 1;
}

// The data of an OSC string in bulk, then the byte that stopped it through the transition table.
std::size_t StreamBase::oscRun(std::span<const std::uint8_t> chunk, std::size_t i) {
    const std::size_t end = i + findOscDataStop(chunk.subspan(i));
    if (end > i) parser_.osc.nextSlice(chunk.subspan(i, end - i));
    if (end == chunk.size()) return end;
    next(chunk[end]);
    return end + 1;
}

// The data of an SOS, PM or APC string in bulk, then the byte that stopped it.
std::size_t StreamBase::apcRun(std::span<const std::uint8_t> chunk, std::size_t i) {
    const std::size_t end = i + findStringDataStop(chunk.subspan(i));
    if (end > i) handler_->apcPutSlice(chunk.subspan(i, end - i));
    if (end == chunk.size()) return end;
    const std::uint8_t byte = chunk[end];
    if (byte == 0x9C) {
        parser_.state = ParserState::ground;
        handler_->apcEnd(true);
    } else if (byte == 0x1B) {
        enterEscape();
        handler_->apcEnd(true);
    } else {
        next(byte);
    }
    return end + 1;
}

// The data of a DCS string whose every byte is data, in bulk up to the next ESC, CAN or SUB.
std::size_t StreamBase::dcsRun(std::span<const std::uint8_t> chunk, std::size_t i) {
    if (dcsEscapePending_ || !handler_->dcsTakesEveryByte()) {
        next(chunk[i]);
        return i + 1;
    }
    const std::size_t end = i + findDataStringStop(chunk.subspan(i));
    if (end > i) {
        const std::size_t taken = handler_->dcsPutSlice(chunk.subspan(i, end - i));
        // A handler that stopped part-way leaves the rest to the transition table.
        if (taken == 0) {
            next(chunk[i]);
            return i + 1;
        }
        if (taken < end - i) return i + taken;
    }
    if (end == chunk.size()) return end;
    next(chunk[end]);
    return end + 1;
}

void StreamBase::dcsDataByte(std::uint8_t byte) {
    if (dcsEscapePending_) {
        dcsEscapePending_ = false;
        if (byte == '\\') {
            step(0x1B);
            step(byte);
            return;
        }
        handler_->dcsPut(0x1B);
        // The ESC may have changed what the handler takes.
        next(byte);
        return;
    }
    switch (byte) {
        case 0x1B: dcsEscapePending_ = true; break;
        case 0x18:
        case 0x1A: step(byte); break;
        default: handler_->dcsPut(byte); break;
    }
}

// The common CSI bytes without the transition table. False when the byte needs the table; a
// command or control that the byte completes goes to `emit`, as a CsiCommand or an Execute.
template <typename Emit>
bool StreamBase::csiFastPath(std::uint8_t byte, Emit&& emit) {
    const auto isDigit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };
    const auto isFinal = [](std::uint8_t b) { return b >= 0x40 && b <= 0x7E; };
    const auto dispatch = [&](std::uint8_t final) {
        parser_.state = ParserState::ground;
        if (const std::optional<CsiCommand> command = parser_.completeCsi(final, kStreamLog)) emit(*command);
    };
    switch (parser_.state) {
        case ParserState::escape:
            if (byte == '[') {
                parser_.state = ParserState::csi_entry;
                return true;
            }
            return false;
        case ParserState::csi_entry:
            if (byte == ';' || isDigit(byte)) {
                parser_.state = ParserState::csi_param;
                parser_.param(byte);
                return true;
            }
            if (byte >= '<' && byte <= '?') {
                parser_.state = ParserState::csi_param;
                parser_.collect(byte);
                return true;
            }
            if (isFinal(byte)) {
                dispatch(byte);
                return true;
            }
            return false;
        case ParserState::csi_param:
            if (Parser::isParamByte(byte)) {
                parser_.param(byte);
                return true;
            }
            if (isFinal(byte)) {
                dispatch(byte);
                return true;
            }
            if (byte == 0x7F || byte == 0x19 || (byte >= 0x10 && byte <= 0x17) || (byte >= 0x1C && byte <= 0x1F)) {
                return true;
            }
            if (byte == 0x18 || byte == 0x1A) {
                parser_.state = ParserState::ground;
                return true;
            }
            if (byte < 0x10) {
                emit(Parser::Execute{byte});
                return true;
            }
            return false;
        default: return false;
    }
}

void StreamBase::next(std::uint8_t byte) {
    const auto direct = [this](const auto& item) {
        if constexpr (std::is_same_v<std::decay_t<decltype(item)>, CsiCommand>) {
            csiDispatch(item);
        } else {
            execute(item.byte);
        }
    };
    if (csiFastPath(byte, direct)) return;
    if (parser_.state == ParserState::dcs_passthrough && (dcsEscapePending_ || handler_->dcsTakesEveryByte())) {
        dcsDataByte(byte);
        return;
    }
    step(byte);
}

void StreamBase::step(std::uint8_t byte) {
    const Parser::Actions actions = parser_.next(byte);
    if (actions.exit) deliver(*actions.exit, byte);
    if (actions.transition) deliver(*actions.transition, byte);
    if (actions.entry) deliver(*actions.entry, byte);
}

void StreamBase::nextInspected(std::uint8_t byte, ActionHook& hook) {
    const auto offer = [&](const Parser::Action& action) {
        const std::expected<ActionHook::Outcome, Error> outcome = hook.handleManually(action);
        if (!outcome) {
            fmt::memory_buffer text;
            try {
                Parser::formatAction(text, action);
            } catch (const std::bad_alloc&) {
                // The line goes out with what fitted.
            }
            kStreamLog.warning("error handling action manually err={} action={}", outcome.error(),
                         std::string_view(text.data(), text.size()));
            return;
        }
        if (*outcome == ActionHook::Outcome::not_handled) deliver(action, byte);
    };
    if (csiFastPath(byte, [&](const auto& item) { offer(Parser::Action{item}); })) return;
    // A control-mode string's data goes to its handler as on the uninspected path; the inspector sees its
    // hook and unhook.
    if (parser_.state == ParserState::dcs_passthrough && (dcsEscapePending_ || handler_->dcsTakesEveryByte())) {
        dcsDataByte(byte);
        return;
    }
    const Parser::Actions actions = parser_.next(byte);
    if (actions.exit) offer(*actions.exit);
    if (actions.transition) offer(*actions.transition);
    if (actions.entry) offer(*actions.entry);
}

void StreamBase::deliver(const Parser::Action& action, std::uint8_t byte) {
    StreamHandler& h = *handler_;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Parser::Print>) {
                h.print(value.code_point);
            } else if constexpr (std::is_same_v<T, Parser::Execute>) {
                execute(value.byte);
            } else if constexpr (std::is_same_v<T, CsiCommand>) {
                csiDispatch(value);
            } else if constexpr (std::is_same_v<T, EscCommand>) {
                escDispatch(value);
            } else if constexpr (std::is_same_v<T, Parser::OscDispatch>) {
                oscDispatch(*value.command);
            } else if constexpr (std::is_same_v<T, Parser::DcsHook>) {
                dcsEscapePending_ = false;
                h.dcsHook(value.command);
            } else if constexpr (std::is_same_v<T, Parser::DcsPut>) {
                h.dcsPut(value.byte);
            } else if constexpr (std::is_same_v<T, Parser::DcsUnhook>) {
                h.dcsUnhook();
            } else if constexpr (std::is_same_v<T, Parser::ApcStart>) {
                h.apcStart();
            } else if constexpr (std::is_same_v<T, Parser::ApcPut>) {
                h.apcPut(value.byte);
            } else if constexpr (std::is_same_v<T, Parser::ApcEnd>) {
                h.apcEnd(byte == 0x1B || byte == 0x9C);
            }
        },
        action);
}

void StreamBase::escDispatch(const EscCommand& command) { handler_->escDispatch(command, *logOnce_); }

void StreamBase::csiDispatch(const CsiCommand& command) { handler_->csiDispatch(command, *logOnce_); }

void StreamBase::execute(std::uint8_t byte) {
    StreamHandler& h = *handler_;
    if (byte >= 0x80) {
        // A C1 control is its 7-bit ESC form.
        kStreamLog.info("executing C1 0x{:x} as ESC {}", byte, static_cast<char>(byte - 0x40));
        escDispatch(EscCommand{{}, static_cast<std::uint8_t>(byte - 0x40)});
        return;
    }
    switch (byte) {
        case 0x00:
        case 0x01:
        case 0x02: break;
        case 0x05: h.enquiry(); break;
        case 0x07: h.bell(); break;
        case 0x08: h.cursorLeft(1); break;
        case 0x09: h.horizontalTab(1); break;
        case 0x0A:
        case 0x0B:
        case 0x0C: h.linefeed(); break;
        case 0x0D: h.carriageReturn(); break;
        case 0x0E: h.invokeCharset(CharsetBank::GL, CharsetSlot::G1, false); break;
        case 0x0F: h.invokeCharset(CharsetBank::GL, CharsetSlot::G0, false); break;
        case 0x1B: break;  // never executed: it starts a sequence
        default: logInvalidC0(byte); break;
    }
}

void StreamBase::logInvalidC0(std::uint8_t byte) {
    if (logOnce_->claim(byte)) kStreamLog.warning("invalid C0 character, ignoring: 0x{:x}", byte);
}

void StreamBase::oscDispatch(const OscCommand& command) {
    StreamHandler& h = *handler_;
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, osc::ChangeWindowTitle>) {
                if (!isValidUtf8(payload.text)) {
                    kStreamLog.warning("change title request: invalid utf-8, ignoring request");
                    return;
                }
                h.windowTitle(payload.text);
            } else if constexpr (std::is_same_v<T, osc::ChangeWindowIcon>) {
                if (logOnce_->claim(0)) kStreamLog.warning("OSC 1 (change icon) received and ignored icon={}", payload.text);
            } else if constexpr (std::is_same_v<T, osc::SemanticPrompt>) {
                h.semanticPrompt(payload);
            } else if constexpr (std::is_same_v<T, osc::ClipboardContents>) {
                h.clipboardContents(payload.kind, payload.data, payload.terminator);
            } else if constexpr (std::is_same_v<T, osc::ReportPwd>) {
                h.reportPwd(payload.value);
            } else if constexpr (std::is_same_v<T, osc::MouseShapeName>) {
                if (const std::optional<MouseShape> shape = MouseShape::fromName(payload.value)) {
                    h.mouseShape(*shape);
                } else {
                    kStreamLog.warning("unknown cursor shape: {}", payload.value);
                }
            } else if constexpr (std::is_same_v<T, osc::HyperlinkStart>) {
                h.startHyperlink(payload.uri, payload.id);
            } else if constexpr (std::is_same_v<T, osc::HyperlinkEnd>) {
                h.endHyperlink();
            } else if constexpr (std::is_same_v<T, osc::KittyClipboardProtocol>) {
                h.kittyClipboardProtocol(payload);
            } else if constexpr (std::is_same_v<T, osc::KittyDndProtocol>) {
                h.kittyDndProtocol(payload);
            } else if constexpr (std::is_same_v<T, osc::ColorOperation>) {
                h.colorOperation(payload);
            } else if constexpr (std::is_same_v<T, osc::KittyColorProtocol>) {
                h.kittyColorReport(payload);
            } else if constexpr (std::is_same_v<T, osc::ShowDesktopNotification>) {
                h.showDesktopNotification(payload.title, payload.body);
            } else if constexpr (std::is_same_v<T, osc::ConemuProgressReport>) {
                h.progressReport(payload);
            } else if constexpr (std::is_same_v<T, osc::Invalid>) {
                kStreamLog.warning("invalid OSC, should never happen");
            }
            // The other ConEmu kinds, text sizing, context signals and kitty notifications
            // reach no operation.
        },
        command.payload);
}

}  // namespace vessa
