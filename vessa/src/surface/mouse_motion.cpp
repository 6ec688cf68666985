// Pointer movements: hover over links, motion reports, drag selection and the selection-scroll tick.
#include "surface/mouse_motion.h"

#include <cfloat>
#include <cmath>
#include <mutex>

#include "os/log.h"
#include "screen/page.h"
#include "screen/page_list.h"
#include "screen/screen.h"
#include "surface/click_series.h"
#include "surface/drag_selection.h"
#include "surface/surface.h"
#include "surface/surface_selection.h"
#include "surface/surface_size.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace {

// Log scope for the warnings this file emits.
constexpr LogScope kMouseMotionLog{"surface"};

// A nonzero mouse-event flag means the application takes mouse events, so link hovering and drag
// selection give way to it unless an uncaptured shift overrides.
bool appMouseModeOn(TerminalState& terminal) { return terminal.flags.mouseEvent() != 0; }

MouseCell gridCell(const SurfaceSize& size, float x, float y) {
    const SurfacePoint cell = convertPoint(size, {SurfacePoint::Space::surface, x, y}, SurfacePoint::Space::grid);
    return {cell.column, cell.row};
}

// Maps a viewport cell to a pin in the page list; callers treat an empty result as "nothing under
// the pointer" rather than as an error.
std::optional<Pin> viewportPin(TerminalState& terminal, MouseCell cell) {
    return terminal.screen().pages().pin(Point{PointTag::Viewport, cell.column, cell.row});
}

// What the renderer draws link hovers from; it reads it under the same mutex.
void publishHover(Surface& surface) {
    // Every caller in this file holds terminalMutex, which the renderer also takes to read
    // `shared`; without a threaded renderer there is nothing to publish.
    if (!surface.threadedRenderer) return;
    auto& shared = surface.threadedRenderer->shared;
    if (!surface.hoveredLinkCell) {
        shared.mouse.reset();
        return;
    }
    // The renderer gets the hovered cell as a viewport point and the link modifiers narrowed to
    // one byte.
    shared.mouse = FrameInput::Mouse{Point{PointTag::Viewport, surface.hoveredLinkCell->column,
                                           surface.hoveredLinkCell->row},
                                     static_cast<std::uint8_t>(surface.linkModifiers)};
}

// The shape the application asked for; both call sites read it with terminalMutex held.
std::uint32_t currentShape(Surface& surface) { return static_cast<std::uint32_t>(surface.terminal->mouseShape.value); }

// Callers pass empty text to clear the preview when the pointer leaves a link.
void sendLinkPreview(Surface& surface, std::string_view text) {
    surface.send(RuntimeActionTag::mouse_over_link, action::Text::of(text));
}

}  // namespace

// Copies into an owned vector so the span in DragInput has storage that outlives the dragSelection
// call.
std::vector<std::uint32_t> wordBoundary(const WordCharacters& characters) {
    return {characters.codePoints.begin(), characters.codePoints.end()};
}

std::expected<void, Error> Surface::mousePos(double x, double y, std::uint16_t mods) {
    // Positions a float cannot hold (and NaN) would make the cell conversion undefined: they are ignored.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > FLT_MAX || std::fabs(y) > FLT_MAX) return {};
    // A finite float can still overflow to infinity when multiplied by the scale, hence the second
    // check.
    const float scaledX = static_cast<float>(x) * contentScaleX;
    const float scaledY = static_cast<float>(y) * contentScaleY;
    if (!std::isfinite(scaledX) || !std::isfinite(scaledY)) return {};
    // Both axes must move less than a pixel to drop the event; 50 to 51 is a delta of exactly 1
    // and passes.
    if (std::fabs(scaledX - cursorX) < 1.0f && std::fabs(scaledY - cursorY) < 1.0f) return {};
    cursorX = scaledX;
    cursorY = scaledY;
    return cursorPosCallback(scaledX, scaledY, mods);
}

void Surface::modsChanged(std::uint16_t mods) {
    // Keeps only the modifier bits, so super|0x100 becomes super.
    mods &= mouse_mods::all;
    // Unchanged modifiers return before locking, dirtying or waking.
    if (mods == mouse.mods) return;
    mouse.mods = mods;
    {
        std::lock_guard lock(terminalMutex);
        linkModifiers = mods;
        // In application mouse mode an uncaptured shift acts as the override and is removed from
        // what the renderer highlights links with; if mouseShiftCapture reports shift as captured,
        // it stays.
        if (appMouseModeOn(*terminal) && !mouseShiftCapture(false)) linkModifiers &= ~mouse_mods::shift;
        terminal->screen().dirty = true;
        publishHover(*this);
    }
    // The wake happens after the lock is released; this method returns nothing, so a failure is
    // only logged.
    if (auto woken = renderer->wake(); !woken) {
        kMouseMotionLog.warning("failed to notify renderer of mods change err={}", woken.error());
    }
}

