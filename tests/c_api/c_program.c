/* A host written in C: the interface's records, start-up, configuration handles and an idle app. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "vessa.h"

/* Each assertion pins a field's byte offset or a union's size, so the header's layout matches what
   the library reads. Offsets assume 8-byte pointers: userdata at 0, the bool padded to 8, then the
   six callbacks at 16 through 56. */
_Static_assert(offsetof(vessa_runtime_config_s, userdata) == 0, "userdata");
_Static_assert(offsetof(vessa_runtime_config_s, supports_selection_clipboard) == 8, "selection");
_Static_assert(offsetof(vessa_runtime_config_s, wakeup_cb) == 16, "wakeup_cb");
_Static_assert(offsetof(vessa_runtime_config_s, action_cb) == 24, "action_cb");
_Static_assert(offsetof(vessa_runtime_config_s, read_clipboard_cb) == 32, "read_clipboard_cb");
_Static_assert(offsetof(vessa_runtime_config_s, confirm_read_clipboard_cb) == 40, "confirm_read_clipboard_cb");
_Static_assert(offsetof(vessa_runtime_config_s, write_clipboard_cb) == 48, "write_clipboard_cb");
_Static_assert(offsetof(vessa_runtime_config_s, close_surface_cb) == 56, "close_surface_cb");
_Static_assert(offsetof(vessa_target_s, surface) == 8, "target surface");
/* The action payload union is 24 bytes and starts at offset 8. */
_Static_assert(sizeof(vessa_action_u) == 24, "payload size");
_Static_assert(offsetof(vessa_action_s, action) == 8, "action payload");
_Static_assert(offsetof(vessa_action_resize_split_s, direction) == 4, "resize_split");
_Static_assert(offsetof(vessa_action_size_limit_s, max_height) == 12, "size_limit");
_Static_assert(offsetof(vessa_action_scrollbar_s, len) == 16, "scrollbar");
_Static_assert(offsetof(vessa_action_desktop_notification_s, body) == 8, "desktop_notification");
_Static_assert(offsetof(vessa_action_mouse_over_link_s, len) == 8, "mouse_over_link");
_Static_assert(offsetof(vessa_action_key_sequence_s, trigger_kind) == 4, "key_sequence kind");
_Static_assert(offsetof(vessa_action_key_sequence_s, key) == 8, "key_sequence key");
_Static_assert(offsetof(vessa_action_key_sequence_s, mods) == 12, "key_sequence mods");
_Static_assert(offsetof(vessa_action_key_table_s, name) == 8, "key_table name");
_Static_assert(offsetof(vessa_action_key_table_s, len) == 16, "key_table len");
_Static_assert(offsetof(vessa_action_color_change_s, r) == 4, "color_change");
_Static_assert(offsetof(vessa_action_open_url_s, url) == 8, "open_url url");
_Static_assert(offsetof(vessa_action_open_url_s, len) == 16, "open_url len");
_Static_assert(offsetof(vessa_action_child_exited_s, runtime_ms) == 8, "child_exited");
_Static_assert(offsetof(vessa_action_progress_report_s, percent) == 4, "progress_report");
_Static_assert(offsetof(vessa_action_command_finished_s, duration) == 8, "command_finished");

/* fontconfig keeps its process-wide configuration, which a surface's fonts load, until exit. */
const char* __lsan_default_suppressions(void);
const char* __lsan_default_suppressions(void) { return "leak:libfontconfig\n"; }

/* Counts every callback the library makes; presence and exit_code stay at -1 until the matching
   action arrives. */
static int calls;
static int presence = -1;
static int exit_code = -1;

static void on_wakeup(void* userdata) { (void)userdata; ++calls; }
/* Records the two actions the test waits on, counts every action and reports each one handled. */
static bool on_action(vessa_app_t app, vessa_target_s target, vessa_action_s action) {
    (void)app; (void)target;
    if (action.tag == VESSA_ACTION_SURFACE_PRESENCE) presence = (int)action.action.surface_presence;
    if (action.tag == VESSA_ACTION_CHILD_EXITED) exit_code = (int)action.action.child_exited.exit_code;
    ++calls;
    return true;
}

static void on_frame(void* userdata, vessa_frame_t frame) {
    (void)userdata;
    /* The host shows no frames, so it releases each frame it is given. */
    vessa_frame_release(frame);
}
static void on_dispatch(void* userdata, void (*fn)(void*), void* arg) {
    (void)userdata;
    /* Runs the function at once instead of queueing it on a loop. */
    fn(arg);
}
static bool on_read_clipboard(void* userdata, vessa_clipboard_e location, void* request) {
    (void)userdata; (void)location; (void)request;
    ++calls;
    /* Declines every clipboard read. */
    return false;
}
static void on_confirm_read_clipboard(void* userdata, const char* text, void* request, int kind) {
    (void)userdata; (void)text; (void)request; (void)kind;
    ++calls;
}
static bool on_write_clipboard(void* userdata, vessa_clipboard_e location, const vessa_clipboard_content_s* content,
                               size_t count, bool confirm) {
    (void)userdata; (void)location; (void)content; (void)count; (void)confirm;
    ++calls;
    return false;
}
static void on_close_surface(void* userdata, bool needs_confirm) { (void)userdata; (void)needs_confirm; ++calls; }

