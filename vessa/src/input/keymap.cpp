#include "input/keymap.h"

#include <array>
#include <cstring>

#include <xkbcommon/xkbcommon.h>

#include "os/log.h"

namespace vessa {
namespace {

constexpr LogScope kKeymapLog{"embedded_window"};

// Entry `index` of a comma list; none past its end.
std::optional<std::string_view> listEntry(std::string_view list, std::uint32_t index) {
    std::size_t start = 0;
    for (std::uint32_t i = 0; i < index; ++i) {
        const std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) return std::nullopt;
        start = comma + 1;
    }
    const std::size_t end = list.find(',', start);
    return list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Appends to a fixed identifier buffer; what does not fit is cut, like any over-long identifier.
void append(std::array<char, 256>& buffer, std::size_t& length, std::string_view text) {
    const std::size_t count = std::min(text.size(), buffer.size() - length);
    std::memcpy(buffer.data() + length, text.data(), count);
    length += count;
}

}  // namespace

Keymap::~Keymap() {
    release(session_);
    if (kept_) xkb_keymap_unref(kept_);
}

void Keymap::release(Source& source) {
    if (source.keymap) xkb_keymap_unref(source.keymap);
    source = Source{};
}

void Keymap::setSessionKeymap(xkb_keymap* keymap, std::string_view layouts, std::string_view variants) {
    release(session_);
    session_.keymap = keymap ? xkb_keymap_ref(keymap) : nullptr;
    session_.layouts = layouts;
    session_.variants = variants;
}

std::optional<KeyboardLayoutKind> Keymap::loadCurrentLayout() {
    // 1. The first usable keymap is kept for good; until there is one, every call tries again.
    if (!kept_) {
        if (!session_.keymap || xkb_keymap_num_layouts(session_.keymap) == 0) {
            kKeymapLog.warning("error initializing keymap err={}", Error::GetInputSourceFailed);
            return std::nullopt;
        }
        kept_ = xkb_keymap_ref(session_.keymap);
        keptLayouts_ = session_.layouts;
        keptVariants_ = session_.variants;
    }

    // 2. The identifier of the active layout: its name, and "(variant)" when it has one.
    if (activeLayout_ >= xkb_keymap_num_layouts(kept_)) return std::nullopt;
    const auto layout = listEntry(keptLayouts_, activeLayout_);
    if (!layout || layout->empty()) return std::nullopt;
    const std::string_view variant = listEntry(keptVariants_, activeLayout_).value_or("");

    // 3. Read into a fixed buffer, so that asking never allocates.
    std::array<char, 256> buffer;
    std::size_t length = 0;
    append(buffer, length, *layout);
    if (!variant.empty()) {
        append(buffer, length, "(");
        append(buffer, length, variant);
        append(buffer, length, ")");
    }
    const std::string_view identifier(buffer.data(), length);

    // 4. Alt never types characters on Linux (AltGr is the level-3 shift), so every other layout answers as
    // the US one does.
    if (identifier == "us(intl)") return KeyboardLayoutKind::us_international;
    return KeyboardLayoutKind::us;
}

}  // namespace vessa
