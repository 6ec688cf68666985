/*
 * Parses, prints, compares and hashes key-binding actions in their "name:parameter" text form. A
 * tag's name is found by its position in a table built from the same macro list as the Tag enum.
 * kindOf maps each tag to the index of the Parameter alternative it carries, and parse and format
 * both dispatch on that kind. Enum parameters go through per-type name tables whose positions
 * equal enumerator values, so reading and writing share one table. hash folds -0 into 0 so that
 * floats eql treats as equal also hash alike.
 */
#include "input/binding_action.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "os/ascii.h"
#include "os/wyhash.h"

namespace vessa {

namespace {

using Tag = BindingAction::Tag;

// Built from the same macro list as Tag, so kTagNames[i] is the name of the tag whose value is i;
// parse's linear search and name() both depend on this.
constexpr std::array<const char*, BindingAction::kTagCount> kTagNames{
#define VESSA_BINDING_ACTION_NAME(name) #name,
    VESSA_BINDING_ACTIONS(VESSA_BINDING_ACTION_NAME)
#undef VESSA_BINDING_ACTION_NAME
};

// Indices into BindingAction::Parameter.
enum ParameterKind : std::size_t {
    // The order must match the alternatives of BindingAction::Parameter exactly (kNone is
    // monostate at 0, kSplitResize is SplitResizeRequest at 17), because parameterKind hands these
    // values out as variant indices.
    kNone, kText, kCursorKey, kF32, kU64, kI64, kI16, kCopyFormat, kCycleDirection, kSelectionMove,
    kNewSplitSide, kSplitFocusTarget, kInspectorRequest, kOpenConfigTarget, kCloseTabScope, kCrashTarget,
    kWriteFile, kSplitResize
};

// Tags not listed here carry no parameter. cursor_key has its own kind so that parse can reject
// it, since it has no text form.
ParameterKind kindOf(Tag tag) {
    switch (tag) {
        case Tag::csi: case Tag::esc: case Tag::text: case Tag::search: case Tag::set_surface_title:
        case Tag::set_tab_title: case Tag::set_window_title: case Tag::activate_key_table:
        case Tag::activate_key_table_once:
            return kText;
        case Tag::cursor_key: return kCursorKey;
        case Tag::copy_to_clipboard: return kCopyFormat;
        case Tag::increase_font_size: case Tag::decrease_font_size: case Tag::set_font_size:
        case Tag::scroll_page_fractional:
            return kF32;
        case Tag::navigate_search: case Tag::goto_window: return kCycleDirection;
        case Tag::scroll_to_row: case Tag::goto_tab: return kU64;
        case Tag::scroll_page_lines: case Tag::jump_to_prompt: return kI16;
        case Tag::adjust_selection: return kSelectionMove;
        case Tag::write_scrollback_file: case Tag::write_screen_file: case Tag::write_selection_file:
            return kWriteFile;
        case Tag::move_tab: return kI64;
        case Tag::new_split: return kNewSplitSide;
        case Tag::goto_split: return kSplitFocusTarget;
        case Tag::resize_split: return kSplitResize;
        case Tag::inspector: return kInspectorRequest;
        case Tag::open_config: return kOpenConfigTarget;
        case Tag::close_tab: return kCloseTabScope;
        case Tag::crash: return kCrashTarget;
        default: return kNone;
    }
}

template <typename E> constexpr std::span<const std::string_view> kNames;
// Each table lists names in enumerator order, so the position of a name is the value it parses to
// and the value is the position of the name it prints as.
constexpr std::string_view kCopyFormatNames[] = {"plain", "vt", "html", "mixed"};
constexpr std::string_view kCycleNames[] = {"previous", "next"};
constexpr std::string_view kSelectionMoveNames[] = {"left", "right", "up", "down", "page_up", "page_down",
                                                    "home", "end", "beginning_of_line", "end_of_line"};
constexpr std::string_view kWriteActionNames[] = {"copy", "paste", "open"};
constexpr std::string_view kWriteFormatNames[] = {"plain", "vt", "html"};
constexpr std::string_view kSplitSideNames[] = {"right", "down", "left", "up", "auto"};
constexpr std::string_view kFocusNames[] = {"previous", "next", "up", "left", "down", "right"};
constexpr std::string_view kResizeNames[] = {"up", "down", "left", "right"};
constexpr std::string_view kInspectorNames[] = {"toggle", "show", "hide"};
constexpr std::string_view kOpenConfigNames[] = {"os_open", "new_window"};
constexpr std::string_view kCloseTabNames[] = {"this", "other", "right"};
constexpr std::string_view kCrashNames[] = {"main", "io", "render"};
template <> constexpr std::span<const std::string_view> kNames<CopyFormat> = kCopyFormatNames;
template <> constexpr std::span<const std::string_view> kNames<CycleDirection> = kCycleNames;
template <> constexpr std::span<const std::string_view> kNames<SelectionMove> = kSelectionMoveNames;
template <> constexpr std::span<const std::string_view> kNames<WriteFileAction> = kWriteActionNames;
template <> constexpr std::span<const std::string_view> kNames<WriteFileFormat> = kWriteFormatNames;
template <> constexpr std::span<const std::string_view> kNames<NewSplitSide> = kSplitSideNames;
template <> constexpr std::span<const std::string_view> kNames<SplitFocusTarget> = kFocusNames;
template <> constexpr std::span<const std::string_view> kNames<SplitResizeSide> = kResizeNames;
template <> constexpr std::span<const std::string_view> kNames<InspectorRequest> = kInspectorNames;
template <> constexpr std::span<const std::string_view> kNames<OpenConfigTarget> = kOpenConfigNames;
template <> constexpr std::span<const std::string_view> kNames<CloseTabScope> = kCloseTabNames;
template <> constexpr std::span<const std::string_view> kNames<CrashTarget> = kCrashNames;

// Exact, case-sensitive match against the type's table; e.g. "html" for CopyFormat is found at
// position 2 and becomes CopyFormat::html, while "HTML" gives InvalidFormat.
template <typename E>
std::expected<E, Error> parseEnum(std::string_view text) {
    const auto names = kNames<E>;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return static_cast<E>(i);
    }
    return std::unexpected(Error::InvalidFormat);
}

// A value past the table prints as "?" instead of reading out of bounds.
template <typename E>
std::string_view enumName(E value) {
    const auto index = static_cast<std::size_t>(value);
    return index < kNames<E>.size() ? kNames<E>[index] : std::string_view{"?"};
}

// Digits with '_' allowed only between two digits, as one number or a run inside a float.
bool underscoresBetweenDigits(std::string_view text) {
    // "1_000" passes, while "_1", "1_" and "1__0" fail; in "1__0" the first '_' is followed by
    // another '_' rather than a digit.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '_') continue;
        if (i == 0 || i + 1 == text.size() || !isAsciiDigit(text[i - 1]) || !isAsciiDigit(text[i + 1])) return false;
    }
    return true;
}

