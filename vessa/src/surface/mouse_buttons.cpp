// Mouse buttons: shift-click, link clicks, prompt clicks, reports for the application, click series and the
// middle and right buttons' actions.
#include "surface/mouse_buttons.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>

#include "os/log.h"
#include "screen/page.h"
#include "screen/page_list.h"
#include "screen/screen.h"
#include "surface/click_series.h"
#include "surface/app_host.h"
#include "surface/clipboard_request.h"
#include "surface/surface.h"
#include "surface/surface_messages.h"
#include "surface/surface_selection.h"
#include "surface/surface_size.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace {

constexpr LogScope kMouseButtonsLog{"surface"};

// The characters a line selection trims at both ends.
constexpr std::array<std::uint32_t, 3> kClickLineTrim{0, ' ', '\t'};

// The stored value of "click_events=2" (the option's values are kept by index): rows count from the prompt.
constexpr std::uint8_t kClickEventsFromPrompt = 1;

constexpr std::string_view kArrowLeft = "\x1b[D";
constexpr std::string_view kArrowRight = "\x1b[C";
constexpr std::string_view kCursorKeyLeft = "\x1bOD";
constexpr std::string_view kCursorKeyRight = "\x1bOC";

std::span<const std::byte> constantBytes(std::string_view text) { return std::as_bytes(std::span(text)); }

bool isPress(MouseButtonState state) { return state == MouseButtonState::pressed; }

std::optional<Pin> pointerPin(Surface& surface, SurfacePoint cell) {
    return surface.terminal->screen().pages().pin(Point{PointTag::Viewport, cell.column, cell.row});
}

SurfacePoint pointerCell(Surface& surface) {
    return convertPoint(surface.size, {SurfacePoint::Space::surface, surface.cursorX, surface.cursorY},
                        SurfacePoint::Space::grid);
}

// The clipboard a middle-click or right-click paste reads.
vessa_clipboard_e pasteLocation(Surface& surface, bool middle) {
    if (!middle || surface.config.copy_on_select == config::CopyOnSelect::clipboard) return VESSA_CLIPBOARD_STANDARD;
    return surface.host.supportsSelectionClipboard() ? VESSA_CLIPBOARD_SELECTION : VESSA_CLIPBOARD_STANDARD;
}

}  // namespace

std::expected<std::size_t, Error> formatPromptClickReport(std::span<char> buffer, std::uint16_t column,
                                                         std::uint32_t row) {
    const auto result = fmt::format_to_n(buffer.data(), buffer.size(), "\x1b[<0;{};{}M", column, row);
    if (result.size > buffer.size()) return std::unexpected(Error::NoSpaceLeft);
    return result.size;
}

bool validMouseButtonEvent(int state, int button) {
    return button >= 0 && button < static_cast<int>(kMouseButtonCount) && (state == 0 || state == 1);
}

std::string resolveLinkPath(std::string_view text, std::string_view workingDirectory) {
    if (text.starts_with('/') || workingDirectory.empty()) return std::string(text);
    std::filesystem::path joined(workingDirectory);
    joined /= std::filesystem::path(text);
    const std::string resolved = joined.lexically_normal().string();
    // Longer paths than the system's limit are taken as missing, as the system would.
    if (resolved.size() >= 1024) return std::string(text);
    if (faccessat(AT_FDCWD, resolved.c_str(), F_OK, 0) != 0) return std::string(text);
    return resolved;
}

bool Surface::hasSelection() {
    std::lock_guard lock(terminalMutex);
    return terminal->screen().selection.has_value();
}

