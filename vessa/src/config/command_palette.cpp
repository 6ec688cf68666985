/*
 * Parses command palette entries of the form "title:…,description:…,action:…" and keeps the
 * built-in list. Items are split by CommaSplitter, turned into trimmed key/value Fields, and the
 * action text goes to BindingAction::parseTagged, which chooses a parser from the tag's parameter
 * kind. Text that must outlive parsing is copied into a PaletteTextStore as NUL-terminated blocks,
 * so entries hold string_views and the parallel cEntries hold plain pointers into it. A
 * CommandPaletteList keeps entries and cEntries the same length, and copying a list copies every
 * text into the new list's own store. The built-in entries are composed once, checked by parsing,
 * and sorted by title.
 */
#include "config/command_palette.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "os/ascii.h"
#include "config/comma_splitter.h"
#include "config/escapes.h"
#include "os/log.h"

namespace vessa {

namespace {

constexpr LogScope kCommandPaletteLog{"config"};
using Tag = BindingAction::Tag;
using Keep = std::function<std::string_view(std::string_view)>;

// Parameter kinds, as indices into BindingAction::Parameter.
enum Kind : std::size_t {
    kNone,
    kText,
    kCursorKey,
    kF32,
    kU64,
    kI64,
    kI16,
    // Kinds 7 to 15 are enumerations, all handled by the default branch of parseTagged.
    kFirstEnum = 7,
    kLastEnum = 15,
    // Counting on from kLastEnum, kWriteFile is 16 and kSplitResize 17.
    kWriteFile,
    kSplitResize
};

// One "field:value" item with both sides trimmed and a double-quoted value decoded.
struct Field {
    std::string_view key;
    std::string value;
};

std::expected<Field, Error> readField(std::string_view item) {
    // Only the first colon splits, so "action:text:z" gives key "action" and value "text:z".
    const auto colon = item.find(':');
    if (colon == std::string_view::npos) return std::unexpected(Error::InvalidValue);
    Field field{trimBlanks(item.substr(0, colon)), {}};
    const std::string_view value = trimBlanks(item.substr(colon + 1));
    // A value needs at least two characters to count as quoted; a lone '"' stays as written.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        if (!decodeQuotedField(value, field.value)) return std::unexpected(Error::InvalidValue);
    } else {
        field.value = value;
    }
    return field;
}

// Calls `take` for every field of a comma-separated list; the first error ends it.
template <typename Take>
Error forEachField(std::string_view text, Take&& take) {
    CommaSplitter items(text);
    while (true) {
        auto item = items.next();
        if (!item) return item.error();
        if (!*item) return Error::None;
        // An empty item, as from ",,", has no colon and fails readField as InvalidValue.
        auto field = readField(**item);
        if (!field) return field.error();
        // A non-None result from take ends the walk; fields after it are never read.
        if (Error error = take(*field); error != Error::None) return error;
    }
}

bool isDigitOf(char c, unsigned base) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
        // Letters map to 10 to 35 before the base check: 'f' is 15, accepted in base 16 and
        // refused in base 10.
        digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'Z') {
        digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
        return false;
    }
    return digit < base;
}