// Takes positions in scaled surface pixels. In order it handles leaving the top or left edge,
// reveals a hidden pointer, applies modifiers, updates link hover, and then either reports motion
// to the application or extends a left-button drag selection.
std::expected<void, Error> Surface::cursorPosCallback(float x, float y, std::optional<std::uint16_t> mods) {
    // A negative coordinate means the pointer left the top or left edge. The last cell is
    // forgotten so the next move looks again, and if a link was hovered the application's shape is
    // restored and the preview cleared. The function continues afterwards, and updateLinkHover
    // ignores the negative position.
    if (x < 0.0f || y < 0.0f) {
        mouse.lastHoveredCell.reset();
        if (mouse.overLink) {
            mouse.overLink = false;
            std::uint32_t shape;
            {
                std::lock_guard lock(terminalMutex);
                // The shape is read under the lock but sent after it is released.
                shape = currentShape(*this);
            }
            send(RuntimeActionTag::mouse_shape, shape);
            sendLinkPreview(*this, "");
            if (auto woken = renderer->wake(); !woken) return woken;
        }
        std::lock_guard lock(terminalMutex);
        hoveredLinkCell.reset();
        terminal->screen().dirty = true;
        publishHover(*this);
    }
    if (mouse.hidden) {
        mouse.hidden = false;
        send(RuntimeActionTag::mouse_visibility, std::uint32_t{0});
    }
    // Modifiers are applied before the hover and report code below reads mouse.mods; from mousePos
    // they are always present.
    if (mods) modsChanged(*mods);

    const MouseCell cell = gridCell(size, x, y);
    // The link state is cleared before the lookup. updateLinkHover sets it again if a link is
    // still under the pointer, and uses wasOverLink to decide whether the application's shape must
    // be restored.
    const bool wasOverLink = mouse.overLink;
    mouse.overLink = false;

    // Held for the rest of the call, including the motion report and setSelection.
    std::unique_lock lock(terminalMutex);
    hoveredLinkCell.reset();
    publishHover(*this);

    const bool shift = (mouse.mods & mouse_mods::shift) != 0;
    const bool shiftOverrides = shift && !mouseShiftCapture(false);
    // Unless a link was hovered, a move inside the last looked-at cell does not look again. A link
    // that appears under a still pointer is therefore only found once the cell changes.
    const bool sameCell = !wasOverLink && mouse.lastHoveredCell && *mouse.lastHoveredCell == cell;
    if (!sameCell && (!appMouseModeOn(*terminal) || shiftOverrides)) {
        if (auto hovered = updateLinkHover(x, y, cell, wasOverLink); !hovered) return hovered;
    }

    // With a button held, a shift override routes the motion to drag selection instead of the
    // report; without buttons, the motion is reported even with shift.
    if (config.mouse_reporting && appMouseModeOn(*terminal) && !(shiftOverrides && mouse.anyButtonPressed())) {
        std::optional<MouseButton> lowest;
        // The first pressed button in index order is reported; with none pressed, the report
        // carries no button.
        for (std::size_t button = 0; button < kMouseButtonCount; ++button) {
            if (mouse.buttons[button] == MouseButtonState::pressed) {
                lowest = static_cast<MouseButton>(button);
                break;
            }
        }
        reportMouseEvent(lowest, MouseAction::motion, mouse.mods, false, x, y);
        return {};
    }

    // A drag needs the left button held, a click series in progress with its pin still valid, and
    // the press on the screen that is active now.
    const bool dragging = mouse.buttons[static_cast<std::size_t>(MouseButton::left)] == MouseButtonState::pressed &&
                          mouse.leftClickCount > 0 && heldLeftClickPin(mouse, *terminal) != nullptr &&
                          mouse.leftClickScreen == terminal->activeKey;
    if (!dragging) return {};
    if (auto woken = renderer->wake(); !woken) return woken;
    const std::optional<Pin> pin = viewportPin(*terminal, cell);
    if (!pin) return {};
    const std::vector<std::uint32_t> boundary = wordBoundary(config.selection_word_chars);
    const GridSize grid = gridSize(size);
    // Columns are kept at least 1, so the geometry never has zero columns; alt asks for a
    // rectangular selection.
    const std::optional<Selection> selection =
        dragSelection({*pin, x, y, boundary, std::max<std::uint32_t>(grid.cols, 1), size.cellWidth,
                       size.paddingLeft, size.screenHeight, (mouse.mods & mouse_mods::alt) != 0});
    // dragSelection updated mouse.selectionScroll. An on/off message is queued only when it
    // disagrees with selectionScrolling, which only selectionScrollTick sets, so until a tick
    // arrives every move near the edge queues "on" again.
    if (mouse.selectionScroll != SelectionScrollDirection::none && !selectionScrolling) {
        queueIo(io_message::SelectionScroll{true}, TerminalLock::held);
    } else if (mouse.selectionScroll == SelectionScrollDirection::none && selectionScrolling) {
        queueIo(io_message::SelectionScroll{false}, TerminalLock::held);
    }
    // The selection may be empty, for example when a cell drag is back in the pressed cell.
    return setSelection(selection);
}