// Base 10 with an optional sign; the magnitude and whether it was negative.
std::expected<std::pair<std::uint64_t, bool>, Error> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // A lone "+" or "-" leaves nothing and is rejected here, as is an empty string.
    if (text.empty() || !underscoresBetweenDigits(text)) return std::unexpected(Error::InvalidFormat);
    std::uint64_t value = 0;
    for (char c : text) {
        if (c == '_') continue;
        if (!isAsciiDigit(c)) return std::unexpected(Error::InvalidFormat);
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test ensures value * 10 + digit does not exceed UINT64_MAX: with value
        // 1844674407370955161, digit 5 passes and gives exactly the maximum, while digit 6 is
        // rejected.
        if (value > (UINT64_MAX - digit) / 10) return std::unexpected(Error::InvalidFormat);
        value = value * 10 + digit;
    }
    return std::pair{value, negative};
}

template <typename T>
std::expected<T, Error> parseInteger(std::string_view text) {
    auto decimal = parseDecimal(text);
    if (!decimal) return std::unexpected(decimal.error());
    auto [magnitude, negative] = *decimal;
    if constexpr (std::is_unsigned_v<T>) {
        // "-0" is accepted for unsigned types and yields 0; any other negative number fails.
        if (negative && magnitude != 0) return std::unexpected(Error::InvalidFormat);
        if (magnitude > std::numeric_limits<T>::max()) return std::unexpected(Error::InvalidFormat);
        return static_cast<T>(magnitude);
    } else {
        const auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
        // A negative number may reach one past the maximum: for int16_t the limit is 32767, so
        // "-32768" is allowed but "-32769" is not.
        if (magnitude > limit + (negative ? 1 : 0)) return std::unexpected(Error::InvalidFormat);
        // Negating magnitude - 1 before subtracting 1 never builds the unrepresentable positive
        // value. For "-32768" this gives 0 - 32767 - 1; for "-0" the wrapped magnitude - 1 becomes
        // -1, so the result is 0.
        if (negative) return static_cast<T>(0 - static_cast<T>(magnitude - 1) - 1);
        return static_cast<T>(magnitude);
    }
}

