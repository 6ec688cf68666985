/* The terminal library's C interface. Every function runs on the host's thread; the library reaches the
 * host through the callbacks of vessa_runtime_config_s, and only wakeup_cb is ever called on another
 * thread. Functions never return error values: creation returns NULL, and the reason goes to the log. */
#ifndef VESSA_H
#define VESSA_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* vessa_config_t;
typedef void* vessa_app_t;
typedef void* vessa_surface_t;

/* Where the host keeps clipboard text: standard, selection or primary. */
typedef enum {
    VESSA_CLIPBOARD_STANDARD = 0,
    VESSA_CLIPBOARD_SELECTION = 1,
    VESSA_CLIPBOARD_PRIMARY = 2,
} vessa_clipboard_e;

/* One item of clipboard content: a MIME type and its NUL-terminated data. */
typedef struct {
    const char* mime;
    const char* data;
} vessa_clipboard_content_s;

/* Which object an action is about. */
typedef enum {
    VESSA_TARGET_APP = 0,
    VESSA_TARGET_SURFACE = 1,
} vessa_target_tag_e;

typedef struct {
    uint32_t tag; /* vessa_target_tag_e */
    vessa_surface_t surface; /* meaningful only for VESSA_TARGET_SURFACE */
} vessa_target_s;

typedef enum {
    VESSA_ACTION_QUIT = 0,
    VESSA_ACTION_NEW_WINDOW = 1,
    VESSA_ACTION_NEW_TAB = 2,
    VESSA_ACTION_CLOSE_TAB = 3,
    VESSA_ACTION_NEW_SPLIT = 4,
    VESSA_ACTION_CLOSE_ALL_WINDOWS = 5,
    VESSA_ACTION_TOGGLE_MAXIMIZE = 6,
    VESSA_ACTION_TOGGLE_FULLSCREEN = 7,
    VESSA_ACTION_TOGGLE_TAB_OVERVIEW = 8,
    VESSA_ACTION_TOGGLE_WINDOW_DECORATIONS = 9,
    VESSA_ACTION_TOGGLE_QUICK_TERMINAL = 10,
    VESSA_ACTION_TOGGLE_COMMAND_PALETTE = 11,
    VESSA_ACTION_TOGGLE_VISIBILITY = 12,
    VESSA_ACTION_TOGGLE_BACKGROUND_OPACITY = 13,
    VESSA_ACTION_MOVE_TAB = 14,
    VESSA_ACTION_GOTO_TAB = 15,
    VESSA_ACTION_GOTO_SPLIT = 16,
    VESSA_ACTION_GOTO_WINDOW = 17,
    VESSA_ACTION_RESIZE_SPLIT = 18,
    VESSA_ACTION_EQUALIZE_SPLITS = 19,
    VESSA_ACTION_TOGGLE_SPLIT_ZOOM = 20,
    VESSA_ACTION_RESERVED_21 = 21,
    VESSA_ACTION_SIZE_LIMIT = 22,
    VESSA_ACTION_RESET_WINDOW_SIZE = 23,
    VESSA_ACTION_INITIAL_SIZE = 24,
    VESSA_ACTION_CELL_SIZE = 25,
    VESSA_ACTION_SCROLLBAR = 26,
    VESSA_ACTION_RENDER = 27,
    VESSA_ACTION_INSPECTOR = 28,
    VESSA_ACTION_SHOW_GTK_INSPECTOR = 29,
    VESSA_ACTION_RESERVED_30 = 30,
    VESSA_ACTION_RESERVED_31 = 31,
    VESSA_ACTION_DESKTOP_NOTIFICATION = 32,
    VESSA_ACTION_SET_TITLE = 33,
    VESSA_ACTION_SET_TAB_TITLE = 34,
    VESSA_ACTION_SET_WINDOW_TITLE = 35,
    VESSA_ACTION_PROMPT_TITLE = 36,
    VESSA_ACTION_PWD = 37,
    VESSA_ACTION_MOUSE_SHAPE = 38,
    VESSA_ACTION_MOUSE_VISIBILITY = 39,
    VESSA_ACTION_MOUSE_OVER_LINK = 40,
    VESSA_ACTION_RENDERER_HEALTH = 41,
    VESSA_ACTION_OPEN_CONFIG = 42,
    VESSA_ACTION_SURFACE_PRESENCE = 43,
    VESSA_ACTION_FLOAT_WINDOW = 44,
    VESSA_ACTION_SECURE_INPUT = 45,
    VESSA_ACTION_KEY_SEQUENCE = 46,
    VESSA_ACTION_KEY_TABLE = 47,
    VESSA_ACTION_COLOR_CHANGE = 48,
    VESSA_ACTION_RELOAD_CONFIG = 49,
    VESSA_ACTION_CONFIG_CHANGE = 50,
    VESSA_ACTION_CLOSE_WINDOW = 51,
    VESSA_ACTION_RING_BELL = 52,
    VESSA_ACTION_SELECTION_CHANGED = 53,
    VESSA_ACTION_UNDO = 54,
    VESSA_ACTION_REDO = 55,
    VESSA_ACTION_CHECK_FOR_UPDATES = 56,
    VESSA_ACTION_OPEN_URL = 57,
    VESSA_ACTION_CHILD_EXITED = 58,
    VESSA_ACTION_PROGRESS_REPORT = 59,
    VESSA_ACTION_SHOW_ON_SCREEN_KEYBOARD = 60,
    VESSA_ACTION_COMMAND_FINISHED = 61,
    VESSA_ACTION_START_SEARCH = 62,
    VESSA_ACTION_END_SEARCH = 63,
    VESSA_ACTION_SEARCH_TOTAL = 64,
    VESSA_ACTION_SEARCH_SELECTED = 65,
    VESSA_ACTION_READONLY = 66,
    VESSA_ACTION_COPY_TITLE_TO_CLIPBOARD = 67,
    VESSA_ACTION_MOVE_TAB_TO_NEW_WINDOW = 68,
} vessa_action_tag_e;