// An optional sign, then digits in base 10 or, after 0x, 0o or 0b, in base 16, 8 or 2; '_' may
// stand between two digits.
template <typename T>
std::expected<T, Error> parsePaletteInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    // The size must exceed 2, so "0x" by itself keeps base 10 and then fails because 'x' is not a
    // decimal digit. Or-ing 0x20 lowers an ASCII letter, so "0X" and "0B" work too.
    if (text.size() > 2 && text[0] == '0') {
        const char letter = static_cast<char>(text[1] | 0x20);
        base = letter == 'x' ? 16 : letter == 'o' ? 8 : letter == 'b' ? 2 : 10;
        if (base != 10) text.remove_prefix(2);
    }
    // Rejects an empty body, such as "-" or what remains of "0x" after the prefix, and an
    // underscore at either end, such as "0x_1".
    if (text.empty() || text.front() == '_' || text.back() == '_')
        return std::unexpected(Error::InvalidValue);
    std::uint64_t magnitude = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            // i - 1 is a valid index because the first character is not '_'; two underscores in a
            // row are refused, while "1_000" reads as 1000.
            if (text[i - 1] == '_') return std::unexpected(Error::InvalidValue);
            continue;
        }
        if (!isDigitOf(c, base)) return std::unexpected(Error::InvalidValue);
        const std::uint64_t digit = c <= '9' ? static_cast<std::uint64_t>(c - '0')
                                             : static_cast<std::uint64_t>((c | 0x20) - 'a' + 10);
        // Rearranges magnitude * base + digit <= max so the test itself cannot overflow; a
        // too-large value is InvalidValue, not Overflow.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
            return std::unexpected(Error::InvalidValue);
        magnitude = magnitude * base + digit;
    }
    if constexpr (std::is_unsigned_v<T>) {
        // "-0" is accepted as 0 for unsigned types; any other negative value is refused.
        if ((negative && magnitude != 0) || magnitude > std::numeric_limits<T>::max())
            return std::unexpected(Error::InvalidValue);
        return static_cast<T>(magnitude);
    } else {
        const auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
        // Negative values get one more unit of room: for int16_t, "-32768" has magnitude 32768 =
        // 32767 + 1 and is allowed.
        if (magnitude > limit + (negative ? 1 : 0)) return std::unexpected(Error::InvalidValue);
        // Negating magnitude - 1 and then subtracting 1 reaches the minimum without converting an
        // out-of-range magnitude: -(32767) - 1 = -32768.
        if (negative) return magnitude == 0 ? T{0} : static_cast<T>(-static_cast<T>(magnitude - 1) - 1);
        return static_cast<T>(magnitude);
    }
}

