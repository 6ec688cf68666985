#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "font/cell_metrics.h"
#include "font/grid/shared_grid_set.h"
#include "io/io_mailbox.h"
#include "io/io_message.h"
#include "io/surface_mailbox.h"
#include "io/exec_backend.h"
#include "io/io_thread.h"
#include "io/io_writer.h"
#include "io/terminal_io.h"
#include "os/clock.h"
#include "os/global_state.h"
#include "screen/page_block_reserve.h"
#include "os/loop_wakeup.h"
#include "os/errors.h"
#include "input/binding_action.h"
#include "input/key.h"
#include "renderer/render_state.h"
#include "surface/key_input.h"
#include "surface/text_input.h"
#include "surface/link_scan.h"
#include "surface/mouse_motion.h"
#include "surface/mouse_state.h"
#include "surface/open_url.h"
#include "surface/paste.h"
#include "surface/surface_selection.h"
#include "surface/runtime_action.h"
#include "surface/screen_file.h"
#include "surface/surface_derived_config.h"
#include "surface/surface_renderer.h"
#include "surface/surface_size.h"

namespace vessa {

class App;
class BindingSet;
class SearchThread;
struct ClipboardRequest;
class TerminalState;
struct Inspector;
struct InspectorKeyEvent;
struct SearchEvent;

// The keys of a surface that wait for the rest of a sequence, and the key tables it is in.
struct KeyboardState {
    // The binding set the next key is looked up in while a sequence is pending.
    const BindingSet* sequenceSet = nullptr;
    // The writes of the keys typed during the pending sequence, oldest first.
    std::vector<IoMessage> queuedWrites;
    // Active key tables, innermost last; at most 8. A once table goes as soon as one of its bindings is used.
    struct KeyTable {
        const BindingSet* set = nullptr;
        std::string_view name;
        bool once = false;
    };
    std::vector<KeyTable> keyTables;
    // The last key that reached encoding, without its text, so that focus loss can release it.
    std::optional<KeyEvent> pressedKey;
    // The trigger hash of the last press or repeat a consuming binding took; its releases are consumed too.
    std::optional<std::uint64_t> lastConsumedTrigger;
};

// The surface's background search: whether one runs and its thread, which Surface::stopSearch frees.
struct SurfaceSearch {
    bool active = false;
    SearchThread* thread = nullptr;
};

// The host's side of the renderer: its platform kind, how work reaches the host's thread, and where the
// layer's frames go.
struct SurfacePlatform {
    std::int32_t kind = 0;
    std::function<void(std::function<void()>)> dispatchToMain;
    std::function<void(IOSurfaceLayer&)> attachLayer;
    // The refresh rates the host reported, which pace drawing; none: every display runs at 60 Hz.
    const DisplayRefreshRates* refreshRates = nullptr;
};

// What surface creation takes from the process rather than the configuration; tests replace it.
struct SurfaceProcess {
    const GlobalState* global = &processGlobalState();
    ExecSystem system = ExecSystem::process();
    // Eight random bytes; the surface draws again until the value is not 0.
    std::function<std::uint64_t()> randomId;
};

// Whether the caller of Surface::queueIo holds the terminal-state mutex.
enum class TerminalLock : std::uint8_t { unlocked, held };

// One live terminal of an app: its configuration values, size and font, the terminal behind its mutex,
// the I/O thread's mailbox and the renderer, and the input state around them. Host-thread only, except
// for what the mutex guards.
class Surface {
  public:
    Surface(App& app, AppHost& host) : app(app), host(host) {}
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    ~Surface();

    // Builds everything of a running surface from `config` and starts its threads; the child is started by
    // the I/O thread. On failure everything built so far is undone. The host-given scale and size must be
    // set before.
    // The renderer is made for `platform`; a platform it cannot draw for fails creation.
    std::expected<void, Error> init(const Config& config, const SurfacePlatform& platform,
                                    const SurfaceProcess& process = {});
    // Stops and joins the surface's threads, ends the child's process group and frees what init built.
    // Runs once; the destructor calls it too.
    void deinit();

    // The terminal's working directory (as its shell reported it), or nothing.
    std::expected<std::optional<std::string>, Error> pwd();

    // Sends one action about this surface to the host; the host's answer.
    bool send(RuntimeActionTag tag) { return performRuntimeAction(host, InternalTarget::of(this), tag); }
    template <typename Payload>
    bool send(RuntimeActionTag tag, const Payload& payload) {
        return performRuntimeAction(host, InternalTarget::of(this), tag, payload);
    }
    // Keeps a copy as the surface's title (empty when it cannot be had), then sends set_title with the
    // caller's text, which must be followed by a zero byte.
    void setTitle(std::string_view title);

    // Queues a message for the I/O thread and wakes it; a read-only surface drops writes (freeing their
    // bytes). With `held`, the mutex is released while a full mailbox drains.
    void queueIo(IoMessage message, TerminalLock lock);