std::expected<bool, Error> Surface::mouseButtonCallback(MouseButtonState state, MouseButton button,
                                                        std::uint16_t mods) {
    mouse.buttons[static_cast<std::size_t>(button)] = state;
    if (mouse.hidden) {
        mouse.hidden = false;
        send(RuntimeActionTag::mouse_visibility, std::uint32_t{0});
    }
    modsChanged(mods);
    const bool shiftCaptured = mouseShiftCapture(true);
    const bool shift = (mods & mouse_mods::shift) != 0;

    // A shift-click after the interval extends the selection as a drag would.
    if (button == MouseButton::left && isPress(state) && shift && mouse.leftClickCount > 0 && !shiftCaptured &&
        hasSelection() && mouse.leftClickTime) {
        if (const std::optional<std::int64_t> now = clock()) {
            const __int128 elapsed = static_cast<__int128>(*now) - *mouse.leftClickTime;
            if (elapsed > static_cast<__int128>(config.click_repeat_interval_ns)) {
                if (auto moved = cursorPosCallback(cursorX, cursorY, std::nullopt); !moved) {
                    return std::unexpected(moved.error());
                }
                return true;
            }
        }
    }

    if (button == MouseButton::left && !isPress(state)) {
        auto released = leftRelease();
        if (!released || *released) return released;
    }

    {
        std::unique_lock lock(terminalMutex);
        if (config.mouse_reporting && terminal->flags.mouseEvent() != 0 && (!shift || shiftCaptured)) {
            if (auto cleared = setSelection(std::nullopt); !cleared) return std::unexpected(cleared.error());
            resetClickSeries(mouse, *terminal);
            reportMouseEvent(button, isPress(state) ? MouseAction::press : MouseAction::release, mouse.mods, false,
                             cursorX, cursorY);
            return true;
        }
    }

    if (!isPress(state)) return false;
    switch (button) {
    case MouseButton::left: return leftPress();
    case MouseButton::middle: {
        if (config.middle_click_action == config::MiddleClickAction::ignore) return false;
        auto asked = startClipboardRequest(pasteLocation(*this, true), ClipboardRequest{});
        if (!asked) return std::unexpected(asked.error());
        return false;
    }
    case MouseButton::right: return rightPress();
    default: return false;
    }
}

std::expected<bool, Error> Surface::leftRelease() {
    std::unique_lock lock(terminalMutex);
    Screen& screen = terminal->screen();
    const SurfacePoint cell = pointerCell(*this);
    const std::optional<Pin> pin = pointerPin(*this, cell);
    if (mouse.leftClickCount > 0) {
        Pin* pressed = heldLeftClickPin(mouse, *terminal);
        if (!pin || pressed == nullptr || mouse.leftClickScreen != terminal->activeKey || !pin->sameCellAs(*pressed)) {
            mouse.moved = true;
        }
    }
    mouse.selectionScroll = SelectionScrollDirection::none;
    if (selectionScrolling) queueIo(io_message::SelectionScroll{false}, TerminalLock::held);

    if (config.copy_on_select != config::CopyOnSelect::false_ && screen.selection) {
        const Selection copy =
            Selection::untracked(screen.selection->start(), screen.selection->end(), screen.selection->rectangle);
        if (auto set = setSelection(copy); !set) return std::unexpected(set.error());
        std::array<vessa_clipboard_e, 2> locations{VESSA_CLIPBOARD_STANDARD, VESSA_CLIPBOARD_SELECTION};
        std::size_t count = 2;
        if (config.copy_on_select == config::CopyOnSelect::true_) {
            locations[0] = host.supportsSelectionClipboard() ? VESSA_CLIPBOARD_SELECTION : VESSA_CLIPBOARD_STANDARD;
            count = 1;
        }
        if (auto copied = copySelection(*screen.selection, std::span(locations.data(), count), CopyFormat::mixed);
            !copied) {
            return std::unexpected(copied.error());
        }
    }

    if (mouse.overLink && !mouse.moved) {
        auto opened = openLinkUnderPointer();
        if (!opened) {
            kMouseButtonsLog.warning("error processing links err={}", opened.error());
        } else if (*opened) {
            return true;
        }
    }

    return promptClick(cell, pin);
}