// A value name is lower-case letters and underscores; anything else could smuggle a second
// parameter into the keybind form that reads it.
bool isValueName(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// Enumerations and floats read as in the keybind form, which the tag's keybind text gives.
std::expected<BindingAction, Error> parseAsKeybind(Tag tag, std::string_view payload) {
    // Rebuilds keybind text such as "goto_split:left" and lets BindingAction::parse read it; any
    // failure there becomes InvalidValue.
    std::string text = BindingAction::name(tag);
    text += ':';
    text += payload;
    auto action = BindingAction::parse(text);
    if (!action) return std::unexpected(Error::InvalidValue);
    return *action;
}

std::expected<BindingAction, Error> parseCursorKey(std::string_view payload, const Keep& keep) {
    std::optional<std::string> normal, application;
    // A repeated key keeps the later value; any key other than the two names ends the walk with
    // InvalidValue.
    Error error = forEachField(payload, [&](Field& field) {
        if (field.key == "normal") {
            normal = std::move(field.value);
        } else if (field.key == "application") {
            application = std::move(field.value);
        } else {
            return Error::InvalidValue;
        }
        return Error::None;
    });
    if (error != Error::None || !normal || !application) return std::unexpected(Error::InvalidValue);
    // Both texts are copied through keep because the Field strings die when parsing ends.
    return BindingAction{Tag::cursor_key, CursorKeyText{keep(*normal), keep(*application)}};
}

std::expected<BindingAction, Error> parseWriteFile(Tag tag, std::string_view payload) {
    std::optional<std::string> action, emit;
    Error error = forEachField(payload, [&](Field& field) {
        if (field.key == "action") {
            action = std::move(field.value);
        } else if (field.key == "emit") {
            emit = std::move(field.value);
        } else {
            return Error::InvalidValue;
        }
        return Error::None;
    });
    // The value-name check keeps a comma in either value from adding a parameter to the joined
    // keybind text.
    if (error != Error::None || !action || !emit || !isValueName(*action) || !isValueName(*emit))
        return std::unexpected(Error::InvalidValue);
    // "action:copy,emit:vt" becomes "copy,vt", matching the keybind text the built-in write-file
    // entries use.
    return parseAsKeybind(tag, *action + "," + *emit);
}

std::expected<BindingAction, Error> parseSplitResize(std::string_view payload) {
    std::optional<std::string> direction, amount;
    // The two fields are positional and named by number: "0" is the direction and "1" the amount.
    Error error = forEachField(payload, [&](Field& field) {
        if (field.key == "0") {
            direction = std::move(field.value);
        } else if (field.key == "1") {
            amount = std::move(field.value);
        } else {
            return Error::InvalidValue;
        }
        return Error::None;
    });
    if (error != Error::None || !direction || !amount || !isValueName(*direction))
        return std::unexpected(Error::InvalidValue);
    // The direction is checked by parsing it with a dummy amount of 0; only its direction is kept.
    auto side = parseAsKeybind(Tag::resize_split, *direction + ",0");
    // The amount goes through this parser so prefixes and underscores work: "0:up,1:0x10" gives an
    // amount of 16.
    auto count = parsePaletteInteger<std::uint16_t>(*amount);
    if (!side || !count) return std::unexpected(Error::InvalidValue);
    return BindingAction{Tag::resize_split,
                         SplitResizeRequest{std::get<SplitResizeRequest>(side->parameter).direction, *count}};
}

std::optional<Tag> findTag(std::string_view name) {
    for (std::size_t i = 0; i < BindingAction::kTagCount; ++i) {
        // A linear scan over every tag with exact, case-sensitive comparison of names.
        if (name == BindingAction::name(static_cast<Tag>(i))) return static_cast<Tag>(i);
    }
    return std::nullopt;
}

// ASCII letters compared as lower case; other bytes as they are.
bool titleBefore(const CommandPaletteEntry& a, const CommandPaletteEntry& b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return std::lexicographical_compare(
        a.title.begin(), a.title.end(), b.title.begin(), b.title.end(), [&](char x, char y) {
            // Comparing as unsigned char places bytes from 0x80 upward, such as the start of "…",
            // after all ASCII; "Close" sorts before "Copy" since 'l' < 'o'.
            return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
        });
}

struct BuiltinText {
    std::string_view title;
    std::string_view action;
    std::string_view description;
};

// The 73 built-in commands besides the write-file ones.
constexpr BuiltinText kBuiltins[] = {
    {"Change Tab Title…", "prompt_tab_title", "Change the title of the current tab."},
    {"Change Terminal Title…", "prompt_surface_title", "Change the title of the current terminal."},
    {"Change Window Title…", "prompt_window_title", "Change the title of the current window."},
    {"Check for Updates", "check_for_updates", "Check for updates to the application."},
    {"Clear Screen", "clear_screen", "Clear the screen and scrollback."},
    {"Close All Windows", "close_all_windows", "Close all windows."},
    {"Close Other Tabs", "close_tab:other", "Close all tabs in this window except the current one."},
    {"Close Tab", "close_tab:this", "Close the current tab."},
    {"Close Tabs to the Right", "close_tab:right", "Close all tabs to the right of the current one."},
    {"Close Terminal", "close_surface", "Close the current terminal."},
    {"Close Window", "close_window", "Close the current window."},
    {"Copy Selection as ANSI Sequences to Clipboard", "copy_to_clipboard:vt",
     "Copy the selected text as ANSI escape sequences to the clipboard."},
    {"Copy Selection as HTML to Clipboard", "copy_to_clipboard:html",
     "Copy the selected text as HTML to the clipboard."},
    {"Copy Selection as Plain Text to Clipboard", "copy_to_clipboard:plain",
     "Copy the selected text as plain text to the clipboard."},
    {"Copy Terminal Title to Clipboard", "copy_title_to_clipboard",
     "Copy the terminal title to the clipboard. If the terminal title is not set this has no effect."},
    {"Copy to Clipboard", "copy_to_clipboard:mixed",
     "Copy the selected text to the clipboard in both plain and styled formats."},
    {"Copy URL to Clipboard", "copy_url_to_clipboard", "Copy the URL under the cursor to the clipboard."},
    {"Decrease Font Size", "decrease_font_size:1", "Decrease the font size by 1 point."},
    {"End Search", "end_search", "End the current search if any and hide any GUI elements."},
    {"Equalize Splits", "equalize_splits", "Equalize the size of all splits."},
    {"Focus Split: Down", "goto_split:down", "Focus the split below, if it exists."},
    {"Focus Split: Left", "goto_split:left", "Focus the split to the left, if it exists."},
    {"Focus Split: Next", "goto_split:next", "Focus the next split, if any."},
    {"Focus Split: Previous", "goto_split:previous", "Focus the previous split, if any."},
    {"Focus Split: Right", "goto_split:right", "Focus the split to the right, if it exists."},
    {"Focus Split: Up", "goto_split:up", "Focus the split above, if it exists."},
    {"Focus Window: Next", "goto_window:next", "Focus the next window, if any."},
    {"Focus Window: Previous", "goto_window:previous", "Focus the previous window, if any."},
    {"Increase Font Size", "increase_font_size:1", "Increase the font size by 1 point."},
    {"Move Tab Left", "move_tab:-1", "Move the current tab to the left."},
    {"Move Tab Right", "move_tab:1", "Move the current tab to the right."},
    {"Move Tab to New Window", "move_tab_to_new_window", "Move the current tab to a new window."},
    {"New Tab", "new_tab", "Open a new tab."},
    {"New Window", "new_window", "Open a new window."},
    {"Next Search Result", "navigate_search:next", "Go to the next search result, if any."},
    {"Open Config in New Terminal Window", "open_config:new_window",
     "Open the config file in a new window using $EDITOR or $VISUAL."},
    {"Open Config Using OS editor", "open_config:os_open",
     "Open the config file with the OS's default editor."},
    {"Paste from Clipboard", "paste_from_clipboard", "Paste the contents of the main clipboard."},
    {"Paste from Selection", "paste_from_selection", "Paste the contents of the selection clipboard."},
    {"Previous Search Result", "navigate_search:previous", "Go to the previous search result, if any."},
    {"Quit", "quit", "Quit the application."},
    {"Redo", "redo", "Redo the last undone action."},
    {"Reload Config", "reload_config", "Reload the config file."},
    {"Reset Font Size", "reset_font_size", "Reset the font size to the configured size."},
    {"Reset Terminal", "reset", "Reset the terminal to a clean state."},
    {"Reset Window Size", "reset_window_size", "Reset the window size to the default."},
    {"Scroll Page Down", "scroll_page_down", "Scroll the screen down by one page."},
    {"Scroll Page Up", "scroll_page_up", "Scroll the screen up by one page."},
    {"Scroll to Bottom", "scroll_to_bottom", "Scroll to the bottom of the screen."},
    {"Scroll to Selection", "scroll_to_selection", "Scroll to the current selection."},
    {"Scroll to Top", "scroll_to_top", "Scroll to the top of the screen."},
    {"Search Selection", "search_selection", "Start a search for the current text selection."},
    {"Select All", "select_all", "Select all text on the screen."},
    {"Show On-Screen Keyboard", "show_on_screen_keyboard", "Show the on-screen keyboard if present."},
    {"Show the GTK Inspector", "show_gtk_inspector", "Show the GTK inspector."},
    {"Split Down", "new_split:down", "Split the current terminal downwards."},
    {"Split Left", "new_split:left", "Split the current terminal to the left."},
    {"Split Right", "new_split:right", "Split the current terminal to the right."},
    {"Split Up", "new_split:up", "Split the current terminal upwards."},
    {"Start Search", "start_search", "Start a search if one isn't already active."},
    {"Toggle Background Opacity", "toggle_background_opacity",
     "Toggle the background opacity of a window that started transparent."},
    {"Toggle Float on Top", "toggle_window_float_on_top", "Toggle whether the current window floats on top."},
    {"Toggle Fullscreen", "toggle_fullscreen", "Toggle the fullscreen state of the current window."},
    {"Toggle Inspector", "inspector:toggle", "Toggle the inspector of the current terminal."},
    {"Toggle Maximize", "toggle_maximize", "Toggle the maximized state of the current window."},
    {"Toggle Mouse Reporting", "toggle_mouse_reporting",
     "Toggle whether mouse events are reported to terminal applications."},
    {"Toggle Read-Only Mode", "toggle_readonly", "Toggle read-only mode for the current terminal."},
    {"Toggle Secure Input", "toggle_secure_input", "Toggle secure input for the current terminal."},
    {"Toggle Split Zoom", "toggle_split_zoom", "Toggle the zoom state of the current split."},
    {"Toggle Tab Overview", "toggle_tab_overview", "Toggle the tab overview of the current window."},
    {"Toggle Window Decorations", "toggle_window_decorations",
     "Toggle the decorations of the current window."},
    {"Undo", "undo", "Undo the last action."},
    // The jellyfish, U+1FABC.
    {"Vessa", "text:\xF0\x9F\xAA\xBC", "Put a little Vessa in your terminal."},
};
// Fails to compile if the table and the count in its comment drift apart.
static_assert(std::size(kBuiltins) == 73);

// The eighteen write-file commands, with titles and descriptions composed from their parts.
struct WriteFileTexts {
    std::array<std::string, 18> titles;
    std::array<std::string, 18> descriptions;
    std::array<std::string, 18> actions;

    WriteFileTexts() {
        struct Part {
            std::string_view keybind, title, description;
        };
        constexpr Part sources[] = {
            {"write_screen_file", "Copy Screen", "Copy the screen contents"},
            {"write_selection_file", "Copy Selection", "Copy the selection contents"}};
        constexpr Part formats[] = {{"vt", " as ANSI Sequences", " as ANSI escape sequences"},
                                    {"html", " as HTML", " as HTML"},
                                    {"plain", "", ""}};
        constexpr Part actions_[] = {{"copy", "Copy Path", "copy the path to the clipboard."},
                                     {"open", "Open", "open it."},
                                     {"paste", "Paste Path", "paste the path to the file."}};
        // Two sources by three formats by three actions make 18 texts, with i = source * 9 +
        // format * 3 + action. The first is titled "Copy Screen as ANSI Sequences to Temporary
        // File and Copy Path" with action "write_screen_file:copy,vt".
        std::size_t i = 0;
        for (const Part& source : sources) {
            for (const Part& format : formats) {
                for (const Part& action : actions_) {
                    titles[i] = std::string(source.title) + std::string(format.title) +
                                " to Temporary File and " + std::string(action.title);
                    descriptions[i] = std::string(source.description) + std::string(format.description) +
                                      " to a temporary file and " + std::string(action.description);
                    actions[i] = std::string(source.keybind) + ":" + std::string(action.keybind) + "," +
                                 std::string(format.keybind);
                    ++i;
                }
            }
        }
    }
};

std::vector<CommandPaletteEntry> makeBuiltins() {
    // Static, so the 18 strings are composed once and outlive the entries whose title and
    // description views point into them.
    static const WriteFileTexts writeFiles;
    std::vector<CommandPaletteEntry> entries;
    auto add = [&](std::string_view title, std::string_view action, std::string_view description) {
        auto parsed = BindingAction::parse(action);
        // A broken built-in table is a fault of the program, not of the user's input.
        if (!parsed) std::abort();
        entries.push_back({title, description, *parsed});
    };
    for (const BuiltinText& builtin : kBuiltins) add(builtin.title, builtin.action, builtin.description);
    for (std::size_t i = 0; i < writeFiles.titles.size(); ++i)
        add(writeFiles.titles[i], writeFiles.actions[i], writeFiles.descriptions[i]);
    // A stable sort keeps table order for titles that differ only in letter case.
    std::stable_sort(entries.begin(), entries.end(), titleBefore);
    return entries;
}

// Room for one more element, growing by doubling so a long list of entries stays linear.
template <typename T>
void reserveOneMore(std::vector<T>& list) {
    // Capacity goes 0 to 8, 8 to 16 and so on; when size is below capacity nothing changes.
    if (list.size() == list.capacity()) list.reserve(std::max<std::size_t>(8, list.capacity() * 2));
}

}  // namespace