    // Size, scale and font.
    void setContentScale(double x, double y);
    void setSize(std::uint32_t width, std::uint32_t height);
    void resize(std::uint32_t screenWidth, std::uint32_t screenHeight);
    std::expected<void, Error> setFontSize(font::DesiredSize size);
    // The configured padding at the current content scale.
    Padding explicitPadding() const;

    // A configuration change from the host.
    std::expected<void, Error> updateConfig(const Config& config);

    // Host requests and questions.
    void close();
    bool needsConfirmQuit();
    void endKeySequence(bool drop, bool release);
    bool deactivateAllKeyTables();
    void sendInitialSize();

    // Keyboard, text and IME, focus and visibility, the search and inspector bridges, binding actions.
    std::expected<InputEffect, Error> keyCallback(KeyEvent event) { return handleKey(*this, event); }
    std::expected<std::optional<IoMessage>, Error> encodeKey(const KeyEvent& event,
                                                             InspectorKeyEvent* inspectorEvent) {
        return encodeSurfaceKey(*this, event, inspectorEvent);
    }
    std::expected<bool, Error> performBindingAction(const BindingAction& action);
    // Committed text from the input method, pasted without the paste protection.
    std::expected<void, Error> commitText(std::string_view text);
    std::expected<void, Error> setPreedit(std::string_view text);
    ImeRectangle imePoint();
    void setFocus(bool focused);
    void setOcclusion(bool visible);
    // The host's appearance changed: the configuration is applied again under it (`config` is the one the
    // surface was made from), and an application that asked for colour-scheme reports hears of it.
    std::expected<void, Error> setColorScheme(ConditionalState::Theme theme, const Config& config);
    // The search thread's events, on that thread: copies for the renderer and counts for the host.
    static void searchCallback(const SearchEvent& event, void* userdata);
    // Stops and joins a running search and forgets it.
    void stopSearch();
    // The input method's composition, shared with the renderer under the mutex; none when absent.
    std::optional<std::vector<FrameInput::PreeditCodepoint>> preedit;
    // The capture record of an inspector; none is ever opened here, so it stays null unless a test attaches one.
    Inspector* inspector = nullptr;
    SurfaceSearch search;
    // Mouse reports. Whether the application may have shift-clicks (with `lock`, the terminal-state mutex is
    // taken to read its request; the caller must not hold it then).
    bool mouseShiftCapture(bool lock);
    // Sends one mouse event to the application in the mode and format it asked for (with `force`: normal
    // mode, SGR format). The caller holds the terminal-state mutex.
    void reportMouseEvent(std::optional<MouseButton> button, MouseAction action, std::uint16_t mods, bool force,
                          float x, float y);
    // One wheel or trackpad event: reports for the application, arrow keys on the alternate screen, or the
    // viewport moved through the scrollback.
    std::expected<void, Error> mouseScroll(double dx, double dy, int scrollMods);

    // Selection and clipboard; the caller holds the terminal-state mutex unless a method says otherwise.
    // Replaces or clears the active screen's selection (its pins then follow the rows); the host hears
    // selection_changed unless nothing changed.
    std::expected<void, Error> setSelection(std::optional<Selection> selection);
    // Sets the selection and copies it as copy-on-select asks.
    std::expected<void, Error> selectAndCopy(const Selection& selection);
    // Copies `selection` to the first one or two `locations` in `format`.
    std::expected<void, Error> copySelection(const Selection& selection, std::span<const vessa_clipboard_e> locations,
                                             CopyFormat format);
    std::expected<void, Error> writeClipboard(vessa_clipboard_e location, std::span<const ClipboardText> items,
                                              bool confirm);
    // Shows the active area and wakes the renderer; the wake-up's error.
    std::expected<void, Error> scrollToBottom();
    // Asks the host for a clipboard's text (the mutex need not be held); true: the host completes `request`
    // later with completeClipboardRequest.
    std::expected<bool, Error> startClipboardRequest(vessa_clipboard_e location, ClipboardRequest request);
    // The host's answer to a request it accepted: a paste, an application's read or write. The request is
    // freed, unless it goes back to the host for the user's confirmation. Takes the mutex itself.
    void completeClipboardRequest(const char* text, ClipboardRequest* request, bool confirmed);
    // Writes pasted text to the terminal, refusing unconfirmed unsafe text; takes the mutex itself.
    std::expected<PasteOutcome, Error> completeClipboardPaste(std::string_view text, bool allowUnsafe);

    // Links, URLs and screen files.
    // Asks the host to open `url`, else the system opener (never for an application's OSC 8 target).
    std::expected<OpenUrlOutcome, Error> openUrl(std::string_view url, OpenUrlKind kind);
    // The configured link covering `pin` on the active screen; the caller holds the mutex.
    std::expected<std::optional<LinkMatch>, Error> linkAtPin(const Pin& pin, std::uint16_t mods, bool requireModifiers);
    // Writes the screen, its scrollback or the selection to a file in a new private directory, then copies,
    // pastes or opens the file's path. Nothing to write: nothing stays on disk, and it succeeds.
    std::expected<void, Error> writeScreenFile(ScreenFileContent content, ScreenFileAction action,
                                               ScreenFileFormat format);

