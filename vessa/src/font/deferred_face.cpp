/*
 * Builds DeferredFace records from fontconfig patterns and answers the questions asked of a font
 * before it is opened: coverage of a code point, the name to show, and the load itself.
 * fromPattern copies what it needs out of the pattern into strings, flags and its own
 * character-set reference. load opens the stored file at the stored face index, then applies the
 * stored variations, and passes on the first error.
 */
#include "font/deferred_face.h"

#include <algorithm>
#include <cstring>

#include <fontconfig/fontconfig.h>

namespace vessa::font {
namespace {

// An absent or null value gives an empty string; fromPattern treats an empty file name as a
// missing file.
std::string firstString(const FcPattern* pattern, const char* object) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || value == nullptr) return {};
    return reinterpret_cast<const char*>(value);
}

// `absent` is returned when the object is missing or is not stored as an integer.
int firstInteger(const FcPattern* pattern, const char* object, int absent) {
    int value = 0;
    return FcPatternGetInteger(pattern, object, 0, &value) == FcResultMatch ? value : absent;
}

}  // namespace

void DeferredFace::CharSetRelease::operator()(FcCharSet* charset) const { FcCharSetDestroy(charset); }

std::expected<DeferredFace, Error> DeferredFace::fromPattern(const FcPattern* pattern,
                                                             std::span<const FontVariation> variations) {
    DeferredFace face;
    face.file_ = firstString(pattern, FC_FILE);
    if (face.file_.empty()) return std::unexpected(Error::FileNotFound);
    // A negative face index is clamped to 0.
    face.index_ = static_cast<unsigned>(std::max(firstInteger(pattern, FC_INDEX, 0), 0));
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &charset) == FcResultMatch && charset != nullptr) {
        // FcCharSetCopy gives the record its own reference, which CharSetRelease releases. Without
        // a charset in the pattern, charset_ stays null and hasCodepoint answers false for every
        // code point.
        face.charset_.reset(FcCharSetCopy(charset));
        if (face.charset_ == nullptr) return std::unexpected(Error::OutOfMemory);
    }
    FcBool color = FcFalse;
    face.color_ = FcPatternGetBool(pattern, FC_COLOR, 0, &color) == FcResultMatch && color == FcTrue;
    face.family_ = firstString(pattern, FC_FAMILY);
    face.style_ = firstString(pattern, FC_STYLE);
    face.full_name_ = firstString(pattern, FC_FULLNAME);
    face.postscript_name_ = firstString(pattern, FC_POSTSCRIPT_NAME);
    double weight = 0;
    // Weight is read as a double first, then as an integer, so either stored form marks the face
    // bold from FC_WEIGHT_BOLD upward.
    face.bold_ = FcPatternGetDouble(pattern, FC_WEIGHT, 0, &weight) == FcResultMatch && weight >= FC_WEIGHT_BOLD;
    if (!face.bold_) face.bold_ = firstInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR) >= FC_WEIGHT_BOLD;
    face.italic_ = firstInteger(pattern, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN;
    // FC_MONO and FC_CHARCELL count as monospaced; FC_DUAL does not.
    face.monospace_ = firstInteger(pattern, FC_SPACING, FC_PROPORTIONAL) >= FC_MONO;
    face.variations_.assign(variations.begin(), variations.end());
    return face;
}

bool DeferredFace::hasCodepoint(std::uint32_t codepoint, std::optional<Presentation> presentation) const {
    // When a presentation is asked for, a colour font serves only emoji and a non-colour font only
    // text, before the charset is consulted.
    if (presentation && color_ != (*presentation == Presentation::emoji)) return false;
    return charset_ != nullptr && FcCharSetHasChar(charset_.get(), codepoint) == FcTrue;
}

std::expected<Face, Error> DeferredFace::load(DesiredSize size) const {
    auto face = Face::initFromFile(file_.c_str(), size, index_);
    if (!face) return std::unexpected(face.error());
    if (auto varied = face->setVariations(variations_); !varied) return std::unexpected(varied.error());
    return face;
}

std::expected<std::string_view, Error> DeferredFace::name(std::span<char> buffer) const {
    std::string name = full_name_;
    // Uses the family alone when the style is empty. The result is not NUL-terminated and points
    // into `buffer`, so it is valid only as long as that buffer.
    if (name.empty()) name = style_.empty() ? family_ : family_ + " " + style_;
    if (name.size() > buffer.size()) return std::unexpected(Error::OutputTooSmall);
    std::memcpy(buffer.data(), name.data(), name.size());
    return std::string_view(buffer.data(), name.size());
}

}  // namespace vessa::font