std::string_view PaletteTextStore::keep(std::string_view text) {
    // One byte more than the text holds the trailing NUL, so data() can serve as a C string; empty
    // text gives a block holding only '\0'.
    auto block = std::make_unique<char[]>(text.size() + 1);
    if (!text.empty()) std::memcpy(block.get(), text.data(), text.size());
    block[text.size()] = '\0';
    blocks_.push_back(std::move(block));
    // Each block is a separate heap allocation and blocks_ moves only the owning pointers, so
    // views handed out earlier stay valid as it grows.
    return {blocks_.back().get(), text.size()};
}

std::expected<BindingAction, Error> BindingAction::parseTagged(std::string_view text, const Keep& keep) {
    try {
        const auto colon = text.find(':');
        // Text before the first colon, trimmed, names the tag; the payload after the colon is not
        // trimmed, and no colon gives an empty payload.
        const auto tag = findTag(trimBlanks(text.substr(0, colon)));
        if (!tag) return std::unexpected(Error::InvalidValue);
        const std::string_view payload =
            colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
        const std::size_t kind = parameterKind(*tag);
        switch (kind) {
            case kNone:
                // "quit" and "quit:" are both accepted; "quit:x" is not.
                if (!payload.empty()) return std::unexpected(Error::InvalidValue);
                return BindingAction{*tag, std::monostate{}};
            case kText:
                // Text payloads are kept raw, with no decoding of escapes or quotes.
                return BindingAction{*tag, keep(payload)};
            case kCursorKey:
                return parseCursorKey(payload, keep);
            case kF32:
                if (payload.empty()) return std::unexpected(Error::InvalidValue);
                return parseAsKeybind(*tag, payload);
            case kU64: {
                auto value = parsePaletteInteger<std::uint64_t>(payload);
                // Integer errors from parsePaletteInteger pass through unchanged.
                if (!value) return std::unexpected(value.error());
                return BindingAction{*tag, *value};
            }
            case kI64: {
                auto value = parsePaletteInteger<std::int64_t>(payload);
                if (!value) return std::unexpected(value.error());
                return BindingAction{*tag, *value};
            }
            case kI16: {
                auto value = parsePaletteInteger<std::int16_t>(payload);
                if (!value) return std::unexpected(value.error());
                return BindingAction{*tag, *value};
            }
            case kWriteFile:
                return parseWriteFile(*tag, payload);
            case kSplitResize:
                return parseSplitResize(payload);
            default:
                // Enumerations take exactly one value name: no default, and goto_split has no top or bottom.
                if (kind < kFirstEnum || kind > kLastEnum || !isValueName(payload)) break;
                if (*tag == Tag::goto_split && (payload == "top" || payload == "bottom")) break;
                return parseAsKeybind(*tag, payload);
        }
        return std::unexpected(Error::InvalidValue);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

Error CommandPaletteEntry::parseField(PaletteTextStore& store, CommandPaletteEntry& entry,
                                      std::string_view key, std::optional<std::string_view> value) {
    // An absent value is ValueRequired even for an unknown key.
    if (!value) return Error::ValueRequired;
    try {
        if (key == "title") {
            entry.title = store.keep(*value);
        } else if (key == "description") {
            // An empty description reuses a literal "", which is already NUL-terminated, so no
            // block is added to the store.
            entry.description = value->empty() ? std::string_view{""} : store.keep(*value);
        } else if (key == "action") {
            auto action =
                BindingAction::parseTagged(*value, [&](std::string_view text) { return store.keep(text); });
            if (!action) return action.error();
            entry.action = *action;
        } else {
            return Error::InvalidField;
        }
        return Error::None;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

std::expected<CommandPaletteEntry, Error> CommandPaletteEntry::parse(PaletteTextStore& store,
                                                                     std::string_view value) {
    try {
        // The description starts as a literal "" so fromAction gets a valid C string when the user
        // gives none.
        CommandPaletteEntry entry{{}, "", {}};
        bool hasTitle = false, hasAction = false;
        Error error = forEachField(value, [&](Field& field) {
            // Unknown keys are refused here before parseField sees them.
            if (field.key != "title" && field.key != "description" && field.key != "action")
                return Error::InvalidValue;
            if (Error failed = parseField(store, entry, field.key, field.value); failed != Error::None)
                return failed;
            // A repeated key keeps its last value; title and action must each appear at least
            // once.
            hasTitle = hasTitle || field.key == "title";
            hasAction = hasAction || field.key == "action";
            return Error::None;
        });
        // Text kept for fields read before a later failure stays in the store.
        if (error != Error::None) return std::unexpected(error);
        if (!hasTitle || !hasAction) return std::unexpected(Error::InvalidValue);
        return entry;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

std::expected<CommandPaletteCEntry, Error> CommandPaletteEntry::fromAction(const CommandPaletteEntry& entry,
                                                                           PaletteTextStore& store) {
    try {
        std::string text;
        // Only cursor_key lacks a text form; a palette entry cannot carry it.
        if (BindingAction::format(entry.action, text) != Error::None)
            return std::unexpected(Error::InvalidValue);
        // Title and description pointers rely on NUL-terminated storage: store blocks, string
        // literals or the static write-file strings.
        return CommandPaletteCEntry{BindingAction::name(entry.action.tag), store.keep(text).data(),
                                    entry.title.data(), entry.description.data()};
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

Error CommandPaletteEntry::parseListValue(CommandPaletteList& list, std::optional<std::string_view> value) {
    // Both an absent value and an empty one reset the list to the built-in entries.
    if (!value || value->empty()) {
        kCommandPaletteLog.info("config has 'command-palette-entry =', using default entries");
        return initDefaults(list);
    }
    if (*value == "clear") {
        kCommandPaletteLog.info("config has 'command-palette-entry = clear', all command entries cleared");
        list.entries.clear();
        list.cEntries.clear();
        return Error::None;
    }
    try {
        // Reserved before parsing so both push_backs after success need no reallocation, which
        // keeps entries and cEntries the same length.
        reserveOneMore(list.entries);
        reserveOneMore(list.cEntries);
        auto entry = parse(list.texts, *value);
        if (!entry) return entry.error();
        auto cEntry = fromAction(*entry, list.texts);
        if (!cEntry) return cEntry.error();
        // Nothing is appended unless both parse and fromAction succeed.
        list.entries.push_back(*entry);
        list.cEntries.push_back(*cEntry);
        return Error::None;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

Error CommandPaletteEntry::initDefaults(CommandPaletteList& list) {
    list.entries.clear();
    list.cEntries.clear();
    try {
        // The span points at function-local static entries, so it stays valid across the loop.
        const auto builtins = builtinPaletteEntries();
        list.entries.reserve(builtins.size());
        list.cEntries.reserve(builtins.size());
        for (const CommandPaletteEntry& entry : builtins) {
            auto cEntry = fromAction(entry, list.texts);
            // Any failure of fromAction is treated as an allocation failure, so the catch below
            // runs.
            if (!cEntry) throw std::bad_alloc();
            list.entries.push_back(entry);
            list.cEntries.push_back(*cEntry);
        }
        return Error::None;
    } catch (const std::bad_alloc&) {
        // After a failure both vectors are left empty, still matching in length.
        list.entries = {};
        list.cEntries = {};
        return Error::OutOfMemory;
    }
}

std::span<const CommandPaletteEntry> builtinPaletteEntries() {
    // Built on the first call; a parse failure inside makeBuiltins aborts the program.
    static const std::vector<CommandPaletteEntry> entries = makeBuiltins();
    return entries;
}

CommandPaletteList::CommandPaletteList(const CommandPaletteList& other) {
    entries.reserve(other.entries.size());
    cEntries.reserve(other.cEntries.size());
    // Every text is copied into this list's own store, so the copy never points into other's
    // store.
    const Keep keep = [this](std::string_view text) { return texts.keep(text); };
    for (const CommandPaletteEntry& entry : other.entries) {
        CommandPaletteEntry copy{texts.keep(entry.title), texts.keep(entry.description),
                                 entry.action.clone(keep)};
        // cEntries are rebuilt from the copied entries instead of copied, so their pointers match
        // the new store.
        auto cEntry = CommandPaletteEntry::fromAction(copy, texts);
        if (!cEntry) throw std::bad_alloc();
        entries.push_back(copy);
        cEntries.push_back(*cEntry);
    }
}

CommandPaletteList& CommandPaletteList::operator=(const CommandPaletteList& other) {
    // The complete copy is built before anything is assigned, so a throw while copying leaves
    // *this as it was.
    if (this != &other) *this = CommandPaletteList(other);
    return *this;
}

bool operator==(const CommandPaletteList& a, const CommandPaletteList& b) {
    // Titles and descriptions compare by content, not address; cEntries and the stores are left
    // out because they are derived from entries.
    return std::equal(a.entries.begin(), a.entries.end(), b.entries.begin(), b.entries.end(),
                      [](const CommandPaletteEntry& x, const CommandPaletteEntry& y) {
                          return x.title == y.title && x.description == y.description &&
                                 BindingAction::eql(x.action, y.action);
                      });
}

}  // namespace vessa