// ASCII-only case folding, enough for the "inf", "infinity" and "nan" spellings.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// std::from_chars takes neither '+', '_' nor "0x": those are handled here before it reads the rest.
std::expected<float, Error> parseF32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    float value = 0;
    if (equalsIgnoringCase(text, "inf") || equalsIgnoringCase(text, "infinity")) {
        value = std::numeric_limits<float>::infinity();
    } else if (equalsIgnoringCase(text, "nan")) {
        value = std::numeric_limits<float>::quiet_NaN();
    } else {
        auto format = std::chars_format::general;
        // The size check keeps a bare "0x" on the general path, where the 'x' is then rejected.
        // For example, "0x1p4" is read as hex "1p4", which is 16.
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            format = std::chars_format::hex;
            text.remove_prefix(2);
        }
        // Since a leading '_' fails here, the text cannot consist only of underscores, so at least
        // one character reaches digits[0] below.
        if (text.empty() || !underscoresBetweenDigits(text)) return std::unexpected(Error::InvalidFormat);
        // Text longer than 128 characters once underscores are dropped is rejected rather than
        // truncated.
        std::array<char, 128> digits{};
        std::size_t length = 0;
        for (char c : text) {
            if (c == '_') continue;
            const bool hexDigit = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            // '+' and '-' are let through for an exponent such as "1e-3". The hex letters a to f
            // are allowed only in hex form, where 'e' is a digit, not an exponent.
            const bool allowed = isAsciiDigit(c) || c == '.' || c == '+' || c == '-' ||
                                 (format == std::chars_format::hex ? hexDigit || c == 'p' || c == 'P'
                                                                   : c == 'e' || c == 'E');
            if (!allowed || length == digits.size()) return std::unexpected(Error::InvalidFormat);
            digits[length++] = c;
        }
        // The sign was taken above; a second one may only start an exponent.
        if (digits[0] == '+' || digits[0] == '-') return std::unexpected(Error::InvalidFormat);
        // from_chars must consume every character, so "1e" (which would stop after "1") or "1.2.3"
        // fails.
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + length, value, format);
        if (ec != std::errc{} || end != digits.data() + length) return std::unexpected(Error::InvalidFormat);
    }
    // Negating also flips the sign bit of NaN, which formatF32 then prints as "-nan".
    return negative ? -value : value;
}

// Writes a float as plain decimal text that parseF32 reads back, with no exponent.
void formatF32(float value, std::string& out) {
    // The sign is written here only for NaN and infinity because they return early; finite
    // negatives get their sign from the mantissa below.
    if (std::signbit(value) && (std::isnan(value) || std::isinf(value))) out += '-';
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += "inf";
        return;
    }
    // The shortest round-trip digits come in scientific form ("1.2345679e+08"); they are then laid
    // out positionally, padded with zeros, since exact fixed output would print every digit of the
    // binary value ("123456792").
    std::array<char, 64> buffer{};
    // Scientific format with no precision gives the shortest digits that round-trip.
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    const std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    if (mantissa.starts_with('-')) {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    // from_chars does not accept a leading '+', so it is skipped; a '-' stays and is read as part
    // of the exponent.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    // The value is 0.d1d2d3... times 10^(exponent + 1).
    const int point = exponent + 1;
    // For example, "1.5e-03" gives digits "15" and point -2, which prints as "0.0015".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
}

