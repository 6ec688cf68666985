// The two screens of a terminal: switching between them, the alternate-screen modes, the
// 132-column switch and the resize of the whole terminal.
#include <algorithm>
#include <limits>

#include "os/log.h"
#include "terminal/terminal_state.h"

namespace vessa {
namespace {

constexpr LogScope kTerminalScreensLog{"terminal"};

// Multiplies in 64 bits so two 32-bit values cannot wrap, then clamps to the 32-bit maximum: 12
// columns of width kMax/2 clamp to kMax, while 3 rows of height 5 give 15, as in the "pixels
// saturate" case.
std::uint32_t saturatingProduct(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t product = std::uint64_t{a} * b;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(product, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// The alternate screen gets zero scrollback bytes, so it keeps no history, and its line limit
// stays at the ScreenOptions default; only the primary takes the terminal's stored scrollback
// limits.
ScreenOptions TerminalState::screenOptionsFor(ScreenKey key, std::uint16_t newCols, std::uint16_t newRows) {
    ScreenOptions options;
    options.cols = newCols;
    options.rows = newRows;
    if (key == ScreenKey::Alternate) {
        options.maxScrollbackBytes = 0;
    } else {
        options.maxScrollbackBytes = maxScrollbackBytes_;
        options.maxScrollbackLines = maxScrollbackLines_;
    }
    // The alternate screen takes the primary's media and limit.
    options.mediumOptions = mediumOptions_;
    options.pageCapacity = pageCapacity_;
    // The image limit is read from the primary's live store, so an alternate follows the primary's
    // current limit; without a primary the ScreenOptions default stays.
    if (screens_[0]) options.imageStorageLimit = screens_[0]->screen->images.totalLimit;
    return options;
}

// Returns nullptr, touching nothing, when the key is already active; otherwise returns the screen
// left behind. The target is created on first use, so an allocation failure there returns the
// error with activeKey unchanged, though the old screen's hyperlink has already been ended.
std::expected<Screen*, Error> TerminalState::switchScreen(ScreenKey key) {
    if (key == activeKey) return nullptr;
    Screen& old = screen();
    old.endHyperlink();
    auto& entry = screens_[static_cast<std::uint8_t>(key)];
    if (!entry) {
        auto created = TerminalScreen::create(*memory_, screenOptionsFor(key, cols, rows));
        if (!created) return std::unexpected(created.error());
        entry = std::move(*created);
        entry->cursorStyle = defaultCursorStyle;
    }
    Screen& next = *entry->screen;
    next.charsets = old.charsets;
    // The selection is untracked from the target's pages before it is dropped, so those pages hold
    // no reference to it.
    if (next.selection) {
        next.selection->untrack(next.pages());
        next.selection.reset();
        next.dirty = true;
    }
    next.images.dirty = true;
    flags.set(TerminalFlags::kFullRedraw, true);
    activeKey = key;
    return &old;
}

// Mode 1049 saves the cursor on the screen being left before switching, and mode 1047 clears the
// alternate only when it is the one being left; mode 47 does neither.
std::expected<void, Error> TerminalState::switchAlternateScreen(AltScreenMode mode, bool enabled) {
    if (mode == AltScreenMode::Mode1049 && enabled) saveCursor();
    if (mode == AltScreenMode::Mode1047 && !enabled && activeKey == ScreenKey::Alternate)
        eraseDisplay(EraseDisplayMode::Complete, false);

    // Taken before the switch because active() names the other screen afterwards; the entry stays
    // alive, since switchScreen never removes a screen.
    TerminalScreen& old = active();
    auto switched = switchScreen(enabled ? ScreenKey::Alternate : ScreenKey::Primary);
    if (!switched) return std::unexpected(switched.error());
    const bool changed = *switched != nullptr;

    // Leaving 1049 restores the cursor saved on entry and skips the cursor copy; entering 1049
    // clears the alternate before the cursor is carried over.
    if (mode == AltScreenMode::Mode1049) {
        if (!enabled) {
            restoreCursor();
            return {};
        }
        eraseDisplay(EraseDisplayMode::Complete, false);
    }
    // Only a real switch copies the cursor: switching to the screen already active leaves it
    // alone.
    if (changed) copyCursorFrom(old);
    return {};
}

// The cursor follows the application onto the other screen with its look and position, but
// not its hyperlink.
void TerminalState::copyCursorFrom(TerminalScreen& old) {
    TerminalScreen& entry = active();
    Screen& next = *entry.screen;
    ScreenCursor& cursor = next.cursor;
    const ScreenCursor& from = old.screen->cursor;
    next.endHyperlink();

    // The target cursor's own look is kept aside so that a failed style update can put it back; if
    // even that style cannot be registered again, the style falls back to the default.
    const Style style = cursor.style;
    const CursorStyle shape = entry.cursorStyle;
    const bool pendingWrap = cursor.pendingWrap;
    const bool protectedMode = cursor.protectedMode;
    const Cell::SemanticContent semanticContent = cursor.semanticContent;
    cursor.style = from.style;
    entry.cursorStyle = old.cursorStyle;
    cursor.pendingWrap = from.pendingWrap;
    cursor.protectedMode = from.protectedMode;
    cursor.semanticContent = from.semanticContent;
    // The copied style has to be registered on the new screen's pages; on failure the position is
    // not copied either.
    if (auto updated = next.manualStyleUpdate(); !updated) {
        cursor.style = style;
        entry.cursorStyle = shape;
        cursor.pendingWrap = pendingWrap;
        cursor.protectedMode = protectedMode;
        cursor.semanticContent = semanticContent;
        if (!next.manualStyleUpdate()) cursor.style = Style{};
        kTerminalScreensLog.warning("cursor copy failed entering alt screen err={}", updated.error());
        return;
    }
    // The position is clamped into the grid: from.x 15 on a 10-column terminal becomes column 9.
    next.cursorAbsolute(std::min<std::uint16_t>(from.x, cols - 1), std::min<std::uint16_t>(from.y, rows - 1));
}

// Without allowColumnSwitch the mode is only cleared. Otherwise the resize passes no cell size, so
// widthPx and heightPx keep their values; the screen is cleared and homed only when the resize
// succeeded.
std::expected<void, Error> TerminalState::set132ColumnMode(PageMemory& memory, bool enabled) {
    if (!modes.get(mode::allowColumnSwitch)) {
        modes.set(mode::columns132, false);
        return {};
    }
    modes.set(mode::columns132, enabled);
    if (auto resized = resize(memory, {static_cast<std::uint16_t>(enabled ? 132 : 80), rows, std::nullopt}); !resized)
        return resized;
    eraseDisplay(EraseDisplayMode::Complete, false);
    setCursorPos(1, 1);
    return {};
}

std::expected<void, Error> TerminalState::resize(PageMemory& memory, const ResizeOptions& options) {
    // Zero columns or rows are refused before anything, pixels and mode 2026 included, is touched.
    if (options.cols == 0 || options.rows == 0) return std::unexpected(Error::InvalidValue);

    const std::uint32_t previousWidthPx = widthPx;
    const std::uint32_t previousHeightPx = heightPx;
    if (options.cellSize) {
        widthPx = saturatingProduct(options.cols, options.cellSize->width);
        heightPx = saturatingProduct(options.rows, options.cellSize->height);
    }
    // Synchronized output is turned off by any valid resize; undo puts back the pixels and this
    // mode on the paths that give up with the terminal unchanged.
    const bool previousSynchronized = modes.get(mode::synchronizedOutput);
    modes.set(mode::synchronizedOutput, false);
    const auto undo = [&] {
        widthPx = previousWidthPx;
        heightPx = previousHeightPx;
        modes.set(mode::synchronizedOutput, previousSynchronized);
    };

    // An unchanged grid still keeps the new pixel size and 2026 off, but scroll region and tab
    // stops stay as they were.
    if (options.cols == cols && options.rows == rows) return {};

    // Stops are built before any screen changes and only for a new width, so their failure leaves
    // the old terminal and a height change keeps custom stops.
    std::optional<Tabstops> newTabstops;
    if (options.cols != cols) {
        auto built = Tabstops::init(options.cols, memory);
        if (!built) {
            undo();
            return std::unexpected(built.error());
        }
        newTabstops = std::move(*built);
    }

    Screen& primary = *screens_[0]->screen;
    const auto promptRedraw = static_cast<PromptRedrawMode>(flags.promptRedraw());
    if (auto resized = primary.resize(options.cols, options.rows, modes.get(mode::wraparound), promptRedraw);
        !resized) {
        const PageList& pages = primary.pages();
        if (pages.cols() == cols && pages.rows() == rows) {
            undo();
            return resized;
        }
        // The pages were reflowed to the new width before the rows could not grow: the
        // terminal takes the grid its primary now has rather than lose the reflowed text.
        if (pages.cols() != options.cols) newTabstops.reset();
        if (!newTabstops && pages.cols() != cols) {
            if (auto built = Tabstops::init(pages.cols(), memory)) newTabstops = std::move(*built);
        }
        applyNewSize(memory, pages.cols(), pages.rows(), std::move(newTabstops));
        // The error is still returned although the size has changed.
        return resized;
    }
    applyNewSize(memory, options.cols, options.rows, std::move(newTabstops));
    return {};
}

// The alternate is resized first, and may be replaced or dropped there; the scroll region is then
// reset to the whole new grid, dropping any margins.
void TerminalState::applyNewSize(PageMemory& memory, std::uint16_t newCols, std::uint16_t newRows,
                                 std::optional<Tabstops> newTabstops) {
    if (screens_[1]) resizeAlternate(memory, newCols, newRows);
    if (newTabstops) tabstops = std::move(*newTabstops);
    flags.set(TerminalFlags::kFullRedraw, true);
    cols = newCols;
    rows = newRows;
    scrollRegion = {0, static_cast<std::uint16_t>(rows - 1), 0, static_cast<std::uint16_t>(cols - 1)};
}

// An alternate screen that cannot follow the resize is dropped: the application redraws it,
// while the primary and its scrollback are what must not be lost.
void TerminalState::resizeAlternate(PageMemory& memory, std::uint16_t newCols, std::uint16_t newRows) {
    // The alternate is resized without reflow or prompt redraw.
    auto resized = screens_[1]->screen->resize(newCols, newRows, false, PromptRedrawMode::None);
    if (resized) return;
    kTerminalScreensLog.warning("alternate screen resize failed, replacing it err={}", resized.error());
    // An inactive alternate is simply dropped; switchScreen creates a new one on the next switch.
    if (activeKey != ScreenKey::Alternate) {
        removeAlternate();
        return;
    }
    const CharsetState charsets = screens_[1]->screen->charsets;
    // Primary becomes active before removal so activeKey never names a screen that is gone; the
    // replacement is blank at the new size, keeping only the charsets and the default cursor
    // shape.
    activeKey = ScreenKey::Primary;
    removeAlternate();
    auto created = TerminalScreen::create(memory, screenOptionsFor(ScreenKey::Alternate, newCols, newRows));
    if (!created) {
        kTerminalScreensLog.warning("alternate screen replacement failed, falling back to primary err={}", created.error());
        return;
    }
    screens_[1] = std::move(*created);
    screens_[1]->cursorStyle = defaultCursorStyle;
    screens_[1]->screen->charsets = charsets;
    activeKey = ScreenKey::Alternate;
}

// Does nothing without an alternate; each removal raises the alternate's generation counter, which
// the failure sweep checks.
void TerminalState::removeAlternate() {
    if (!screens_[1]) return;
    ++screenGenerations[1];
    screens_[1].reset();
}

}  // namespace vessa