/* Payload records, one per tag that carries more than a single scalar or text pointer. */
typedef struct {
    uint16_t amount;
    uint32_t direction;
} vessa_action_resize_split_s;

typedef struct {
    uint32_t min_width;
    uint32_t min_height;
    uint32_t max_width;
    uint32_t max_height;
} vessa_action_size_limit_s;

typedef struct {
    uint32_t width;
    uint32_t height;
} vessa_action_initial_size_s;

typedef struct {
    uint32_t width;
    uint32_t height;
} vessa_action_cell_size_s;

typedef struct {
    uint64_t total;
    uint64_t offset;
    uint64_t len;
} vessa_action_scrollbar_s;

typedef struct {
    const char* title;
    const char* body;
} vessa_action_desktop_notification_s;

typedef struct {
    const char* url;
    size_t len;
} vessa_action_mouse_over_link_s;

typedef struct {
    bool active;
    uint32_t trigger_kind; /* 0 physical key, 1 Unicode code point */
    uint32_t key;
    uint16_t mods;
} vessa_action_key_sequence_s;

typedef struct {
    uint32_t kind; /* 0 activate, 1 deactivate, 2 deactivate all */
    const char* name;
    size_t len;
} vessa_action_key_table_s;

typedef struct {
    int32_t kind; /* 0-255 a palette index, -1 foreground, -2 background, -3 cursor */
    uint8_t r;
    uint8_t g;
    uint8_t b;
} vessa_action_color_change_s;

typedef struct {
    uint32_t kind;
    const char* url;
    size_t len;
} vessa_action_open_url_s;

typedef struct {
    uint32_t exit_code;
    uint64_t runtime_ms;
} vessa_action_child_exited_s;

typedef struct {
    uint32_t state;
    int8_t percent; /* -1 when the report has none */
} vessa_action_progress_report_s;

typedef struct {
    int16_t exit_code; /* -1 when unknown */
    uint64_t duration;  /* nanoseconds */
} vessa_action_command_finished_s;

typedef struct {
    uint8_t bytes[16];
} vessa_action_reserved_31_s;