// Parses the text after the first colon according to the tag's kind. A text parameter is a view
// into the input with no copy, so "text:a:b" yields "a:b".
std::expected<BindingAction::Parameter, Error> parseParameter(ParameterKind kind, std::string_view text) {
    using Result = std::expected<BindingAction::Parameter, Error>;
    const auto wrap = [](auto value) -> Result {
        if (!value) return std::unexpected(value.error());
        return BindingAction::Parameter{*value};
    };
    switch (kind) {
        case kText: return BindingAction::Parameter{text};
        case kF32: return wrap(parseF32(text));
        case kU64: return wrap(parseInteger<std::uint64_t>(text));
        case kI64: return wrap(parseInteger<std::int64_t>(text));
        case kI16: return wrap(parseInteger<std::int16_t>(text));
        case kCopyFormat: return wrap(parseEnum<CopyFormat>(text));
        case kCycleDirection: return wrap(parseEnum<CycleDirection>(text));
        case kSelectionMove: return wrap(parseEnum<SelectionMove>(text));
        case kNewSplitSide: return wrap(parseEnum<NewSplitSide>(text));
        case kSplitFocusTarget:
            // "top" and "bottom" are accepted as aliases for up and down; format prints them back
            // as "up" and "down".
            if (text == "top") return BindingAction::Parameter{SplitFocusTarget::up};
            if (text == "bottom") return BindingAction::Parameter{SplitFocusTarget::down};
            return wrap(parseEnum<SplitFocusTarget>(text));
        case kInspectorRequest: return wrap(parseEnum<InspectorRequest>(text));
        case kOpenConfigTarget: return wrap(parseEnum<OpenConfigTarget>(text));
        case kCloseTabScope: return wrap(parseEnum<CloseTabScope>(text));
        case kCrashTarget: return wrap(parseEnum<CrashTarget>(text));
        // The format part after the comma is optional and defaults to plain. Only the first comma
        // splits, so "copy,vt,x" fails on the format "vt,x".
        case kWriteFile: {
            const auto comma = text.find(',');
            auto action = parseEnum<WriteFileAction>(text.substr(0, comma));
            if (!action) return std::unexpected(action.error());
            WriteFileRequest request{*action, WriteFileFormat::plain};
            if (comma != std::string_view::npos) {
                auto emit = parseEnum<WriteFileFormat>(text.substr(comma + 1));
                if (!emit) return std::unexpected(emit.error());
                request.emit = *emit;
            }
            return BindingAction::Parameter{request};
        }
        // Both parts are required and there must be exactly one comma, e.g. "left,10"; the amount
        // must fit in uint16_t.
        case kSplitResize: {
            const auto comma = text.find(',');
            if (comma == std::string_view::npos) return std::unexpected(Error::InvalidFormat);
            auto direction = parseEnum<SplitResizeSide>(text.substr(0, comma));
            if (!direction) return std::unexpected(direction.error());
            const auto rest = text.substr(comma + 1);
            if (rest.find(',') != std::string_view::npos) return std::unexpected(Error::InvalidFormat);
            auto amount = parseInteger<std::uint16_t>(rest);
            if (!amount) return std::unexpected(amount.error());
            return BindingAction::Parameter{SplitResizeRequest{*direction, *amount}};
        }
        // parse handles these kinds before calling this function; if they reach here, they end as
        // InvalidFormat.
        case kNone:
        case kCursorKey: break;
    }
    return std::unexpected(Error::InvalidFormat);
}

