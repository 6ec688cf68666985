/*
 * Turns selections into text for callers and for the host's clipboard, and keeps the screen's
 * stored selection tracked by its page list. setSelection stores tracked pins, drops the pins it
 * replaces and marks the screen dirty, sending selection_changed only when the cells or shape
 * differ. selectAndCopy stores the selection first, then copies the stored selection as
 * copy_on_select says. copySelection formats the text once per MIME item and hands the list to
 * writeClipboard for each location. Allocation failures anywhere become OutOfMemory.
 */
#include "surface/surface_selection.h"

#include <new>
#include <vector>

#include "os/log.h"
#include "surface/app_host.h"
#include "surface/app.h"
#include "surface/surface.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace {

constexpr LogScope kSurfaceSelectionLog{"surface"};

// Same cells at both ends and the same shape; how the pins are stored does not count.
bool sameSelection(const Selection& a, const Selection& b) {
    return a.start().sameCellAs(b.start()) && a.end().sameCellAs(b.end()) && a.rectangle == b.rectangle;
}

CodepointReplacements formatterReplacements(const CodepointReplacementMap& map) {
    CodepointReplacements replacements;
    replacements.reserve(map.ranges.size());
    // Ranges and replacements pair by index; when one list is longer, its extra entries are
    // dropped.
    for (std::size_t i = 0; i < map.ranges.size() && i < map.replacements.size(); ++i) {
        CodepointReplacementRange range{map.ranges[i].start, map.ranges[i].end, std::uint32_t{0}};
        // Each replacement is either a single codepoint, kept as its number, or a string.
        if (const auto* codepoint = std::get_if<char32_t>(&map.replacements[i])) {
            range.replacement = static_cast<std::uint32_t>(*codepoint);
        } else {
            range.replacement = std::get<std::string>(map.replacements[i]);
        }
        replacements.push_back(std::move(range));
    }
    return replacements;
}

}  // namespace

std::expected<std::string, Error> selectionString(Screen& screen, const Selection& selection, bool trim,
                                                  PinMap* pinMap) {
    try {
        ScreenFormatter formatter;
        formatter.screen = &screen;
        // The formatter works on an untracked copy of the ends rather than on the caller's
        // selection.
        formatter.selection = Selection::untracked(selection.start(), selection.end(), selection.rectangle);
        formatter.options.format = FormatterFormat::Plain;
        formatter.options.joinWrappedRows = true;
        formatter.options.trimSpaces = trim;
        formatter.pinMap = pinMap;
        std::string text;
        formatter.format(text);
        return text;
    } catch (const std::bad_alloc&) {
        // A map half filled before the failure is emptied, so the caller never sees entries
        // without their text.
        if (pinMap != nullptr) *pinMap = {};
        return std::unexpected(Error::OutOfMemory);
    }
}

std::string_view clipboardLocationName(vessa_clipboard_e location) {
    // Only the low two bits pick the name; any value whose low bits are neither selection nor
    // primary is named standard.
    switch (location & 3) {
    case VESSA_CLIPBOARD_SELECTION:
        return "selection";
    case VESSA_CLIPBOARD_PRIMARY:
        return "primary";
    default:
        return "standard";
    }
}

std::expected<void, Error> Surface::setSelection(std::optional<Selection> selection) {
    Screen& screen = terminal->screen();
    PageList& pages = screen.pages();
    // Clearing with nothing stored is a no-op and sends no notice.
    if (!screen.selection && !selection) return {};
    if (!selection) {
        // The old ends are untracked before the reset, so the page list keeps no pins for a
        // dropped selection.
        screen.selection->untrack(pages);
        screen.dirty = true;
        screen.selection.reset();
        send(RuntimeActionTag::selection_changed);
        return {};
    }
    // This is computed before tracking, on cells and shape only, so storing the same cells again
    // still replaces the pins but sends no notice.
    const bool unchanged = screen.selection && sameSelection(*screen.selection, *selection);
    if (!selection->isTracked()) {
        auto tracked = Selection::tracked(pages, selection->start(), selection->end(), selection->rectangle);
        // If tracking fails, nothing stored has changed yet.
        if (!tracked) return std::unexpected(Error::OutOfMemory);
        selection = *tracked;
    }
    if (screen.selection) {
        // If the selection handed in is the stored one, its pins are the very same; untracking
        // them would take away the pins now being stored.
        const bool samePins = screen.selection->isTracked() &&
                              &screen.selection->start() == &selection->start() &&
                              &screen.selection->end() == &selection->end();
        if (!samePins) screen.selection->untrack(pages);
    }
    screen.selection = *selection;
    // The screen is marked dirty even for an unchanged selection, whose pins may be new.
    screen.dirty = true;
    if (!unchanged) send(RuntimeActionTag::selection_changed);
    return {};
}