// Runs with terminalMutex held. It records the cell, looks up a link unless the pointer is
// dragging away from the pressed cell, then shows the pointer shape and preview, or restores the
// application's shape if a link was just left.
std::expected<void, Error> Surface::updateLinkHover(float x, float y, MouseCell cell, bool wasOverLink) {
    if (x < 0.0f || y < 0.0f) return {};
    mouse.lastHoveredCell = cell;

    std::optional<LinkUnderPointer> link;
    bool draggingAway = false;
    // While the left button is held on a pin of this screen, any cell other than the pressed one
    // counts as dragging away, and no link is looked up; back on the pressed cell the link hovers
    // again.
    if (mouse.buttons[static_cast<std::size_t>(MouseButton::left)] == MouseButtonState::pressed) {
        if (Pin* pressed = heldLeftClickPin(mouse, *terminal);
            pressed != nullptr && mouse.leftClickPinScreen == &terminal->screen()) {
            const auto point = terminal->screen().pages().pointFromPin(PointTag::Viewport, *pressed);
            draggingAway = point && (point->x != cell.column || point->y != cell.row);
        }
    }
    if (!draggingAway) {
        auto found = linkAtPos(x, y);
        if (!found) return std::unexpected(found.error());
        link = std::move(*found);
    }

    std::string text;
    bool preview = false;
    // Pattern links preview their matched text only when previews are true_. Hyperlinks preview
    // their URI unless previews are false_, so also in osc8 mode.
    if (link && link->action == LinkUnderPointer::Action::open) {
        auto plain = selectionString(terminal->screen(), link->selection, false);
        if (!plain) return std::unexpected(plain.error());
        text = std::move(*plain);
        preview = config.link_previews == config::LinkPreviews::true_;
    } else if (link) {
        if (const auto uri = Page::hyperlinkUri(link->selection.start())) {
            text.assign(*uri);
            preview = config.link_previews != config::LinkPreviews::false_;
        } else {
            // A hyperlink cell without a URI is treated as no link at all.
            kMouseMotionLog.warning("failed to get URI for OSC8 hyperlink");
            link.reset();
        }
    }

    // The pointer shape is sent on every move over a link, even within one cell.
    if (link) {
        hoveredLinkCell = cell;
        mouse.overLink = true;
        terminal->screen().dirty = true;
        publishHover(*this);
        send(RuntimeActionTag::mouse_shape, std::uint32_t{MouseShape::pointer});
        if (preview) sendLinkPreview(*this, text);
        return renderer->wake();
    }
    // Once a link is left, the restore is sent once; later moves off links return here without
    // sending.
    if (!wasOverLink) return {};
    send(RuntimeActionTag::mouse_shape, currentShape(*this));
    sendLinkPreview(*this, "");
    return renderer->wake();
}

// An OSC 8 hyperlink wins only when it is enabled and the modifiers are exactly super once an
// overriding shift is removed; otherwise the configured patterns are tried through linkAtPin.
std::expected<std::optional<LinkUnderPointer>, Error> Surface::linkAtPos(float x, float y) {
    const std::optional<Pin> pin = viewportPin(*terminal, gridCell(size, x, y));
    if (!pin) {
        // A missing pin is logged and yields no link, not an error.
        kMouseMotionLog.warning("failed to get pin for clicked point");
        return std::nullopt;
    }
    std::uint16_t mods = mouse.mods;
    if (appMouseModeOn(*terminal) && (mods & mouse_mods::shift) != 0 && !mouseShiftCapture(false)) {
        mods &= ~mouse_mods::shift;
    }
    if (config.link_osc8 && mods == mouse_mods::super && pin->node->page().cell(pin->y, pin->x).hyperlink()) {
        // The selection spans only the hovered cell; updateLinkHover reads the URI from its start.
        return LinkUnderPointer{LinkUnderPointer::Action::open_hyperlink, Selection::untracked(*pin, *pin)};
    }
    auto matched = linkAtPin(*pin, mods, true);
    if (!matched) return std::unexpected(matched.error());
    if (!*matched) return std::nullopt;
    return LinkUnderPointer{LinkUnderPointer::Action::open, (*matched)->selection};
}

