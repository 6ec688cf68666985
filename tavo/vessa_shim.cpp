/*
 * Bridges a Qt application and the terminal library. tavo_vessa_surface_new builds one record per
 * terminal holding the library configuration, app and surface plus a SurfaceView child widget, and
 * hands the library callbacks whose userdata is that record. Those callbacks route clipboard
 * traffic through Qt's clipboard and the owner's approval function, store reported titles and
 * directories in the record, and forward wake-ups and close requests to the owner. The extern "C"
 * functions forward the owner's geometry, focus, visibility, input and snapshot requests to the
 * library surface. tavo_vessa_start_library must run once before any record exists, and
 * release_record tears a record down in a fixed order.
 */
#include "tavo/vessa_shim.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QStringDecoder>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "tavo/surface_view.h"
#include "tavo/vessa_shim_internal.h"
#include "ui/keystroke.h"

namespace tavo {
namespace {

// surface_environment passes either the first three entries or all four, so the quiet-login entry
// must stay last.
constexpr vessa_env_var_s kSurfaceEnvironment[] = {
    {"TERM", "xterm-256color"},
    {"COLORTERM", "truecolor"},
    {"TERM_PROGRAM", "wendlow"},
    {"VESSA_QUIET_LOGIN", "1"},
};

// With start_result, holds the outcome of the first tavo_vessa_start_library call; every later
// call returns that same value without running vessa_init again.
std::once_flag start_once;
int start_result = 1;

// One static empty string serves as the getters' answer for a missing value and as the "nothing"
// answer to clipboard requests, so callers never receive NULL.
const char kEmptyText[] = "";

// Allocated with malloc so the copy can be released with std::free, like the record's title and
// working_directory. Returns NULL when allocation fails; text itself must not be NULL.
char* copy_text(const char* text) {
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

// The scale of the host's window, or of the primary screen while it has none.
double host_scale(const QWidget* host) {
    // The window's ratio is used only once it has a native handle and the ratio is positive;
    // otherwise the primary screen's ratio is used, and 1.0 when there is no screen at all.
    if (QWidget* window = host->window(); window != nullptr && window->windowHandle() != nullptr) {
        const double scale = window->devicePixelRatioF();
        if (scale > 0) return scale;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->devicePixelRatio() : 1.0;
}

// Standard goes to the clipboard, selection and primary to X11's primary selection where there is one.
QClipboard::Mode clipboard_mode(vessa_clipboard_e location) {
    // Without a selection clipboard, selection and primary requests fall back to the ordinary
    // clipboard instead of failing.
    if (location == VESSA_CLIPBOARD_STANDARD) return QClipboard::Clipboard;
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard->supportsSelection() ? QClipboard::Selection : QClipboard::Clipboard;
}

// The session's keyboard layout goes to the library once, when Qt's X connection (if any) exists.
void hand_over_keymap() {
    // The once_flag is static, so only the first surface created hands over the layout; an empty
    // layout text is never passed to the library.
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string text = ui::session_keymap_text();
        if (!text.empty()) vessa_set_keymap(text.data(), text.size());
    });
}

// Runs on library threads and only forwards to the owner's wakeup function, whose contract forbids
// blocking or calling back into the library.
void runtime_wakeup(void* userdata) {
    auto* record = static_cast<tavo_vessa_surface*>(userdata);
    record->wakeup(record->userdata);
}

// Each library surface carries its record as userdata (config.userdata in tavo_vessa_surface_new),
// so a surface target is turned back into its record; any other target passes NULL.
bool runtime_action(vessa_app_t, vessa_target_s target, vessa_action_s action) {
    tavo_vessa_surface* record = nullptr;
    if (target.tag == VESSA_TARGET_SURFACE && target.surface != nullptr) {
        record = static_cast<tavo_vessa_surface*>(vessa_surface_userdata(target.surface));
    }
    return handle_runtime_action(record, target, action);
}

// Returns false, leaving the request unanswered here, when the record has no surface yet or the
// chosen clipboard holds no text. Otherwise it completes the request with the text as UTF-8,
// passing false as the last argument where the confirmation paths pass true.
bool runtime_read_clipboard(void* userdata, vessa_clipboard_e location, void* request) {
    auto* record = static_cast<tavo_vessa_surface*>(userdata);
    if (record->surface == nullptr) return false;
    const QClipboard::Mode mode = clipboard_mode(location);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode);
    if (data == nullptr || !data->hasText()) return false;
    const QByteArray text = QGuiApplication::clipboard()->text(mode).toUtf8();
    vessa_surface_complete_clipboard_request(record->surface, text.constData(), request, false);
    return true;
}

// Completes the held paste with its text, or with nothing, which drops it.
void answer_held_paste(tavo_vessa_surface* record, bool paste) {
    // Both fields are taken with exchange before completing, so a later answer, including the one
    // in release_record, finds nothing held and never completes the same request twice.
    if (record->surface == nullptr || record->held_paste == nullptr) return;
    void* request = std::exchange(record->held_paste, nullptr);
    const std::string text = std::exchange(record->held_paste_text, std::string());
    // Answering false sends the empty string, which drops the paste.
    vessa_surface_complete_clipboard_request(record->surface, paste ? text.c_str() : kEmptyText, request, true);
}

void runtime_confirm_read_clipboard(void* userdata, const char* text, void* request, int request_kind) {
    auto* record = static_cast<tavo_vessa_surface*>(userdata);
    if (record->surface == nullptr) return;
    // A paste (kind 0) with text and an approval function is held rather than answered now; a
    // paste already held is dropped first, since a record holds only one.
    if (request_kind == 0 && text != nullptr && record->clipboard_approval != nullptr) {
        // The owner may ask the user, and answer after this call has returned.
        answer_held_paste(record, false);
        try {
            // If the copy cannot be allocated, the paste is answered with the empty string at once
            // instead of being held.
            record->held_paste_text = text;
        } catch (const std::bad_alloc&) {
            vessa_surface_complete_clipboard_request(record->surface, kEmptyText, request, true);
            return;
        }
        record->held_paste = request;
        // A true return writes the held text immediately; false leaves it held until
        // tavo_vessa_surface_answer_paste or release_record answers it.
        if (record->clipboard_approval(record->userdata, 0, text)) answer_held_paste(record, true);
        return;
    }
    // The empty string is the answer when there is no approval function, no text, or the owner
    // declines. Kind 0 only reaches this point without text or an approval function, so the
    // approval here is asked with kind 1.
    const char* answer = kEmptyText;
    if (record->clipboard_approval != nullptr && text != nullptr &&
        record->clipboard_approval(record->userdata, request_kind == 0 ? 0 : 1, text)) {
        answer = text;
    }
    vessa_surface_complete_clipboard_request(record->surface, answer, request, true);
}

bool runtime_write_clipboard(void* userdata, vessa_clipboard_e location, const vessa_clipboard_content_s* content,
                             std::size_t count, bool confirm) {
    auto* record = static_cast<tavo_vessa_surface*>(userdata);
    const char* data = nullptr;
    // Only the first text/plain entry is used; every other MIME type is ignored, and content
    // without one is refused.
    for (std::size_t i = 0; content != nullptr && i < count; ++i) {
        if (content[i].mime != nullptr && std::strcmp(content[i].mime, "text/plain") == 0) {
            data = content[i].data;
            break;
        }
    }
    if (data == nullptr) return false;
    // A write needing confirmation is refused outright when there is no approval function;
    // otherwise the owner is asked with kind 2.
    if (confirm && (record->clipboard_approval == nullptr || !record->clipboard_approval(record->userdata, 2, data))) {
        return false;
    }
    // Stateless decoding makes invalid UTF-8 set hasError, and such data is refused rather than
    // written with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(data, static_cast<qsizetype>(std::strlen(data))));
    if (decoder.hasError()) return false;
    QGuiApplication::clipboard()->setText(text, clipboard_mode(location));
    return true;
}

void runtime_close_surface(void* userdata, bool) {
    auto* record = static_cast<tavo_vessa_surface*>(userdata);
    // The release store pairs with the acquire load in tavo_vessa_surface_is_alive; the record
    // stays allocated until the owner frees it.
    record->alive.store(false, std::memory_order_release);
    record->wakeup(record->userdata);
}

// Undoes a creation that failed after the record existed, or tears a record down.
void release_record(tavo_vessa_surface* record) {
    if (record->view != nullptr) {
        record->view->set_surface_state(nullptr);
        // Out of the host's widget tree at once; deleted only after the surface, whose renderer may still
        // present to it until its threads are joined.
        record->view->hide();
        record->view->setParent(nullptr);
    }
    // A paste still waiting for its answer is the library's to free.
    answer_held_paste(record, false);
    // Surface, then app, then config: the reverse of creation in tavo_vessa_surface_new. Each
    // pointer is checked because a failed creation may stop before any of them exists.
    if (record->surface != nullptr) vessa_surface_free(record->surface);
    if (record->app != nullptr) vessa_app_free(record->app);
    if (record->config != nullptr) vessa_config_free(record->config);
    delete record->view;
    std::free(record->title);
    std::free(record->working_directory);
    delete record;
}

}  // namespace

