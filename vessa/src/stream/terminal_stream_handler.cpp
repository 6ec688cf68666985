#include "stream/terminal_stream_handler.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "os/log.h"

namespace vessa {

namespace {

constexpr LogScope kLog{"stream"};

// A count command: no parameter means 1, one parameter is taken as it is, more are invalid.
std::optional<std::size_t> countParam(const CsiCommand& command) {
    if (command.params.empty()) return 1;
    if (command.params.size() == 1) return command.params[0];
    return std::nullopt;
}

// The letter named by the warning for unexpected intermediates: aliases report their main form.
char intermediatesLetter(std::uint8_t final) {
    switch (final) {
        case 'k': return 'A';
        case 'j': return 'D';
        case 0x60: return 'G';
        case 'f': return 'H';
        default: return static_cast<char>(final);
    }
}

std::string intermediatesAsNumbers(std::string_view intermediates) {
    std::vector<unsigned> numbers(intermediates.begin(), intermediates.end());
    for (std::size_t i = 0; i < intermediates.size(); ++i)
        numbers[i] = static_cast<unsigned char>(intermediates[i]);
    return fmt::format("{{ {} }}", fmt::join(numbers, ", "));
}

std::string tabClearModeName(std::uint16_t value) {
    if (value == 0) return "current";
    if (value == 3) return "all";
    return fmt::format("@enumFromInt({})", value);
}

}  // namespace

void TerminalStreamHandler::failed(std::string_view action, Error error) {
    actionFailed = true;
    kLog.warning("error processing terminal action={} err={}", action, error);
}

void TerminalStreamHandler::print(std::uint32_t codePoint) {
    if (auto result = terminal->print(codePoint); !result) failed("print", result.error());
}

void TerminalStreamHandler::printSlice(std::span<const std::uint32_t> codePoints) {
    for (std::uint32_t codePoint : codePoints) {
        if (auto result = terminal->print(codePoint); !result) {
            failed("print_slice", result.error());
            return;
        }
    }
}

void TerminalStreamHandler::printRepeat(std::size_t count) {
    if (!terminal->previousChar) return;
    const std::uint32_t codePoint = *terminal->previousChar;
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
        if (auto result = terminal->print(codePoint); !result) {
            failed("print_repeat", result.error());
            return;
        }
    }
}

void TerminalStreamHandler::bell() {
    if (bellCallback) bellCallback(*this);
}

void TerminalStreamHandler::enquiry() {
    if (!enquiryCallback || !write) return;
    // Longer answerbacks are refused whole rather than cut.
    const std::string_view answer = enquiryCallback(*this);
    if (!answer.empty() && answer.size() <= 255) write(*this, answer);
}

void TerminalStreamHandler::deviceAttributes(DeviceAttributesRequest request) {
    if (!deviceAttributesCallback || !write) return;
    const DeviceAttributes attributes = deviceAttributesCallback(*this);
    std::string reply;
    switch (request) {
        case DeviceAttributesRequest::Primary:
            reply = fmt::format("\x1b[?{}", attributes.primary.conformanceLevel);
            for (std::uint16_t feature : attributes.primary.features) reply += fmt::format(";{}", feature);
            reply += 'c';
            break;
        case DeviceAttributesRequest::Secondary:
            reply = fmt::format("\x1b[>{};{};{}c", attributes.secondary.deviceType,
                                attributes.secondary.firmwareVersion, attributes.secondary.romCartridge);
            break;
        case DeviceAttributesRequest::Tertiary:
            reply = fmt::format("\x1bP!|{:08X}\x1b\\", attributes.tertiary.unitId);
            break;
    }
    write(*this, reply);
}

void TerminalStreamHandler::index() {
    if (auto result = terminal->index(); !result) failed("index", result.error());
}

void TerminalStreamHandler::linefeed() {
    if (auto result = terminal->index(); !result) {
        failed("linefeed", result.error());
        return;
    }
    if (terminal->modes.get(mode::lineFeedNewLine)) terminal->carriageReturn();
}