// Checks the click state again, since the scroll tick calls this without the caller's checks. As
// side effects it marks movement and sets the scroll direction, then builds the selection for the
// click's granularity.
std::optional<Selection> Surface::dragSelection(const DragInput& input) {
    Pin* pressed = heldLeftClickPin(mouse, *terminal);
    if (mouse.leftClickCount == 0 || pressed == nullptr || mouse.leftClickScreen != terminal->activeKey) {
        return std::nullopt;
    }
    if (!input.pin.sameCellAs(*pressed)) mouse.moved = true;
    // The direction comes from y against the screen height; the tests expect up at y 0.5 and 1.0,
    // down at 79.5 and none at 40.
    mouse.selectionScroll = selectionScrollDirection(input.y, input.screenHeight);
    Screen& screen = terminal->screen();
    switch (mouse.leftClickGranularity) {
    case ClickGranularity::cell: {
        auto selection = cellDragSelection(*pressed, mouse.leftClickX, input.pin, input.x,
                                           {input.columns, input.cellWidth, input.paddingLeft}, input.rectangle);
        // A cell drag that yields a selection counts as moved even inside the pressed cell.
        if (selection) mouse.moved = true;
        return selection;
    }
    case ClickGranularity::word: return wordDragSelection(screen, *pressed, input.pin, input.wordBoundary);
    case ClickGranularity::line: return lineDragSelection(screen, *pressed, input.pin);
    case ClickGranularity::command_output: return outputDragSelection(screen, *pressed, input.pin);
    }
    // Reached only for values outside the listed granularities.
    return std::nullopt;
}

// Records whether the scroll timer runs, which cursorPosCallback compares against. Each tick
// scrolls the viewport one row toward the pointer's edge and re-runs the drag from the stored
// cursor position.
std::expected<void, Error> Surface::selectionScrollTick(bool scrolling) {
    selectionScrolling = scrolling;
    if (!scrolling) return {};
    // The direction ended before this tick, so the timer is stopped; the lock is not taken yet,
    // hence unlocked.
    if (mouse.selectionScroll == SelectionScrollDirection::none) {
        queueIo(io_message::SelectionScroll{false}, TerminalLock::unlocked);
        return {};
    }
    // Ticks carry no position, so the last stored cursor position is reused.
    const MouseCell cell = gridCell(size, cursorX, cursorY);
    std::unique_lock lock(terminalMutex);
    std::optional<Selection> selection;
    if (mouse.leftClickCount != 0) {
        if (heldLeftClickPin(mouse, *terminal) == nullptr) {
            resetClickSeries(mouse, *terminal);
        } else {
            // Each tick moves one row: for up, a pressed cell on viewport row 3 appears on row 4
            // after the first tick and row 5 after the second.
            const std::int64_t delta = mouse.selectionScroll == SelectionScrollDirection::down ? 1 : -1;
            terminal->screen().scrollViewport({ScreenScroll::Tag::ByRows, delta});
            if (const std::optional<Pin> pin = viewportPin(*terminal, cell)) {
                const std::vector<std::uint32_t> boundary = wordBoundary(config.selection_word_chars);
                const GridSize grid = gridSize(size);
                selection = dragSelection({*pin, cursorX, cursorY, boundary, std::max<std::uint32_t>(grid.cols, 1),
                                           size.cellWidth, size.paddingLeft, size.screenHeight,
                                           (mouse.mods & mouse_mods::alt) != 0});
            }
        }
    }
    // The drag above may have found the pointer back inside, in which case scrolling is switched
    // off.
    if (mouse.selectionScroll == SelectionScrollDirection::none) {
        queueIo(io_message::SelectionScroll{false}, TerminalLock::held);
    }
    // Without a click series nothing is selected and the renderer is not woken.
    if (mouse.leftClickCount == 0) return {};
    if (auto set = setSelection(selection); !set) return set;
    return renderer->wake();
}

}  // namespace vessa
