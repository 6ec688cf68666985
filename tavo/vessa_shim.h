/* The embedding shim: plain C functions between the application and the terminal library's C interface.
 * One record per terminal owns the library configuration, app and surface, and a view of its own (a
 * widget on the host widget) that shows the surface's latest frame. Every function takes the record first
 * and accepts NULL there, and a record without a library surface, by doing nothing. All functions run on
 * the UI thread; only the owner's wake-up callback is called from library threads. */
#ifndef TAVO_VESSA_SHIM_H
#define TAVO_VESSA_SHIM_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tavo_vessa_surface tavo_vessa_surface;

/* Called from any thread; must not block or call back into the library. */
typedef void (*tavo_vessa_wakeup_fn)(void* userdata);
/* kind: 0 a paste the library wants confirmed, 1 a program reads the clipboard, 2 a program writes it.
 * For a paste, false holds it: the owner answers it later with tavo_vessa_surface_answer_paste. */
typedef bool (*tavo_vessa_clipboard_approval_fn)(void* userdata, uint32_t kind, const char* text);

/* The library's one-time start-up: "VESSA_LOG" = "stderr" unless set, then vessa_init. It sets
 * environment variables and the locale, so the program's main runs it before any other thread exists;
 * 0 on success. Later calls return the first result. */
int tavo_vessa_start_library(void);

/* host_view is the host's QWidget; width and height, in points, the size the terminal and its child start
 * at (0: the library's default until the first frame). NULL when host_view, userdata or wakeup is NULL, or
 * on any failure. */
tavo_vessa_surface* tavo_vessa_surface_new(void* host_view, const char* working_directory, const char* command,
                                           bool load_default_config, const char* config_path, bool quiet_login,
                                           double width, double height, void* userdata, tavo_vessa_wakeup_fn wakeup,
                                           tavo_vessa_clipboard_approval_fn clipboard_approval);
void tavo_vessa_surface_free(tavo_vessa_surface* surface);

void tavo_vessa_surface_tick(tavo_vessa_surface* surface);
bool tavo_vessa_surface_is_alive(tavo_vessa_surface* surface);
/* Valid until the next tick or free; never NULL. */
const char* wendlow_surface_title(tavo_vessa_surface* surface);
const char* wendlow_surface_directory(tavo_vessa_surface* surface);
bool wendlow_surface_needs_confirm(tavo_vessa_surface* surface);
bool wendlow_surface_action(tavo_vessa_surface* surface, const char* action);
/* Writes the paste that the surface holds for confirmation, or drops it; nothing when none is held. A
 * surface holds one paste: a newer one drops the older, and freeing the surface drops it. */
void tavo_vessa_surface_answer_paste(tavo_vessa_surface* surface, bool paste);

/* Points in the host widget's coordinates, origin at its top-left corner. */
void tavo_vessa_surface_set_frame(tavo_vessa_surface* surface, double x, double y, double width, double height);
void tavo_vessa_surface_set_visible(tavo_vessa_surface* surface, bool visible);
void tavo_vessa_surface_set_focus(tavo_vessa_surface* surface, bool focused);

/* mods: 1 shift, 2 control, 4 alt, 8 super. action: 0 release, 1 press, 2 repeat. stands_for_us_letter: the
 * key's letter stands for the US letter of keycode's key. place_keycode: the code of the US key where the key
 * sits, which bindings of physical keys match; keycode when that is the same key (vessa_input_key_s). */
bool tavo_vessa_surface_key(tavo_vessa_surface* surface, uint32_t action, uint32_t mods,
                            uint32_t consumed_mods, uint32_t keycode, const char* text,
                            uint32_t unshifted_codepoint, bool stands_for_us_letter, uint32_t place_keycode);
void tavo_vessa_surface_text(tavo_vessa_surface* surface, const char* text, size_t length);
void wendlow_surface_preedit(tavo_vessa_surface* surface, const char* text, size_t length);
void wendlow_surface_ime_point(tavo_vessa_surface* surface, double* x, double* y, double* width, double* height);
void tavo_vessa_surface_mouse_position(tavo_vessa_surface* surface, double x, double y, uint32_t mods);
bool tavo_vessa_surface_mouse_button(tavo_vessa_surface* surface, int state, int button, uint32_t mods);
void tavo_vessa_surface_mouse_scroll(tavo_vessa_surface* surface, double dx, double dy, int scroll_mods);
void tavo_vessa_surface_set_mouse_scroll_reporting(tavo_vessa_surface* surface, bool enabled);

/* The frame the view shows, as newly allocated tightly packed BGRA rows (4 × width × height bytes). */
bool tavo_vessa_surface_snapshot(tavo_vessa_surface* surface, uint8_t** pixels, uint32_t* width, uint32_t* height,
                                 size_t* length);
void tavo_vessa_surface_snapshot_free(uint8_t* pixels);

#ifdef __cplusplus
}
#endif

#endif