// Used only when the action has no colon at all, e.g. "new_split" becomes new_split with
// NewSplitSide::auto_. Other parameterized tags then fail.
std::optional<BindingAction::Parameter> defaultParameter(Tag tag) {
    switch (tag) {
        case Tag::copy_to_clipboard: return BindingAction::Parameter{CopyFormat::mixed};
        case Tag::new_split: return BindingAction::Parameter{NewSplitSide::auto_};
        case Tag::open_config: return BindingAction::Parameter{OpenConfigTarget::os_open};
        case Tag::close_tab: return BindingAction::Parameter{CloseTabScope::this_};
        default: return std::nullopt;
    }
}

// Merges lambdas into a single visitor. Exact non-template overloads win over the generic `auto`
// one, which is left to handle the plain enum alternatives.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::size_t BindingAction::parameterKind(Tag tag) {
    return kindOf(tag);
}

const char* BindingAction::name(Tag tag) {
    const auto index = static_cast<std::size_t>(tag);
    return index < kTagNames.size() ? kTagNames[index] : "unknown";
}

// Only the first colon splits the name from the parameter, so parameters may contain further
// colons.
std::expected<BindingAction, Error> BindingAction::parse(std::string_view text) {
    const auto colon = text.find(':');
    const std::string_view actionName = text.substr(0, colon);
    if (actionName.empty()) return std::unexpected(Error::InvalidFormat);
    std::size_t index = 0;
    while (index < kTagNames.size() && actionName != kTagNames[index]) ++index;
    if (index == kTagNames.size()) return std::unexpected(Error::InvalidAction);
    const auto tag = static_cast<Tag>(index);
    const ParameterKind kind = kindOf(tag);
    // cursor_key is never parsed from text; its parameter comes only through the palette form.
    if (kind == kCursorKey) return std::unexpected(Error::InvalidAction);
    if (kind == kNone) {
        // A parameterless action with any colon, even "reset:" with nothing after it, is rejected.
        if (colon != std::string_view::npos) return std::unexpected(Error::InvalidFormat);
        return BindingAction{tag, std::monostate{}};
    }
    if (colon == std::string_view::npos) {
        if (auto parameter = defaultParameter(tag)) return BindingAction{tag, *parameter};
        return std::unexpected(Error::InvalidFormat);
    }
    // An empty parameter is passed on as is: "text:" gives an empty view, while "goto_tab:" fails
    // in parseDecimal.
    auto parameter = parseParameter(kind, text.substr(colon + 1));
    if (!parameter) return std::unexpected(parameter.error());
    return BindingAction{tag, std::move(*parameter)};
}