vessa_runtime_config_s runtime_config(tavo_vessa_surface* record) {
    // Value-initialized, so every callback or field not set below stays zero.
    vessa_runtime_config_s runtime{};
    runtime.userdata = record;
    runtime.supports_selection_clipboard = QGuiApplication::clipboard()->supportsSelection();
    runtime.wakeup_cb = &runtime_wakeup;
    runtime.action_cb = &runtime_action;
    runtime.read_clipboard_cb = &runtime_read_clipboard;
    runtime.confirm_read_clipboard_cb = &runtime_confirm_read_clipboard;
    runtime.write_clipboard_cb = &runtime_write_clipboard;
    runtime.close_surface_cb = &runtime_close_surface;
    return runtime;
}

bool handle_runtime_action(tavo_vessa_surface* record, vessa_target_s target, const vessa_action_s& action) {
    const bool surface_target = target.tag == VESSA_TARGET_SURFACE && target.surface != nullptr;
    // Title and directory reports are stored only for a known record and surface target; a NULL
    // text counts as handled and keeps the previous value.
    if (record != nullptr && surface_target && (action.tag == VESSA_ACTION_SET_TITLE || action.tag == VESSA_ACTION_PWD)) {
        // slot picks the record field to replace and text the matching member of the action union,
        // so both actions share one copy-and-swap path.
        char** slot = action.tag == VESSA_ACTION_SET_TITLE ? &record->title : &record->working_directory;
        const char* text = action.tag == VESSA_ACTION_SET_TITLE ? action.action.set_title : action.action.pwd;
        if (text == nullptr) return true;
        // A failed copy keeps the previous value.
        if (char* copy = copy_text(text); copy != nullptr) {
            std::free(*slot);
            *slot = copy;
        }
        return true;
    }
    // Render requests are drawn at once and need no record.
    if (surface_target && action.tag == VESSA_ACTION_RENDER) {
        vessa_surface_draw(target.surface);
        return true;
    }
    // Declined: the library keeps its own fallback (opening URLs itself, for one).
    return false;
}

