/*
 * Performs the key binding actions of one surface. performBindingAction first maps the action's
 * name to an app-scoped action. It handles new_window, undo, redo and unbind itself and hands the
 * other app-scoped actions to App. Any other tag goes through a compile-time index table to a slot
 * in kSurfaceActions, a handler table kept in surface-tag order. Handlers return true when
 * performed, false when nothing applied, or an Error. Terminal and screen state is touched under
 * terminalMutex, and I/O is queued with TerminalLock::unlocked while that mutex is not held.
 */
#include "surface/binding_actions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "config/escapes.h"
#include "input/binding_set.h"
#include "input/keybinds.h"
#include "os/log.h"
#include "screen/screen.h"
#include "search/search_thread.h"
#include "surface/app.h"
#include "surface/key_input.h"
#include "surface/surface.h"
#include "surface/surface_messages.h"
#include "surface/surface_selection.h"
#include "terminal/modes.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace {

constexpr LogScope kBindingActionsLog{"surface"};

using Tag = BindingAction::Tag;
using Performed = std::expected<bool, Error>;
using Handler = Performed (*)(Surface&, const BindingAction&);

// Upper bound for the introducer and the text of csi and esc bindings together.
constexpr std::size_t kEscapeBufferBytes = 128;
// Stack buffer for act_text; a text longer than this is unescaped into a heap vector instead.
constexpr std::size_t kTextScratchBytes = 256;
// Deepest the key-table stack may grow; activating a table at this depth is logged and refused.
constexpr std::size_t kMaxKeyTables = 8;

// If the parameter holds another alternative, a value-initialised T comes back. A missing string
// reads as an empty view and a missing number as zero, and the handlers see that rather than an
// error.
template <typename T>
T parameterOf(const BindingAction& action) {
    if (const T* value = std::get_if<T>(&action.parameter)) return *value;
    return T{};
}

// Sends one action about the surface with a zero-terminated copy of `text`.
bool sendText(Surface& surface, RuntimeActionTag tag, std::string_view text) {
    const std::string copy(text);
    return surface.send(tag, action::Text::of(copy));
}

// Takes terminalMutex to move the viewport to the active area, and keeps holding it while waking
// the renderer so the jump is drawn. A failed wake is only logged.
void scrollToBottomAndWake(Surface& surface) {
    std::lock_guard lock(surface.terminalMutex);
    surface.terminal->screen().scrollViewport(ScreenScroll{ScreenScroll::Tag::ToActive, 0});
    if (surface.renderer == nullptr) return;
    if (auto woken = surface.renderer->wake(); !woken) {
        kBindingActionsLog.warning("error scrolling to bottom err={}", woken.error());
    }
}

// Fails only when the I/O write message cannot be built. Otherwise the bytes are queued and the
// viewport is sent back to the bottom, so the user sees what the bytes produce.
Performed writeBytes(Surface& surface, std::string_view bytes) {
    auto message = ioWriteMessage(bytes);
    if (!message) return std::unexpected(message.error());
    surface.queueIo(std::move(*message), TerminalLock::unlocked);
    scrollToBottomAndWake(surface);
    return true;
}

Performed wakeRenderer(Surface& surface) {
    if (surface.renderer == nullptr) return true;
    if (auto woken = surface.renderer->wake(); !woken) return std::unexpected(woken.error());
    return true;
}

// ESC, an optional introducer and the text, in a fixed buffer.
Performed writeEscaped(Surface& surface, std::string_view introducer, std::string_view text) {
    // With the 2-byte CSI introducer, a 126-byte text fills all 128 bytes and is sent, while a
    // 127-byte text fails with NoSpaceLeft.
    if (introducer.size() + text.size() > kEscapeBufferBytes) return std::unexpected(Error::NoSpaceLeft);
    std::array<char, kEscapeBufferBytes> buffer;
    // The buffer is left uninitialised, and only the prefix written here,
    // introducer.size()+text.size() bytes, is passed on.
    std::copy(introducer.begin(), introducer.end(), buffer.begin());
    std::copy(text.begin(), text.end(), buffer.begin() + static_cast<std::ptrdiff_t>(introducer.size()));
    return writeBytes(surface, std::string_view(buffer.data(), introducer.size() + text.size()));
}

