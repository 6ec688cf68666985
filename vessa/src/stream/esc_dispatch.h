#pragma once
// ESC sequences and C1 controls (as ESC and the byte minus 0x40) to handler operations.
//
// Operations called: configureCharset(CharsetSlot, Charset), saveCursor(), restoreCursor(),
// decaln(), setMode(ModeTag), resetMode(ModeTag), index(), nextLine(), tabSet(),
// reverseIndex(), invokeCharset(CharsetBank, CharsetSlot, bool), protectedMode(ProtectedMode),
// deviceAttributes(DeviceAttributesRequest), fullReset().

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "os/log.h"
#include "stream/log_once_set.h"
#include "stream/parser.h"
#include "stream/stream_handler.h"
#include "stream/stream_operations.h"
#include "terminal/charset.h"
#include "terminal/modes.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace detail {

inline constexpr LogScope kEscLog{"stream"};

// "{ 40, 41 }": intermediates as decimal numbers.
std::string intermediatesAsNumbers(std::string_view intermediates);

}  // namespace detail

template <typename Handler>
void dispatchEsc(Handler& h, const EscCommand& command, LogOnceSet& logOnce) {
    const bool plain = command.intermediates.empty();
    auto invalid = [&](std::string_view text) { detail::kEscLog.warning("{}{}", text, command); };
    switch (command.final) {
        case 'B':
        case 'A':
        case '0': {
            const std::string_view inter = command.intermediates;
            if (inter.size() != 1 || inter[0] < '(' || inter[0] > '+') {
                detail::kEscLog.warning("invalid charset intermediate: {}", detail::intermediatesAsNumbers(inter));
                return;
            }
            const Charset charset = command.final == 'B'   ? Charset::Ascii
                                    : command.final == 'A' ? Charset::British
                                                           : Charset::DecSpecial;
            VESSA_HANDLER_CALL(h, configureCharset(static_cast<CharsetSlot>(inter[0] & 3), charset));
            return;
        }
        case '7':
            if (!plain) return invalid("invalid command: ");
            VESSA_HANDLER_CALL(h, saveCursor());
            return;
        case '8':
            if (plain) {
                VESSA_HANDLER_CALL(h, restoreCursor());
                return;
            }
            if (command.intermediates == "#") {
                VESSA_HANDLER_CALL(h, decaln());
                return;
            }
            break;
        case '=':
            if (!plain) return invalid("unimplemented setMode: ");
            VESSA_HANDLER_CALL(h, setMode(mode::keypadApplication));
            return;
        case '>':
            if (!plain) return invalid("unimplemented setMode: ");
            VESSA_HANDLER_CALL(h, resetMode(mode::keypadApplication));
            return;
        case 'D':
            if (!plain) return invalid("invalid index command: ");
            VESSA_HANDLER_CALL(h, index());
            return;
        case 'E':
            if (!plain) return invalid("invalid next line command: ");
            VESSA_HANDLER_CALL(h, nextLine());
            return;
        case 'H':
            if (!plain) return invalid("invalid tab set command: ");
            VESSA_HANDLER_CALL(h, tabSet());
            return;
        case 'M':
            if (!plain) return invalid("invalid reverse index command: ");
            VESSA_HANDLER_CALL(h, reverseIndex());
            return;
        case 'N':
            if (!plain) return invalid("invalid single shift 2 command: ");
            VESSA_HANDLER_CALL(h, invokeCharset(CharsetBank::GL, CharsetSlot::G2, true));
            return;
        case 'O':
            if (!plain) return invalid("invalid single shift 3 command: ");
            VESSA_HANDLER_CALL(h, invokeCharset(CharsetBank::GL, CharsetSlot::G3, true));
            return;
        case 'n':
            if (!plain) return invalid("invalid locking shift 2 command: ");
            VESSA_HANDLER_CALL(h, invokeCharset(CharsetBank::GL, CharsetSlot::G2, false));
            return;
        case 'o':
            if (!plain) return invalid("invalid locking shift 3 command: ");
            VESSA_HANDLER_CALL(h, invokeCharset(CharsetBank::GL, CharsetSlot::G3, false));
            return;
        case '~':
            if (!plain) return invalid("invalid locking shift 1 right command: ");
            VESSA_HANDLER_CALL(h, invokeCharset(CharsetBank::GR, CharsetSlot::G1, false));
            return;
        case '}':
            if (!plain) return invalid("invalid locking shift 2 right command: ");
            VESSA_HANDLER_CALL(h, invokeCharset(CharsetBank::GR, CharsetSlot::G2, false));
            return;
        case '|':
            if (!plain) return invalid("invalid locking shift 3 right command: ");
            VESSA_HANDLER_CALL(h, invokeCharset(CharsetBank::GR, CharsetSlot::G3, false));
            return;
        case 'V':
            if (!plain) return invalid("unimplemented ESC callback: ");
            VESSA_HANDLER_CALL(h, protectedMode(ProtectedMode::Iso));
            return;
        case 'W':
            if (!plain) return invalid("unimplemented ESC callback: ");
            VESSA_HANDLER_CALL(h, protectedMode(ProtectedMode::Off));
            return;
        case 'Z':
            if (!plain) return invalid("unimplemented ESC callback: ");
            VESSA_HANDLER_CALL(h, deviceAttributes(DeviceAttributesRequest::Primary));
            return;
        case 'c':
            if (!plain) return invalid("invalid full reset command: ");
            VESSA_HANDLER_CALL(h, fullReset());
            return;
        case '\\': return;  // ST: the string it ends was already closed by the ESC
        default: break;
    }
    if (logOnce.claim(command.final)) detail::kEscLog.warning("unimplemented ESC action: {}", command);
}

}  // namespace vessa