typedef union {
    uint32_t close_tab;
    uint32_t new_split;
    uint32_t toggle_fullscreen;
    int64_t move_tab;
    int32_t goto_tab;
    uint32_t goto_split;
    uint32_t goto_window;
    vessa_action_resize_split_s resize_split;
    vessa_action_size_limit_s size_limit;
    vessa_action_initial_size_s initial_size;
    vessa_action_cell_size_s cell_size;
    vessa_action_scrollbar_s scrollbar;
    uint32_t inspector;
    vessa_action_reserved_31_s reserved_31;
    vessa_action_desktop_notification_s desktop_notification;
    const char* set_title;
    const char* set_tab_title;
    const char* set_window_title;
    uint32_t prompt_title;
    const char* pwd;
    uint32_t mouse_shape;
    uint32_t mouse_visibility;
    vessa_action_mouse_over_link_s mouse_over_link;
    uint32_t renderer_health;
    uint32_t open_config;
    uint32_t surface_presence;
    uint32_t float_window;
    uint32_t secure_input;
    vessa_action_key_sequence_s key_sequence;
    vessa_action_key_table_s key_table;
    vessa_action_color_change_s color_change;
    bool reload_config;
    vessa_config_t config_change;
    vessa_action_open_url_s open_url;
    vessa_action_child_exited_s child_exited;
    vessa_action_progress_report_s progress_report;
    vessa_action_command_finished_s command_finished;
    const char* start_search;
    int64_t search_total;
    int64_t search_selected;
    uint32_t readonly;
    uint64_t padding_[3];
} vessa_action_u;

typedef struct {
    uint32_t tag; /* vessa_action_tag_e */
    vessa_action_u action;
} vessa_action_s;

typedef void (*vessa_runtime_wakeup_cb)(void* userdata);
typedef bool (*vessa_runtime_action_cb)(vessa_app_t app, vessa_target_s target, vessa_action_s action);
typedef bool (*vessa_runtime_read_clipboard_cb)(void* surface_userdata, vessa_clipboard_e location,
                                                 void* request);
typedef void (*vessa_runtime_confirm_read_clipboard_cb)(void* surface_userdata, const char* text, void* request,
                                                        int request_kind);
typedef bool (*vessa_runtime_write_clipboard_cb)(void* surface_userdata, vessa_clipboard_e location,
                                                  const vessa_clipboard_content_s* content, size_t count,
                                                  bool confirm);
typedef void (*vessa_runtime_close_surface_cb)(void* surface_userdata, bool needs_confirm);

/* The host's callback table, copied word for word by vessa_app_new. */
typedef struct {
    void* userdata;
    bool supports_selection_clipboard;
    vessa_runtime_wakeup_cb wakeup_cb;
    vessa_runtime_action_cb action_cb;
    vessa_runtime_read_clipboard_cb read_clipboard_cb;
    vessa_runtime_confirm_read_clipboard_cb confirm_read_clipboard_cb;
    vessa_runtime_write_clipboard_cb write_clipboard_cb;
    vessa_runtime_close_surface_cb close_surface_cb; /* may be NULL */
} vessa_runtime_config_s;

/* Once per process, before any other function: 0 on success, 1 on failure (logged). */
int vessa_init(uintptr_t argc, char** argv);

vessa_config_t vessa_config_new(void);
void vessa_config_free(vessa_config_t config);
void vessa_config_load_default_files(vessa_config_t config);
void vessa_config_load_recursive_files(vessa_config_t config);
void vessa_config_load_file(vessa_config_t config, const char* path);
void vessa_config_finalize(vessa_config_t config);

vessa_app_t vessa_app_new(const vessa_runtime_config_s* runtime, vessa_config_t config);
void vessa_app_free(vessa_app_t app);
void vessa_app_tick(vessa_app_t app);
void vessa_app_set_focus(vessa_app_t app, bool focused);

/* The host's appearance. */
typedef enum {
    VESSA_COLOR_SCHEME_LIGHT = 0,
    VESSA_COLOR_SCHEME_DARK = 1,
} vessa_color_scheme_e;

/* The appearance the app's new surfaces start under (light until set). */
void vessa_app_set_color_scheme(vessa_app_t app, vessa_color_scheme_e scheme);