Performed act_csi(Surface& s, const BindingAction& a) { return writeEscaped(s, "\x1b[", parameterOf<std::string_view>(a)); }
Performed act_esc(Surface& s, const BindingAction& a) { return writeEscaped(s, "\x1b", parameterOf<std::string_view>(a)); }

// The unescaped text is written like any other bytes. A text that does not unescape is logged and
// still returns true, so the binding counts as performed while nothing is written.
Performed act_text(Surface& s, const BindingAction& a) {
    const auto text = parameterOf<std::string_view>(a);
    // Unescaping never lengthens a text, so the text's own length bounds the result.
    std::array<char, kTextScratchBytes> scratch;
    std::vector<char> large;
    std::span<char> buffer(scratch);
    // For example, a 300-byte text is bigger than the 256-byte scratch and unescapes into a
    // 300-byte vector.
    if (text.size() > scratch.size()) {
        large.resize(text.size());
        buffer = large;
    }
    auto unescaped = unescapeText(buffer, text);
    if (!unescaped) {
        kBindingActionsLog.warning("error parsing text binding text={} err={}", text, unescaped.error());
        return true;
    }
    return writeBytes(s, *unescaped);
}

// Under the lock, this scrolls to the active area and reads the cursorKeys mode. It sends the
// application sequence when that mode is set and the normal one otherwise. The lock is dropped
// before queueing, and no renderer wake follows the scroll here.
Performed act_cursor_key(Surface& s, const BindingAction& a) {
    const auto keys = parameterOf<CursorKeyText>(a);
    bool application = false;
    {
        std::lock_guard lock(s.terminalMutex);
        s.terminal->screen().scrollViewport(ScreenScroll{ScreenScroll::Tag::ToActive, 0});
        application = s.terminal->modes.get(mode::cursorKeys);
    }
    const std::string_view text = application ? keys.application : keys.normal;
    s.queueIo(io_message::WriteStable{std::as_bytes(std::span(text.data(), text.size()))}, TerminalLock::unlocked);
    return true;
}

Performed act_reset(Surface& s, const BindingAction&) {
    std::lock_guard lock(s.terminalMutex);
    s.terminal->fullReset();
    return true;
}

// Returns false when there is no selection. Otherwise it copies a snapshot of the selection to the
// standard clipboard in the requested format. Only a failed copy is returned as an error. Clearing
// the selection afterwards and waking the renderer only log when they fail. The mutex is held for
// the whole body.
Performed act_copy_to_clipboard(Surface& s, const BindingAction& a) {
    std::lock_guard lock(s.terminalMutex);
    Screen& screen = s.terminal->screen();
    if (!screen.selection) return false;
    const vessa_clipboard_e standard[] = {VESSA_CLIPBOARD_STANDARD};
    const Selection selection = *screen.selection;
    if (auto copied = s.copySelection(selection, standard, parameterOf<CopyFormat>(a)); !copied) {
        return std::unexpected(copied.error());
    }
    if (s.config.selection_clear_on_copy) {
        if (auto cleared = s.setSelection(std::nullopt); !cleared) {
            kBindingActionsLog.warning("failed to clear selection after copy err={}", cleared.error());
        }
        if (s.renderer != nullptr) {
            if (auto woken = s.renderer->wake(); !woken) {
                kBindingActionsLog.warning("failed to queue render after clear selection err={}", woken.error());
            }
        }
    }
    return true;
}
// Both paste bindings start a paste request on their clipboard and return whatever
// startClipboardRequest returns.
Performed pasteFrom(Surface& s, vessa_clipboard_e location) {
    return s.startClipboardRequest(location, ClipboardRequest{ClipboardRequest::Kind::paste});
}
Performed act_paste_from_clipboard(Surface& s, const BindingAction&) { return pasteFrom(s, VESSA_CLIPBOARD_STANDARD); }
Performed act_paste_from_selection(Surface& s, const BindingAction&) { return pasteFrom(s, VESSA_CLIPBOARD_SELECTION); }
Performed act_copy_url_to_clipboard(Surface&, const BindingAction&) { return false; }

Performed act_copy_title_to_clipboard(Surface& s, const BindingAction&) {
    return s.send(RuntimeActionTag::copy_title_to_clipboard);
}

