/*
 * Builds, runs and tears down one terminal surface: fonts, the child's exec backend, terminal
 * state, a threaded renderer and the io thread that feeds the terminal. `init` creates these in
 * dependency order. Any failure leaves the parts built so far to `deinit`, which stops threads
 * before freeing what they use. After init, size, content scale, font size and configuration
 * changes recompute the cell and padding geometry and reach the io thread as queued messages,
 * while the renderer is told directly and woken. Code that reads the terminal takes terminalMutex,
 * which the renderer and io share.
 */
#include "surface/surface.h"

#include <algorithm>
#include <new>
#include <utility>

#include <sys/random.h>

#include "config/escapes.h"
#include "config/io_derived_config.h"
#include "surface/child_environment.h"
#include "io/io_thread.h"
#include "io/io_writer.h"
#include "os/log.h"
#include "surface/app.h"
#include "surface/app_host.h"
#include "search/search_thread.h"
#include "surface/inspector_capture.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace {

constexpr LogScope kSurfaceLog{"surface"};
constexpr LogScope kSurfaceEmbeddedLog{"embedded_window"};

// Only these three kinds carry data for the child; queueIo drops them on a read-only surface.
bool isWrite(const IoMessage& message) {
    const IoMessageKind kind = ioMessageKind(message);
    return kind == IoMessageKind::write_small || kind == IoMessageKind::write_stable ||
           kind == IoMessageKind::write_alloc;
}

// Deleter for the heap copy updateConfig makes with new (nothrow); it runs when the ChangeConfig
// message releases it.
void releaseIoConfig(IoDerivedConfig* config) { delete config; }

std::uint64_t randomSurfaceId() {
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
        // The kernel's pool always answers a request this small; the clock keeps ids apart if it did not.
        value = static_cast<std::uint64_t>(monotonicNanoseconds().value_or(1));
    }
    // The value may be zero; init draws again until it gets a nonzero id.
    return value;
}

// The configured `input` values as the I/O layer types them: raw texts with their escapes decoded.
std::expected<std::vector<InitialInput>, Error> initialInput(const InputList& list) {
    std::vector<InitialInput> input;
    for (const InputItem& item : list.items) {
        // Path items are passed on as given; only text items have escapes to decode.
        if (item.kind == InputItem::Kind::Path) {
            input.push_back({InitialInput::Kind::path, item.text});
            continue;
        }
        // The decoded text is copied into its own string, so the result does not depend on
        // `buffer` after this iteration.
        std::string buffer(item.text.size(), '\0');
        auto text = unescapeText(buffer, item.text);
        if (!text) return std::unexpected(text.error());
        input.push_back({InitialInput::Kind::text, std::string(*text)});
    }
    return input;
}

// No command gives no words. A direct command gives its argument list. Otherwise the whole line is
// a single word.
std::vector<std::string> commandWords(const std::optional<CommandSpec>& command) {
    if (!command) return {};
    if (command->kind == CommandSpec::Kind::Direct) return command->arguments;
    return {command->line};
}

}  // namespace

// deinit is guarded by deinitDone_, so destruction after an explicit deinit does nothing more.
Surface::~Surface() { deinit(); }

