/*
 * Builds the terminal state and its screens, and handles the full reset, cursor shape, protected
 * mode, charsets, keyboard flags and palette colors. init stores the scrollback, media and page
 * limits that screenOptionsFor later gives to new screens, creates the primary screen and the tab
 * stops, and returns the first allocation error. Allocations use nothrow new and report
 * OutOfMemory, except in fullReset, which has no way to return an error and aborts when the
 * primary's pages cannot be rebuilt. Charset, keyboard-flag and protected-mode calls act on
 * whichever screen is active at the time.
 */
#include "terminal/terminal_state.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include <fmt/format.h>

namespace vessa {
namespace {

// Writes to stderr and aborts; used only when fullReset cannot rebuild the primary's pages.
[[noreturn]] void fatal(const char* message) {
    std::fprintf(stderr, "fatal: %s\n", message);
    std::abort();
}

}  // namespace

// The screen is built before its holder, so if the holder cannot be allocated the screen is
// destroyed with the local result.
std::expected<std::unique_ptr<TerminalScreen>, Error> TerminalScreen::create(PageMemory& memory,
                                                                             const ScreenOptions& options) {
    auto screen = Screen::init(memory, options);
    if (!screen) return std::unexpected(screen.error());
    std::unique_ptr<TerminalScreen> entry(new (std::nothrow) TerminalScreen);
    if (!entry) return std::unexpected(Error::OutOfMemory);
    entry->screen = std::move(*screen);
    return entry;
}

std::expected<std::unique_ptr<TerminalState>, Error> TerminalState::init(PageMemory& memory,
                                                                         const TerminalOptions& options) {
    std::unique_ptr<TerminalState> state(new (std::nothrow) TerminalState);
    if (!state) return std::unexpected(Error::OutOfMemory);
    state->memory_ = &memory;
    state->title = StoredText(memory);
    state->pwd = StoredText(memory);
    state->maxScrollbackBytes_ = options.maxScrollbackBytes;
    state->maxScrollbackLines_ = options.maxScrollbackLines;
    state->mediumOptions_ = options.mediumOptions;
    state->pageCapacity_ = options.pageCapacity;
    ScreenOptions screenOptions;
    screenOptions.cols = options.cols;
    screenOptions.rows = options.rows;
    screenOptions.maxScrollbackBytes = options.maxScrollbackBytes;
    screenOptions.maxScrollbackLines = options.maxScrollbackLines;
    screenOptions.mediumOptions = options.mediumOptions;
    // Only the primary takes the image limit from the options; a later alternate copies it from
    // the primary.
    screenOptions.imageStorageLimit = options.imageStorageLimit;
    screenOptions.pageCapacity = options.pageCapacity;
    auto primary = TerminalScreen::create(memory, screenOptions);
    if (!primary) return std::unexpected(primary.error());
    state->screens_[0] = std::move(*primary);
    state->activeKey = ScreenKey::Primary;

    auto tabstops = Tabstops::init(options.cols, memory);
    if (!tabstops) return std::unexpected(tabstops.error());
    state->tabstops = std::move(*tabstops);
    state->colors = options.colors;
    state->modes.current = options.defaultModes;
    state->modes.defaults = options.defaultModes;
    // The saved modes start from kDefaultModes, not from the configured defaults.
    state->modes.saved = kDefaultModes;
    state->defaultCursorStyle = options.defaultCursorStyle;
    state->defaultCursorBlink = options.defaultCursorBlink;
    state->applyBlinkDefault();
    state->rows = options.rows;
    state->cols = options.cols;
    state->scrollRegion = {0, static_cast<std::uint16_t>(options.rows - 1), 0,
                           static_cast<std::uint16_t>(options.cols - 1)};
    state->active().cursorStyle = options.defaultCursorStyle;
    return state;
}

TerminalState::~TerminalState() = default;

void TerminalState::applyBlinkDefault() {
    // Blinking stays on unless a default was given and is false: unset or true turns it on, false
    // turns it off.
    modes.set(mode::cursorBlinking, !(defaultCursorBlink && !*defaultCursorBlink));
}

void TerminalState::fullReset() {
    // The primary is made active before the alternate is dropped, so activeKey never names a
    // missing screen.
    activeKey = ScreenKey::Primary;
    removeAlternate();
    // The primary screen starts over in place with fresh pages under the same limits.
    const ScreenOptions screenOptions = screenOptionsFor(ScreenKey::Primary, cols, rows);
    TerminalScreen& primary = *screens_[0];
    if (!primary.screen->reset(screenOptions)) fatal("initPages failed");
    primary.savedCharsets = CharsetState{};
    primary.protectedMode = ProtectedMode::Off;

    modes.current = modes.defaults;
    modes.saved = kDefaultModes;
    // Only the status-report and kept bits survive; focus is set and every other flag is cleared.
    flags.word =
        (flags.word & (TerminalFlags::kStatusReportState | TerminalFlags::kKept)) | TerminalFlags::kFocused;
    tabstops.setDefaults();
    previousChar.reset();
    pwd.clear();
    title.clear();
    statusDisplay = 0;
    cursorStyleIsDefault = true;
    scrollRegion = {0, static_cast<std::uint16_t>(rows - 1), 0, static_cast<std::uint16_t>(cols - 1)};
    applyBlinkDefault();
    active().cursorStyle = defaultCursorStyle;
    flags.set(TerminalFlags::kFullRedraw, true);
    // The renderer drops what it drew from registered glyphs only when told they changed.
    if (!glyphs.empty()) {
        glyphs.clear();
        flags.set(TerminalFlags::kGlyphsDirty, true);
    }
    if (dnd) dnd->abandonChunks();
}

void TerminalState::setCursorStyle(std::uint8_t value) {
    // Only the low three bits count, so 9 acts like 1. Values 0 and 7 take the default shape and
    // the default blink (on when unset), but only 0 marks the style as default.
    value &= 7;
    cursorStyleIsDefault = value == 0;
    CursorStyle style = defaultCursorStyle;
    bool blink = defaultCursorBlink.value_or(true);
    switch (value) {
        case 1:
            style = CursorStyle::Block;
            blink = true;
            break;
        case 2:
            style = CursorStyle::Block;
            blink = false;
            break;
        case 3:
            style = CursorStyle::Underline;
            blink = true;
            break;
        case 4:
            style = CursorStyle::Underline;
            blink = false;
            break;
        case 5:
            style = CursorStyle::Bar;
            blink = true;
            break;
        case 6:
            style = CursorStyle::Bar;
            blink = false;
            break;
        default:
            break;
    }
    modes.set(mode::cursorBlinking, blink);
    active().cursorStyle = style;
}

void TerminalState::setProtectedMode(ProtectedMode mode) {
    // Off clears only the cursor flag; the screen keeps the last Iso or Dec mode it was given.
    switch (mode) {
        case ProtectedMode::Off:
            cursor().protectedMode = false;
            break;
        case ProtectedMode::Iso:
        case ProtectedMode::Dec:
            cursor().protectedMode = true;
            active().protectedMode = mode;
            break;
    }
}

void TerminalState::invokeCharset(CharsetBank bank, CharsetSlot slot, bool singleShift) {
    CharsetState& charsets = screen().charsets;
    // A single shift only records the slot and the flag; GL and GR are left as they were.
    if (singleShift) {
        charsets.singleShiftSlot = slot;
        charsets.singleShift = true;
    } else if (bank == CharsetBank::GL) {
        charsets.gl = slot;
    } else {
        charsets.gr = slot;
    }
}

// Acts on the active screen's charsets only; switchScreen copies them to the screen it switches
// to.
void TerminalState::configureCharset(CharsetSlot slot, Charset charset) { charsetAt(screen().charsets, slot) = charset; }

void TerminalState::kittyKeyboardPush(std::uint8_t flags) { screen().keyboardFlags.push(flags); }

void TerminalState::kittyKeyboardPop(std::uint16_t count) { screen().keyboardFlags.pop(count); }

void TerminalState::kittyKeyboardSet(std::uint8_t flags, KittyKeyboardSetMethod method) {
    KeyboardFlagStack& stack = screen().keyboardFlags;
    switch (method) {
        case KittyKeyboardSetMethod::Set: stack.setCurrent(flags); break;
        case KittyKeyboardSetMethod::Or: stack.setCurrent(stack.current() | flags); break;
        // Not clears the given bits from the current flags.
        case KittyKeyboardSetMethod::Not: stack.setCurrent(stack.current() & ~flags); break;
    }
}

void TerminalState::setStatusDisplay(StatusDisplay display) { statusDisplay = static_cast<std::uint8_t>(display); }

void setPaletteColor(TerminalState& terminal, std::uint8_t index, Rgb color) {
    terminal.colors.palette[index] = color;
    // Each 64-bit word of changed covers 64 palette entries: index 200 sets bit 8 of word 3.
    terminal.colors.changed[index / 64] |= std::uint64_t{1} << (index % 64);
    terminal.flags.set(TerminalFlags::kPaletteDirty, true);
}

void resetPaletteColor(TerminalState& terminal, std::uint8_t index) {
    terminal.colors.palette[index] = terminal.colors.defaultPalette[index];
    terminal.colors.changed[index / 64] &= ~(std::uint64_t{1} << (index % 64));
    terminal.flags.set(TerminalFlags::kPaletteDirty, true);
}

bool paletteColorChanged(const TerminalColors& colors, std::uint8_t index) {
    return ((colors.changed[index / 64] >> (index % 64)) & 1) != 0;
}

// Only numbers 10, 11 and 12 map to a color; any other gives nullptr, which callers must check.
DynamicColor* dynamicColorByNumber(TerminalColors& colors, std::uint8_t number) {
    switch (number) {
        case 10: return &colors.foreground;
        case 11: return &colors.background;
        case 12: return &colors.cursor;
        default: return nullptr;
    }
}

}  // namespace vessa
