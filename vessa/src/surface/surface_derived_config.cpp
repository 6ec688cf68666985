/*
 * Builds a surface's own configuration record in one pass: it compiles each link rule's pattern,
 * copies every listed key, derives the font settings and converts the click interval to
 * nanoseconds. Any allocation failure becomes OutOfMemory.
 */
#include "surface/surface_derived_config.h"

#include <new>

namespace vessa {

std::expected<SurfaceDerivedConfig, Error> SurfaceDerivedConfig::init(const Config& config) {
    try {
        SurfaceDerivedConfig derived;
        derived.links.reserve(config.link.rules.size());
        for (const LinkRule& rule : config.link.rules) {
            auto regex = Regex::init(rule.regex);
            // The first pattern that fails ends the build with its error, and the partly filled
            // record is discarded.
            if (!regex) return std::unexpected(regex.error());
            derived.links.push_back({std::move(*regex), rule.highlight, rule.highlightKind, rule.action});
        }
#define VESSA_SURFACE_DERIVED_COPY(field) derived.field = config.field;
        VESSA_SURFACE_DERIVED_KEYS(VESSA_SURFACE_DERIVED_COPY)
#undef VESSA_SURFACE_DERIVED_COPY
        derived.font = font::GridFontConfig::fromConfig(config);
        // The value is widened to 64 bits before multiplying, so a setting of 500 becomes
        // 500'000'000.
        derived.click_repeat_interval_ns = std::uint64_t{config.click_repeat_interval} * 1'000'000;
        return derived;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

}  // namespace vessa