/* A finished frame: BGRA pixels, row 0 on top. The library hands the host a retained frame; the host
 * releases every reference it takes or is given. Pixels are read between map and unmap only (a read lock,
 * so the frame is never seen half-written). */
typedef struct vessa_frame_s* vessa_frame_t;

#define VESSA_FRAME_FORMAT_BGRA 0x42475241u

typedef struct {
    const uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    uint32_t bytes_per_row;
    uint32_t format; /* VESSA_FRAME_FORMAT_BGRA */
} vessa_frame_mapping_s;

void vessa_frame_retain(vessa_frame_t frame);
void vessa_frame_release(vessa_frame_t frame);
/* False (and nothing locked) for a null frame or mapping. */
bool vessa_frame_map(vessa_frame_t frame, vessa_frame_mapping_s* mapping);
void vessa_frame_unmap(vessa_frame_t frame);
/* The rows of pixels [*top, *top + *height) written since the damage was last taken, and the damage emptied:
 * what the host repaints. A height of 0 when nothing was written. Frames of one surface share their damage.
 * False (nothing written to top and height) for a null frame or pointer. */
bool vessa_frame_take_damage(vessa_frame_t frame, uint32_t* top, uint32_t* height);

/* The host view of platform kinds 1 and 2. set_contents may be called on any thread, each time the
 * surface's layer gets a new frame, with a reference the host owns. dispatch runs fn(arg) later on the
 * host's thread. */
typedef struct {
    void* userdata;
    void (*set_contents)(void* userdata, vessa_frame_t frame);
    void (*dispatch)(void* userdata, void (*fn)(void* arg), void* arg);
} vessa_platform_view_s;

typedef enum {
    VESSA_PLATFORM_INVALID = 0,
    VESSA_PLATFORM_MACOS = 1,
    VESSA_PLATFORM_IOS = 2,
    VESSA_PLATFORM_OPENGL = 3,
} vessa_platform_e;

typedef struct {
    const char* key;
    const char* value;
} vessa_env_var_s;

typedef enum {
    VESSA_SURFACE_CONTEXT_WINDOW = 0,
    VESSA_SURFACE_CONTEXT_TAB = 1,
    VESSA_SURFACE_CONTEXT_SPLIT = 2,
} vessa_surface_context_e;

typedef struct {
    int32_t platform_tag;  /* vessa_platform_e */
    void* platform;        /* a vessa_platform_view_s* (kinds 1, 2) or the GL get-proc-address function (3) */
    void* userdata;
    double scale_factor;
    float font_size;       /* points; 0: the configuration's */
    const char* working_directory;
    const char* command;
    const vessa_env_var_s* env_vars;
    size_t env_var_count;
    const char* initial_input;
    bool wait_after_command;
    uint32_t context;      /* vessa_surface_context_e */
    uint32_t width;        /* pixels the surface and its child start at, with height; 0: 800 x 600 */
    uint32_t height;
} vessa_surface_config_s;

vessa_surface_config_s vessa_surface_config_new(void);
vessa_surface_t vessa_surface_new(vessa_app_t app, const vessa_surface_config_s* config);
void vessa_surface_free(vessa_surface_t surface);
void* vessa_surface_userdata(vessa_surface_t surface);
void vessa_surface_set_content_scale(vessa_surface_t surface, double x, double y);
void vessa_surface_set_size(vessa_surface_t surface, uint32_t width, uint32_t height);
void vessa_surface_draw(vessa_surface_t surface);
void vessa_surface_refresh(vessa_surface_t surface);
void vessa_surface_set_display_id(vessa_surface_t surface, uint32_t display);
bool vessa_surface_process_exited(vessa_surface_t surface);
/* The refresh rate of a display, which paces the drawing of the surfaces on it; 0 forgets it. */
void vessa_display_set_refresh_rate(uint32_t display, double hz);
bool vessa_surface_needs_confirm_quit(vessa_surface_t surface);