    // Mouse buttons, motion and hover; where a method says so, the caller holds the terminal-state mutex.
    // A press (state pressed) or release of a button; true when the surface consumed it.
    std::expected<bool, Error> mouseButtonCallback(MouseButtonState state, MouseButton button, std::uint16_t mods);
    // Whether the active screen has a selection; takes the mutex itself.
    bool hasSelection();
    // A pointer position from the host in points: scaled to pixels, and dropped when it moved less than a
    // pixel both ways or is not a finite number.
    std::expected<void, Error> mousePos(double x, double y, std::uint16_t mods);
    // A pointer movement in surface pixels: hover, motion reports, drag selection.
    std::expected<void, Error> cursorPosCallback(float x, float y, std::optional<std::uint16_t> mods);
    // Keeps the held modifiers and tells the renderer the ones links are highlighted with.
    void modsChanged(std::uint16_t mods);
    // Pointer shape and link preview for the link under the pointer (mutex held).
    std::expected<void, Error> updateLinkHover(float x, float y, MouseCell cell, bool wasOverLink);
    // The link under a pointer position (mutex held).
    std::expected<std::optional<LinkUnderPointer>, Error> linkAtPos(float x, float y);
    // The selection a drag to `input` makes from the click series; it also notes whether the pointer left
    // the pressed cell and where the viewport should scroll (mutex held).
    std::optional<Selection> dragSelection(const DragInput& input);
    // One selection-scroll tick of the I/O thread's timer: scroll the viewport a row and extend the drag.
    std::expected<void, Error> selectionScrollTick(bool scrolling);
    // Shared with the renderer under the mutex: the hovered link's cell and the link-highlight modifiers.
    std::optional<MouseCell> hoveredLinkCell;
    std::uint16_t linkModifiers = 0;

    // Back references.
    App& app;
    AppHost& host;
    // Handed to the host's clipboard and close callbacks.
    void* userdata = nullptr;
    std::uint64_t id = 0;

    SurfaceDerivedConfig config;
    ConditionalState conditionalState{};

    // What the host told the surface: scale, last size and pointer position.
    float contentScaleX = 1.0f;
    float contentScaleY = 1.0f;
    std::uint32_t lastWidth = 800;
    std::uint32_t lastHeight = 600;
    float cursorX = -1.0f;
    float cursorY = -1.0f;
    // What a title report answers with; zero-terminated.
    std::string title;

    SurfaceSize size;
    font::DesiredSize fontSize;
    bool fontSizeAdjusted = false;
    font::AcquiredGrid fontGrid;
    font::CellMetrics fontMetrics{};

    bool focused = true;
    bool visible = true;
    bool readOnly = false;
    bool childExited = false;
    bool forcedScrollReporting = false;
    bool selectionScrolling = false;
    KeyboardState keyboard;
    MouseState mouse;
    std::optional<std::int64_t> lastBell;
    std::optional<std::int64_t> commandStart;
    // The words of the child's command, joined for the abnormal-exit screen.
    std::vector<std::string> commandArguments;

    // The terminal state and the mutex the host, reader and renderer share around it.
    std::mutex terminalMutex;
    // The terminal's page blocks kept ready by the reader; declared first so it outlives the terminal.
    std::unique_ptr<PageBlockReserve> pageReserve;
    std::unique_ptr<TerminalState> terminal;
    std::unique_ptr<IoMailbox> ioMailbox;
    SurfaceRenderer* renderer = nullptr;
    // The running parts: the terminal's I/O and its thread, and this surface's sending handle of the app
    // mailbox (closed before any thread is joined).
    std::unique_ptr<SurfaceMailbox> mailbox;
    std::unique_ptr<TerminalIo> io;
    std::unique_ptr<IoThread> ioThread;
    // The renderer and its thread once init made them (tests set `renderer` to a recorder instead).
    std::unique_ptr<ThreadedRenderer> threadedRenderer;
    std::optional<LoopWakeup> unusedIoWakeup;

    MonotonicClock clock = monotonicNanoseconds;
    // The system opener, looked up in PATH; tests give a recording one.
    std::string openerProgram = "xdg-open";
    // Tells the host about a configuration this surface now runs on; none: config_change with it.
    std::function<void(const Config&)> reportConfig;

  private:
    // The stages of a button event (mouse_buttons.cpp); true when the event was consumed.
    std::expected<bool, Error> leftRelease();
    std::expected<bool, Error> openLinkUnderPointer();
    std::expected<bool, Error> promptClick(SurfacePoint cell, const std::optional<Pin>& pin);
    std::expected<bool, Error> leftPress();
    std::expected<bool, Error> rightPress();

    IoWriter ioWriter_;
    bool ioRunning_ = false;
    bool deinitDone_ = false;
};

}  // namespace vessa
