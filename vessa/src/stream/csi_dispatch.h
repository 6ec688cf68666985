#pragma once
// Complete CSI sequences to handler operations: the cursor, editing, erase and tab rows here,
// the mode, report and setting rows in csi_setting_dispatch.h. Every form not accepted is
// logged (scope stream) and dropped; the dispatcher keeps no state.
//
// Operations called here: insertBlanks, cursorUp(count, carriageReturn),
// cursorDown(count, carriageReturn), cursorRight, cursorLeft, cursorCol(column),
// cursorColRelative, cursorPos(row, column), horizontalTab, insertLines, deleteLines,
// deleteChars, scrollUp, scrollDown, eraseChars, horizontalTabBack, printRepeat,
// cursorRow(row), cursorRowRelative (each taking std::uint16_t), eraseDisplay(EraseDisplayMode,
// bool protectedRequest), eraseLine(EraseLineMode, bool protectedRequest), tabSet(),
// tabClear(TabClearMode), tabReset().

#include <cstdint>
#include <optional>
#include <string_view>

#include "os/log.h"
#include "stream/csi_setting_dispatch.h"
#include "stream/log_once_set.h"
#include "stream/parser.h"
#include "stream/stream_handler.h"
#include "stream/stream_operations.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace detail {

inline constexpr LogScope kCsiLog{"stream"};

// A count command: no parameter means 1, one is taken as it is (0 included), more are invalid.
inline std::optional<std::uint16_t> csiCount(const CsiCommand& command) {
    if (command.params.empty()) return 1;
    if (command.params.size() == 1) return command.params[0];
    return std::nullopt;
}

// The warning for too many parameters of a count row, or null when the final has no such row.
const char* csiCountRowWarning(std::uint8_t final);

// Logs the warning for a count row that was given intermediates.
void logCsiCountRowIntermediates(const CsiCommand& command);

// The mode and protected request of ED and EL: no intermediates, or exactly '?' (DECSED,
// DECSEL); at most one parameter, which must be a valid mode.
struct EraseArguments {
    std::uint16_t mode = 0;
    bool protectedRequest = false;
};

inline std::optional<EraseArguments> eraseArguments(const CsiCommand& command, bool (*validMode)(std::uint16_t)) {
    const std::string_view inter = command.intermediates;
    const EraseArguments arguments{command.params.empty() ? std::uint16_t{0} : command.params[0], inter == "?"};
    if ((!inter.empty() && !arguments.protectedRequest) || command.params.size() > 1 || !validMode(arguments.mode))
        return std::nullopt;
    return arguments;
}

template <typename Handler>
void dispatchEraseDisplay(Handler& h, const CsiCommand& command) {
    const auto arguments = eraseArguments(command, [](std::uint16_t mode) { return mode <= 3 || mode == 22; });
    if (!arguments) {
        kCsiLog.warning("invalid erase display command: {}", command);
        return;
    }
    VESSA_HANDLER_CALL(h, eraseDisplay(static_cast<EraseDisplayMode>(arguments->mode), arguments->protectedRequest));
}

template <typename Handler>
void dispatchEraseLine(Handler& h, const CsiCommand& command) {
    const auto arguments = eraseArguments(command, [](std::uint16_t mode) { return mode <= 2; });
    if (!arguments) {
        kCsiLog.warning("invalid erase line command: {}", command);
        return;
    }
    VESSA_HANDLER_CALL(h, eraseLine(static_cast<EraseLineMode>(arguments->mode), arguments->protectedRequest));
}

// CTC and DECST8C.
template <typename Handler>
void dispatchTabControl(Handler& h, const CsiCommand& command) {
    const std::string_view inter = command.intermediates;
    const auto& params = command.params;
    if (inter.size() >= 2) {
        kCsiLog.warning("ignoring unimplemented CSI W with intermediates: {}", inter);
        return;
    }
    const bool one = params.size() == 1;
    if (inter.empty()) {
        if (params.empty() || (one && params[0] == 0)) {
            VESSA_HANDLER_CALL(h, tabSet());
            return;
        }
        if (one && (params[0] == 2 || params[0] == 5)) {
            VESSA_HANDLER_CALL(h, tabClear(params[0] == 2 ? TabClearMode::Current : TabClearMode::All));
            return;
        }
    } else if (inter == "?" && one && params[0] == 5) {
        VESSA_HANDLER_CALL(h, tabReset());
        return;
    }
    kCsiLog.warning("invalid cursor tabulation control: {}", command);
}

