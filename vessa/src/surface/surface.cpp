#include "surface/surface.h"

#include <algorithm>
#include <new>
#include <utility>

#include "config/io_derived_config.h"
#include "io/io_thread.h"
#include "io/io_writer.h"
#include "os/log.h"
#include "surface/app.h"
#include "surface/app_host.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace {

constexpr LogScope kLog{"surface"};
constexpr LogScope kEmbeddedLog{"embedded_window"};

bool isWrite(const IoMessage& message) {
    const IoMessageKind kind = ioMessageKind(message);
    return kind == IoMessageKind::write_small || kind == IoMessageKind::write_stable ||
           kind == IoMessageKind::write_alloc;
}

void releaseIoConfig(IoDerivedConfig* config) { delete config; }

}  // namespace

void Surface::setTitle(std::string_view text) {
    try {
        title.assign(text);
    } catch (const std::bad_alloc&) {
        title.clear();
    }
    send(RuntimeActionTag::set_title, action::Text::of(text));
}

void Surface::queueIo(IoMessage message, TerminalLock lock) {
    // Dropping the message frees what a write owns.
    if (readOnly && isWrite(message)) return;
    if (ioMailbox == nullptr) return;
    const IoWriter writer{ioMailbox.get()};
    writer.queueMessage(std::move(message), lock == TerminalLock::held ? &terminalMutex : nullptr);
    writer.notify();
}

Padding Surface::explicitPadding() const {
    return vessa::explicitPadding(config.window_padding_x, config.window_padding_y, contentScaleX * 72.0f,
                                  contentScaleY * 72.0f);
}

void Surface::setContentScale(double x, double y) {
    contentScaleX = contentScale(x);
    contentScaleY = contentScale(y);
    font::DesiredSize desired = fontSize;
    desired.xdpi = dpiForScale(contentScaleX);
    desired.ydpi = dpiForScale(contentScaleY);
    if (desired.xdpi == fontSize.xdpi && desired.ydpi == fontSize.ydpi) return;
    if (auto applied = setFontSize(desired); !applied) {
        kEmbeddedLog.error("error in content scale callback err={}", applied.error());
        return;
    }
    if (config.window_padding_balance == config::WindowPaddingBalance::false_) setPadding(size, explicitPadding());
    resize(size.screenWidth, size.screenHeight);
}

void Surface::setSize(std::uint32_t width, std::uint32_t height) {
    if (width == lastWidth && height == lastHeight) return;
    lastWidth = width;
    lastHeight = height;
    if (width != size.screenWidth || height != size.screenHeight) resize(width, height);
}

void Surface::resize(std::uint32_t screenWidth, std::uint32_t screenHeight) {
    size.screenWidth = screenWidth;
    size.screenHeight = screenHeight;
    balancePadding(size, explicitPadding(), config.window_padding_balance);
    // Without the minimum of one cell: the warning is about grids that padding squeezed to nothing.
    const SurfaceGrid grid = surfaceGrid(size);
    const std::uint32_t columns = size.cellWidth == 0 ? 0 : grid.width / size.cellWidth;
    const std::uint32_t rows = size.cellHeight == 0 ? 0 : grid.height / size.cellHeight;
    constexpr std::string_view kSmallGrid =
        "WARNING: very small terminal grid detected with padding set. Is your padding reasonable?";
    if (columns <= 4 && (size.paddingLeft != 0 || size.paddingRight != 0)) kLog.warning("{}", kSmallGrid);
    if (rows < 2 && (size.paddingTop != 0 || size.paddingBottom != 0)) kLog.warning("{}", kSmallGrid);
    queueIo(io_message::Resize{size}, TerminalLock::unlocked);
}

std::expected<void, Error> Surface::setFontSize(font::DesiredSize desired) {
    fontSize = desired;
    font::SharedGridSet& grids = app.fontGridSet();
    auto acquired = grids.acquire(config.font, desired);
    if (!acquired) return std::unexpected(acquired.error());
    const font::CellMetrics metrics = acquired->grid->metrics;
    size.cellWidth = metrics.cell_width;
    size.cellHeight = metrics.cell_height;
    balancePadding(size, explicitPadding(), config.window_padding_balance);
    queueIo(io_message::Resize{size}, TerminalLock::unlocked);
    sendInitialSize();
    send(RuntimeActionTag::cell_size, vessa_action_cell_size_s{size.cellWidth, size.cellHeight});
    const font::SharedGridKey* previous = fontGrid.key;
    if (renderer != nullptr) {
        renderer->changeFontGrid(grids, previous, *acquired);
    } else if (previous != nullptr) {
        grids.release(*previous);
    }
    fontGrid = *acquired;
    fontMetrics = metrics;
    if (renderer != nullptr) (void)renderer->wake();
    return {};
}