std::expected<void, Error> Surface::selectAndCopy(const Selection& selection) {
    if (auto set = setSelection(selection); !set) return set;
    switch (config.copy_on_select) {
    case config::CopyOnSelect::false_:
        return {};
    case config::CopyOnSelect::true_: {
        const vessa_clipboard_e location =
            host.supportsSelectionClipboard() ? VESSA_CLIPBOARD_SELECTION : VESSA_CLIPBOARD_STANDARD;
        // Copies from the stored, tracked selection rather than from the argument; the selection
        // clipboard is used only when the host has one.
        return copySelection(*terminal->screen().selection, std::span(&location, 1), CopyFormat::mixed);
    }
    case config::CopyOnSelect::clipboard: {
        // Both locations are written whether or not the host reports a selection clipboard.
        const vessa_clipboard_e locations[] = {VESSA_CLIPBOARD_STANDARD, VESSA_CLIPBOARD_SELECTION};
        return copySelection(*terminal->screen().selection, locations, CopyFormat::mixed);
    }
    }
    // Reached only for a value outside the listed modes: the selection is stored and nothing is
    // copied.
    return {};
}

std::expected<void, Error> Surface::copySelection(const Selection& selection,
                                                  std::span<const vessa_clipboard_e> locations, CopyFormat format) {
    std::vector<ClipboardText> items;
    try {
        const CodepointReplacements replacements = formatterReplacements(config.clipboard_codepoint_map);
        const auto formatted = [&](FormatterFormat output, bool colours) {
            ScreenFormatter formatter;
            formatter.screen = &terminal->screen();
            formatter.selection = Selection::untracked(selection.start(), selection.end(), selection.rectangle);
            formatter.options.format = output;
            formatter.options.joinWrappedRows = true;
            formatter.options.trimSpaces = config.clipboard_trim_trailing_spaces;
            formatter.options.codepointMap = &replacements;
            formatter.options.palette = &terminal->colors.palette;
            // Colours set the formatter's default foreground and background; mixed copies leave
            // them off for the HTML item only.
            if (colours) {
                formatter.options.foreground = terminal->colors.foreground.effective();
                formatter.options.background = terminal->colors.background.effective();
            }
            std::string text;
            formatter.format(text);
            return text;
        };
        switch (format) {
        case CopyFormat::plain:
            items.push_back({"text/plain", formatted(FormatterFormat::Plain, true)});
            break;
        case CopyFormat::vt:
            items.push_back({"text/plain", formatted(FormatterFormat::Vt, true)});
            break;
        case CopyFormat::html:
            items.push_back({"text/html", formatted(FormatterFormat::Html, true)});
            break;
        // Mixed gives two items per location, plain text first and then HTML, in the order the
        // host receives them.
        case CopyFormat::mixed:
            items.push_back({"text/plain", formatted(FormatterFormat::Plain, true)});
            items.push_back({"text/html", formatted(FormatterFormat::Html, false)});
            break;
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    // Only the first two locations are written, and a failed write is logged while the rest go on,
    // so once formatting succeeds the call always returns success.
    for (std::size_t i = 0; i < locations.size() && i < 2; ++i) {
        if (auto written = writeClipboard(locations[i], items, false); !written) {
            kSurfaceSelectionLog.error("error setting clipboard string clipboard=.{} err={}",
                                       clipboardLocationName(locations[i]), written.error());
        }
    }
    return {};
}

std::expected<void, Error> Surface::writeClipboard(vessa_clipboard_e location, std::span<const ClipboardText> items,
                                                   bool confirm) {
    // A count at or above 2^60 is refused as OutOfMemory before the reserve.
    if (items.size() >= (std::size_t{1} << 60)) return std::unexpected(Error::OutOfMemory);
    try {
        std::vector<vessa_clipboard_content_s> content;
        content.reserve(items.size());
        // The entries point at the strings inside `items`, not at copies of them.
        for (const ClipboardText& item : items) content.push_back({item.mime.c_str(), item.data.c_str()});
        host.writeClipboard(userdata, location, content, confirm);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

std::expected<void, Error> Surface::scrollToBottom() {
    terminal->screen().scrollViewport({ScreenScroll::Tag::ToActive});
    // Without a renderer, the scroll still happens and success is returned without a wake.
    if (renderer == nullptr) return {};
    return renderer->wake();
}

}  // namespace vessa
