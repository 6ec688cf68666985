#pragma once

#include <cstdint>
#include <span>

namespace vessa::font {

// The font files built into the program: the static JetBrains Mono faces, taken at build time from the
// installed fonts-jetbrains-mono package, and the symbols face Font Awesome 4.7 from fonts-font-awesome.
// Bold and bold italic stand in for the weight-700 instances of a variable font. The bytes are static, so
// faces may be made over them without a copy.
enum class EmbeddedFont : std::uint8_t { regular, bold, italic, bold_italic, symbols };

std::span<const std::uint8_t> embeddedFontData(EmbeddedFont font);

}  // namespace vessa::font
