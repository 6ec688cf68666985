#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/font_values.h"
#include "font/deferred_face.h"
#include "font/font_collection.h"
#include "os/errors.h"

typedef struct _FcConfig FcConfig;

namespace vessa::font {

// The rank of a candidate; larger first. From the least significant bit: 0-15 glyph count (at most 65,535),
// 16-23 style-name closeness, 24 boldness matches, 25 italicness matches, 26 style name equals the first
// style word, 27 monospaced, 28 covers the wanted code point.
using DiscoveryScore = std::uint32_t;

// What a descriptor asks fontconfig for. The size, rounded half away from zero, is kept for the record but
// filters nothing: scalable fonts have every size.
struct DiscoveryQuery {
    std::optional<std::string> family;
    std::optional<std::string> style;
    std::optional<std::uint32_t> codepoint;
    std::optional<std::int32_t> size;
    bool bold = false;
    bool italic = false;
    bool monospace = false;

    static DiscoveryQuery fromDescriptor(const FontDescriptor& descriptor);
    // Whether nothing at all is asked.
    bool empty() const;
    friend bool operator==(const DiscoveryQuery&, const DiscoveryQuery&) = default;
};

// The candidates of one search, best first.
class DiscoverIterator {
  public:
    DiscoverIterator() = default;
    explicit DiscoverIterator(std::vector<DeferredFace> candidates) : candidates_(std::move(candidates)) {}

    // The next candidate, handed over to the caller; nothing at the end.
    std::optional<DeferredFace> next();
    std::size_t size() const { return candidates_.size(); }

  private:
    std::vector<DeferredFace> candidates_;
    std::size_t position_ = 0;
};

// Finds installed fonts through one fontconfig configuration. It keeps no state between calls; calls may come
// from several threads (fontconfig's queries are thread-safe).
class FontDiscovery {
  public:
    // Over `config`, or fontconfig's current configuration when null; holds a reference to it.
    explicit FontDiscovery(FcConfig* config = nullptr);
    ~FontDiscovery();
    FontDiscovery(const FontDiscovery&) = delete;
    FontDiscovery& operator=(const FontDiscovery&) = delete;

    // Every installed font of the family and style name that covers the code point and has the asked traits,
    // ranked by `score` (each candidate scored once). No match is an empty iterator, not an error.
    std::expected<DiscoverIterator, Error> discover(const FontDescriptor& descriptor) const;
    // The fallback search for a descriptor's code point: the string fallback first for CJK ideographs, else
    // descriptor discovery, then the string fallback when that found nothing.
    std::expected<DiscoverIterator, Error> discoverFallback(FontCollection& collection,
                                                            const FontDescriptor& descriptor) const;
    // The first font in fontconfig's order for the base face's family that covers the code point, or nothing.
    // The base face is the first entry of the style the descriptor's traits name (else regular), loaded:
    // IndexOutOfBounds for an empty regular list, Utf8CannotEncodeSurrogateHalf, CodepointTooLarge, load errors.
    std::expected<std::optional<DeferredFace>, Error> discoverCodepoint(FontCollection& collection,
                                                                        const FontDescriptor& descriptor) const;

    // The rank of a candidate for the descriptor; 0 when its file cannot be opened. Warns in scope
    // "discovery" about a damaged head or OS/2 table.
    static DiscoveryScore score(const FontDescriptor& descriptor, const DeferredFace& candidate);

    FcConfig* config() const { return config_; }

  private:
    FcConfig* config_ = nullptr;
};

}  // namespace vessa::font
