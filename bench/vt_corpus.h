#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wendlow::bench {

// The kinds of terminal output the throughput of the terminal is measured on.
enum class VtCorpus : std::uint8_t {
    Ascii,          // plain ASCII lines of words
    Sgr,            // coloured text with an SGR sequence every few characters
    CjkEmoji,       // wide CJK text with emoji, ZWJ sequences and VS16 presentation selectors
    CursorUpdates,  // full-screen redraws of a 200 x 50 screen by cursor positioning, like top
    StyleChurn,     // coloured words where about one span in seven has a fresh random 24-bit colour
    Graphemes,      // words mixed with CJK, emoji ZWJ sequences, skin tones, flags and decomposed accents
};

struct VtCorpusKind {
    VtCorpus corpus;
    std::string_view name;  // also the corpus file name, with ".vt"
};

std::span<const VtCorpusKind> vt_corpus_kinds();
std::optional<VtCorpus> vt_corpus_named(std::string_view name);

// At least `size` bytes of the corpus, ending at the end of a line (or of a screen update);
// the same bytes for the same seed on every machine.
std::string generate_vt_corpus(VtCorpus corpus, std::size_t size, std::uint32_t seed = 1);

}  // namespace wendlow::bench