// Keeps every other field of the current desired size and changes only its points. The adjusted
// flag is set only after setFontSize succeeds.
Performed changeFontSize(Surface& s, float points, bool adjusted) {
    font::DesiredSize desired = s.fontSize;
    desired.points = points;
    if (auto changed = s.setFontSize(desired); !changed) return std::unexpected(changed.error());
    s.fontSizeAdjusted = adjusted;
    return true;
}

// The step is clamped to 0..255, and NaN becomes 0. For example, 254 points plus a step of 5 is
// capped at 255.
Performed act_increase_font_size(Surface& s, const BindingAction& a) {
    const float step = clampParameter(parameterOf<float>(a), 0.0f, 255.0f);
    return changeFontSize(s, std::min(s.fontSize.points + step, 255.0f), true);
}
// The size never drops below 1, so 3 points minus a step of 5 gives 1.
Performed act_decrease_font_size(Surface& s, const BindingAction& a) {
    const float step = clampParameter(parameterOf<float>(a), 0.0f, 255.0f);
    return changeFontSize(s, std::max(s.fontSize.points - step, 1.0f), true);
}
// Goes back to the configured size, clamped to 1..255, and marks the size as not adjusted.
Performed act_reset_font_size(Surface& s, const BindingAction&) {
    return changeFontSize(s, std::clamp(s.config.font_size, 1.0f, 255.0f), false);
}
// A NaN parameter sets 1 point, because clampParameter maps NaN to the low bound.
Performed act_set_font_size(Surface& s, const BindingAction& a) {
    return changeFontSize(s, clampParameter(parameterOf<float>(a), 1.0f, 255.0f), true);
}

// If no search is running, an empty needle returns false and a non-empty one starts a search
// thread first. A failed thread init resets all search state and returns its error. If a search is
// running, an empty needle stops it, and any other needle is sent as the new needle.
Performed act_search(Surface& s, const BindingAction& a) {
    const auto needle = parameterOf<std::string_view>(a);
    if (!s.search.active) {
        if (needle.empty()) return false;
        s.search.active = true;
        auto thread = SearchThread::init(s.terminalMutex, *s.terminal, &Surface::searchCallback, &s);
        if (!thread) {
            s.search = {};
            return std::unexpected(thread.error());
        }
        // The raw pointer now owns the thread, and stopSearch is what deletes it.
        s.search.thread = thread->release();
        s.search.thread->start();
    }
    if (needle.empty()) {
        s.stopSearch();
        return true;
    }
    s.search.thread->send(SearchMessage{SearchMessage::ChangeNeedle{SearchNeedle::copyOf(needle)}});
    return true;
}

// The selection text is built under the lock. Its error is returned only after the lock is
// released. Success sends start_search carrying the selected text.
Performed act_search_selection(Surface& s, const BindingAction&) {
    std::expected<std::string, Error> text = std::string();
    {
        std::lock_guard lock(s.terminalMutex);
        Screen& screen = s.terminal->screen();
        if (!screen.selection) return false;
        text = selectionString(screen, *screen.selection, false);
    }
    if (!text) return std::unexpected(text.error());
    return sendText(s, RuntimeActionTag::start_search, *text);
}

// Does nothing and returns false without a running search. Any direction other than next selects
// the previous match.
Performed act_navigate_search(Surface& s, const BindingAction& a) {
    if (!s.search.active) return false;
    const bool next = parameterOf<CycleDirection>(a) == CycleDirection::next;
    s.search.thread->send(SearchMessage{SearchMessage::Select{next}});
    return true;
}

Performed act_start_search(Surface& s, const BindingAction&) { return sendText(s, RuntimeActionTag::start_search, ""); }

// Returns whether a search was running. The end_search action is sent either way, and its result
// is ignored.
Performed act_end_search(Surface& s, const BindingAction&) {
    const bool active = s.search.active;
    if (active) s.stopSearch();
    (void)s.send(RuntimeActionTag::end_search);
    return active;
}

// Refused with false while the alternate screen is active. Otherwise the I/O side is asked to
// clear the screen.
Performed act_clear_screen(Surface& s, const BindingAction&) {
    {
        std::lock_guard lock(s.terminalMutex);
        if (s.terminal->activeKey == ScreenKey::Alternate) return false;
    }
    s.queueIo(io_message::ClearScreen{true}, TerminalLock::unlocked);
    return true;
}

