#include "tavo/native_surface.h"

#include <QString>

#include <limits>
#include <utility>

#include "vessa.h"

namespace tavo {
namespace {

struct NamedKey {
    std::string_view name;
    std::uint32_t code;
};

// Named keys, then the characters of the US ANSI keyboard's unshifted keys.
constexpr NamedKey kNamedKeys[] = {
    {"enter", 36},     {"return", 36},    {"tab", 48},        {"space", 49},      {"backspace", 51},
    {"escape", 53},    {"insert", 114},   {"home", 115},      {"pageup", 116},    {"page_up", 116},
    {"page-up", 116},  {"delete", 117},   {"end", 119},       {"pagedown", 121},  {"page_down", 121},
    {"page-down", 121}, {"left", 123},    {"right", 124},     {"down", 125},      {"up", 126},
    {"f1", 122},       {"f2", 120},       {"f3", 99},         {"f4", 118},        {"f5", 96},
    {"f6", 97},        {"f7", 98},        {"f8", 100},        {"f9", 101},        {"f10", 109},
    {"f11", 103},      {"f12", 111},      {"f13", 105},       {"f14", 107},       {"f15", 113},
    {"f16", 106},      {"f17", 64},       {"f18", 79},        {"f19", 80},        {"f20", 90},
    {"begin", VESSA_KEYCODE_NUMPAD_BEGIN},
};

struct CharacterKey {
    char character;
    std::uint32_t code;
};

constexpr CharacterKey kCharacterKeys[] = {
    {'a', 0},   {'s', 1},   {'d', 2},   {'f', 3},   {'h', 4},   {'g', 5},   {'z', 6},   {'x', 7},
    {'c', 8},   {'v', 9},   {'b', 11},  {'q', 12},  {'w', 13},  {'e', 14},  {'r', 15},  {'y', 16},
    {'t', 17},  {'1', 18},  {'2', 19},  {'3', 20},  {'4', 21},  {'6', 22},  {'5', 23},  {'=', 24},
    {'9', 25},  {'7', 26},  {'-', 27},  {'8', 28},  {'0', 29},  {']', 30},  {'o', 31},  {'u', 32},
    {'[', 33},  {'i', 34},  {'p', 35},  {'l', 37},  {'j', 38},  {'\'', 39}, {'k', 40},  {';', 41},
    {'\\', 42}, {',', 43},  {'/', 44},  {'n', 45},  {'m', 46},  {'.', 47},  {'`', 50},
};

// The US layout's shifted symbols and the keys that carry them.
constexpr std::string_view kShiftedSymbols = "!@#$%^&*()_+{}|:\"<>?~";
constexpr std::string_view kUnshiftedSymbols = "1234567890-=[]\\;',./`";

const ShimFunctions kVessaShim{
    &tavo_vessa_surface_new,       &tavo_vessa_surface_free,          &tavo_vessa_surface_tick,
    &tavo_vessa_surface_set_frame, &tavo_vessa_surface_set_visible,   &tavo_vessa_surface_set_focus,
    &tavo_vessa_surface_key,       &tavo_vessa_surface_text,          &wendlow_surface_preedit,
    &wendlow_surface_ime_point,    &tavo_vessa_surface_mouse_position, &tavo_vessa_surface_mouse_button,
    &tavo_vessa_surface_mouse_scroll, &tavo_vessa_surface_snapshot,   &tavo_vessa_surface_snapshot_free,
};

constexpr std::uint32_t kShift = 1, kControl = 2, kAlt = 4, kSuper = 8;

// No macOS key has this code: the library takes it for a key it cannot name.
constexpr std::uint32_t kUnidentifiedKeyCode = 0xFFFF;

// The character of a key name that is one character the US keyboard has no key for: a letter of the layout
// (ü, é, ж), or a symbol of its base level that the US keyboard shifts (+ # & on German or French keys).
std::optional<char32_t> layout_character(std::string_view name, KeyNaming naming) {
    const QList<uint> characters = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toUcs4();
    if (characters.size() != 1) return std::nullopt;
    const char32_t character = characters[0];
    if (character >= 0x80) return character;
    const bool shifted_symbol = kShiftedSymbols.find(static_cast<char>(character)) != std::string_view::npos;
    if (naming == KeyNaming::layout && shifted_symbol) return character;
    return std::nullopt;
}

}  // namespace

const ShimFunctions& vessa_shim_functions() { return kVessaShim; }

std::optional<KeyCode> key_code(std::string_view name, KeyNaming naming) {
    for (const NamedKey& key : kNamedKeys) {
        if (key.name == name) return KeyCode{key.code, false, name == "space" ? U' ' : U'\0'};
    }
    if (name.size() != 1) return std::nullopt;
    char character = name[0];
    bool shifted = false;
    if (const auto at = kShiftedSymbols.find(character); at != std::string_view::npos) {
        if (naming == KeyNaming::layout) return std::nullopt;
        character = kUnshiftedSymbols[at];
        shifted = true;
    }
    for (const CharacterKey& key : kCharacterKeys) {
        if (key.character == character) return KeyCode{key.code, shifted, static_cast<char32_t>(character)};
    }
    return std::nullopt;
}

void NativeWakeup::on_message(std::function<void()> notify) {
    auto shared = std::make_shared<const std::function<void()>>(std::move(notify));
    callbacks_->notify.store(shared, std::memory_order_release);
    // A message that came before anyone listened is told now; a second notice for it finds the slot empty.
    if (callbacks_->full.load(std::memory_order_acquire)) (*shared)();
}

bool NativeWakeup::take() { return callbacks_->full.exchange(false, std::memory_order_acq_rel); }

void native_wakeup(void* userdata) {
    if (userdata == nullptr) return;
    auto* callbacks = static_cast<NativeCallbacks*>(userdata);
    if (callbacks->full.exchange(true, std::memory_order_acq_rel)) return;
    if (const auto notify = callbacks->notify.load(std::memory_order_acquire)) (*notify)();
}

bool native_clipboard_approval(void* userdata, std::uint32_t kind, const char* text) {
    if (kind > 2 || userdata == nullptr || text == nullptr) return false;
    const auto approval = static_cast<NativeCallbacks*>(userdata)->approval.load(std::memory_order_acquire);
    if (!approval) return false;
    const std::string converted = QString::fromUtf8(text).toStdString();
    return (*approval)(ClipboardApproval{converted, static_cast<std::uint8_t>(kind)});
}

NativeSurface::NativeSurface(const ShimFunctions& shim, std::shared_ptr<NativeCallbacks> callbacks,
                             std::string working_directory, std::string command)
    : shim_(shim),
      callbacks_(std::move(callbacks)),
      working_directory_(std::move(working_directory)),
      command_(std::move(command)) {}

std::expected<std::unique_ptr<NativeSurface>, std::string> NativeSurface::create(
    const ShimFunctions& shim, void* host_view, std::string working_directory, std::string command,
    bool load_default_config, const char* config_path, bool quiet_login, double width, double height) {
    // The object exists first, so the strings the library is given keep their addresses for its life.
    std::unique_ptr<NativeSurface> surface(new NativeSurface(shim, std::make_shared<NativeCallbacks>(),
                                                             std::move(working_directory), std::move(command)));
    surface->record_ = shim.surface_new(host_view, surface->working_directory_.c_str(), surface->command_.c_str(),
                                        load_default_config, config_path, quiet_login, width, height,
                                        surface->callbacks_.get(),
                                        &native_wakeup, &native_clipboard_approval);
    if (surface->record_ == nullptr) return std::unexpected(std::string("dozudara could not create a terminal surface"));
    return surface;
}

NativeSurface::~NativeSurface() {
    // The record first: its library threads, the only other callers of the callbacks, end with it.
    if (record_ != nullptr) shim_.surface_free(record_);
    callbacks_.reset();
}

void NativeSurface::set_clipboard_approval(ClipboardApprovalFunction approval) {
    std::shared_ptr<const ClipboardApprovalFunction> empty;
    callbacks_->approval.compare_exchange_strong(
        empty, std::make_shared<const ClipboardApprovalFunction>(std::move(approval)), std::memory_order_acq_rel);
}

void NativeSurface::place(double x, double y, double width, double height, double scale) {
    const NativeFrameGeometry geometry{x, y, width, height, scale};
    if (frame_ == geometry) return;
    shim_.set_frame(record_, x, y, width, height);
    frame_ = geometry;
    if (wants_shown_ != shown_) {
        shown_ = wants_shown_;
        shim_.set_visible(record_, shown_);
    }
}

void NativeSurface::set_shown(bool wanted) {
    wants_shown_ = wanted;
    const bool target = wanted && frame_.has_value();
    if (target == shown_) return;
    shown_ = target;
    shim_.set_visible(record_, target);
}

void NativeSurface::send_key(std::uint32_t action, std::string_view key, std::optional<std::string_view> text,
                             std::uint32_t modifiers, KeyNaming naming, std::optional<char> us_letter,
                             std::optional<char> place) {
    // A text with a NUL byte cannot cross the C interface whole: it counts as none.
    if (text && text->find('\0') != std::string_view::npos) text.reset();
    const std::optional<KeyCode> place_code = place ? key_code(std::string_view(&*place, 1)) : std::nullopt;
    const std::optional<KeyCode> code = key_code(key, naming);
    if (!code) {
        // A Ctrl, Alt or Super chord on a character the US keyboard lacks (ü, é, ж) is a key for the encoder
        // all the same: an unidentified one, known by its character, or the US letter key it is on (с on the
        // US c key). Super is a modifier like the others here: the chords the window's shortcuts leave reach
        // the terminal, its bindings and the program, on every layout. A symbol key of the layout (+ # &) is
        // always a key, as the US symbol keys are, known by its symbol: never the US key under that symbol
        // with a Shift nobody pressed. Without a text (Ctrl makes _ a control character, which comes as none)
        // the character is what the key types: a chord is never lost for want of one.
        const std::optional<char32_t> character = layout_character(key, naming);
        const bool symbol = character && *character < 0x80;
        const std::optional<KeyCode> us_key =
            character && us_letter ? key_code(std::string_view(&*us_letter, 1)) : std::nullopt;
        const bool chord = (modifiers & (kControl | kAlt | kSuper)) != 0;
        if (symbol || (character && chord)) {
            const std::string typed(text.value_or(key));
            const std::uint32_t sent = us_key ? us_key->code : kUnidentifiedKeyCode;
            // Sent as its US letter's key, the key also carries that it stands for the letter, so the
            // library's bindings of the letter reach it after the key's own.
            shim_.key(record_, action, modifiers, text ? modifiers & kShift : 0, sent, typed.c_str(),
                      static_cast<std::uint32_t>(*character), us_key.has_value(),
                      place_code ? place_code->code : sent);
            return;
        }
        const bool typing = action == 1 || action == 2;
        if (text && typing && (modifiers & (kControl | kAlt | kSuper)) == 0) {
            shim_.text(record_, text->data(), text->size());
        }
        return;
    }
    if (code->shifted) modifiers |= kShift;
    const std::string terminated = text ? std::string(*text) : std::string();
    const std::uint32_t consumed = text ? (modifiers & kShift) : 0;
    shim_.key(record_, action, modifiers, consumed, code->code, text ? terminated.c_str() : nullptr,
              static_cast<std::uint32_t>(code->unshifted), false, place_code ? place_code->code : code->code);
}

std::expected<NativeFrame, std::string> NativeSurface::snapshot_frame() {
    std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0, height = 0;
    std::size_t length = 0;
    if (!shim_.snapshot(record_, &pixels, &width, &height, &length)) {
        return std::unexpected(std::string("capture native terminal frame"));
    }
    std::uint64_t expected = 0;
    const bool overflow = __builtin_mul_overflow(std::uint64_t{4} * width, std::uint64_t{height}, &expected);
    if (width == 0 || pixels == nullptr || height == 0 || overflow || length != expected) {
        shim_.snapshot_free(pixels);
        return std::unexpected(std::string("native terminal snapshot has invalid dimensions"));
    }
    NativeFrame frame{std::vector<std::uint8_t>(pixels, pixels + length), width, height};
    shim_.snapshot_free(pixels);
    return frame;
}

}  // namespace tavo