std::expected<bool, Error> Surface::openLinkUnderPointer() {
    auto link = linkAtPos(cursorX, cursorY);
    if (!link) return std::unexpected(link.error());
    if (!*link) return false;
    Screen& screen = terminal->screen();
    if ((*link)->action == LinkUnderPointer::Action::open) {
        auto text = selectionString(screen, (*link)->selection, false);
        if (!text) return std::unexpected(text.error());
        const std::string target = resolveLinkPath(*text, terminal->pwd.view());
        if (auto opened = openUrl(target, OpenUrlKind::link); !opened) return std::unexpected(opened.error());
        return true;
    }
    const std::optional<std::string_view> uri = Page::hyperlinkUri((*link)->selection.start());
    if (!uri) {
        kMouseButtonsLog.warning("failed to get URI for OSC8 hyperlink");
        return false;
    }
    auto opened = openUrl(*uri, OpenUrlKind::osc8);
    if (!opened) return std::unexpected(opened.error());
    if (*opened == OpenUrlOutcome::unsafe_osc8_link) {
        kMouseButtonsLog.warning("error processing links err=error.{}", kUnsafeOsc8LinkName);
        return false;
    }
    return true;
}

std::expected<bool, Error> Surface::promptClick(SurfacePoint cell, const std::optional<Pin>& pin) {
    Screen& screen = terminal->screen();
    const ScreenCursor& cursor = screen.cursor;
    const Row& cursorRow = cursor.pagePin->node->page().row(cursor.pagePin->y);
    const bool atPrompt = cursorRow.semanticPrompt() != Row::SemanticPrompt::None ||
                          cursor.semanticContent != Cell::SemanticContent::Output;
    if (screen.semanticClick.tag == SemanticClick::Tag::none || !config.cursor_click_to_move ||
        terminal->activeKey != ScreenKey::Primary || !atPrompt || mouse.moved || screen.selection || !pin) {
        return false;
    }
    const Pin cursorRowPin{cursor.pagePin->node, cursor.pagePin->y, 0, false};
    const std::optional<Pin> prompt = screen.pages().promptIterator(Direction::Backward, cursorRowPin, std::nullopt).next();
    if (!prompt) {
        kMouseButtonsLog.warning("cursor is at prompt but no prompt found");
        return false;
    }
    if (pin->before(*prompt)) return false;

    if (screen.semanticClick.tag == SemanticClick::Tag::cl) {
        const Screen::PromptClickMoves moves = screen.promptClickMoves(*pin);
        const bool cursorKeys = terminal->modes.get(mode::cursorKeys);
        const std::string_view left = cursorKeys ? kCursorKeyLeft : kArrowLeft;
        const std::string_view right = cursorKeys ? kCursorKeyRight : kArrowRight;
        for (std::uint64_t i = 0; i < moves.left; ++i) queueIo(io_message::WriteStable{constantBytes(left)}, TerminalLock::held);
        for (std::uint64_t i = 0; i < moves.right; ++i) queueIo(io_message::WriteStable{constantBytes(right)}, TerminalLock::held);
        return true;
    }

    std::uint32_t row = std::uint32_t{cell.row} + 1;
    if (screen.semanticClick.value == kClickEventsFromPrompt) {
        const auto clicked = screen.pages().pointFromPin(PointTag::Screen, *pin);
        const auto first = screen.pages().pointFromPin(PointTag::Screen, *prompt);
        const std::uint32_t offset = clicked && first && clicked->y > first->y ? clicked->y - first->y : 0;
        row = offset + 1;
    }
    std::array<char, io_message::WriteSmall::kCapacity> buffer{};
    const auto written = formatPromptClickReport(buffer, static_cast<std::uint16_t>(cell.column + 1), row);
    if (!written) {
        kMouseButtonsLog.warning("error processing prompt click err={}", written.error());
        return false;
    }
    io_message::WriteSmall report;
    std::memcpy(report.data.data(), buffer.data(), *written);
    report.len = static_cast<std::uint8_t>(*written);
    queueIo(report, TerminalLock::held);
    return true;
}