// A screen with nothing to select returns true without copying or waking the renderer.
Performed act_select_all(Surface& s, const BindingAction&) {
    std::lock_guard lock(s.terminalMutex);
    const std::optional<Selection> all = s.terminal->screen().selectAll();
    if (!all) return true;
    if (auto selected = s.selectAndCopy(*all); !selected) return std::unexpected(selected.error());
    return wakeRenderer(s);
}

// Viewport scrolls by rows go through the I/O queue rather than locking the terminal here.
Performed scrollViewport(Surface& s, ScreenScroll request) {
    s.queueIo(io_message::ScrollViewport{request}, TerminalLock::unlocked);
    return true;
}
std::int64_t gridRows(const Surface& s) { return gridSize(s.size).rows; }

Performed act_scroll_to_top(Surface& s, const BindingAction&) { return scrollViewport(s, {ScreenScroll::Tag::ToTop, 0}); }
Performed act_scroll_to_bottom(Surface& s, const BindingAction&) {
    return scrollViewport(s, {ScreenScroll::Tag::ToActive, 0});
}

Performed act_scroll_to_selection(Surface& s, const BindingAction&) {
    {
        std::lock_guard lock(s.terminalMutex);
        Screen& screen = s.terminal->screen();
        if (!screen.selection) return false;
        screen.pages().scroll(ViewportScroll::toPin(screen.selection->topLeft(screen.pages())));
    }
    return wakeRenderer(s);
}

Performed act_scroll_to_row(Surface& s, const BindingAction& a) {
    {
        std::lock_guard lock(s.terminalMutex);
        s.terminal->screen().pages().scroll(ViewportScroll::toRow(parameterOf<std::uint64_t>(a)));
    }
    return wakeRenderer(s);
}

// A page up is a scroll of minus the grid's row count.
Performed act_scroll_page_up(Surface& s, const BindingAction&) {
    return scrollViewport(s, {ScreenScroll::Tag::ByRows, -gridRows(s)});
}
Performed act_scroll_page_down(Surface& s, const BindingAction&) {
    return scrollViewport(s, {ScreenScroll::Tag::ByRows, gridRows(s)});
}
// For example, 0.5 of 45 rows is 22.5, truncated to 22, and -0.5 scrolls by -22.
Performed act_scroll_page_fractional(Surface& s, const BindingAction& a) {
    // Truncated toward zero; rows are at most 65535, so the product fits once the fraction is bounded.
    const float fraction = clampParameter(parameterOf<float>(a), -1.0e9f, 1.0e9f);
    const double rows = std::trunc(static_cast<double>(fraction) * static_cast<double>(gridRows(s)));
    return scrollViewport(s, {ScreenScroll::Tag::ByRows, static_cast<std::int64_t>(rows)});
}
Performed act_scroll_page_lines(Surface& s, const BindingAction& a) {
    return scrollViewport(s, {ScreenScroll::Tag::ByRows, parameterOf<std::int16_t>(a)});
}

// The two enums map one to one. The return after the switch covers values outside the listed
// cases.
SelectionAdjustment adjustmentFor(SelectionMove move) {
    switch (move) {
        case SelectionMove::left: return SelectionAdjustment::Left;
        case SelectionMove::right: return SelectionAdjustment::Right;
        case SelectionMove::up: return SelectionAdjustment::Up;
        case SelectionMove::down: return SelectionAdjustment::Down;
        case SelectionMove::page_up: return SelectionAdjustment::PageUp;
        case SelectionMove::page_down: return SelectionAdjustment::PageDown;
        case SelectionMove::home: return SelectionAdjustment::Home;
        case SelectionMove::end: return SelectionAdjustment::End;
        case SelectionMove::beginning_of_line: return SelectionAdjustment::BeginningOfLine;
        case SelectionMove::end_of_line: return SelectionAdjustment::EndOfLine;
    }
    return SelectionAdjustment::Left;
}

