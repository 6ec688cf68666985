/*
 * Places the bytes of the built-in font files in read-only data at build time and hands each one
 * out as a span, chosen by enum value. Each file is wrapped in a pair of global labels, declared
 * below as arrays, whose addresses bound its span.
 */
#include "font/embedded_fonts.h"

// The font files are assembled into the object file itself; CMake passes their installed paths and rebuilds
// this file when one of them changes.
#define VESSA_EMBED_FONT(name, path)                          \
    __asm__(".section .rodata.vessa_embedded_fonts, \"a\"\n" \
            ".balign 16\n"                                   \
            ".globl " #name "_begin, " #name "_end\n"        \
            #name "_begin:\n"                                \
            ".incbin \"" path "\"\n"                         \
            #name "_end:\n"                                  \
            ".previous\n")

// The path is pasted into the .incbin directive, so each VESSA_FONT_* must expand to a string
// literal. .previous returns the assembler to the section it was in before.
VESSA_EMBED_FONT(vessa_font_regular, VESSA_FONT_REGULAR);
VESSA_EMBED_FONT(vessa_font_bold, VESSA_FONT_BOLD);
VESSA_EMBED_FONT(vessa_font_italic, VESSA_FONT_ITALIC);
VESSA_EMBED_FONT(vessa_font_bold_italic, VESSA_FONT_BOLD_ITALIC);
VESSA_EMBED_FONT(vessa_font_symbols, VESSA_FONT_SYMBOLS);

extern "C" {
// extern "C" keeps these names unmangled, so they match the labels the assembler defines.
extern const std::uint8_t vessa_font_regular_begin[], vessa_font_regular_end[];
extern const std::uint8_t vessa_font_bold_begin[], vessa_font_bold_end[];
extern const std::uint8_t vessa_font_italic_begin[], vessa_font_italic_end[];
extern const std::uint8_t vessa_font_bold_italic_begin[], vessa_font_bold_italic_end[];
extern const std::uint8_t vessa_font_symbols_begin[], vessa_font_symbols_end[];
}

namespace vessa::font {

std::span<const std::uint8_t> embeddedFontData(EmbeddedFont font) {
    switch (font) {
        case EmbeddedFont::regular: return {vessa_font_regular_begin, vessa_font_regular_end};
        case EmbeddedFont::bold: return {vessa_font_bold_begin, vessa_font_bold_end};
        case EmbeddedFont::italic: return {vessa_font_italic_begin, vessa_font_italic_end};
        case EmbeddedFont::bold_italic: return {vessa_font_bold_italic_begin, vessa_font_bold_italic_end};
        case EmbeddedFont::symbols: return {vessa_font_symbols_begin, vessa_font_symbols_end};
    }
    // Reached only for a value outside the enumerators, which gives an empty span.
    return {};
}

}  // namespace vessa::font