std::expected<void, Error> Surface::init(const Config& given, const SurfacePlatform& platform,
                                         const SurfaceProcess& process) {
    // Whatever fails below leaves what was built so far to deinit, which undoes it in reverse.
    struct Undo {
        Surface* surface;
        // Runs on every early return below; the successful path disarms it by nulling `surface`.
        ~Undo() {
            if (surface != nullptr) surface->deinit();
        }
    } undo{this};

    // The config is resolved against the app's current conditional state, for example its theme,
    // before anything is derived from it.
    conditionalState = app.conditionalState();
    ConditionalStateChange changed = given.changeConditionalState(conditionalState);
    // On failure the warning is all that happens, and `given` is used unchanged.
    if (changed.error != Error::None) {
        kSurfaceLog.warning("failed to apply conditional state to config err={}", changed.error);
    }
    const Config& source = changed.config ? *changed.config : given;

    auto derived = SurfaceDerivedConfig::init(source);
    if (!derived) return std::unexpected(derived.error());
    config = std::move(*derived);

    // DPI comes from the current content scales, so the font is sized for this surface's display.
    fontSize = {source.font_size, dpiForScale(contentScaleX), dpiForScale(contentScaleY)};
    auto acquired = app.fontGridSet().acquire(config.font, fontSize);
    if (!acquired) return std::unexpected(acquired.error());
    fontGrid = *acquired;
    fontMetrics = acquired->grid->metrics;

    // lastWidth and lastHeight hold the most recent size setSize received.
    size.screenWidth = lastWidth;
    size.screenHeight = lastHeight;
    size.cellWidth = fontMetrics.cell_width;
    size.cellHeight = fontMetrics.cell_height;
    setPadding(size, explicitPadding());
    balancePadding(size, explicitPadding(), config.window_padding_balance);

    auto thread = IoThread::init();
    if (!thread) return std::unexpected(thread.error());
    ioThread = std::move(*thread);

    // A zero id is rejected and drawn again; process.randomId, when set, replaces the random
    // source.
    do {
        id = process.randomId ? process.randomId() : randomSurfaceId();
    } while (id == 0);

    // The initial command applies only to the app's first surface; clearFirstSurface runs only
    // after a successful init, so if init fails the next surface still gets it.
    const bool initial = app.firstSurface() && source.initial_command.has_value();
    const std::optional<CommandSpec>& command = initial ? source.initial_command : source.command;
    try {
        commandArguments = commandWords(command);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }

    ExecBackendOptions options;
    options.command = command;
    // The child's environment is built from the process environment, the parent process id and
    // this surface's id.
    options.environment = childEnvironment(process.global->environment, process.global->parent_process_id, id);
    options.configuredEnvironment = source.env;
    if (source.working_directory && source.working_directory->kind == WorkingDirectory::Kind::Path) {
        options.workingDirectory = source.working_directory->path;
    }
    options.resourcesDir = process.global->resources_dir;
    options.term = source.term;
    options.shellIntegration = static_cast<ShellIntegrationMode>(source.shell_integration);
    const auto features = source.shell_integration_features;
    using Feature = config::ShellIntegrationFeatures;
    options.shellIntegrationFeatures = {features.has(Feature::cursor),  features.has(Feature::sudo),
                                        features.has(Feature::title),   features.has(Feature::ssh_env),
                                        features.has(Feature::ssh_terminfo), features.has(Feature::path)};
    options.cursorBlink = source.cursor_style_blink;
    auto backend = ExecBackend::init(options, process.system);
    if (!backend) return std::unexpected(backend.error());
    // The child starts under the limits the process had before the library raised its own.
    backend->limits = ChildLimits{process.global->initial_stack, process.global->initial_open_files};

    auto ioMailboxMade = IoMailbox::init();
    if (!ioMailboxMade) return std::unexpected(ioMailboxMade.error());
    ioMailbox = std::move(*ioMailboxMade);
    auto ioConfig = IoDerivedConfig::init(source);
    if (!ioConfig) return std::unexpected(ioConfig.error());
    // The appearance the reports give is this surface's, also when the configuration does not depend on it.
    ioConfig->conditional_state = conditionalState;

    const GridSize grid = gridSize(size);
    TerminalOptions terminalOptions;
    // The terminal takes 16-bit sizes, so larger grids are capped: 70000 columns become 65535.
    terminalOptions.cols = static_cast<std::uint16_t>(std::min<std::uint32_t>(grid.cols, 0xffff));
    terminalOptions.rows = static_cast<std::uint16_t>(std::min<std::uint32_t>(grid.rows, 0xffff));
    // An unlimited setting leaves the option at its default.
    if (source.scrollback_limit_bytes.count != UnlimitedCount::kUnlimited) {
        terminalOptions.maxScrollbackBytes = source.scrollback_limit_bytes.count;
    }
    if (source.scrollback_limit_lines.count != UnlimitedCount::kUnlimited) {
        terminalOptions.maxScrollbackLines = source.scrollback_limit_lines.count;
    }
    // Without these the terminal would draw with an all-black palette and default colours.
    const TerminalDefaults defaults = terminalDefaultsOf(*ioConfig);
    terminalOptions.colors = defaults.colors;
    terminalOptions.defaultCursorStyle = defaults.cursorStyle;
    terminalOptions.defaultCursorBlink = defaults.cursorBlink;
    terminalOptions.imageStorageLimit = ioConfig->image_storage_limit;
    // A live terminal takes images from files, temporary files and shared memory as well as inline.
    terminalOptions.mediumOptions = MediumOptions{process.global->tmp_dir, true, true};
    // "unicode" widths are those of whole grapheme clusters, at start and after every full reset.
    terminalOptions.defaultModes.setBit(modeBit(mode::graphemeCluster),
                                        source.grapheme_width_method == config::GraphemeWidthMethod::unicode);
    pageReserve = std::make_unique<PageBlockReserve>(PageMemory::system());
    auto made = TerminalState::init(*pageReserve, terminalOptions);
    if (!made) return std::unexpected(made.error());
    // The first pages are mapped now; spare blocks wait until a page list grows.
    pageReserve->clearDemand();
    terminal = std::move(*made);

    // Created after the terminal, because the renderer and io both receive a pointer to it.
    mailbox = std::make_unique<SurfaceMailbox>(app.mailbox(), this);

    // Frames reach a host only through a view.
    if (platform.kind != VESSA_PLATFORM_MACOS && platform.kind != VESSA_PLATFORM_IOS) {
        return std::unexpected(Error::UnsupportedPlatform);
    }
    // Everything built above is undone by deinit through `undo` if a later step fails.
    auto rendererConfig = RendererDerivedConfig::init(std::pmr::get_default_resource(), source);
    if (!rendererConfig) return std::unexpected(rendererConfig.error());
    Renderer::Options rendererOptions;
    rendererOptions.grid = fontGrid.grid;
    rendererOptions.config = std::move(*rendererConfig);
    rendererOptions.size = RendererSize{size.screenWidth, size.screenHeight, size.cellWidth, size.cellHeight,
                                        size.paddingTop,  size.paddingBottom, size.paddingRight, size.paddingLeft};
    MetalApiOptions metal;
    metal.platform_kind = platform.kind;
    metal.content_scale = contentScaleX;
    rendererOptions.metal = metal;
    rendererOptions.surfaceMailbox = mailbox.get();
    rendererOptions.dispatchToMain = platform.dispatchToMain;
    // The renderer shares the terminal and its mutex with io, which is why code reading the
    // terminal locks terminalMutex.
    auto threaded = ThreadedRenderer::create(std::move(rendererOptions), terminalMutex, *terminal,
                                             source.scrollback_compression);
    if (!threaded) return std::unexpected(threaded.error());
    threadedRenderer = std::move(*threaded);
    // `renderer` is a raw alias of the threaded renderer; deinit nulls it when it releases the
    // owner.
    renderer = threadedRenderer.get();
    threadedRenderer->renderer->refreshRates = platform.refreshRates;
    if (platform.attachLayer) platform.attachLayer(threadedRenderer->layer());

    auto spare = LoopWakeup::init();
    if (!spare) return std::unexpected(spare.error());
    // The wakeup lives in the surface, and TerminalIo is given a reference to it.
    unusedIoWakeup.emplace(std::move(*spare));

    io = std::make_unique<TerminalIo>(*terminal, terminalMutex, *threadedRenderer->sink, *unusedIoWakeup,
                                      threadedRenderer->thread->wakeup);
    io->backend = std::move(*backend);
    io->config = std::move(*ioConfig);
    io->answerback = io->config.enquiry_response;
    io->size = size;
    // The pseudo-terminal opens at this size, before the child starts: a program that reads its size at
    // once would otherwise see the backend's 80 × 24, corrected only when the first resize has waited out
    // its coalescing window.
    const SurfaceGrid startGrid = surfaceGrid(size);
    io->backend.columns = startGrid.columns;
    io->backend.rows = startGrid.rows;
    io->backend.textAreaWidth = startGrid.width;
    io->backend.textAreaHeight = startGrid.height;
    io->sharedState = &threadedRenderer->shared;
    io->pageReserve = pageReserve.get();
    io->surfaceMailbox = mailbox.get();
    // io writes to the child through ioMailbox, the same mailbox queueIo uses.
    ioWriter_.mailbox = ioMailbox.get();
    io->writer = &ioWriter_;

    if (io->backend.workingDirectory) {
        // A working directory that cannot be stored only produces a warning; the surface still
        // starts.
        if (auto stored = terminal->setPwd(*io->backend.workingDirectory); !stored) {
            constexpr LogScope kExecLog{"io_exec"};
            kExecLog.warning("error setting initial pwd err={}", stored.error());
        }
    }

    auto input = initialInput(source.input);
    if (!input) return std::unexpected(input.error());
    // An empty list leaves io->input as it was.
    if (!input->empty()) io->input = std::move(*input);

    send(RuntimeActionTag::cell_size, vessa_action_cell_size_s{size.cellWidth, size.cellHeight});
    // The minimum window is ten cells wide and four high: with 8 × 16 cells that is 80 × 64.
    send(RuntimeActionTag::size_limit, vessa_action_size_limit_s{10 * size.cellWidth, 4 * size.cellHeight, 0, 0});

    // The Resize message lands in the io mailbox before the io thread starts.
    resize(size.screenWidth, size.screenHeight);

    // ioRunning_ is set only once the io thread has started, so deinit stops only a thread that is
    // running.
    if (auto started = threadedRenderer->start(); !started) return std::unexpected(started.error());
    if (auto started = ioThread->start(*io); !started) return std::unexpected(started.error());
    ioRunning_ = true;

    sendInitialSize();
    // A configured title takes precedence; otherwise a direct command is titled by its first
    // argument.
    if (source.title) {
        setTitle(*source.title);
    } else if (command && command->kind == CommandSpec::Kind::Direct && !command->arguments.empty()) {
        setTitle(command->arguments.front());
    }
    app.clearFirstSurface();
    // Disarmed only here: every earlier return leaves the partial surface to deinit.
    undo.surface = nullptr;
    return {};
}