// Returns false without a selection. After the adjustment, an end pin that has left the viewport
// is scrolled back into view. If it is above, its row becomes the top row. If it is below, it
// becomes the bottom row: with 24 rows and the end at absolute row 100, the scroll target is
// 100-23 = 77. Treating zero rows as 1 keeps rows-1 from wrapping.
Performed act_adjust_selection(Surface& s, const BindingAction& a) {
    {
        std::lock_guard lock(s.terminalMutex);
        Screen& screen = s.terminal->screen();
        if (!screen.selection) return false;
        PageList& pages = screen.pages();
        screen.selection->adjust(pages, adjustmentFor(parameterOf<SelectionMove>(a)));
        const Pin end = screen.selection->end();
        if (!pages.pointFromPin(PointTag::Viewport, end)) {
            const std::uint64_t endRow = absoluteRow(pages, end);
            const std::uint64_t top = absoluteRow(pages, pages.topLeft(PointTag::Viewport));
            const std::uint64_t rows = s.terminal->rows == 0 ? 1 : s.terminal->rows;
            const std::uint64_t target = endRow < top ? endRow : endRow - std::min(endRow, rows - 1);
            pages.scroll(ViewportScroll::toRow(target));
        }
        // Marks the screen dirty so that the renderer woken below redraws the moved selection.
        screen.dirty = true;
    }
    return wakeRenderer(s);
}

Performed act_jump_to_prompt(Surface& s, const BindingAction& a) {
    s.queueIo(io_message::JumpToPrompt{parameterOf<std::int16_t>(a)}, TerminalLock::unlocked);
    return true;
}

Performed act_write_scrollback_file(Surface&, const BindingAction&) { return false; }
Performed act_write_screen_file(Surface&, const BindingAction&) { return false; }
Performed act_write_selection_file(Surface&, const BindingAction&) { return false; }