/* Modifier bits of a key event (the low 16 bits of its mods fields). */
typedef enum {
    VESSA_MODS_SHIFT = 1 << 0,
    VESSA_MODS_CTRL = 1 << 1,
    VESSA_MODS_ALT = 1 << 2,
    VESSA_MODS_SUPER = 1 << 3,
    VESSA_MODS_CAPS = 1 << 4,
    VESSA_MODS_NUM = 1 << 5,
    VESSA_MODS_SHIFT_RIGHT = 1 << 6,
    VESSA_MODS_CTRL_RIGHT = 1 << 7,
    VESSA_MODS_ALT_RIGHT = 1 << 8,
    VESSA_MODS_SUPER_RIGHT = 1 << 9,
} vessa_input_mods_e;

typedef enum {
    VESSA_ACTION_RELEASE = 0,
    VESSA_ACTION_PRESS = 1,
    VESSA_ACTION_REPEAT = 2,
} vessa_input_action_e;

/* The key code of a key that a Linux keyboard has and macOS lacks, past macOS's key codes: the keypad's 5 with
   Num Lock off, its Begin key. */
#define VESSA_KEYCODE_NUMPAD_BEGIN 0x100u

/* One key as the host saw it. keycode is a macOS virtual key code, or VESSA_KEYCODE_NUMPAD_BEGIN; text is
   NUL-terminated UTF-8 or NULL. stands_for_us_letter: the host judged the key's letter (с on a Russian
   keyboard) to stand for the US letter of keycode's key (c), so a binding of that letter applies to the key
   when none of its own does; keycode is then one of the 26 US letter keys. has_place: place_keycode is the
   macOS key code of the key a US keyboard has where this key sits (the key that types q on a French keyboard
   sits at A, 0), which bindings of physical keys match; without it the key sits where keycode's key does.
   The key encoder reads keycode only. */
typedef struct {
    uint32_t action;        /* vessa_input_action_e */
    uint32_t mods;          /* vessa_input_mods_e bits */
    uint32_t consumed_mods; /* the modifiers the layout used up to produce the text */
    uint32_t keycode;
    const char* text;
    uint32_t unshifted_codepoint;
    bool composing;
    bool stands_for_us_letter;
    bool has_place;
    uint32_t place_keycode;
} vessa_input_key_s;

/* True when the key was consumed (or the surface closed); false lets the host handle it. */
bool vessa_surface_key(vessa_surface_t surface, vessa_input_key_s key);
/* Committed text from the input method; need not be NUL-terminated. */
void vessa_surface_text(vessa_surface_t surface, const char* text, size_t length);
/* The input method's composition; a length of 0 removes it. */
void vessa_surface_preedit(vessa_surface_t surface, const char* text, size_t length);
/* Where the host should put its candidate window, in points from the surface's top-left corner. */
void vessa_surface_ime_point(vessa_surface_t surface, double* x, double* y, double* width, double* height);
void vessa_surface_set_focus(vessa_surface_t surface, bool focused);
/* visible: true when the surface can be seen. */
void vessa_surface_set_occlusion(vessa_surface_t surface, bool visible);
/* A change of the appearance: the surface applies the app's configuration under it, and an application
 * that enabled colour-scheme reports (DEC mode 2031) is told. */
void vessa_surface_set_color_scheme(vessa_surface_t surface, vessa_color_scheme_e scheme);
/* The session's keyboard layout as XKB keymap text, used to tell which layouts the key encoder knows. */
void vessa_set_keymap(const char* text, size_t length);

typedef enum {
    VESSA_MOUSE_RELEASE = 0,
    VESSA_MOUSE_PRESS = 1,
} vessa_input_mouse_state_e;

typedef enum {
    VESSA_MOUSE_UNKNOWN = 0,
    VESSA_MOUSE_LEFT = 1,
    VESSA_MOUSE_RIGHT = 2,
    VESSA_MOUSE_MIDDLE = 3,
    VESSA_MOUSE_FOUR = 4,
    VESSA_MOUSE_FIVE = 5,
    VESSA_MOUSE_SIX = 6,
    VESSA_MOUSE_SEVEN = 7,
    VESSA_MOUSE_EIGHT = 8,
    VESSA_MOUSE_NINE = 9,
    VESSA_MOUSE_TEN = 10,
} vessa_input_mouse_button_e;

