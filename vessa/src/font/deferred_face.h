#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "font/face.h"
#include "os/errors.h"

// fontconfig's records, declared here so that users of a deferred face need not include the library.
typedef struct _FcPattern FcPattern;
typedef struct _FcCharSet FcCharSet;

namespace vessa::font {

// The form a code point is wanted in: a plain glyph or a colour (emoji) glyph.
enum class Presentation : std::uint8_t { text = 0, emoji = 1 };

// An installed font that discovery found and nothing has loaded yet: what fontconfig knows of it (file, face
// index, character set, colour, names and traits) and the axis values to apply once it is loaded.
class DeferredFace {
  public:
    // The fields of a listed or sorted font pattern. FileNotFound when the pattern names no file; OutOfMemory
    // when the character set cannot be kept.
    static std::expected<DeferredFace, Error> fromPattern(const FcPattern* pattern,
                                                          std::span<const FontVariation> variations);

    DeferredFace(DeferredFace&&) noexcept = default;
    DeferredFace& operator=(DeferredFace&&) noexcept = default;

    // Whether the font's character map has the code point; with a presentation, also whether the font's
    // glyphs are colour glyphs exactly when it is `emoji`.
    bool hasCodepoint(std::uint32_t codepoint, std::optional<Presentation> presentation) const;

    // The face at the size with the variations applied: the errors of opening the file, of FreeType and of
    // setting the variations.
    std::expected<Face, Error> load(DesiredSize size) const;

    // The name logs show (the full name, else "family style"), written into `buffer`; OutputTooSmall when it
    // does not fit.
    std::expected<std::string_view, Error> name(std::span<char> buffer) const;

    const std::string& file() const { return file_; }
    unsigned index() const { return index_; }
    bool color() const { return color_; }
    const std::string& family() const { return family_; }
    const std::string& style() const { return style_; }
    const std::string& fullName() const { return full_name_; }
    const std::string& postscriptName() const { return postscript_name_; }
    // fontconfig's traits: weight at least bold, slant other than roman, monospaced spacing.
    bool bold() const { return bold_; }
    bool italic() const { return italic_; }
    bool monospace() const { return monospace_; }
    std::span<const FontVariation> variations() const { return variations_; }

  private:
    struct CharSetRelease {
        void operator()(FcCharSet* charset) const;
    };

    DeferredFace() = default;

    std::string file_;
    unsigned index_ = 0;
    std::unique_ptr<FcCharSet, CharSetRelease> charset_;
    bool color_ = false;
    std::string family_;
    std::string style_;
    std::string full_name_;
    std::string postscript_name_;
    bool bold_ = false;
    bool italic_ = false;
    bool monospace_ = false;
    std::vector<FontVariation> variations_;
};

}  // namespace vessa::font