// Most handlers from here on only forward to the runtime through Surface::send and return its
// result.
Performed act_new_tab(Surface& s, const BindingAction&) { return s.send(RuntimeActionTag::new_tab); }
// Previous, next and last travel as -1, -2 and -3 through the same goto_tab action that carries
// absolute tab indices.
Performed gotoTab(Surface& s, std::int32_t tab) { return s.send(RuntimeActionTag::goto_tab, tab); }
Performed act_previous_tab(Surface& s, const BindingAction&) { return gotoTab(s, -1); }
Performed act_next_tab(Surface& s, const BindingAction&) { return gotoTab(s, -2); }
Performed act_last_tab(Surface& s, const BindingAction&) { return gotoTab(s, -3); }
// Capping at INT32_MAX keeps a huge index from turning negative in the cast, where it could be
// read as one of the special codes. For example, 2^32 becomes 2147483647.
Performed act_goto_tab(Surface& s, const BindingAction& a) {
    const std::uint64_t tab = parameterOf<std::uint64_t>(a);
    return gotoTab(s, static_cast<std::int32_t>(std::min<std::uint64_t>(tab, std::numeric_limits<std::int32_t>::max())));
}
Performed act_move_tab(Surface& s, const BindingAction& a) {
    return s.send(RuntimeActionTag::move_tab, parameterOf<std::int64_t>(a));
}
Performed act_move_tab_to_new_window(Surface& s, const BindingAction&) {
    return s.send(RuntimeActionTag::move_tab_to_new_window);
}
Performed act_toggle_tab_overview(Surface& s, const BindingAction&) {
    return s.send(RuntimeActionTag::toggle_tab_overview);
}
// The surface, tab and window handlers below pass 0, 1 and 2 respectively.
Performed promptTitle(Surface& s, std::uint32_t which) { return s.send(RuntimeActionTag::prompt_title, which); }
Performed act_prompt_surface_title(Surface& s, const BindingAction&) { return promptTitle(s, 0); }
Performed act_prompt_tab_title(Surface& s, const BindingAction&) { return promptTitle(s, 1); }
Performed act_prompt_window_title(Surface& s, const BindingAction&) { return promptTitle(s, 2); }
Performed act_set_surface_title(Surface& s, const BindingAction& a) {
    return sendText(s, RuntimeActionTag::set_title, parameterOf<std::string_view>(a));
}
Performed act_set_tab_title(Surface& s, const BindingAction& a) {
    return sendText(s, RuntimeActionTag::set_tab_title, parameterOf<std::string_view>(a));
}
Performed act_set_window_title(Surface& s, const BindingAction& a) {
    return sendText(s, RuntimeActionTag::set_window_title, parameterOf<std::string_view>(a));
}
// Auto picks a side from the surface's shape: width at or below height splits down, and anything
// wider splits right. For example, 800×1200 splits down.
Performed act_new_split(Surface& s, const BindingAction& a) {
    NewSplitSide side = parameterOf<NewSplitSide>(a);
    if (side == NewSplitSide::auto_) {
        side = s.size.screenWidth <= s.size.screenHeight ? NewSplitSide::down : NewSplitSide::right;
    }
    return s.send(RuntimeActionTag::new_split, static_cast<std::uint32_t>(side));
}
Performed act_goto_split(Surface& s, const BindingAction& a) {
    return s.send(RuntimeActionTag::goto_split, static_cast<std::uint32_t>(parameterOf<SplitFocusTarget>(a)));
}
Performed act_goto_window(Surface& s, const BindingAction& a) {
    return s.send(RuntimeActionTag::goto_window, static_cast<std::uint32_t>(parameterOf<CycleDirection>(a)));
}
Performed act_toggle_split_zoom(Surface& s, const BindingAction&) { return s.send(RuntimeActionTag::toggle_split_zoom); }
// The flag is flipped before the runtime is told. The send result is ignored, so this handler
// always reports success.
Performed act_toggle_readonly(Surface& s, const BindingAction&) {
    s.readOnly = !s.readOnly;
    (void)s.send(RuntimeActionTag::readonly, std::uint32_t{s.readOnly ? 1u : 0u});
    return true;
}
Performed act_resize_split(Surface& s, const BindingAction& a) {
    const auto request = parameterOf<SplitResizeRequest>(a);
    return s.send(RuntimeActionTag::resize_split,
                  vessa_action_resize_split_s{request.amount, static_cast<std::uint32_t>(request.direction)});
}
Performed act_equalize_splits(Surface& s, const BindingAction&) { return s.send(RuntimeActionTag::equalize_splits); }
Performed act_reset_window_size(Surface& s, const BindingAction&) { return s.send(RuntimeActionTag::reset_window_size); }
Performed act_inspector(Surface& s, const BindingAction& a) {
    return s.send(RuntimeActionTag::inspector, static_cast<std::uint32_t>(parameterOf<InspectorRequest>(a)));
}
Performed act_show_on_screen_keyboard(Surface& s, const BindingAction&) {
    return s.send(RuntimeActionTag::show_on_screen_keyboard);
}
Performed act_close_surface(Surface& s, const BindingAction&) {
    s.close();
    return true;
}
Performed act_close_tab(Surface& s, const BindingAction& a) {
    return s.send(RuntimeActionTag::close_tab, static_cast<std::uint32_t>(parameterOf<CloseTabScope>(a)));
}
Performed act_close_window(Surface& s, const BindingAction&) { return s.send(RuntimeActionTag::close_window); }
Performed act_toggle_maximize(Surface& s, const BindingAction&) { return s.send(RuntimeActionTag::toggle_maximize); }
// The payload is the macos_non_native_fullscreen config value converted to uint32.
Performed act_toggle_fullscreen(Surface& s, const BindingAction&) {
    return s.send(RuntimeActionTag::toggle_fullscreen, static_cast<std::uint32_t>(s.config.macos_non_native_fullscreen));
}
Performed act_toggle_window_decorations(Surface& s, const BindingAction&) {
    return s.send(RuntimeActionTag::toggle_window_decorations);
}
Performed act_toggle_window_float_on_top(Surface& s, const BindingAction&) {
    return s.send(RuntimeActionTag::float_window, std::uint32_t{2});
}
Performed act_toggle_secure_input(Surface& s, const BindingAction&) {
    return s.send(RuntimeActionTag::secure_input, std::uint32_t{2});
}
// Only flips s.config.mouse_reporting and sends nothing to the runtime.
Performed act_toggle_mouse_reporting(Surface& s, const BindingAction&) {
    s.config.mouse_reporting = !s.config.mouse_reporting;
    return true;
}
Performed act_toggle_command_palette(Surface& s, const BindingAction&) {
    return s.send(RuntimeActionTag::toggle_command_palette);
}
Performed act_toggle_background_opacity(Surface& s, const BindingAction&) {
    return s.send(RuntimeActionTag::toggle_background_opacity);
}
Performed act_end_key_sequence(Surface& s, const BindingAction&) {
    s.endKeySequence(false, false);
    return true;
}