std::span<const vessa_env_var_s> surface_environment(bool quiet_login) {
    // first(4) includes VESSA_QUIET_LOGIN; first(3) stops at TERM_PROGRAM.
    return std::span(kSurfaceEnvironment).first(quiet_login ? 4 : 3);
}

bool copy_packed_bgra(const vessa_frame_mapping_s& mapping, std::uint8_t** pixels, std::uint32_t* width,
                      std::uint32_t* height, std::size_t* length) {
    if (mapping.format != VESSA_FRAME_FORMAT_BGRA || mapping.width == 0 || mapping.height == 0 ||
        mapping.pixels == nullptr) {
        return false;
    }
    // Rows are copied one at a time because the mapping's rows may be longer than 4 × width.
    const std::size_t row = std::size_t{4} * mapping.width;
    // Rejects rows shorter than the packed row and sizes whose product would overflow size_t.
    // Example: width 100 gives row 400; with bytes_per_row 416 each copy skips 16 trailing bytes,
    // and height 50 gives size 20000.
    if (mapping.bytes_per_row < row || row > std::numeric_limits<std::size_t>::max() / mapping.height) return false;
    const std::size_t size = row * mapping.height;
    auto* copy = static_cast<std::uint8_t*>(std::malloc(size));
    if (copy == nullptr) return false;
    for (std::uint32_t y = 0; y < mapping.height; ++y) {
        std::memcpy(copy + y * row, mapping.pixels + std::size_t{y} * mapping.bytes_per_row, row);
    }
    *pixels = copy;
    *width = mapping.width;
    *height = mapping.height;
    *length = size;
    return true;
}

}  // namespace tavo