/* Bit 0 of a wheel event's mods: the deltas are precise pixel amounts (trackpads), not wheel steps. */
typedef int vessa_input_scroll_mods_t;

/* state and button take the values above; mods the shift, ctrl, alt and super bits. */
bool vessa_surface_mouse_button(vessa_surface_t surface, int state, int button, int mods);
/* x and y in points from the surface's top-left corner. */
void vessa_surface_mouse_pos(vessa_surface_t surface, double x, double y, int mods);
/* Positive dy scrolls towards older lines. */
void vessa_surface_mouse_scroll(vessa_surface_t surface, double dx, double dy, vessa_input_scroll_mods_t mods);
/* On: every wheel step goes to the application as a wheel report, whatever mouse modes it set. */
void wendlow_surface_set_mouse_scroll_reporting(vessa_surface_t surface, bool enabled);

/* Answers a request that read_clipboard_cb accepted, or one passed to confirm_read_clipboard_cb. text is
 * NUL-terminated UTF-8 (empty when the host has nothing). */
void vessa_surface_complete_clipboard_request(vessa_surface_t surface, const char* text, void* request,
                                              bool confirmed);

/* Runs a binding action given as text ("copy_to_clipboard", "new_split:right"); need not be NUL-terminated.
 * False when the text does not parse, the action fails or it was not performed. */
bool vessa_surface_binding_action(vessa_surface_t surface, const char* action, size_t length);

#ifdef __cplusplus
}
#endif

