#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "config/codepoint_values.h"
#include "config/flag_sets.h"
#include "config/font_values.h"
#include "font/cell_metrics.h"
#include "font/face.h"
#include "font/font_collection.h"
#include "font/font_discovery.h"
#include "font/grid/shared_grid.h"
#include "os/errors.h"

typedef struct _FcConfig FcConfig;

namespace vessa {
struct Config;
}

namespace vessa::font {

// The font settings of a surface that grids are built from, by style in the order regular, bold, italic,
// bold-italic.
struct GridFontConfig {
    std::array<StringList, kFontStyleCount> families;
    std::array<FontStyleSetting, kFontStyleCount> styles;
    std::array<FontVariationList, kFontStyleCount> variations;
    CodepointFontMap codepoint_map;
    MetricModifiers metric_modifiers;
    // Not part of a grid's key: the surface that creates a grid decides it.
    config::FontSyntheticStyle synthetic_style;

    static GridFontConfig fromConfig(const Config& config);
};

// Everything in a font configuration that changes which faces are loaded or how cells are measured.
struct SharedGridKey {
    std::vector<FontDescriptor> descriptors;   // all regular, then bold, italic, bold-italic
    std::array<std::size_t, kFontStyleCount> style_ends{};  // one past each style's last descriptor
    CodepointFontMap codepoint_map;
    MetricModifiers metric_modifiers;
    DesiredSize size;

    static SharedGridKey make(const GridFontConfig& config, DesiredSize size);
    std::uint64_t hash() const;
    // Field by field, which shares exactly what equal hashes would, without trusting a hash alone.
    friend bool operator==(const SharedGridKey&, const SharedGridKey&) = default;
};

struct SharedGridKeyHash {
    std::size_t operator()(const SharedGridKey& key) const { return key.hash(); }
};

// A grid and the key it was acquired under; the key lives in the set as long as the grid.
struct AcquiredGrid {
    const SharedGridKey* key = nullptr;
    SharedGrid* grid = nullptr;
};

// The application's registry of grids, shared by surfaces with equal keys and destroyed when the last holder
// releases it. One mutex guards the map and the counts, and is held for the whole construction of a grid.
class SharedGridSet {
  public:
    // Discovery runs over `fontconfig`, or fontconfig's current configuration when null. SVG colour glyphs are
    // drawn through `svg`, or through the helper beside the running program when null.
    explicit SharedGridSet(FcConfig* fontconfig = nullptr, std::shared_ptr<SvgGlyphClient> svg = nullptr);
    SharedGridSet(const SharedGridSet&) = delete;
    SharedGridSet& operator=(const SharedGridSet&) = delete;
    // Destroys every grid whatever its count (no surface remains).
    ~SharedGridSet();

    // The grid of the settings at the size, built on first use; each success adds one reference. OutOfMemory,
    // the errors of building the collection, or CannotLoadPrimaryFont; on error the set is unchanged.
    std::expected<AcquiredGrid, Error> acquire(const GridFontConfig& config, DesiredSize size);
    // Drops one reference; the last destroys the grid. An unknown key is ignored.
    void release(const SharedGridKey& key);

    // Fills a collection for the key: the configured families, synthetic or aliased missing styles, the
    // embedded JetBrains Mono faces and the emoji face.
    std::expected<FontCollection, Error> buildCollection(const SharedGridKey& key, DesiredSize size,
                                                         config::FontSyntheticStyle synthetic);

    // How many grids are alive, and the references of one key (0 when it has no grid).
    std::size_t size();
    std::uint32_t references(const SharedGridKey& key);

  private:
    struct Entry {
        std::unique_ptr<SharedGrid> grid;
        std::uint32_t ref_count = 0;
    };

    const FontDiscovery& discovery();
    std::expected<std::unique_ptr<SharedGrid>, Error> createGrid(const SharedGridKey& key,
                                                                 const GridFontConfig& config, DesiredSize size);

    FcConfig* fontconfig_ = nullptr;
    std::shared_ptr<SvgGlyphClient> svg_;
    std::mutex lock_;
    std::unordered_map<SharedGridKey, Entry, SharedGridKeyHash> grids_;
    std::optional<FontDiscovery> discovery_;
};

}  // namespace vessa::font