void TerminalStreamHandler::invokeCharset(CharsetBank bank, CharsetSlot slot, bool singleShift) {
    CharsetState& charsets = terminal->screen().charsets;
    if (singleShift) {
        charsets.singleShiftSlot = slot;
        charsets.singleShift = true;
    } else if (bank == CharsetBank::GL) {
        charsets.gl = slot;
    } else {
        charsets.gr = slot;
    }
}

void TerminalStreamHandler::escDispatch(const EscCommand& command) {
    const bool plain = command.intermediates.empty();
    auto invalid = [&](std::string_view text) { kLog.warning("{}{}", text, command); };
    auto unimplemented = [&] {
        if (logOnce->claim(command.final)) kLog.warning("unimplemented ESC action: {}", command);
    };
    switch (command.final) {
        case 'B':
        case 'A':
        case '0': {
            const std::string_view inter = command.intermediates;
            if (inter.size() != 1 || inter[0] < '(' || inter[0] > '+') {
                kLog.warning("invalid charset intermediate: {}", intermediatesAsNumbers(inter));
                return;
            }
            const Charset charset = command.final == 'B'   ? Charset::Ascii
                                    : command.final == 'A' ? Charset::British
                                                           : Charset::DecSpecial;
            charsetAt(terminal->screen().charsets, static_cast<CharsetSlot>(inter[0] & 3)) = charset;
            return;
        }
        case '7':
            if (!plain) return invalid("invalid command: ");
            terminal->saveCursor();
            return;
        case '8':
            if (plain) {
                terminal->restoreCursor();
            } else if (command.intermediates == "#") {
                if (auto result = terminal->decaln(); !result) failed("decaln", result.error());
            } else {
                unimplemented();
            }
            return;
        case '=':
        case '>':
            if (!plain) return invalid("unimplemented setMode: ");
            terminal->modes.set(mode::keypadApplication, command.final == '=');
            return;
        case 'D':
            if (!plain) return invalid("invalid index command: ");
            index();
            return;
        case 'E':
            if (!plain) return invalid("invalid next line command: ");
            if (auto result = terminal->index(); !result) return failed("next_line", result.error());
            terminal->carriageReturn();
            return;
        case 'H':
            if (!plain) return invalid("invalid tab set command: ");
            terminal->tabSet();
            return;
        case 'M':
            if (!plain) return invalid("invalid reverse index command: ");
            terminal->reverseIndex();
            return;
        case 'N':
            if (!plain) return invalid("invalid single shift 2 command: ");
            invokeCharset(CharsetBank::GL, CharsetSlot::G2, true);
            return;
        case 'O':
            if (!plain) return invalid("invalid single shift 3 command: ");
            invokeCharset(CharsetBank::GL, CharsetSlot::G3, true);
            return;
        case 'n':
            if (!plain) return invalid("invalid locking shift 2 command: ");
            invokeCharset(CharsetBank::GL, CharsetSlot::G2, false);
            return;
        case 'o':
            if (!plain) return invalid("invalid locking shift 3 command: ");
            invokeCharset(CharsetBank::GL, CharsetSlot::G3, false);
            return;
        case '~':
            if (!plain) return invalid("invalid locking shift 1 right command: ");
            invokeCharset(CharsetBank::GR, CharsetSlot::G1, false);
            return;
        case '}':
            if (!plain) return invalid("invalid locking shift 2 right command: ");
            invokeCharset(CharsetBank::GR, CharsetSlot::G2, false);
            return;
        case '|':
            if (!plain) return invalid("invalid locking shift 3 right command: ");
            invokeCharset(CharsetBank::GR, CharsetSlot::G3, false);
            return;
        case 'V':
            if (!plain) return invalid("unimplemented ESC callback: ");
            terminal->setProtectedMode(ProtectedMode::Iso);
            return;
        case 'W':
            if (!plain) return invalid("unimplemented ESC callback: ");
            terminal->setProtectedMode(ProtectedMode::Off);
            return;
        case 'Z':
            if (!plain) return invalid("unimplemented ESC callback: ");
            deviceAttributes(DeviceAttributesRequest::Primary);
            return;
        case 'c':
            if (!plain) return invalid("invalid full reset command: ");
            terminal->fullReset();
            return;
        case '\\': return;
        default: unimplemented(); return;
    }
}