// Checked before anything is appended, so a cursor_key action leaves `out` unchanged.
Error BindingAction::format(const BindingAction& action, std::string& out) {
    if (std::holds_alternative<CursorKeyText>(action.parameter)) return Error::InvalidFormat;
    // String growth may throw bad_alloc, which becomes OutOfMemory; by then `out` may already hold
    // the name.
    try {
        out += name(action.tag);
        // A parameterless action prints as its bare name, which parse accepts back.
        if (std::holds_alternative<std::monostate>(action.parameter)) return Error::None;
        out += ':';
        std::visit(Overloaded{
                       [](std::monostate) {},
                       [](const CursorKeyText&) {},
                       [&](std::string_view text) { out += text; },
                       [&](float value) { formatF32(value, out); },
                       [&](std::uint64_t value) { out += std::to_string(value); },
                       [&](std::int64_t value) { out += std::to_string(value); },
                       [&](std::int16_t value) { out += std::to_string(value); },
                       [&](WriteFileRequest request) {
                           out += enumName(request.action);
                           out += ',';
                           out += enumName(request.emit);
                       },
                       [&](SplitResizeRequest request) {
                           out += enumName(request.direction);
                           out += ',';
                           out += std::to_string(request.amount);
                       },
                       [&](auto value) { out += enumName(value); },
                   },
                   action.parameter);
        return Error::None;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

bool BindingAction::eql(const BindingAction& a, const BindingAction& b) {
    // Matching alternative indices are required first, so std::get on `b` below always finds the
    // type `left` holds.
    if (a.tag != b.tag || a.parameter.index() != b.parameter.index()) return false;
    return std::visit(
        [&](const auto& left) {
            using T = std::decay_t<decltype(left)>;
            // Texts compare by content, not by where their bytes live, so clones of one action are
            // equal to each other.
            const auto& right = std::get<T>(b.parameter);
            if constexpr (std::is_same_v<T, std::monostate>) {
                return true;
            } else if constexpr (std::is_same_v<T, CursorKeyText>) {
                return left.normal == right.normal && left.application == right.application;
            } else if constexpr (std::is_same_v<T, WriteFileRequest>) {
                return left.action == right.action && left.emit == right.emit;
            } else if constexpr (std::is_same_v<T, SplitResizeRequest>) {
                return left.direction == right.direction && left.amount == right.amount;
            } else {
                return left == right;  // floats numerically: 0 equals -0, a NaN equals nothing
            }
        },
        a.parameter);
}

// The tag byte and any small parameter are laid out in `bytes` (at most 1 + 8 bytes, for a
// uint64_t). Texts return early with their own pieces.
std::uint64_t BindingAction::hash(const BindingAction& action) {
    // Small parameters build the input on the stack; texts are hashed in pieces without copying.
    std::array<char, 16> bytes{};
    std::size_t length = 0;
    const auto put = [&](auto value) {
        std::memcpy(bytes.data() + length, &value, sizeof(value));
        // Values are stored least significant byte first on every host, so the head bytes do not
        // depend on byte order.
        if constexpr (std::endian::native == std::endian::big) {
            std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(length),
                         bytes.begin() + static_cast<std::ptrdiff_t>(length + sizeof(value)));
        }
        length += sizeof(value);
    };
    const auto asBytes = [](std::string_view text) {
        return std::span<const std::byte>(reinterpret_cast<const std::byte*>(text.data()), text.size());
    };
    put(static_cast<std::uint8_t>(action.tag));
    const auto head = [&] { return std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), length); };
    if (const auto* text = std::get_if<std::string_view>(&action.parameter)) {
        std::array<char, 8> size{};
        const std::uint64_t n = text->size();
        std::memcpy(size.data(), &n, sizeof(n));
        // The length follows the text, so actions whose texts differ are hashed from different
        // byte sequences.
        return wyhash({head(), asBytes(*text), asBytes({size.data(), size.size()})});
    }
    if (const auto* cursor = std::get_if<CursorKeyText>(&action.parameter)) {
        std::array<char, 8> first{};
        std::array<char, 8> second{};
        const std::uint64_t n1 = cursor->normal.size();
        const std::uint64_t n2 = cursor->application.size();
        std::memcpy(first.data(), &n1, sizeof(n1));
        std::memcpy(second.data(), &n2, sizeof(n2));
        // Each length ends its own text, so the pairs ("a", "bc") and ("ab", "c") give different
        // inputs.
        return wyhash({head(), asBytes(cursor->normal), asBytes({first.data(), first.size()}),
                       asBytes(cursor->application), asBytes({second.data(), second.size()})});
    }
    // Text and cursor alternatives have already returned above; here each remaining alternative
    // appends its fixed-width bytes after the tag.
    std::visit(Overloaded{
                   [](std::monostate) {},
                   [](std::string_view) {},
                   [](const CursorKeyText&) {},
                   // -0 compares equal to 0, so it must hash like it.
                   [&](float value) { put(std::bit_cast<std::uint32_t>(value == 0.0f ? 0.0f : value)); },
                   [&](std::uint64_t value) { put(value); },
                   [&](std::int64_t value) { put(value); },
                   [&](std::int16_t value) { put(value); },
                   [&](WriteFileRequest request) {
                       // Enums are hashed as one byte each, matching their uint8_t underlying
                       // type.
                       put(static_cast<std::uint8_t>(request.action));
                       put(static_cast<std::uint8_t>(request.emit));
                   },
                   [&](SplitResizeRequest request) {
                       put(static_cast<std::uint8_t>(request.direction));
                       put(request.amount);
                   },
                   [&](auto value) { put(static_cast<std::uint8_t>(value)); },
               },
               action.parameter);
    // Only the used part of `bytes` is hashed; a parameterless action hashes its tag byte alone.
    return wyhash(head());
}

}  // namespace vessa