void Surface::deinit() {
    // Returns at once after the first call, so the destructor and explicit calls can both reach
    // it.
    if (deinitDone_) return;
    deinitDone_ = true;
    // Nothing the threads send may block on a mailbox the host no longer drains.
    if (mailbox) mailbox->close();
    // The search thread posts to the renderer's mailbox: it ends while the renderer still drains it.
    stopSearch();
    // The renderer thread is joined before the io thread is stopped.
    if (threadedRenderer && threadedRenderer->thread) threadedRenderer->thread->stopAndJoin();
    if (ioThread) {
        if (ioRunning_) ioThread->stop();
        ioRunning_ = false;
    }
    // The renderer's copy of the screen points into the terminal's pages: it goes before them.
    if (threadedRenderer) {
        // Frames still queued for the host's thread hold the layer: once this surface is gone they must
        // not reach its view.
        if (threadedRenderer->renderer && threadedRenderer->renderer->api && threadedRenderer->renderer->api->layer) {
            threadedRenderer->layer().setContentsListener(nullptr, nullptr);
        }
        threadedRenderer->stop();
        threadedRenderer.reset();
        renderer = nullptr;
    }
    if (io) io->deinit();
    keyboard.queuedWrites.clear();
    keyboard.keyTables.clear();
    if (inspector != nullptr) {
        inspector->free(PageMemory::system());
        delete inspector;
        inspector = nullptr;
    }
    preedit.reset();
    if (fontGrid.key != nullptr) app.fontGridSet().release(*fontGrid.key);
    fontGrid = {};
    // Only a surface whose init got as far as creating io logs its close.
    const bool ran = io != nullptr;
    io.reset();
    ioThread.reset();
    if (ran) kSurfaceLog.info("surface closed id={:x}", id);
}