std::expected<void, Error> Surface::updateConfig(const Config& given) {
    ConditionalStateChange changed = given.changeConditionalState(conditionalState);
    if (changed.error != Error::None) {
        kLog.warning("failed to apply conditional state to config err={}", changed.error);
    }
    const Config& source = changed.config ? *changed.config : given;

    auto derived = SurfaceDerivedConfig::init(source);
    if (!derived) {
        kLog.error("error updating configuration err={}", derived.error());
        return {};
    }
    config = std::move(*derived);

    if (!config.mouse_hide_while_typing && mouseHidden) {
        mouseHidden = false;
        send(RuntimeActionTag::mouse_visibility, std::uint32_t{0});
    }

    // The tables named bindings of the old configuration.
    endKeySequence(true, true);
    if (!keyboard.keyTables.empty()) {
        keyboard.keyTables = {};
        send(RuntimeActionTag::key_table, action::KeyTable{action::KeyTable::Kind::deactivate_all, {"", 0}});
    }

    font::DesiredSize desired = fontSize;
    if (fontSizeAdjusted) {
        kLog.info("font size manually adjusted, preserving previous size on config reload");
    } else {
        desired.points = std::clamp(source.font_size, 1.0f, 255.0f);
    }
    if (auto applied = setFontSize(desired); !applied) return applied;

    if (renderer != nullptr) {
        if (auto changedRenderer = renderer->changeConfig(source); !changedRenderer) {
            return std::unexpected(changedRenderer.error());
        }
    }
    auto ioConfig = IoDerivedConfig::init(source);
    if (!ioConfig) return std::unexpected(ioConfig.error());
    auto* owned = new (std::nothrow) IoDerivedConfig(std::move(*ioConfig));
    if (owned == nullptr) return std::unexpected(Error::OutOfMemory);
    queueIo(io_message::ChangeConfig{OwnedConfig(owned, releaseIoConfig)}, TerminalLock::unlocked);
    if (renderer != nullptr) {
        if (auto woken = renderer->wake(); !woken) {
            kLog.warning("failed to notify renderer of config change err={}", woken.error());
        }
    }

    if (source.title) setTitle(*source.title);

    if (reportConfig) {
        reportConfig(given);
    } else {
        send(RuntimeActionTag::config_change, &given);
    }
    return {};
}

void Surface::close() {
    const bool needs = needsConfirmQuit();
    host.closeSurface(userdata, needs);
}

bool Surface::needsConfirmQuit() {
    if (readOnly) return true;
    if (childExited) return false;
    switch (config.confirm_close_surface) {
        case config::ConfirmCloseSurface::always: return true;
        case config::ConfirmCloseSurface::false_: return false;
        case config::ConfirmCloseSurface::true_: break;
    }
    if (terminal == nullptr) return true;
    std::lock_guard guard(terminalMutex);
    if (terminal->activeKey == ScreenKey::Alternate) return true;
    const ScreenCursor& cursor = terminal->cursor();
    if (cursor.pageRow != nullptr && cursor.pageRow->semanticPrompt() != Row::SemanticPrompt::None) return false;
    return cursor.semanticContent == Cell::SemanticContent::Output;
}

void Surface::endKeySequence(bool drop, bool release) {
    send(RuntimeActionTag::key_sequence, action::KeySequence{});
    keyboard.sequenceSet = nullptr;
    std::vector<IoMessage> queued = std::move(keyboard.queuedWrites);
    keyboard.queuedWrites.clear();
    if (!drop) {
        for (IoMessage& message : queued) queueIo(std::move(message), TerminalLock::unlocked);
    }
    queued.clear();
    if (!release) {
        // Keep the storage for the next sequence.
        keyboard.queuedWrites = std::move(queued);
    }
}

bool Surface::deactivateAllKeyTables() {
    if (keyboard.keyTables.empty()) return false;
    keyboard.keyTables = {};
    send(RuntimeActionTag::key_table, action::KeyTable{action::KeyTable::Kind::deactivate_all, {"", 0}});
    return true;
}

void Surface::sendInitialSize() {
    if (config.window_height == 0 || config.window_width == 0) return;
    const WindowSize window =
        initialWindowSize(size, config.window_width, config.window_height, contentScaleX, contentScaleY);
    send(RuntimeActionTag::initial_size, vessa_action_initial_size_s{window.width, window.height});
}

}  // namespace vessa
