/*
 * Connects parsed OSC colour requests to the colours a TerminalState keeps. The kitty path
 * resolves each key to a palette entry or one of three dynamic colours through kittyDynamicColor.
 * It then applies sets and resets and writes query answers in request order, so a query sees every
 * earlier set. The xterm functions work one target at a time through dynamicColorByNumber, and
 * resetChangedPalette undoes program changes using the changed bitmask.
 */
#include "stream/osc/color_report.h"

#include <bit>
#include <variant>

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
    // Palette keys are handled by index, so only special keys can name a dynamic colour.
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

bool applyKittyColorRequests(TerminalState& terminal, std::span<const osc::kitty_color::Request> requests,
                             fmt::appender out, const KittyColorAnswer& answer) {
    using Key = osc::kitty_color::KittyColorKey;
    TerminalColors& colors = terminal.colors;
    bool started = false;
    const auto unsupported = [&](Key key) {
        if (answer.unsupported) answer.unsupported(key);
    };
    for (const osc::kitty_color::Request& item : requests) {
        if (const auto* query = std::get_if<osc::kitty_color::Query>(&item)) {
            // Skipped queries are not passed to unsupported either, so only sets and resets can
            // reach it then.
            if (!answer.queries) continue;
            const bool palette = query->key.kind == Key::Kind::palette;
            const DynamicColor* dynamic = kittyDynamicColor(colors, query->key);
            const bool kept = palette || dynamic != nullptr;
            // The reply header is written lazily: by the first kept query, or by the first query
            // of any kind when unsupportedStartsReply is set. A command made only of sets and
            // resets writes nothing.
            if (!started && (kept || answer.unsupportedStartsReply)) {
                out = fmt::format_to(out, "\x1b]21");
                started = true;
            }
            if (!kept) {
                unsupported(query->key);
                continue;
            }
            // A palette entry always has a value. A dynamic colour may have none, which leaves the
            // entry as a bare key=, as in cursor=.
            const std::optional<Rgb> color = palette ? std::optional<Rgb>(colors.palette[query->key.value])
                                                     : dynamic->effective();
            out = writeKittyColorReportKey(out, query->key);
            // Two hex digits per channel here, unlike the doubled bytes of writeColorReportValue.
            if (color) out = fmt::format_to(out, "rgb:{:02x}/{:02x}/{:02x}", color->r, color->g, color->b);
        } else if (const auto* set = std::get_if<osc::kitty_color::Set>(&item)) {
            if (!applyKittyColorChange(terminal, set->key, set->color)) unsupported(set->key);
        } else {
            const Key key = std::get<osc::kitty_color::Reset>(item).key;
            // A reset is applied as a change with no colour.
            if (!applyKittyColorChange(terminal, key, std::nullopt)) unsupported(key);
        }
    }
    return started;
}

bool setColor(TerminalState& terminal, osc::color::ColorTarget target, Rgb color) {
    using Kind = osc::color::ColorTarget::Kind;
    if (target.kind == Kind::palette) {
        setPaletteColor(terminal, target.value, color);
        return true;
    }
    if (target.kind != Kind::dynamic) return false;
    DynamicColor* dynamic = dynamicColorByNumber(terminal.colors, target.value);
    if (dynamic == nullptr) return false;
    dynamic->override = color;
    return true;
}

bool resetColor(TerminalState& terminal, osc::color::ColorTarget target) {
    using Kind = osc::color::ColorTarget::Kind;
    if (target.kind == Kind::palette) {
        resetPaletteColor(terminal, target.value);
        return true;
    }
    if (target.kind != Kind::dynamic) return false;
    DynamicColor* dynamic = dynamicColorByNumber(terminal.colors, target.value);
    if (dynamic == nullptr) return false;
    dynamic->override.reset();
    return true;
}

std::optional<Rgb> queriedColor(TerminalColors& colors, osc::color::ColorTarget target) {
    using Kind = osc::color::ColorTarget::Kind;
    // A palette entry reports its current colour whether or not it was ever changed.
    if (target.kind == Kind::palette) return colors.palette[target.value];
    if (target.kind != Kind::dynamic) return std::nullopt;
    const DynamicColor* dynamic = dynamicColorByNumber(colors, target.value);
    if (dynamic == nullptr) return std::nullopt;
    std::optional<Rgb> color = dynamic->effective();
    // Number 12 is the cursor. Without a colour of its own it reports the foreground's effective
    // colour, which may also be empty.
    if (!color && target.value == 12) color = colors.foreground.effective();
    return color;
}

void resetChangedPalette(TerminalState& terminal, const std::function<void(std::uint8_t index)>& reset) {
    TerminalColors& colors = terminal.colors;
    // Only the entries marked changed are visited.
    for (std::size_t word = 0; word < colors.changed.size(); ++word) {
        // A copy of the word, so clearing bits here does not touch colors.changed while the
        // entries are reset.
        std::uint64_t bits = colors.changed[word];
        while (bits != 0) {
            // countr_zero gives the lowest marked bit, so indices come out in ascending order. For
            // example, word 1 bit 3 gives index 67.
            const auto index = static_cast<std::uint8_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
            // Clears that lowest set bit.
            bits &= bits - 1;
            resetPaletteColor(terminal, index);
            if (reset) reset(index);
        }
    }
    // Every mark is dropped at the end, whatever resetPaletteColor did with them.
    colors.changed = {};
}

}  // namespace vessa