// TBC.
template <typename Handler>
void dispatchTabClear(Handler& h, const CsiCommand& command) {
    if (!command.intermediates.empty()) {
        kCsiLog.warning("ignoring unimplemented CSI g with intermediates: {}", command.intermediates);
        return;
    }
    if (command.params.size() != 1) {
        kCsiLog.warning("invalid tab clear command: {}", command);
        return;
    }
    const std::uint16_t mode = command.params[0];
    if (mode == 0 || mode == 3) {
        VESSA_HANDLER_CALL(h, tabClear(mode == 0 ? TabClearMode::Current : TabClearMode::All));
    } else if (mode > 255) {
        kCsiLog.warning("invalid tab clear mode: {}", mode);
    } else {
        kCsiLog.warning("unknown tab clear mode: @enumFromInt({})", mode);
    }
}

template <typename Handler>
void dispatchCsiCount(Handler& h, const CsiCommand& command, const char* tooMany) {
    const std::uint8_t final = command.final;
    if (!command.intermediates.empty()) {
        logCsiCountRowIntermediates(command);
        return;
    }
    if (final == 'H' || final == 'f') {
        const auto& params = command.params;
        if (params.size() > 2) {
            kCsiLog.warning("{}{}", tooMany, command);
            return;
        }
        const std::uint16_t row = params.empty() ? 1 : params[0];
        const std::uint16_t column = params.size() < 2 ? 1 : params[1];
        VESSA_HANDLER_CALL(h, cursorPos(row, column));
        return;
    }
    const std::optional<std::uint16_t> found = csiCount(command);
    if (!found) {
        kCsiLog.warning("{}{}", tooMany, command);
        return;
    }
    const std::uint16_t count = *found;
    switch (final) {
        case '@': VESSA_HANDLER_CALL(h, insertBlanks(count == 0 ? std::uint16_t{1} : count)); return;
        case 'A':
        case 'k': VESSA_HANDLER_CALL(h, cursorUp(count, false)); return;
        case 'B': VESSA_HANDLER_CALL(h, cursorDown(count, false)); return;
        case 'C': VESSA_HANDLER_CALL(h, cursorRight(count)); return;
        case 'D':
        case 'j': VESSA_HANDLER_CALL(h, cursorLeft(count)); return;
        case 'E': VESSA_HANDLER_CALL(h, cursorDown(count, true)); return;
        case 'F': VESSA_HANDLER_CALL(h, cursorUp(count, true)); return;
        case 'G':
        case 0x60: VESSA_HANDLER_CALL(h, cursorCol(count)); return;
        case 'I': VESSA_HANDLER_CALL(h, horizontalTab(count)); return;
        case 'L': VESSA_HANDLER_CALL(h, insertLines(count)); return;
        case 'M': VESSA_HANDLER_CALL(h, deleteLines(count)); return;
        case 'P': VESSA_HANDLER_CALL(h, deleteChars(count)); return;
        case 'S': VESSA_HANDLER_CALL(h, scrollUp(count)); return;
        case 'T': VESSA_HANDLER_CALL(h, scrollDown(count)); return;
        case 'X': VESSA_HANDLER_CALL(h, eraseChars(count)); return;
        case 'Z': VESSA_HANDLER_CALL(h, horizontalTabBack(count)); return;
        case 'a': VESSA_HANDLER_CALL(h, cursorColRelative(count)); return;
        case 'b': VESSA_HANDLER_CALL(h, printRepeat(count)); return;
        case 'd': VESSA_HANDLER_CALL(h, cursorRow(count)); return;
        case 'e': VESSA_HANDLER_CALL(h, cursorRowRelative(count)); return;
        default: return;
    }
}

}  // namespace detail

template <typename Handler>
void dispatchCsi(Handler& h, const CsiCommand& command, LogOnceSet& logOnce) {
    switch (command.final) {
        case 'J': return detail::dispatchEraseDisplay(h, command);
        case 'K': return detail::dispatchEraseLine(h, command);
        case 'W': return detail::dispatchTabControl(h, command);
        case 'g': return detail::dispatchTabClear(h, command);
        default: break;
    }
    if (const char* tooMany = detail::csiCountRowWarning(command.final)) {
        detail::dispatchCsiCount(h, command, tooMany);
        return;
    }
    if (dispatchCsiSetting(h, command, logOnce)) return;
    detail::kCsiLog.warning("unimplemented CSI action: {}", command);
}

}  // namespace vessa