std::expected<bool, Error> Surface::leftPress() {
    std::unique_lock lock(terminalMutex);
    Screen& screen = terminal->screen();
    const std::optional<Pin> pin = pointerPin(*this, pointerCell(*this));
    if (!pin) return false;
    const ClickPress press{clock().value_or(0),  cursorX, cursorY, config.click_repeat_interval_ns,
                           static_cast<double>(size.cellWidth), terminal->activeKey,
                           (mouse.mods & mouse_mods::super) != 0};
    if (mouse.leftClickCount > 0 && continuesClickSeries(mouse, press)) {
        countClick(mouse, press);
    } else {
        resetClickSeries(mouse, *terminal);
        if (auto started = startClickSeries(mouse, *terminal, *pin, press); !started) {
            return std::unexpected(started.error());
        }
    }

    std::optional<Selection> selection;
    switch (mouse.leftClickGranularity) {
    case ClickGranularity::cell: break;
    case ClickGranularity::word:
        selection = screen.selectWord(*pin, wordBoundary(config.selection_word_chars));
        break;
    case ClickGranularity::line: selection = screen.selectLine({*pin, kClickLineTrim, true}); break;
    case ClickGranularity::command_output: selection = screen.selectOutput(*pin); break;
    }
    if (mouse.leftClickCount == 2) {
        // A double click inside a configured link's match selects the match, whatever the modifiers.
        if (auto link = linkAtPin(*pin, mouse.mods, false); link && *link) selection = (*link)->selection;
    }

    if (selection) {
        if (auto set = setSelection(selection); !set) return std::unexpected(set.error());
        if (auto woken = renderer->wake(); !woken) return std::unexpected(woken.error());
    } else if (mouse.leftClickCount == 1 && screen.selection) {
        if (auto set = setSelection(std::nullopt); !set) return std::unexpected(set.error());
        if (auto woken = renderer->wake(); !woken) return std::unexpected(woken.error());
    }
    return false;
}

std::expected<bool, Error> Surface::rightPress() {
    std::unique_lock lock(terminalMutex);
    Screen& screen = terminal->screen();
    const std::optional<Pin> pin = pointerPin(*this, pointerCell(*this));
    if (!pin) return false;
    auto clearAndWake = [&]() -> std::expected<void, Error> {
        if (auto cleared = setSelection(std::nullopt); !cleared) return cleared;
        return renderer->wake();
    };
    auto askPaste = [&]() -> std::expected<bool, Error> {
        lock.unlock();
        auto asked = startClipboardRequest(VESSA_CLIPBOARD_STANDARD, ClipboardRequest{});
        if (!asked) return std::unexpected(asked.error());
        return true;
    };
    auto copyAndClear = [&]() -> std::expected<bool, Error> {
        if (screen.selection) {
            const vessa_clipboard_e location = VESSA_CLIPBOARD_STANDARD;
            if (auto copied = copySelection(*screen.selection, std::span(&location, 1), CopyFormat::mixed); !copied) {
                return std::unexpected(copied.error());
            }
        }
        if (auto done = clearAndWake(); !done) return std::unexpected(done.error());
        return true;
    };

    switch (config.right_click_action) {
    case config::RightClickAction::ignore: return true;
    case config::RightClickAction::paste:
        if (auto done = clearAndWake(); !done) return std::unexpected(done.error());
        return askPaste();
    case config::RightClickAction::copy: return copyAndClear();
    case config::RightClickAction::copy_or_paste:
        if (screen.selection) return copyAndClear();
        return askPaste();
    case config::RightClickAction::context_menu: {
        if (screen.selection && screen.selection->contains(screen.pages(), *pin)) return false;
        auto link = linkAtPos(cursorX, cursorY);
        if (!link) return std::unexpected(link.error());
        std::optional<Selection> selection;
        if (*link) {
            selection = (*link)->selection;
        } else {
            selection = screen.selectWord(*pin, wordBoundary(config.selection_word_chars));
        }
        if (!selection) return false;
        if (auto selected = selectAndCopy(*selection); !selected) return std::unexpected(selected.error());
        if (auto woken = renderer->wake(); !woken) return std::unexpected(woken.error());
        return false;
    }
    }
    return false;
}

}  // namespace vessa