// The loop does not break, so when several tables share a name the last one wins. An unknown name
// returns false. So does a table already on top, which avoids pushing it twice in a row. The stack
// stores pointers into s.config.keybind.tables, and they stay valid only while that vector is left
// unchanged.
Performed activateKeyTable(Surface& s, std::string_view name, bool once) {
    const Keybinds::KeyTable* table = nullptr;
    for (const Keybinds::KeyTable& candidate : s.config.keybind.tables) {
        if (candidate.name == name) table = &candidate;
    }
    if (table == nullptr) return false;
    std::vector<KeyboardState::KeyTable>& stack = s.keyboard.keyTables;
    if (!stack.empty() && stack.back().set == &table->set) return false;
    if (stack.size() >= kMaxKeyTables) {
        kBindingActionsLog.info("ignoring activate table, max depth reached: {}", name);
        return false;
    }
    stack.push_back({&table->set, table->name, once});
    (void)s.send(RuntimeActionTag::key_table, action::KeyTable{action::KeyTable::Kind::activate,
                                                               action::Text::of(table->name)});
    return true;
}
Performed act_activate_key_table(Surface& s, const BindingAction& a) {
    return activateKeyTable(s, parameterOf<std::string_view>(a), false);
}
Performed act_activate_key_table_once(Surface& s, const BindingAction& a) {
    return activateKeyTable(s, parameterOf<std::string_view>(a), true);
}
// Returns false on an empty stack. Otherwise it pops the top table and sends a deactivate notice
// whose text is empty.
Performed act_deactivate_key_table(Surface& s, const BindingAction&) {
    std::vector<KeyboardState::KeyTable>& stack = s.keyboard.keyTables;
    if (stack.empty()) return false;
    stack.pop_back();
    if (stack.empty()) stack = {};
    (void)s.send(RuntimeActionTag::key_table, action::KeyTable{action::KeyTable::Kind::deactivate, {"", 0}});
    return true;
}
Performed act_deactivate_all_key_tables(Surface& s, const BindingAction&) { return s.deactivateAllKeyTables(); }

// main writes to stderr and aborts this process. io and render post a Crash message to the thread
// concerned. render does nothing without a renderer, and both return true.
Performed act_crash(Surface& s, const BindingAction& a) {
    switch (parameterOf<CrashTarget>(a)) {
        case CrashTarget::main:
            std::fputs("crash binding action, crashing intentionally\n", stderr);
            std::abort();
        case CrashTarget::io:
            s.queueIo(io_message::Crash{}, TerminalLock::unlocked);
            return true;
        case CrashTarget::render:
            if (s.renderer != nullptr) {
                s.renderer->post(RendererMessage{renderer_message::Crash{}});
                if (auto woken = s.renderer->wake(); !woken) {
                    kBindingActionsLog.warning("failed to notify renderer of crash message err={}", woken.error());
                }
            }
            return true;
    }
    return true;
}

// The surface's own actions in tag order, the application's left out.
constexpr std::array<Handler, kSurfaceActionCount> kSurfaceActions{
    act_csi, act_esc, act_text, act_cursor_key, act_reset, act_copy_to_clipboard, act_paste_from_clipboard,
    act_paste_from_selection, act_copy_url_to_clipboard, act_copy_title_to_clipboard, act_increase_font_size,
    act_decrease_font_size, act_reset_font_size, act_set_font_size, act_search, act_search_selection,
    act_navigate_search, act_start_search, act_end_search, act_clear_screen, act_select_all, act_scroll_to_top,
    act_scroll_to_bottom, act_scroll_to_selection, act_scroll_to_row, act_scroll_page_up, act_scroll_page_down,
    act_scroll_page_fractional, act_scroll_page_lines, act_adjust_selection, act_jump_to_prompt,
    act_write_scrollback_file, act_write_screen_file, act_write_selection_file, act_new_tab, act_previous_tab,
    act_next_tab, act_last_tab, act_goto_tab, act_move_tab, act_move_tab_to_new_window, act_toggle_tab_overview,
    act_prompt_surface_title, act_prompt_tab_title, act_prompt_window_title, act_set_surface_title,
    act_set_tab_title, act_set_window_title, act_new_split, act_goto_split, act_goto_window, act_toggle_split_zoom,
    act_toggle_readonly, act_resize_split, act_equalize_splits, act_reset_window_size, act_inspector,
    act_show_on_screen_keyboard, act_close_surface, act_close_tab, act_close_window, act_toggle_maximize,
    act_toggle_fullscreen, act_toggle_window_decorations, act_toggle_window_float_on_top, act_toggle_secure_input,
    act_toggle_mouse_reporting, act_toggle_command_palette, act_toggle_background_opacity, act_end_key_sequence,
    act_activate_key_table, act_activate_key_table_once, act_deactivate_key_table, act_deactivate_all_key_tables,
    act_crash,
};