/* The layout the host and the library agree on; checked by every compiler that includes this header. */
#ifdef __cplusplus
#define VESSA_STATIC_ASSERT static_assert
#define VESSA_ALIGNOF alignof
#else
#define VESSA_STATIC_ASSERT _Static_assert
#define VESSA_ALIGNOF _Alignof
#endif
VESSA_STATIC_ASSERT(sizeof(void*) == 8, "64-bit targets only");
VESSA_STATIC_ASSERT(offsetof(vessa_runtime_config_s, userdata) == 0, "runtime config");
VESSA_STATIC_ASSERT(offsetof(vessa_runtime_config_s, supports_selection_clipboard) == 8, "runtime config");
VESSA_STATIC_ASSERT(offsetof(vessa_runtime_config_s, wakeup_cb) == 16, "runtime config");
VESSA_STATIC_ASSERT(offsetof(vessa_runtime_config_s, action_cb) == 24, "runtime config");
VESSA_STATIC_ASSERT(offsetof(vessa_runtime_config_s, read_clipboard_cb) == 32, "runtime config");
VESSA_STATIC_ASSERT(offsetof(vessa_runtime_config_s, confirm_read_clipboard_cb) == 40, "runtime config");
VESSA_STATIC_ASSERT(offsetof(vessa_runtime_config_s, write_clipboard_cb) == 48, "runtime config");
VESSA_STATIC_ASSERT(offsetof(vessa_runtime_config_s, close_surface_cb) == 56, "runtime config");
VESSA_STATIC_ASSERT(sizeof(vessa_runtime_config_s) == 64, "runtime config");
VESSA_STATIC_ASSERT(offsetof(vessa_target_s, surface) == 8 && sizeof(vessa_target_s) == 16, "target");
VESSA_STATIC_ASSERT(sizeof(vessa_action_u) == 24 && VESSA_ALIGNOF(vessa_action_u) == 8, "action payload");
VESSA_STATIC_ASSERT(offsetof(vessa_action_s, action) == 8 && sizeof(vessa_action_s) == 32, "action");
VESSA_STATIC_ASSERT(offsetof(vessa_action_resize_split_s, direction) == 4, "resize_split");
VESSA_STATIC_ASSERT(sizeof(vessa_action_size_limit_s) == 16, "size_limit");
VESSA_STATIC_ASSERT(sizeof(vessa_action_scrollbar_s) == 24, "scrollbar");
VESSA_STATIC_ASSERT(offsetof(vessa_action_desktop_notification_s, body) == 8, "desktop_notification");
VESSA_STATIC_ASSERT(offsetof(vessa_action_mouse_over_link_s, len) == 8, "mouse_over_link");
VESSA_STATIC_ASSERT(offsetof(vessa_action_key_sequence_s, trigger_kind) == 4, "key_sequence");
VESSA_STATIC_ASSERT(offsetof(vessa_action_key_sequence_s, key) == 8, "key_sequence");
VESSA_STATIC_ASSERT(offsetof(vessa_action_key_sequence_s, mods) == 12, "key_sequence");
VESSA_STATIC_ASSERT(sizeof(vessa_action_key_sequence_s) == 16, "key_sequence");
VESSA_STATIC_ASSERT(offsetof(vessa_action_key_table_s, name) == 8, "key_table");
VESSA_STATIC_ASSERT(offsetof(vessa_action_key_table_s, len) == 16, "key_table");
VESSA_STATIC_ASSERT(offsetof(vessa_action_color_change_s, r) == 4, "color_change");
VESSA_STATIC_ASSERT(offsetof(vessa_action_color_change_s, b) == 6, "color_change");
VESSA_STATIC_ASSERT(offsetof(vessa_action_open_url_s, url) == 8, "open_url");
VESSA_STATIC_ASSERT(offsetof(vessa_action_open_url_s, len) == 16, "open_url");
VESSA_STATIC_ASSERT(offsetof(vessa_action_child_exited_s, runtime_ms) == 8, "child_exited");
VESSA_STATIC_ASSERT(offsetof(vessa_action_progress_report_s, percent) == 4, "progress_report");
VESSA_STATIC_ASSERT(offsetof(vessa_action_command_finished_s, duration) == 8, "command_finished");
VESSA_STATIC_ASSERT(offsetof(vessa_surface_config_s, platform) == 8, "surface config");
VESSA_STATIC_ASSERT(offsetof(vessa_surface_config_s, scale_factor) == 24, "surface config");
VESSA_STATIC_ASSERT(offsetof(vessa_surface_config_s, font_size) == 32, "surface config");
VESSA_STATIC_ASSERT(offsetof(vessa_surface_config_s, working_directory) == 40, "surface config");
VESSA_STATIC_ASSERT(offsetof(vessa_surface_config_s, env_var_count) == 64, "surface config");
VESSA_STATIC_ASSERT(offsetof(vessa_surface_config_s, wait_after_command) == 80, "surface config");
VESSA_STATIC_ASSERT(offsetof(vessa_surface_config_s, context) == 84, "surface config");
VESSA_STATIC_ASSERT(offsetof(vessa_surface_config_s, width) == 88, "surface config");
VESSA_STATIC_ASSERT(offsetof(vessa_surface_config_s, height) == 92, "surface config");
VESSA_STATIC_ASSERT(sizeof(vessa_surface_config_s) == 96, "surface config");
VESSA_STATIC_ASSERT(offsetof(vessa_frame_mapping_s, width) == 8, "frame mapping");
VESSA_STATIC_ASSERT(sizeof(vessa_frame_mapping_s) == 24, "frame mapping");
VESSA_STATIC_ASSERT(offsetof(vessa_platform_view_s, dispatch) == 16, "platform view");
VESSA_STATIC_ASSERT(offsetof(vessa_input_key_s, keycode) == 12, "key event");
VESSA_STATIC_ASSERT(offsetof(vessa_input_key_s, text) == 16, "key event");
VESSA_STATIC_ASSERT(offsetof(vessa_input_key_s, unshifted_codepoint) == 24, "key event");
VESSA_STATIC_ASSERT(offsetof(vessa_input_key_s, composing) == 28, "key event");
VESSA_STATIC_ASSERT(offsetof(vessa_input_key_s, stands_for_us_letter) == 29, "key event");
VESSA_STATIC_ASSERT(offsetof(vessa_input_key_s, has_place) == 30, "key event");
VESSA_STATIC_ASSERT(offsetof(vessa_input_key_s, place_keycode) == 32, "key event");
VESSA_STATIC_ASSERT(sizeof(vessa_input_key_s) == 40, "key event");
#undef VESSA_STATIC_ASSERT
#undef VESSA_ALIGNOF

#endif /* VESSA_H */