/* Prints the failing condition with its place and ends main with status 1. */
#define CHECK(condition)                                                   \
    do {                                                                   \
        if (!(condition)) {                                                \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                      \
        }                                                                  \
    } while (0)

int main(void) {
    /* The library is initialised before any configuration or app exists. */
    CHECK(vessa_init(0, NULL) == 0);

    /* mkstemp writes a unique name over the six X characters in place, so path has to be writable
       storage, not a string literal. */
    char path[] = "/tmp/vessa-c-program-XXXXXX";
    int fd = mkstemp(path);
    CHECK(fd >= 0);
    const char* text = "font-size = 15\nscrollback-limit = 1000\n";
    CHECK(write(fd, text, strlen(text)) == (ssize_t)strlen(text));
    close(fd);

    vessa_config_t config = vessa_config_new();
    CHECK(config != NULL);
    vessa_config_load_file(config, path);
    vessa_config_finalize(config);
    unlink(path);
    /* Freeing NULL must be accepted. */
    vessa_config_free(NULL);

    vessa_runtime_config_s runtime = {
        .userdata = &calls,
        .supports_selection_clipboard = false,
        .wakeup_cb = on_wakeup,
        .action_cb = on_action,
        .read_clipboard_cb = on_read_clipboard,
        .confirm_read_clipboard_cb = on_confirm_read_clipboard,
        .write_clipboard_cb = on_write_clipboard,
        .close_surface_cb = on_close_surface,
    };
    vessa_app_t app = vessa_app_new(&runtime, config);
    CHECK(app != NULL);
    /* An idle tick and the same focus set twice must make no callback, so calls stays 0. */
    vessa_app_tick(app);
    vessa_app_set_focus(app, false);
    vessa_app_set_focus(app, false);
    CHECK(calls == 0);

    /* A whole surface: announced, its child's exit reported, gone again. */
    vessa_platform_view_s view = {.userdata = NULL, .set_contents = on_frame, .dispatch = on_dispatch};
    vessa_surface_config_s surface_config = vessa_surface_config_new();
    CHECK(surface_config.scale_factor == 1.0 && surface_config.platform_tag == 0);
    /* Marks the platform as macOS so the surface uses this view table: frames go to on_frame and
       dispatches run inline. */
    surface_config.platform_tag = VESSA_PLATFORM_MACOS;
    surface_config.platform = &view;
    surface_config.userdata = &exit_code;
    /* The child exits at once with status 3. */
    surface_config.command = "/bin/sh -c 'exit 3'";
    vessa_surface_t surface = vessa_surface_new(app, &surface_config);
    CHECK(surface != NULL);
    /* Creating the surface has already reported presence 1 through the action callback. */
    CHECK(presence == 1);
    CHECK(vessa_surface_userdata(surface) == &exit_code);
    vessa_surface_set_size(surface, 640, 480);
    /* Buttons and states outside the C interface's values change nothing; positions that are no numbers are
       ignored; a plain left click is not consumed. */
    CHECK(!vessa_surface_mouse_button(surface, 1, 11, 0));
    CHECK(!vessa_surface_mouse_button(surface, 1, -1, 0));
    CHECK(!vessa_surface_mouse_button(surface, 2, 1, 0));
    vessa_surface_mouse_pos(surface, strtod("nan", NULL), 1e308, 0);
    vessa_surface_mouse_pos(surface, 12.0, 12.0, 0);
    CHECK(!vessa_surface_mouse_button(surface, 1, 1, 0));
    CHECK(!vessa_surface_mouse_button(surface, 0, 1, 0));
    /* Ticks the app up to 3000 times, 10 ms apart (about 30 seconds), until the child-exited
       action sets exit_code. */
    for (int i = 0; i < 3000 && exit_code < 0; ++i) {
        vessa_app_tick(app);
        /* 0 seconds and 10,000,000 nanoseconds is 10 ms. */
        const struct timespec pause = {0, 10000000};
        nanosleep(&pause, NULL);
    }
    CHECK(exit_code == 3);
    /* A process that has exited needs no confirmation to quit. */
    CHECK(vessa_surface_process_exited(surface));
    CHECK(!vessa_surface_needs_confirm_quit(surface));
    /* The wheel with forced reporting (a report for the I/O thread), then trackpad deltas over the screen. */
    wendlow_surface_set_mouse_scroll_reporting(surface, true);
    vessa_surface_mouse_scroll(surface, 0, 1, 0);
    wendlow_surface_set_mouse_scroll_reporting(surface, false);
    vessa_surface_mouse_scroll(surface, 0.5, -40, 1);
    vessa_surface_free(surface);
    /* Freeing the surface reports presence 0. */
    CHECK(presence == 0);

    /* The app is freed before the config it was created with. */
    vessa_app_free(app);
    vessa_config_free(config);
    return 0;
}