void TerminalStreamHandler::cursorColumn(std::size_t column) {
    // setCursorPos adds the origin offset itself, so the row goes in relative to the margins.
    const ScreenCursor& c = terminal->cursor();
    const bool origin = terminal->modes.get(mode::origin);
    const std::size_t row = c.y + 1 - (origin ? std::min<std::size_t>(c.y, terminal->scrollRegion.top) : 0);
    terminal->setCursorPos(row, column);
}

void TerminalStreamHandler::cursorRow(std::size_t row) {
    const ScreenCursor& c = terminal->cursor();
    const bool origin = terminal->modes.get(mode::origin);
    const std::size_t column = c.x + 1 - (origin ? std::min<std::size_t>(c.x, terminal->scrollRegion.left) : 0);
    terminal->setCursorPos(row, column);
}

void TerminalStreamHandler::eraseDisplay(const CsiCommand& command) {
    const std::string_view inter = command.intermediates;
    const bool protectedRequest = inter == "?";
    if (!inter.empty() && !protectedRequest) {
        kLog.warning("invalid erase display command: {}", command);
        return;
    }
    std::uint16_t mode = 0;
    if (command.params.size() == 1) {
        mode = command.params[0];
        if (mode > 3 && mode != 22) mode = 0xFFFF;
    } else if (!command.params.empty()) {
        mode = 0xFFFF;
    }
    if (mode == 0xFFFF) {
        kLog.warning("invalid erase display command: {}", command);
        return;
    }
    terminal->eraseDisplay(static_cast<EraseDisplayMode>(mode), protectedRequest);
}

void TerminalStreamHandler::eraseLine(const CsiCommand& command) {
    const std::string_view inter = command.intermediates;
    const bool protectedRequest = inter == "?";
    const bool valid = (inter.empty() || protectedRequest) &&
                       (command.params.empty() || (command.params.size() == 1 && command.params[0] <= 2));
    if (!valid) {
        kLog.warning("invalid erase line command: {}", command);
        return;
    }
    const std::uint16_t mode = command.params.empty() ? 0 : command.params[0];
    terminal->eraseLine(static_cast<EraseLineMode>(mode), protectedRequest);
}

void TerminalStreamHandler::tabControl(const CsiCommand& command) {
    const std::string_view inter = command.intermediates;
    const auto& params = command.params;
    if (inter.size() >= 2) {
        kLog.warning("ignoring unimplemented CSI W with intermediates: {}", inter);
        return;
    }
    if (inter.empty()) {
        if (params.empty() || (params.size() == 1 && params[0] == 0)) return terminal->tabSet();
        if (params.size() == 1 && params[0] == 2) return terminal->tabClear();
        if (params.size() == 1 && params[0] == 5) return terminal->tabstops.clearAll();
    } else if (inter == "?" && params.size() == 1 && params[0] == 5) {
        return terminal->tabReset();
    }
    kLog.warning("invalid cursor tabulation control: {}", command);
}

void TerminalStreamHandler::tabClearCommand(const CsiCommand& command) {
    if (!command.intermediates.empty()) {
        kLog.warning("ignoring unimplemented CSI g with intermediates: {}", command.intermediates);
        return;
    }
    if (command.params.size() != 1) {
        kLog.warning("invalid tab clear command: {}", command);
        return;
    }
    const std::uint16_t mode = command.params[0];
    if (mode == 0) return terminal->tabClear();
    if (mode == 3) return terminal->tabstops.clearAll();
    if (mode > 255) {
        kLog.warning("invalid tab clear mode: {}", mode);
        return;
    }
    kLog.warning("unknown tab clear mode: {}", tabClearModeName(mode));
}