// These tags have no slot in kSurfaceActions. surfaceIndices numbers every other tag in tag order,
// so this list and the table's contents must agree.
constexpr bool isApplicationTag(Tag tag) {
    switch (tag) {
        case Tag::ignore: case Tag::unbind: case Tag::new_window: case Tag::show_gtk_inspector:
        case Tag::open_config: case Tag::reload_config: case Tag::close_all_windows:
        case Tag::toggle_quick_terminal: case Tag::toggle_visibility: case Tag::check_for_updates:
        case Tag::undo: case Tag::redo: case Tag::quit:
            return true;
        default:
            return false;
    }
}

// An application tag gets -1. Every other tag gets the next slot, so the first surface tag, csi,
// gets 0. The int8 entries limit the table to 127 surface actions.
constexpr std::array<std::int8_t, BindingAction::kTagCount> surfaceIndices() {
    std::array<std::int8_t, BindingAction::kTagCount> indices{};
    std::int8_t next = 0;
    for (std::size_t tag = 0; tag < BindingAction::kTagCount; ++tag) {
        indices[tag] = isApplicationTag(static_cast<Tag>(tag)) ? std::int8_t{-1} : next++;
    }
    return indices;
}
constexpr auto kSurfaceIndices = surfaceIndices();
// The checks pin the first and last slot to the table's bounds, so adding or removing a tag
// without updating kSurfaceActions breaks the build.
static_assert(kSurfaceIndices[static_cast<std::size_t>(Tag::csi)] == 0);
static_assert(kSurfaceIndices[static_cast<std::size_t>(Tag::crash)] == kSurfaceActionCount - 1);

}  // namespace

// A tag value beyond the index table and an application tag both yield nullopt.
std::optional<std::size_t> surfaceActionIndex(Tag tag) {
    const auto index = static_cast<std::size_t>(tag);
    if (index >= kSurfaceIndices.size() || kSurfaceIndices[index] < 0) return std::nullopt;
    return static_cast<std::size_t>(kSurfaceIndices[index]);
}

// NaN maps to the low bound, for example clampParameter(NaN, 1, 255) = 1. std::clamp requires low
// ≤ high.
float clampParameter(float value, float low, float high) {
    if (std::isnan(value)) return low;
    return std::clamp(value, low, high);
}

// App-scoped actions are matched by name before the table lookup. new_window is sent from the
// surface with its result ignored. undo and redo return their send result. unbind returns false.
// The other app-scoped actions go to App and always count as performed. Every remaining tag runs
// its kSurfaceActions handler, and a tag with no slot returns false.
std::expected<bool, Error> Surface::performBindingAction(const BindingAction& action) {
    if (auto scoped = appScopedActionFromName(BindingAction::name(action.tag))) {
        switch (*scoped) {
            case AppScopedAction::new_window:
                (void)send(RuntimeActionTag::new_window);
                return true;
            case AppScopedAction::undo:
                return send(RuntimeActionTag::undo);
            case AppScopedAction::redo:
                return send(RuntimeActionTag::redo);
            case AppScopedAction::unbind:
                // A directive of binding sets: it has nothing to act on here.
                return false;
            default: {
                // The open-config flag is set only when the parameter holds
                // OpenConfigTarget::new_window; any other parameter passes false.
                const auto* target = std::get_if<OpenConfigTarget>(&action.parameter);
                (void)app.performAppAction(*scoped, target != nullptr && *target == OpenConfigTarget::new_window);
                return true;
            }
        }
    }
    const auto index = surfaceActionIndex(action.tag);
    if (!index) return false;
    return kSurfaceActions[*index](*this, action);
}

// Stops and deletes the thread if there is one, then resets all search state, including active.
// The next non-empty needle in act_search therefore starts a fresh thread.
void Surface::stopSearch() {
    if (search.thread != nullptr) {
        search.thread->stop();
        delete search.thread;
    }
    search = {};
}

}  // namespace vessa
