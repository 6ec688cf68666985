#pragma once
// The argument types of the stream handler operations that control sequences trigger.

#include <cstdint>

namespace vessa {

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
