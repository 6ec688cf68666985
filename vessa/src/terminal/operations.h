#pragma once
// The argument types of the terminal operations that control sequences trigger: the one
// vocabulary shared by the stream's dispatchers, which decode sequences into operations, and the
// terminal, which applies them.

#include <cstdint>
#include <string>

#include "screen/sgr_attribute.h"
#include "terminal/charset.h"
#include "terminal/modes.h"

namespace vessa {

// The protection scheme most recently used on a screen.
enum class ProtectedMode : std::uint8_t { Off = 0, Iso = 1, Dec = 2 };

enum class EraseDisplayMode : std::uint8_t {
    Below = 0,
    Above = 1,
    Complete = 2,
    Scrollback = 3,
    ScrollComplete = 22
};

// Open: any value may arrive from a control sequence.
enum class EraseLineMode : std::uint8_t { Right = 0, Left = 1, Complete = 2, RightUnlessPendingWrap = 4 };

// "right", "left", ... or "@enumFromInt(N)" for values without a name.
std::string formatEraseLineMode(EraseLineMode mode);

// CSI g / CSI W: the stop at the cursor, or every stop.
enum class TabClearMode : std::uint8_t { Current = 0, All = 3 };

enum class DeviceAttributesRequest : std::uint8_t { Primary = 0, Secondary = 1, Tertiary = 2 };

// A DSR number, with kPrivate set for the '?' forms.
struct DeviceStatusRequest {
    static constexpr std::uint16_t kPrivate = 0x8000;
    static constexpr std::uint16_t kOperatingStatus = 5;
    static constexpr std::uint16_t kCursorPosition = 6;
    static constexpr std::uint16_t kColorScheme = kPrivate | 996;
    static constexpr std::uint16_t kStatusReports = kPrivate | 998;
    std::uint16_t value = 0;
};

// Which CSI t report was asked for.
enum class SizeReportKind : std::uint8_t { TextAreaPixels = 0, CellPixels = 1, TextAreaCells = 2, Title = 3 };

// CSI > Pp ; Pv m and CSI > n.
struct ModifyKeyFormat {
    enum class Kind : std::uint8_t { Legacy, CursorKeys, FunctionKeys, OtherKeys };
    enum class OtherKeys : std::uint8_t { None, NumericExcept, Numeric };
    Kind kind = Kind::Legacy;
    OtherKeys otherKeys = OtherKeys::None;
};

enum class KittyKeyboardSetMethod : std::uint8_t { Set, Or, Not };

enum class StatusDisplay : std::uint8_t { Main = 0, StatusLine = 1 };

}  // namespace vessa