std::expected<std::optional<std::string>, Error> Surface::pwd() {
    // No terminal or an empty pwd both give nullopt; the path is copied while the terminal is
    // locked.
    if (terminal == nullptr) return std::nullopt;
    std::lock_guard guard(terminalMutex);
    const std::string_view path = terminal->pwd.view();
    if (path.empty()) return std::nullopt;
    try {
        return std::string(path);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

void Surface::setTitle(std::string_view text) {
    // If allocation fails the stored title is left empty, but the host still receives the full
    // text.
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
    // The writer gets the terminal mutex only when the caller says it holds it.
    writer.queueMessage(std::move(message), lock == TerminalLock::held ? &terminalMutex : nullptr);
    writer.notify();
}

Padding Surface::explicitPadding() const {
    // Points become pixels at 72 per inch times the content scale.
    return vessa::explicitPadding(config.window_padding_x, config.window_padding_y, contentScaleX * 72.0f,
                                  contentScaleY * 72.0f);
}

void Surface::setContentScale(double x, double y) {
    contentScaleX = contentScale(x);
    contentScaleY = contentScale(y);
    font::DesiredSize desired = fontSize;
    desired.xdpi = dpiForScale(contentScaleX);
    desired.ydpi = dpiForScale(contentScaleY);
    // If the DPI is unchanged nothing is reloaded; otherwise the new font size changes the cell
    // size, and a resize follows.
    if (desired.xdpi == fontSize.xdpi && desired.ydpi == fontSize.ydpi) return;
    if (auto applied = setFontSize(desired); !applied) {
        kSurfaceEmbeddedLog.error("error in content scale callback err={}", applied.error());
        return;
    }
    // Balanced padding is recomputed by resize, so only unbalanced padding is reset here.
    if (config.window_padding_balance == config::WindowPaddingBalance::false_) setPadding(size, explicitPadding());
    resize(size.screenWidth, size.screenHeight);
}

void Surface::setSize(std::uint32_t width, std::uint32_t height) {
    // Repeated reports of the same host size are ignored, and a size equal to the current screen
    // size does not trigger a resize.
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
    // A zero cell size counts as zero cells instead of dividing by zero.
    const std::uint32_t columns = size.cellWidth == 0 ? 0 : grid.width / size.cellWidth;
    const std::uint32_t rows = size.cellHeight == 0 ? 0 : grid.height / size.cellHeight;
    constexpr std::string_view kSmallGrid =
        "WARNING: very small terminal grid detected with padding set. Is your padding reasonable?";
    // For example, four columns left after horizontal padding trigger the warning.
    if (columns <= 4 && (size.paddingLeft != 0 || size.paddingRight != 0)) kSurfaceLog.warning("{}", kSmallGrid);
    if (rows < 2 && (size.paddingTop != 0 || size.paddingBottom != 0)) kSurfaceLog.warning("{}", kSmallGrid);
    if (threadedRenderer) {
        // The renderer draws at the layer's size, which the host's view would otherwise set.
        IOSurfaceLayer& layer = threadedRenderer->layer();
        layer.setContentsScale(contentScaleX);
        // Bounds are in points: 1600 pixels at scale 2 give 800.
        layer.setBounds({static_cast<double>(screenWidth) / contentScaleX,
                         static_cast<double>(screenHeight) / contentScaleY});
    }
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
    // The host learns the new cell size as well as the window size derived from it.
    send(RuntimeActionTag::cell_size, vessa_action_cell_size_s{size.cellWidth, size.cellHeight});
    const font::SharedGridKey* previous = fontGrid.key;
    if (renderer != nullptr) {
        // The renderer receives the previous key along with the new grid; without a renderer, the
        // previous key is released here.
        renderer->changeFontGrid(grids, previous, *acquired);
    } else if (previous != nullptr) {
        grids.release(*previous);
    }
    fontGrid = *acquired;
    fontMetrics = metrics;
    // A failed wake-up is ignored here; the font change is already applied.
    if (renderer != nullptr) (void)renderer->wake();
    return {};
}

std::expected<void, Error> Surface::updateConfig(const Config& given) {
    ConditionalStateChange changed = given.changeConditionalState(conditionalState);
    if (changed.error != Error::None) {
        kSurfaceLog.warning("failed to apply conditional state to config err={}", changed.error);
    }
    const Config& source = changed.config ? *changed.config : given;

    auto derived = SurfaceDerivedConfig::init(source);
    // A configuration that cannot be derived is logged and reported as success; the old derived
    // config stays in use.
    if (!derived) {
        kSurfaceLog.error("error updating configuration err={}", derived.error());
        return {};
    }
    config = std::move(*derived);

    // Disabling the option shows a mouse that is currently hidden.
    if (!config.mouse_hide_while_typing && mouse.hidden) {
        mouse.hidden = false;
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
        kSurfaceLog.info("font size manually adjusted, preserving previous size on config reload");
    } else {
        // An unadjusted size follows the config, clamped to 1–255 points: 300 becomes 255.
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
    ioConfig->conditional_state = conditionalState;
    // The heap copy is owned by the ChangeConfig message and freed by releaseIoConfig.
    auto* owned = new (std::nothrow) IoDerivedConfig(std::move(*ioConfig));
    if (owned == nullptr) return std::unexpected(Error::OutOfMemory);
    queueIo(io_message::ChangeConfig{OwnedConfig(owned, releaseIoConfig)}, TerminalLock::unlocked);
    if (renderer != nullptr) {
        if (auto woken = renderer->wake(); !woken) {
            kSurfaceLog.warning("failed to notify renderer of config change err={}", woken.error());
        }
    }

    if (source.title) setTitle(*source.title);

    // The host hears the unresolved `given` config, either through the reportConfig hook or as a
    // config_change action.
    if (reportConfig) {
        reportConfig(given);
    } else {
        send(RuntimeActionTag::config_change, &given);
    }
    return {};
}

std::expected<void, Error> Surface::setColorScheme(ConditionalState::Theme theme, const Config& config) {
    // The same theme again causes no reload.
    if (conditionalState.theme == theme) return {};
    conditionalState.theme = theme;
    // The io thread answers from the configuration it holds, so the report follows the change.
    return updateConfig(config);
}

void Surface::close() {
    const bool needs = needsConfirmQuit();
    host.closeSurface(userdata, needs);
}

bool Surface::needsConfirmQuit() {
    // A read-only surface always asks for confirmation, even after its child exits.
    if (readOnly) return true;
    if (childExited) return false;
    switch (config.confirm_close_surface) {
        case config::ConfirmCloseSurface::always: return true;
        case config::ConfirmCloseSurface::false_: return false;
        case config::ConfirmCloseSurface::true_: break;
    }
    // Without a terminal the state cannot be judged, so confirmation is asked for.
    if (terminal == nullptr) return true;
    std::lock_guard guard(terminalMutex);
    if (terminal->activeKey == ScreenKey::Alternate) return true;
    const ScreenCursor& cursor = terminal->cursor();
    // A cursor on a prompt row means the shell is waiting, so no confirmation is needed; otherwise
    // confirmation is needed only when the cursor is in command output.
    if (cursor.pageRow != nullptr && cursor.pageRow->semanticPrompt() != Row::SemanticPrompt::None) return false;
    return cursor.semanticContent == Cell::SemanticContent::Output;
}

void Surface::endKeySequence(bool drop, bool release) {
    // The empty KeySequence tells the host that no sequence is pending.
    send(RuntimeActionTag::key_sequence, action::KeySequence{});
    keyboard.sequenceSet = nullptr;
    std::vector<IoMessage> queued = std::move(keyboard.queuedWrites);
    // Cleared explicitly, since a moved-from vector is only known to be valid, not empty.
    keyboard.queuedWrites.clear();
    if (!drop) {
        for (IoMessage& message : queued) queueIo(std::move(message), TerminalLock::unlocked);
    }
    queued.clear();
    // With `release` set, the storage is freed along with `queued`.
    if (!release) {
        // Keep the storage for the next sequence.
        keyboard.queuedWrites = std::move(queued);
    }
}

bool Surface::deactivateAllKeyTables() {
    // Returns whether any key table was active.
    if (keyboard.keyTables.empty()) return false;
    keyboard.keyTables = {};
    send(RuntimeActionTag::key_table, action::KeyTable{action::KeyTable::Kind::deactivate_all, {"", 0}});
    return true;
}

void Surface::sendInitialSize() {
    // Without both a configured width and height, the host chooses the initial size.
    if (config.window_height == 0 || config.window_width == 0) return;
    const WindowSize window =
        initialWindowSize(size, config.window_width, config.window_height, contentScaleX, contentScaleY);
    send(RuntimeActionTag::initial_size, vessa_action_initial_size_s{window.width, window.height});
}

}  // namespace vessa
