// The cursor's style and hyperlink, and the ladder an operation climbs when the cursor's page
// runs out of room: grow the page, split it, give up with a log line.
#include "os/log.h"
#include "screen/screen.h"

namespace vessa {
namespace {

// Scope for warnings and errors from the cursor's style and hyperlink bookkeeping.
constexpr LogScope kScreenStyleLog{"screen"};
// Scope used only when cloning rows during a split fails.
constexpr LogScope kPageListLog{"page_list"};

}  // namespace

// Folds one SGR attribute into a style in place, touching only the fields the tag names, so
// attributes add up across calls. Unset replaces the whole style with a default one, and Unknown
// leaves it as it is, so an unrecognised attribute is a no-op rather than an error.
void applySgrAttribute(Style& style, const SgrAttribute& attribute) {
    using Tag = SgrAttribute::Tag;
    switch (attribute.tag) {
    case Tag::Unset: style = Style{}; break;
    case Tag::Unknown: break;
    case Tag::Bold: style.set(Style::Bold, true); break;
    // One reset clears both bold and faint, so Faint followed by ResetBold leaves neither set, as
    // the AttributesAndReferences test checks.
    case Tag::ResetBold:
        style.set(Style::Bold, false);
        style.set(Style::Faint, false);
        break;
    case Tag::Italic: style.set(Style::Italic, true); break;
    case Tag::ResetItalic: style.set(Style::Italic, false); break;
    case Tag::Faint: style.set(Style::Faint, true); break;
    case Tag::Underline: style.setUnderline(attribute.underline); break;
    case Tag::UnderlineColor:
        style.underlineColor = StyleColor::rgb(attribute.rgb.r, attribute.rgb.g, attribute.rgb.b);
        break;
    case Tag::Underline256Color: style.underlineColor = StyleColor::palette(attribute.palette); break;
    case Tag::ResetUnderlineColor: style.underlineColor = StyleColor{}; break;
    case Tag::Overline: style.set(Style::Overline, true); break;
    case Tag::ResetOverline: style.set(Style::Overline, false); break;
    case Tag::Blink: style.set(Style::Blink, true); break;
    case Tag::ResetBlink: style.set(Style::Blink, false); break;
    case Tag::Inverse: style.set(Style::Inverse, true); break;
    case Tag::ResetInverse: style.set(Style::Inverse, false); break;
    case Tag::Invisible: style.set(Style::Invisible, true); break;
    case Tag::ResetInvisible: style.set(Style::Invisible, false); break;
    case Tag::Strikethrough: style.set(Style::Strikethrough, true); break;
    case Tag::ResetStrikethrough: style.set(Style::Strikethrough, false); break;
    case Tag::DirectColorFg: style.fg = StyleColor::rgb(attribute.rgb.r, attribute.rgb.g, attribute.rgb.b); break;
    case Tag::DirectColorBg: style.bg = StyleColor::rgb(attribute.rgb.r, attribute.rgb.g, attribute.rgb.b); break;
    // The 8-colour, bright and 256-colour foreground tags all take their colour from
    // attribute.palette, so whatever separates them is already in that index.
    case Tag::Fg8:
    case Tag::BrightFg8:
    case Tag::Fg256: style.fg = StyleColor::palette(attribute.palette); break;
    case Tag::Bg8:
    case Tag::BrightBg8:
    case Tag::Bg256: style.bg = StyleColor::palette(attribute.palette); break;
    // A default-constructed colour stands for the reset colour.
    case Tag::ResetFg: style.fg = StyleColor{}; break;
    case Tag::ResetBg: style.bg = StyleColor{}; break;
    }
}

// Changes a copy, so setCursorStyle still has the old style and can roll back to it if the page
// cannot take the new one.
std::expected<void, Error> Screen::setAttribute(const SgrAttribute& attribute) {
    Style style = cursor.style;
    applySgrAttribute(style, attribute);
    return setCursorStyle(style);
}

// The new style is installed before the update because manualStyleUpdate reads cursor.style; the
// old one is passed along for rollback.
std::expected<void, Error> Screen::setCursorStyle(const Style& next) {
    const Style previous = cursor.style;
    cursor.style = next;
    return cursorStyleChanged(previous);
}

// Brings the page's style set in line with cursor.style. On failure it returns to the previous
// style, and if that update also fails, to the default style. The caller always gets the first
// error, even when the rollback worked, so a rejected change is reported while the cursor keeps a
// style the page can hold.
std::expected<void, Error> Screen::cursorStyleChanged(const Style& previous) {
    Style& style = cursor.style;
    if (style.eql(previous)) {
        // An equal style changes nothing, not even the unused bits the cursor's copy holds.
        style = previous;
        return {};
    }
    auto first = manualStyleUpdate();
    if (first) return {};
    // The previous style is restored before the second update so that the page again references
    // the style the cursor actually holds.
    style = previous;
    if (auto restored = manualStyleUpdate(); !restored) {
        kScreenStyleLog.warning("setAttribute error restoring old style after failure err={}", restored.error());
        // This last result is ignored: makeCurrent returns before any add for a default style,
        // leaving styleId at 0.
        style = Style{};
        (void)manualStyleUpdate();
    }
    return first;
}

// Swaps the cursor's style reference for one that matches cursor.style, climbing a ladder when the
// page has no room. First it grows the page; if growing fails for a reason other than memory, it
// splits the cursor's page instead; then it tries once more.
std::expected<void, Error> Screen::manualStyleUpdate() {
    // Gives back the cursor's style reference and adds the cursor's style to its page again.
    auto makeCurrent = [this]() -> std::expected<void, Error> {
        Page& page = cursorPage();
        // Id 0 means no reference is held. The old reference is released before the add, so the
        // cursor holds one reference even when the new style equals the old one.
        if (cursor.styleId != 0) page.styles.release(page.memory, cursor.styleId);
        cursor.styleId = 0;
        // The default style needs no entry in the set, so it ends with styleId 0.
        if (cursor.style.isDefault()) return {};
        StyleSetContext context;
        auto added = page.styles.add(page.memory, cursor.style, context);
        if (!added) return std::unexpected(added.error());
        cursor.styleId = *added;
        return {};
    };
    const auto first = makeCurrent();
    if (first) return {};
    // A rehash request names no dimension to grow, so none is passed; any other add failure asks
    // for more style slots.
    auto grown = increaseCapacity(cursor.pagePin->node, first.error() == Error::NeedsRehash
                                                            ? std::nullopt
                                                            : std::optional(CapacityDimension::Styles));
    // Out of memory ends the ladder at once; any other growth failure falls through to splitting
    // the cursor's page.
    if (!grown) {
        if (grown.error() == Error::OutOfMemory) return std::unexpected(Error::OutOfMemory);
        if (auto split = splitCursorPage(*cursor.pagePin); !split) return std::unexpected(split.error());
    }
    // The page was rebuilt or split, and the reload inside may have taken a reference already.
    const auto added = makeCurrent();
    if (added) return {};
    // A second rehash request is logged but reported as success, with cursor.styleId left at 0
    // because makeCurrent released it.
    if (added.error() == Error::NeedsRehash) {
        kScreenStyleLog.error("style rehash resulted in needs rehash");
        return {};
    }
    // Any other failure after growing or splitting is reported as out of memory.
    kScreenStyleLog.error("style addition failed after capacity increase");
    return std::unexpected(Error::OutOfMemory);
}

// When the node is not the cursor's page, this only delegates to the list. When it is, the list
// replaces the page, so the cursor's style and hyperlink are added to the replacement before
// cursorReload points the cursor at it. Either way the caller gets the replacement node.
std::expected<PageNode*, Error> Screen::increaseCapacity(PageNode* node, std::optional<CapacityDimension> dimension) {
    if (node != cursor.pagePin->node) return pages_->increaseCapacity(node, dimension);
    auto replaced = pages_->increaseCapacity(node, dimension);
    if (!replaced) return replaced;
    // The cursor's references went with the old page.
    Page& page = (*replaced)->page();
    // Only a held reference is carried over. If the add fails, the cursor falls back to the
    // default style rather than keep an id that names nothing on the new page.
    if (cursor.styleId != 0) {
        StyleSetContext context;
        auto added = page.styles.add(page.memory, cursor.style, context);
        if (added) {
            cursor.styleId = *added;
        } else {
            kScreenStyleLog.warning("(Screen.increaseCapacity) Failed to add cursor style back to page, err={}", added.error());
            cursor.style = Style{};
            cursor.styleId = 0;
        }
    }
    if (cursor.hyperlink) {
        // The record is taken out and the id is zeroed first, so the endHyperlink inside
        // startHyperlinkOnce releases nothing on the new page. If the restart fails, the cursor is
        // left with no link and only a warning is logged.
        std::unique_ptr<CursorHyperlink> record = std::move(cursor.hyperlink);
        cursor.hyperlinkId = 0;
        if (auto started = startHyperlinkOnce(*record); !started) {
            kScreenStyleLog.warning("(Screen.increaseCapacity) Failed to add cursor hyperlink back to page, err={}",
                         started.error());
        }
    }
    // Runs last so the cursor's cached row and cell name the replacement page.
    cursorReload();
    return replaced;
}

// upper is the block size for rows 0 through y, and lower is the block size for rows y to the end;
// the smaller side decides whether the pin's row stays up or moves down. With 10 rows and y 3, a
// smaller upper gives split 4, so rows 4 to 9 move to a new page. Otherwise split is 3 and rows 3
// to 9 move, the pin's row with them.
std::expected<void, Error> Screen::splitCursorPage(const Pin& pin) {
    PageList& list = *pages_;
    PageNode* node = pin.node;
    std::uint16_t split = 0;
    {
        const Page& page = node->page();
        const std::uint16_t rows = page.size.rows;
        const std::uint16_t y = pin.y;
        const std::uint64_t upper = Page::layout(page.exactRowCapacity(0, static_cast<std::uint16_t>(y + 1))).blockLength;
        const std::uint64_t lower = Page::layout(page.exactRowCapacity(y, rows)).blockLength;
        if (upper < lower) {
            // With the pin on the last row there are no rows after it here. If a next page exists,
            // the choice turns to that page with split 0, and split 0 moves nothing and returns
            // success.
            if (y + 1 == rows) {
                if (node->next != nullptr) {
                    node = node->next;
                    split = 0;
                } else {
                    split = y;
                }
            } else {
                split = static_cast<std::uint16_t>(y + 1);
            }
        } else {
            split = y;
        }
    }
    Page& page = node->page();
    const std::uint16_t rows = page.size.rows;
    // A page with fewer than two rows has nowhere to split and reports out of space.
    if (rows < 2) return std::unexpected(Error::OutOfSpace);
    if (split == 0) return {};

    // The new page keeps the old page's capacity and takes only the rows from split onward.
    auto created = list.createNode(page.capacity, {page.size.cols, static_cast<std::uint16_t>(rows - split)});
    if (!created) return std::unexpected(Error::OutOfMemory);
    PageNode* lower = *created;
    Page& lowerPage = lower->page();
    // Rows are cloned before anything else changes, so a failure destroys only the new node and
    // leaves the old page and every pin as they were.
    for (std::uint16_t y = split; y < rows; ++y) {
        if (auto cloned = lowerPage.cloneRowFrom(page, static_cast<std::uint16_t>(y - split), y, 0, page.size.cols);
            !cloned) {
            kPageListLog.error("error cloning rows for split err={}", cloned.error());
            list.destroyNode(lower);
            return std::unexpected(Error::OutOfSpace);
        }
    }
    list.renewSerial(node);
    list.noteModified();
    const Pin cursorBefore = *cursor.pagePin;
    // Tracked pins at or below split follow their rows into the new page, with y rebased by split;
    // the cursor's pin is among them when its row moved.
    for (Pin* tracked : list.trackedPins()) {
        if (tracked->node == node && tracked->y >= split) {
            tracked->node = lower;
            tracked->y = static_cast<std::uint16_t>(tracked->y - split);
        }
    }
    // The moved rows are reset and the old page shortened only after cloning and the pin moves;
    // then the new page is linked directly after it.
    for (std::uint16_t y = split; y < rows; ++y) page.resetRow(y);
    page.size.rows = split;
    list.linkAfter(node, lower);

    // When the cursor's pin moved, it is set back first so cursorChangePin starts from the page
    // the cursor is leaving. Both positions are marked dirty.
    if (cursor.pagePin->node != cursorBefore.node) {
        const Pin moved = *cursor.pagePin;
        *cursor.pagePin = cursorBefore;
        markDirty(cursorBefore);
        cursorChangePin(moved);
        markDirty(moved);
    }
    refreshCursorReferences();
    return {};
}

// Tries once to make link the cursor's hyperlink on the cursor's page. The copy is allocated
// before the current link ends, so an allocation failure leaves the cursor's link in place. An
// insert failure comes after endHyperlink and leaves the cursor with no link. Page errors pass
// through unchanged for startHyperlink to act on.
std::expected<void, Error> Screen::startHyperlinkOnce(const CursorHyperlink& link) {
    std::unique_ptr<CursorHyperlink> record(new (std::nothrow) CursorHyperlink(link));
    if (!record) return std::unexpected(Error::OutOfMemory);
    endHyperlink();
    Page& page = cursorPage();
    auto id = page.insertHyperlink(record->view());
    if (!id) return std::unexpected(id.error());
    cursor.hyperlink = std::move(record);
    cursor.hyperlinkId = *id;
    return {};
}

// Retries startHyperlinkOnce, growing the cursor's page along whatever dimension the error names,
// until it succeeds or meets an error that has no growth to try. An implicit link takes its number
// from the cursor's counter before the first attempt.
std::expected<void, Error> Screen::startHyperlink(std::string_view uri, std::optional<std::string_view> explicitId) {
    CursorHyperlink link;
    link.uri = uri;
    if (explicitId) {
        link.kind = Hyperlink::Kind::Explicit;
        link.explicitId = *explicitId;
    } else {
        link.kind = Hyperlink::Kind::Implicit;
        link.implicitId = cursor.implicitHyperlinkId++;
    }
    for (;;) {
        auto started = startHyperlinkOnce(link);
        if (started) return {};
        std::optional<CapacityDimension> dimension;
        bool giveUp = false;
        // String storage and hyperlink-set storage each grow their own dimension, a rehash request
        // grows with no dimension, and any other error stops the loop.
        switch (started.error()) {
        case Error::StringsOutOfMemory: dimension = CapacityDimension::StringBytes; break;
        case Error::SetOutOfMemory: dimension = CapacityDimension::HyperlinkBytes; break;
        case Error::SetNeedsRehash: break;
        default: giveUp = true; break;
        }
        std::optional<Error> failure;
        if (giveUp) {
            failure = started.error();
        } else if (auto grown = increaseCapacity(cursor.pagePin->node, dimension); !grown) {
            failure = grown.error();
        }
        if (failure) {
            // An implicit link gives its number back on failure, so the next link reuses it.
            if (!explicitId) --cursor.implicitHyperlinkId;
            return std::unexpected(*failure);
        }
    }
}

// Marks the cell under the cursor as part of the cursor's hyperlink. When the page's map has no
// room, it first grows string bytes until a trial allocation of the URI's size succeeds, then
// frees that trial. Next it grows hyperlink bytes and starts over, because growing replaces the
// page and the page and cell must be fetched again.
std::expected<void, Error> Screen::cursorSetHyperlink() {
    for (;;) {
        if (!cursor.hyperlink) return {};
        Page& page = cursorPage();
        Cell& cell = *cursor.pageCell;
        auto entry = page.hyperlinkMap.getOrInsert(page.memory, page.offsetOf(cell));
        if (!entry) {
            while (cursor.hyperlink) {
                Page& current = cursorPage();
                if (auto room = current.stringAlloc.alloc(current.memory, cursor.hyperlink->uri.size())) {
                    current.stringAlloc.free(current.memory, *room, cursor.hyperlink->uri.size());
                    break;
                }
                // An empty URI needs no string room, so the probe stops here instead of growing.
                if (cursor.hyperlink->uri.empty()) break;
                auto grown = increaseCapacity(cursor.pagePin->node, CapacityDimension::StringBytes);
                if (!grown) return std::unexpected(grown.error());
            }
            auto grown = increaseCapacity(cursor.pagePin->node, CapacityDimension::HyperlinkBytes);
            if (!grown) return std::unexpected(grown.error());
            continue;
        }
        // A cell that is already linked releases its old link's reference before the slot is
        // overwritten.
        if (entry->existed) {
            const std::uint16_t old = page.hyperlinkMap.valueAt(page.memory, entry->slot);
            page.hyperlinkSet.release(page.memory, old);
        }
        page.hyperlinkMap.setValue(page.memory, entry->slot, cursor.hyperlinkId);
        cell.setHyperlink(true);
        cursor.pageRow->set(Row::kHyperlink, true);
        // Each linked cell holds its own reference on the cursor's link id.
        page.hyperlinkSet.use(page.memory, cursor.hyperlinkId);
        return {};
    }
}

// Drops the cursor's link. The page reference is released only when an id was taken, so a second
// call, or a call with no link, only clears the record.
void Screen::endHyperlink() {
    if (cursor.hyperlinkId == 0) {
        cursor.hyperlink.reset();
        return;
    }
    Page& page = cursorPage();
    page.hyperlinkSet.release(page.memory, cursor.hyperlinkId);
    cursor.hyperlink.reset();
    cursor.hyperlinkId = 0;
}

}  // namespace vessa