extern "C" {

int tavo_vessa_start_library(void) {
    // setenv with overwrite 0 keeps any VESSA_LOG already in the environment.
    std::call_once(tavo::start_once, [] {
        ::setenv("VESSA_LOG", "stderr", 0);
        tavo::start_result = vessa_init(0, nullptr);
    });
    return tavo::start_result;
}

tavo_vessa_surface* tavo_vessa_surface_new(void* host_view, const char* working_directory, const char* command,
                                           bool load_default_config, const char* config_path, bool quiet_login,
                                           double width, double height, void* userdata, tavo_vessa_wakeup_fn wakeup,
                                           tavo_vessa_clipboard_approval_fn clipboard_approval) {
    // Start-up is attempted even when the arguments are then rejected; command and config_path may
    // be NULL.
    const bool started = tavo_vessa_start_library() == 0;
    if (wakeup == nullptr || userdata == nullptr || host_view == nullptr || working_directory == nullptr || !started) {
        return nullptr;
    }
    tavo::hand_over_keymap();
    auto* record = new (std::nothrow) tavo_vessa_surface;
    if (record == nullptr) return nullptr;
    // alive is set before the app exists, so a close callback from the library can only ever turn
    // it false.
    record->alive.store(true, std::memory_order_release);
    record->userdata = userdata;
    record->wakeup = wakeup;
    record->clipboard_approval = clipboard_approval;
    auto* host = static_cast<QWidget*>(host_view);
    record->host_view = host;

    // The view goes on the host's parent when there is one, so it sits beside the host rather than
    // inside it; tavo_vessa_surface_set_frame maps host coordinates into that parent. 800 × 600
    // holds only until a resize or set_frame.
    QWidget* parent = host->parentWidget() != nullptr ? host->parentWidget() : host;
    record->view = new tavo::SurfaceView(parent);
    record->view->setGeometry(0, 0, 800, 600);
    // Links view and record; release_record unlinks them before anything is freed.
    record->view->set_surface_state(record);

    record->config = vessa_config_new();
    if (record->config == nullptr) {
        // release_record handles a record whose later fields are still NULL, so every failure path
        // uses it.
        tavo::release_record(record);
        return nullptr;
    }
    // Default files, then recursive ones, then the explicit path, which loads last; finalize runs
    // after all loading.
    if (load_default_config) {
        vessa_config_load_default_files(record->config);
        vessa_config_load_recursive_files(record->config);
    }
    if (config_path != nullptr) vessa_config_load_file(record->config, config_path);
    vessa_config_finalize(record->config);

    const vessa_runtime_config_s runtime = tavo::runtime_config(record);
    // runtime is a local copy of the callback table, passed by pointer together with the finalized
    // config.
    record->app = vessa_app_new(&runtime, record->config);
    if (record->app == nullptr) {
        tavo::release_record(record);
        return nullptr;
    }

    // Every window of the program is drawn dark, and its terminals say so to a program that asks.
    vessa_app_set_color_scheme(record->app, VESSA_COLOR_SCHEME_DARK);

    const auto environment = tavo::surface_environment(quiet_login);
    vessa_surface_config_s config = vessa_surface_config_new();
    config.platform_tag = VESSA_PLATFORM_MACOS;
    config.platform = const_cast<vessa_platform_view_s*>(record->view->platform_view());
    config.userdata = record;
    // Sizes passed to the library are pixels: points × scale.
    config.scale_factor = tavo::host_scale(host);
    // Sizes below 1 (for example 0) leave the library's default. Example: 640 × 480 at scale 2
    // gives 1280 × 960, fractions truncated toward zero.
    if (width >= 1 && height >= 1) {
        record->view->resize(QSizeF(width, height).toSize());
        config.width = static_cast<std::uint32_t>(width * config.scale_factor);
        config.height = static_cast<std::uint32_t>(height * config.scale_factor);
    }
    config.working_directory = working_directory;
    config.command = command;
    config.env_vars = environment.data();
    config.env_var_count = environment.size();
    config.wait_after_command = false;
    config.context = VESSA_SURFACE_CONTEXT_WINDOW;
    // The directory copy is made before the surface, and a failure of either releases the whole
    // record.
    record->working_directory = tavo::copy_text(working_directory);
    record->surface = vessa_surface_new(record->app, &config);
    if (record->surface == nullptr || record->working_directory == nullptr) {
        tavo::release_record(record);
        return nullptr;
    }

    record->view->sync_display_id();
    // New terminals start unfocused; the owner gives focus with tavo_vessa_surface_set_focus.
    vessa_app_set_focus(record->app, false);
    vessa_surface_set_focus(record->surface, false);
    return record;
}

void tavo_vessa_surface_free(tavo_vessa_surface* surface) {
    if (surface != nullptr) tavo::release_record(surface);
}

void tavo_vessa_surface_tick(tavo_vessa_surface* surface) {
    if (surface != nullptr && surface->app != nullptr) vessa_app_tick(surface->app);
}

bool tavo_vessa_surface_is_alive(tavo_vessa_surface* surface) {
    // A closed surface or an exited child process both count as not alive.
    if (surface == nullptr || !surface->alive.load(std::memory_order_acquire)) return false;
    return surface->surface == nullptr || !vessa_surface_process_exited(surface->surface);
}

const char* wendlow_surface_title(tavo_vessa_surface* surface) {
    // Returns the record's own buffer, which the next title report frees and replaces, or
    // kEmptyText before the first title.
    return surface != nullptr && surface->title != nullptr ? surface->title : tavo::kEmptyText;
}

const char* wendlow_surface_directory(tavo_vessa_surface* surface) {
    return surface != nullptr && surface->working_directory != nullptr ? surface->working_directory : tavo::kEmptyText;
}

bool wendlow_surface_needs_confirm(tavo_vessa_surface* surface) {
    return surface != nullptr && surface->surface != nullptr && vessa_surface_needs_confirm_quit(surface->surface);
}

bool wendlow_surface_action(tavo_vessa_surface* surface, const char* action) {
    if (surface == nullptr || surface->surface == nullptr || action == nullptr) return false;
    // The binding action is passed with its length; the library's result is returned as is.
    return vessa_surface_binding_action(surface->surface, action, std::strlen(action));
}

void tavo_vessa_surface_answer_paste(tavo_vessa_surface* surface, bool paste) {
    if (surface != nullptr) tavo::answer_held_paste(surface, paste);
}

void tavo_vessa_surface_set_frame(tavo_vessa_surface* surface, double x, double y, double width, double height) {
    if (surface == nullptr || surface->surface == nullptr) return;
    QWidget* host = surface->host_view;
    // Qt's origin is the top-left corner, as the caller's is: no flip, only the move into the view's parent.
    const QPointF origin = surface->view->parentWidget() == host
                               ? QPointF(x, y)
                               : QPointF(host->mapTo(surface->view->parentWidget(), QPoint(0, 0))) + QPointF(x, y);
    surface->view->setGeometry(QRectF(origin, QSizeF(width, height)).toRect());
    // The scale is read again on each call, so a move between screens of different density reaches
    // the library with the next frame.
    const double scale = tavo::host_scale(host);
    vessa_surface_set_content_scale(surface->surface, scale, scale);
    vessa_surface_set_size(surface->surface, static_cast<std::uint32_t>(width * scale),
                           static_cast<std::uint32_t>(height * scale));
    vessa_surface_refresh(surface->surface);
}

void tavo_vessa_surface_set_visible(tavo_vessa_surface* surface, bool visible) {
    if (surface == nullptr || surface->surface == nullptr) return;
    surface->visible = visible;
    // Showing raises the view above its siblings, reports the surface visible and requests a
    // refresh; hiding reports hidden_visibility.
    if (visible) {
        surface->view->raise();
        surface->view->show();
        vessa_surface_set_occlusion(surface->surface, true);
        vessa_surface_refresh(surface->surface);
    } else {
        surface->view->hide();
        vessa_surface_set_occlusion(surface->surface, surface->hidden_visibility);
    }
}

void tavo_vessa_surface_set_focus(tavo_vessa_surface* surface, bool focused) {
    if (surface == nullptr || surface->surface == nullptr) return;
    // App and surface focus always change together.
    vessa_app_set_focus(surface->app, focused);
    vessa_surface_set_focus(surface->surface, focused);
}

bool tavo_vessa_surface_key(tavo_vessa_surface* surface, uint32_t action, uint32_t mods,
                            uint32_t consumed_mods, uint32_t keycode, const char* text,
                            uint32_t unshifted_codepoint, bool stands_for_us_letter, uint32_t place_keycode) {
    if (surface == nullptr || surface->surface == nullptr) return false;
    // composing is always false and has_place always true, so place_keycode is always taken into
    // account.
    vessa_input_key_s key{};
    key.action = action;
    key.mods = mods;
    key.consumed_mods = consumed_mods;
    key.keycode = keycode;
    key.text = text;
    key.unshifted_codepoint = unshifted_codepoint;
    key.composing = false;
    key.stands_for_us_letter = stands_for_us_letter;
    key.has_place = true;
    key.place_keycode = place_keycode;
    return vessa_surface_key(surface->surface, key);
}

void tavo_vessa_surface_text(tavo_vessa_surface* surface, const char* text, size_t length) {
    if (surface == nullptr || surface->surface == nullptr || text == nullptr) return;
    vessa_surface_text(surface->surface, text, length);
}

void wendlow_surface_preedit(tavo_vessa_surface* surface, const char* text, size_t length) {
    if (surface == nullptr || surface->surface == nullptr) return;
    // A NULL text is passed with length 0 rather than the caller's length.
    vessa_surface_preedit(surface->surface, text, text == nullptr ? 0 : length);
}

void wendlow_surface_ime_point(tavo_vessa_surface* surface, double* x, double* y, double* width, double* height) {
    // Every output pointer is required; with any of them NULL the library is not asked.
    if (surface == nullptr || surface->surface == nullptr || x == nullptr || y == nullptr || width == nullptr ||
        height == nullptr) {
        return;
    }
    vessa_surface_ime_point(surface->surface, x, y, width, height);
}

void tavo_vessa_surface_mouse_position(tavo_vessa_surface* surface, double x, double y, uint32_t mods) {
    if (surface == nullptr || surface->surface == nullptr) return;
    // The mods bit set is passed to the library as int.
    vessa_surface_mouse_pos(surface->surface, x, y, static_cast<int>(mods));
}

bool tavo_vessa_surface_mouse_button(tavo_vessa_surface* surface, int state, int button, uint32_t mods) {
    if (surface == nullptr || surface->surface == nullptr) return false;
    return vessa_surface_mouse_button(surface->surface, state, button, static_cast<int>(mods));
}

void tavo_vessa_surface_mouse_scroll(tavo_vessa_surface* surface, double dx, double dy, int scroll_mods) {
    if (surface == nullptr || surface->surface == nullptr) return;
    vessa_surface_mouse_scroll(surface->surface, dx, dy, scroll_mods);
}

void tavo_vessa_surface_set_mouse_scroll_reporting(tavo_vessa_surface* surface, bool enabled) {
    if (surface == nullptr || surface->surface == nullptr) return;
    wendlow_surface_set_mouse_scroll_reporting(surface->surface, enabled);
}

bool tavo_vessa_surface_snapshot(tavo_vessa_surface* surface, uint8_t** pixels, uint32_t* width, uint32_t* height,
                                 size_t* length) {
    // The outputs are cleared first, so every false return leaves NULL pixels and zero sizes.
    if (pixels == nullptr || width == nullptr || height == nullptr || length == nullptr) return false;
    *pixels = nullptr;
    *width = 0;
    *height = 0;
    *length = 0;
    if (surface == nullptr || surface->view == nullptr) return false;
    // Retains the shown frame, maps it, copies it, then unmaps and releases; a frame that fails to
    // map is still released.
    const auto copy_shown = [&] {
        vessa_frame_t frame = surface->view->retain_frame();
        vessa_frame_mapping_s mapping{};
        if (frame == nullptr || !vessa_frame_map(frame, &mapping)) {
            vessa_frame_release(frame);
            return false;
        }
        const bool copied = tavo::copy_packed_bgra(mapping, pixels, width, height, length);
        vessa_frame_unmap(frame);
        vessa_frame_release(frame);
        return copied;
    };
    if (copy_shown()) return true;
    // A surface lets go of its frame while hidden and its renderer draws the next one a little after it is
    // shown again: a snapshot taken in between (a dialog opened as its tab appears) draws that frame now.
    if (!surface->visible || surface->surface == nullptr) return false;
    vessa_surface_draw(surface->surface);
    return copy_shown();
}

// Matches the malloc in copy_packed_bgra; std::free accepts NULL.
void tavo_vessa_surface_snapshot_free(uint8_t* pixels) { std::free(pixels); }

}  // extern "C"
