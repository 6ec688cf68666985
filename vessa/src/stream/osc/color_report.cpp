#include "stream/osc/color_report.h"

namespace vessa {

fmt::appender writeColorReportValue(fmt::appender out, Rgb color) {
    return fmt::format_to(out, "rgb:{0:02x}{0:02x}/{1:02x}{1:02x}/{2:02x}{2:02x}", color.r, color.g, color.b);
}

fmt::appender writeKittyColorReportKey(fmt::appender out, osc::kitty_color::KittyColorKey key) {
    *out++ = ';';
    out = osc::kitty_color::KittyColorKey::format(out, key);
    *out++ = '=';
    return out;
}

DynamicColor* kittyDynamicColor(TerminalColors& colors, osc::kitty_color::KittyColorKey key) {
    using Key = osc::kitty_color::KittyColorKey;
    if (key.kind != Key::Kind::special) return nullptr;
    switch (key.value) {
        case Key::foreground: return &colors.foreground;
        case Key::background: return &colors.background;
        case Key::cursor: return &colors.cursor;
        default: return nullptr;
    }
}

bool applyKittyColorChange(TerminalState& terminal, osc::kitty_color::KittyColorKey key, std::optional<Rgb> color) {
    if (key.kind == osc::kitty_color::KittyColorKey::Kind::palette) {
        if (color) {
            setPaletteColor(terminal, key.value, *color);
        } else {
            resetPaletteColor(terminal, key.value);
        }
        return true;
    }
    DynamicColor* dynamic = kittyDynamicColor(terminal.colors, key);
    if (dynamic == nullptr) return false;
    dynamic->override = color;
    return true;
}

}  // namespace vessa