void TerminalStreamHandler::csiDispatch(const CsiCommand& command) {
    const std::uint8_t final = command.final;
    switch (final) {
        case 'J': return eraseDisplay(command);
        case 'K': return eraseLine(command);
        case 'W': return tabControl(command);
        case 'g': return tabClearCommand(command);
        default: break;
    }

    // Every other row below takes no intermediates and at most one or two parameters.
    const char* tooMany = nullptr;
    switch (final) {
        case '@': tooMany = "invalid ICH command: "; break;
        case 'A':
        case 'k': tooMany = "invalid cursor up command: "; break;
        case 'B': tooMany = "invalid cursor down command: "; break;
        case 'C': tooMany = "invalid cursor right command: "; break;
        case 'D':
        case 'j': tooMany = "invalid cursor left command: "; break;
        case 'E': tooMany = "invalid cursor next line command: "; break;
        case 'F': tooMany = "invalid cursor previous line command: "; break;
        case 'G':
        case 0x60: tooMany = "invalid HPA command: "; break;
        case 'H':
        case 'f': tooMany = "invalid CUP command: "; break;
        case 'I': tooMany = "invalid horizontal tab command: "; break;
        case 'L': tooMany = "invalid IL command: "; break;
        case 'M': tooMany = "invalid DL command: "; break;
        case 'P': tooMany = "invalid delete characters command: "; break;
        case 'S': tooMany = "invalid scroll up command: "; break;
        case 'T': tooMany = "invalid scroll down command: "; break;
        case 'X': tooMany = "invalid erase characters command: "; break;
        case 'Z': tooMany = "invalid horizontal tab back command: "; break;
        case 'a': tooMany = "invalid HPR command: "; break;
        case 'b': tooMany = "invalid print repeat command: "; break;
        case 'd': tooMany = "invalid VPA command: "; break;
        case 'e': tooMany = "invalid VPR command: "; break;
        default: kLog.warning("unimplemented CSI action: {}", command); return;
    }
    if (!command.intermediates.empty()) {
        if (final == '@') {
            kLog.warning("ignoring unimplemented CSI @: {}", command);
        } else {
            kLog.warning("ignoring unimplemented CSI {} with intermediates: {}", intermediatesLetter(final),
                         command.intermediates);
        }
        return;
    }

    if (final == 'H' || final == 'f') {
        const auto& params = command.params;
        if (params.size() > 2) {
            kLog.warning("{}{}", tooMany, command);
            return;
        }
        terminal->setCursorPos(params.empty() ? 1 : params[0], params.size() < 2 ? 1 : params[1]);
        return;
    }

    const std::optional<std::size_t> count = countParam(command);
    if (!count) {
        kLog.warning("{}{}", tooMany, command);
        return;
    }
    const ScreenCursor& c = terminal->cursor();
    switch (final) {
        case '@': terminal->insertBlanks(std::max<std::size_t>(*count, 1)); return;
        case 'A':
        case 'k': terminal->cursorUp(*count); return;
        case 'B': terminal->cursorDown(*count); return;
        case 'C': terminal->cursorRight(*count); return;
        case 'D':
        case 'j': terminal->cursorLeft(*count); return;
        case 'E':
            terminal->cursorDown(*count);
            terminal->carriageReturn();
            return;
        case 'F':
            terminal->cursorUp(*count);
            terminal->carriageReturn();
            return;
        case 'G':
        case 0x60: cursorColumn(*count); return;
        case 'I': terminal->horizontalTab(*count); return;
        case 'L': terminal->insertLines(*count); return;
        case 'M': terminal->deleteLines(*count); return;
        case 'P': terminal->deleteChars(*count); return;
        case 'S':
            if (auto result = terminal->scrollUp(*count); !result) failed("scroll_up", result.error());
            return;
        case 'T': terminal->scrollDown(*count); return;
        case 'X': terminal->eraseChars(*count); return;
        case 'Z': terminal->horizontalTabBack(*count); return;
        case 'b': printRepeat(*count); return;
        case 'd': cursorRow(*count); return;
        case 'a': {
            // Relative to the cursor, expressed in the coordinates setCursorPos expects.
            const bool origin = terminal->modes.get(mode::origin);
            const std::size_t left = origin ? std::min<std::size_t>(c.x, terminal->scrollRegion.left) : 0;
            cursorColumn(std::min<std::size_t>(c.x + 1 + *count, 65535) - left);
            return;
        }
        case 'e': {
            const bool origin = terminal->modes.get(mode::origin);
            const std::size_t top = origin ? std::min<std::size_t>(c.y, terminal->scrollRegion.top) : 0;
            cursorRow(std::min<std::size_t>(c.y + 1 + *count, 65535) - top);
            return;
        }
        default: return;
    }
}

}  // namespace vessa
